// AVX2 expand rows (1 6 1 / 4 4 both ways, rounded by 64): the vertical pass
// into tmp, then the horizontal pass writing even and odd outputs,
//   out[2i] = rnd6(t[i-1] + 6 t[i] + t[i+1]),  out[2i+1] = rnd6(4 (t[i] + t[i+1])),
// the first pair and the last ones by the plain border rule.
#if defined(__x86_64__) || defined(__i386__)
#include "fine/fine_internal.h"
#include "fine/rows_avx2.h"
#include "fine/avx2_lanes.h"

namespace tarvex {
namespace fine {
namespace avx2 {
namespace {

// Output x by the plain rule (reflect-101 on the coarse row).
template <typename T>
inline int32_t ExpandAt(const T *t, int32_t w_c, int32_t x) {
  const int32_t i = x >> 1;
  const int32_t v = (x & 1) == 0 ? t[Reflect(i - 1, w_c)] + 6 * t[i] + t[Reflect(i + 1, w_c)]
                                 : 4 * (t[i] + t[Reflect(i + 1, w_c)]);
  return Rnd32(v, 6);
}

// The pairs 2i, 2i + 1 with 1 <= i < end need no border rule; Inner fills
// them from i = 1 on and returns where it stopped.
template <typename T, typename Inner>
inline void Horizontal(const T *t, int32_t w_c, int32_t w, int32_t *out, Inner inner) {
  for (int32_t x = 0; x < 2 && x < w; ++x) out[x] = ExpandAt(t, w_c, x);
  int32_t end = w_c - 1;
  if (2 * end > w - 1) end = (w - 1) / 2;
  int32_t i = inner(t, end, out);
  for (; i < end; ++i) {
    out[2 * i] = Rnd32(t[i - 1] + 6 * t[i] + t[i + 1], 6);
    out[2 * i + 1] = Rnd32(4 * (t[i] + t[i + 1]), 6);
  }
  for (int32_t x = end > 1 ? 2 * end : 2; x < w; ++x) out[x] = ExpandAt(t, w_c, x);
}

// ---------------------------------------------------------------- 16-bit image samples
// Rows of samples in -2048 .. 4080 sum to a + 6b + c and 4 (a + b) in
// -16384 .. 32640: the vertical pass stays in 16-bit lanes.
TARVEX_AVX2 void VerticalI16(const int16_t *const rows[3], bool odd, int32_t w_c, int16_t *t) {
  const int16_t *a = rows[0], *b = rows[1];
  int32_t x = 0;
  if (odd) {
    for (; x + 16 <= w_c; x += 16) Store(t + x, _mm256_slli_epi16(_mm256_add_epi16(Load(a + x), Load(b + x)), 2));
    for (; x < w_c; ++x) t[x] = static_cast<int16_t>(4 * (a[x] + b[x]));
  } else {
    const int16_t *c = rows[2];
    const __m256i six = _mm256_set1_epi16(6);
    for (; x + 16 <= w_c; x += 16)
      Store(t + x, _mm256_add_epi16(_mm256_add_epi16(Load(a + x), Load(c + x)),
                                    _mm256_mullo_epi16(Load(b + x), six)));
    for (; x < w_c; ++x) t[x] = static_cast<int16_t>(a[x] + 6 * b[x] + c[x]);
  }
  // The horizontal pass loads two samples past the row (and uses neither).
  if (w_c >= 2) t[w_c] = t[w_c + 1] = 0;
}

// Eight outputs 2i .. 2i + 7 from t[i - 1 .. i + 4], loaded into both
// 128-bit halves (the low half makes outputs of i, i + 1, the high half of
// i + 2, i + 3). One byte shuffle pairs the samples for a multiply-add per
// output: (t[i-1], t[i]) x (1, 6) for 2i, (t[i], t[i+1]) x (4, 4) for 2i + 1;
// a second puts t[i+1] in the high half of 2i's lane (sign-extended by the
// shift) for the third tap.
TARVEX_AVX2 int32_t InnerI16(const int16_t *t, int32_t end, int32_t *out) {
  const __m256i pairs = _mm256_setr_epi8(0, 1, 2, 3, 2, 3, 4, 5, 2, 3, 4, 5, 4, 5, 6, 7,  //
                                         4, 5, 6, 7, 6, 7, 8, 9, 6, 7, 8, 9, 8, 9, 10, 11);
  const __m256i third = _mm256_setr_epi8(-1, -1, 4, 5, -1, -1, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1,  //
                                         -1, -1, 8, 9, -1, -1, -1, -1, -1, -1, 10, 11, -1, -1, -1, -1);
  const __m256i weights = _mm256_setr_epi16(1, 6, 4, 4, 1, 6, 4, 4, 1, 6, 4, 4, 1, 6, 4, 4);
  const __m256i round = _mm256_set1_epi32(32);
  int32_t i = 1;
  for (; i + 4 <= end; i += 4) {
    const __m256i v = _mm256_broadcastsi128_si256(Load128(t + i - 1));
    const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(v, pairs), weights),
                                       _mm256_srai_epi32(_mm256_shuffle_epi8(v, third), 16));
    Store(out + 2 * i, _mm256_srai_epi32(_mm256_add_epi32(s, round), 6));
  }
  return i;
}

// ---------------------------------------------------------------- 32-bit sums
TARVEX_AVX2 void VerticalI32(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t *t) {
  const int32_t *a = rows[0], *b = rows[1];
  int32_t x = 0;
  if (odd) {
    for (; x + 8 <= w_c; x += 8) Store(t + x, _mm256_slli_epi32(_mm256_add_epi32(Load(a + x), Load(b + x)), 2));
    for (; x < w_c; ++x) t[x] = 4 * (a[x] + b[x]);
  } else {
    const int32_t *c = rows[2];
    for (; x + 8 <= w_c; x += 8) {
      const __m256i vb = Load(b + x), b2 = _mm256_add_epi32(vb, vb);
      Store(t + x, _mm256_add_epi32(_mm256_add_epi32(Load(a + x), Load(c + x)),
                                    _mm256_add_epi32(b2, _mm256_add_epi32(b2, b2))));
    }
    for (; x < w_c; ++x) t[x] = a[x] + 6 * b[x] + c[x];
  }
}

// Sixteen outputs 2i .. 2i + 15 per step: the even and the odd ones of eight
// coarse samples, interleaved. rnd6(4 s) = (s + 8) >> 4 for the odd ones.
TARVEX_AVX2 int32_t InnerI32(const int32_t *t, int32_t end, int32_t *out) {
  const __m256i r32 = _mm256_set1_epi32(32), r8 = _mm256_set1_epi32(8);
  int32_t i = 1;
  for (; i + 8 <= end; i += 8) {
    const __m256i a = Load(t + i - 1), b = Load(t + i), c = Load(t + i + 1);
    const __m256i b2 = _mm256_add_epi32(b, b);
    const __m256i even = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(a, c), r32), _mm256_add_epi32(b2, _mm256_add_epi32(b2, b2))),
        6);
    const __m256i odd = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(b, c), r8), 4);
    const __m256i lo = _mm256_unpacklo_epi32(even, odd), hi = _mm256_unpackhi_epi32(even, odd);
    Store(out + 2 * i, _mm256_permute2x128_si256(lo, hi, 0x20));
    Store(out + 2 * i + 8, _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  return i;
}

}  // namespace

// tmp: w_c int16 and two more for ExpandI16 (within the plain form's w_c
// 32-bit words from w_c = 2 on), w_c int32 for ExpandI32.
TARVEX_AVX2 void ExpandI16(const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                           int32_t *tmp, int32_t *out) {
  int16_t *t = reinterpret_cast<int16_t *>(tmp);
  VerticalI16(rows, odd, w_c, t);
  Horizontal(static_cast<const int16_t *>(t), w_c, w, out, InnerI16);
}

TARVEX_AVX2 void ExpandI32(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                           int32_t *tmp, int32_t *out) {
  VerticalI32(rows, odd, w_c, tmp);
  Horizontal(static_cast<const int32_t *>(tmp), w_c, w, out, InnerI32);
}

}  // namespace avx2
}  // namespace fine
}  // namespace tarvex
#endif
