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

// The pairs 2i, 2i + 1 with 1 <= i < end need no border rule.
inline int32_t InnerEnd(int32_t w_c, int32_t w) {
  int32_t end = w_c - 1;
  if (2 * end > w - 1) end = (w - 1) / 2;
  return end;
}

// The plain walk for what a vector loop left: the first pair, the inner pairs
// from i on, the border ones; put(x, value).
template <typename T, typename Put>
inline void Rest(const T *t, int32_t w_c, int32_t w, int32_t end, int32_t i, Put put) {
  for (int32_t x = 0; x < 2 && x < w; ++x) put(x, ExpandAt(t, w_c, x));
  for (; i < end; ++i) {
    put(2 * i, Rnd32(t[i - 1] + 6 * t[i] + t[i + 1], 6));
    put(2 * i + 1, Rnd32(4 * (t[i] + t[i + 1]), 6));
  }
  for (int32_t x = end > 1 ? 2 * end : 2; x < w; ++x) put(x, ExpandAt(t, w_c, x));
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
TARVEX_AVX2 inline __m256i Expand8I16(const int16_t *t, int32_t i) {
  const __m256i pairs = _mm256_setr_epi8(0, 1, 2, 3, 2, 3, 4, 5, 2, 3, 4, 5, 4, 5, 6, 7,  //
                                         4, 5, 6, 7, 6, 7, 8, 9, 6, 7, 8, 9, 8, 9, 10, 11);
  const __m256i third = _mm256_setr_epi8(-1, -1, 4, 5, -1, -1, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1,  //
                                         -1, -1, 8, 9, -1, -1, -1, -1, -1, -1, 10, 11, -1, -1, -1, -1);
  const __m256i weights = _mm256_setr_epi16(1, 6, 4, 4, 1, 6, 4, 4, 1, 6, 4, 4, 1, 6, 4, 4);
  const __m256i v = _mm256_broadcastsi128_si256(Load128(t + i - 1));
  const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(v, pairs), weights),
                                     _mm256_srai_epi32(_mm256_shuffle_epi8(v, third), 16));
  return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(32)), 6);
}

// The expands into int16 stay in 16-bit lanes through the horizontal pass
// too, by halving averages. The vertical sums V (-16384 .. 32640) are kept
// biased, P = V + 16384 (0 .. 49024, unsigned). The unsigned rounding average
// of P + 1 and Q is floor((V + W) / 2) + 16385, and the rounded sums of the
// expand fall apart into such halvings (each dropped half cannot cross a
// multiple of the divisor that follows):
//   rnd6(4 (V_i + V_i+1)) = floor((h + 4) / 8),  h = floor((V_i + V_i+1) / 2);
//   rnd6(V_i-1 + 6 V_i + V_i+1) = floor((k + 4) / 8),  q = floor((V_i-1 + V_i+1) / 2),
//     m = floor((q + V_i) / 2), k = floor((m + V_i) / 2);
// every partial result lies in -16384 .. 32640, so it stays biased by 16385
// in range, and (x + 3) >> 3 of a biased one is the output plus 2048.
TARVEX_AVX2 void VerticalBiased(const int16_t *const rows[3], bool odd, int32_t w_c, uint16_t *t) {
  const int16_t *a = rows[0], *b = rows[1];
  const __m256i bias = _mm256_set1_epi16(16384);
  int32_t x = 0;
  if (odd) {
    for (; x + 16 <= w_c; x += 16)
      Store(t + x, _mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(Load(a + x), Load(b + x)), 2), bias));
    for (; x < w_c; ++x) t[x] = static_cast<uint16_t>(4 * (a[x] + b[x]) + 16384);
  } else {
    const int16_t *c = rows[2];
    const __m256i six = _mm256_set1_epi16(6);
    for (; x + 16 <= w_c; x += 16)
      Store(t + x, _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(Load(a + x), Load(c + x)),
                                                     _mm256_mullo_epi16(Load(b + x), six)),
                                    bias));
    for (; x < w_c; ++x) t[x] = static_cast<uint16_t>(a[x] + 6 * b[x] + c[x] + 16384);
  }
}

// Outputs 2i .. 2i + 31 plus 2048 (0 .. 6128), in order in lo and hi.
TARVEX_AVX2 inline void Expand32Biased(const uint16_t *t, int32_t i, __m256i *lo, __m256i *hi) {
  const __m256i one = _mm256_set1_epi16(1), three = _mm256_set1_epi16(3);
  const __m256i pa = Load(t + i - 1), pb = Load(t + i), pc = Load(t + i + 1);
  const __m256i h = _mm256_avg_epu16(_mm256_add_epi16(pb, one), pc);
  const __m256i q = _mm256_avg_epu16(_mm256_add_epi16(pa, one), pc);
  const __m256i k = _mm256_avg_epu16(_mm256_avg_epu16(q, pb), pb);
  const __m256i even = _mm256_srli_epi16(_mm256_add_epi16(k, three), 3);
  const __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(h, three), 3);
  const __m256i l = _mm256_unpacklo_epi16(even, odd), u = _mm256_unpackhi_epi16(even, odd);
  *lo = _mm256_permute2x128_si256(l, u, 0x20);
  *hi = _mm256_permute2x128_si256(l, u, 0x31);
}

// e = (16 src - 16 offset + 2048) - (expand + 2048) for outputs 2i .. 2i + 31.
TARVEX_AVX2 inline void LevelZero32(const uint16_t *t, const uint8_t *src, __m256i bias, int32_t i, int16_t *e) {
  __m256i lo, hi;
  Expand32Biased(t, i, &lo, &hi);
  const __m256i s = Load(src + 2 * i);
  const __m256i s0 = _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(s)), 4);
  const __m256i s1 = _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(s, 1)), 4);
  Store(e + 2 * i, _mm256_sub_epi16(_mm256_sub_epi16(s0, bias), lo));
  Store(e + 2 * i + 16, _mm256_sub_epi16(_mm256_sub_epi16(s1, bias), hi));
}

// e = (g + 2048) - (expand + 2048)
TARVEX_AVX2 inline void Laplacian32(const uint16_t *t, const int16_t *g, int32_t i, int16_t *e) {
  __m256i lo, hi;
  Expand32Biased(t, i, &lo, &hi);
  const __m256i k = _mm256_set1_epi16(2048);
  const __m256i g0 = _mm256_add_epi16(Load(g + 2 * i), k), g1 = _mm256_add_epi16(Load(g + 2 * i + 16), k);
  Store(e + 2 * i, _mm256_sub_epi16(g0, lo));
  Store(e + 2 * i + 16, _mm256_sub_epi16(g1, hi));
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

// Sixteen outputs 2i .. 2i + 15, in order in lo and hi: the even and the
// odd ones of eight coarse samples, interleaved. rnd6(4 s) = (s + 8) >> 4.
TARVEX_AVX2 inline void Expand16I32(const int32_t *t, int32_t i, __m256i *lo, __m256i *hi) {
  const __m256i a = Load(t + i - 1), b = Load(t + i), c = Load(t + i + 1);
  const __m256i b2 = _mm256_add_epi32(b, b);
  const __m256i even = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(a, c), _mm256_set1_epi32(32)),
                       _mm256_add_epi32(b2, _mm256_add_epi32(b2, b2))),
      6);
  const __m256i odd = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(b, c), _mm256_set1_epi32(8)), 4);
  const __m256i l = _mm256_unpacklo_epi32(even, odd), h = _mm256_unpackhi_epi32(even, odd);
  *lo = _mm256_permute2x128_si256(l, h, 0x20);
  *hi = _mm256_permute2x128_si256(l, h, 0x31);
}

TARVEX_AVX2 inline void Store16I32(const int32_t *t, int32_t i, int32_t *out) {
  __m256i lo, hi;
  Expand16I32(t, i, &lo, &hi);
  Store(out + 2 * i, lo);
  Store(out + 2 * i + 8, hi);
}

// The output sample rnd4(v + f') + offset, f' = rnd10(f g) with the gain or
// f; bias = 8 + 16 offset.
template <bool kGain>
TARVEX_AVX2 inline __m256i Sample8(__m256i v, const int32_t *f, const uint16_t *g, int32_t x, __m256i bias) {
  __m256i ff = Load(f + x);
  if (kGain)
    ff = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(ff, _mm256_cvtepu16_epi32(Load128(g + x))), _mm256_set1_epi32(512)),
        10);
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(v, ff), bias), 4);
}

// Thirty-two output samples 2i .. 2i + 31, clamped to 0..255 by the
// saturating packs (32 -> 16 -> 8 bits) and put back in order.
template <bool kGain>
TARVEX_AVX2 inline void Samples32(const int32_t *t, const int32_t *f, const uint16_t *g, __m256i bias,
                                  __m256i order, int32_t i, uint8_t *out) {
  const int32_t x = 2 * i;
  __m256i v0, v1, v2, v3;
  Expand16I32(t, i, &v0, &v1);
  Expand16I32(t, i + 8, &v2, &v3);
  const __m256i p0 = _mm256_packs_epi32(Sample8<kGain>(v0, f, g, x, bias), Sample8<kGain>(v1, f, g, x + 8, bias));
  const __m256i p1 =
      _mm256_packs_epi32(Sample8<kGain>(v2, f, g, x + 16, bias), Sample8<kGain>(v3, f, g, x + 24, bias));
  Store(out + x, _mm256_permutevar8x32_epi32(_mm256_packus_epi16(p0, p1), order));
}

// The last block of the inner pairs is taken again ending at the border
// pairs (the same values), leaving only those to the plain rule.
template <bool kGain>
TARVEX_AVX2 void ExpandOutputRow(const int32_t *t, int32_t w_c, int32_t w, const int32_t *f,
                                 const uint16_t *g, int32_t offset, uint8_t *out) {
  const __m256i bias = _mm256_set1_epi32(8 + 16 * offset);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const int32_t end = InnerEnd(w_c, w);
  int32_t i = 1;
  for (; i + 16 <= end; i += 16) Samples32<kGain>(t, f, g, bias, order, i, out);
  if (i < end && end - 16 >= 1) {
    Samples32<kGain>(t, f, g, bias, order, end - 16, out);
    i = end;
  }
  Rest(t, w_c, w, end, i, [&](int32_t x, int32_t v) {
    const int32_t y = Rnd32(v + (kGain ? Rnd32(f[x] * g[x], 10) : f[x]), 4) + offset;
    out[x] = static_cast<uint8_t>(y < 0 ? 0 : (y > 255 ? 255 : y));
  });
}

}  // namespace

// tmp: w_c int16 and two more for the 16-bit rows (within the plain form's
// w_c 32-bit words from w_c = 2 on), w_c int32 for the 32-bit rows.
TARVEX_AVX2 void ExpandI16(const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                           int32_t *tmp, int32_t *out) {
  int16_t *t = reinterpret_cast<int16_t *>(tmp);
  VerticalI16(rows, odd, w_c, t);
  const int32_t end = InnerEnd(w_c, w);
  int32_t i = 1;
  for (; i + 4 <= end; i += 4) Store(out + 2 * i, Expand8I16(t, i));
  if (i < end && end - 4 >= 1) {
    Store(out + 2 * (end - 4), Expand8I16(t, end - 4));
    i = end;
  }
  Rest(t, w_c, w, end, i, [out](int32_t x, int32_t v) { out[x] = v; });
}

// The level-0 Laplacian e = 16 (src - offset) - expand and a coarser one,
// e = g - expand, in 16-bit lanes (both lie in -6128 .. 6128) from the biased
// sums; the plain rule on them gives the expand plus 2048 as well.
TARVEX_AVX2 void ExpandLevelZero(const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                                 int32_t *tmp, const uint8_t *src, int32_t offset, int16_t *e) {
  uint16_t *t = reinterpret_cast<uint16_t *>(tmp);
  VerticalBiased(rows, odd, w_c, t);
  const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(16 * offset - 2048));
  const int32_t end = InnerEnd(w_c, w);
  int32_t i = 1;
  for (; i + 16 <= end; i += 16) LevelZero32(t, src, bias, i, e);
  if (i < end && end - 16 >= 1) {
    LevelZero32(t, src, bias, end - 16, e);
    i = end;
  }
  Rest(static_cast<const uint16_t *>(t), w_c, w, end, i,
       [&](int32_t x, int32_t v) { e[x] = static_cast<int16_t>(16 * (src[x] - offset) - (v - 2048)); });
}

TARVEX_AVX2 void ExpandLaplacian(const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                                 int32_t *tmp, const int16_t *g, int16_t *e) {
  uint16_t *t = reinterpret_cast<uint16_t *>(tmp);
  VerticalBiased(rows, odd, w_c, t);
  const int32_t end = InnerEnd(w_c, w);
  int32_t i = 1;
  for (; i + 16 <= end; i += 16) Laplacian32(t, g, i, e);
  // (Taken again only where e is not g itself.)
  if (i < end && end - 16 >= 1 && e != g) {
    Laplacian32(t, g, end - 16, e);
    i = end;
  }
  Rest(static_cast<const uint16_t *>(t), w_c, w, end, i,
       [&](int32_t x, int32_t v) { e[x] = static_cast<int16_t>(g[x] - (v - 2048)); });
}

TARVEX_AVX2 void ExpandI32(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                           int32_t *tmp, int32_t *out) {
  VerticalI32(rows, odd, w_c, tmp);
  const int32_t end = InnerEnd(w_c, w);
  int32_t i = 1;
  for (; i + 8 <= end; i += 8) Store16I32(tmp, i, out);
  if (i < end && end - 8 >= 1) {
    Store16I32(tmp, end - 8, out);
    i = end;
  }
  Rest(static_cast<const int32_t *>(tmp), w_c, w, end, i, [out](int32_t x, int32_t v) { out[x] = v; });
}

// sum += expand (no block taken twice: the sum is not idempotent).
TARVEX_AVX2 void ExpandAdd(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                           int32_t *tmp, int32_t *sum) {
  VerticalI32(rows, odd, w_c, tmp);
  const int32_t end = InnerEnd(w_c, w);
  int32_t i = 1;
  for (; i + 8 <= end; i += 8) {
    __m256i lo, hi;
    Expand16I32(tmp, i, &lo, &hi);
    Store(sum + 2 * i, _mm256_add_epi32(Load(sum + 2 * i), lo));
    Store(sum + 2 * i + 8, _mm256_add_epi32(Load(sum + 2 * i + 8), hi));
  }
  Rest(static_cast<const int32_t *>(tmp), w_c, w, end, i, [sum](int32_t x, int32_t v) { sum[x] += v; });
}

// out = clamp(rnd4(expand + (g ? rnd10(f g) : f)) + offset, 0, 255)
TARVEX_AVX2 void ExpandOutput(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                              int32_t *tmp, const int32_t *f, const uint16_t *g, int32_t offset,
                              uint8_t *out) {
  VerticalI32(rows, odd, w_c, tmp);
  if (g != nullptr) {
    ExpandOutputRow<true>(tmp, w_c, w, f, g, offset, out);
  } else {
    ExpandOutputRow<false>(tmp, w_c, w, f, g, offset, out);
  }
}

}  // namespace avx2
}  // namespace fine
}  // namespace tarvex
#endif
