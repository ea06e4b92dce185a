// AVX2 reduce rows (1 4 6 4 1 both ways, every other sample, rounded by
// 256). The vertical pass writes the even and the odd columns of its sums to
// two arrays E and O, so the horizontal pass takes its five taps as plain
// unaligned loads, no shuffle:
//   out[j] = E[j-1] + 4 O[j-1] + 6 E[j] + 4 O[j] + E[j+1]
//          = E[j-1] + E[j+1] + 4 (E[j] + O[j-1] + O[j]) + 2 E[j].
// The first output and the last few go through the plain border rule.
#if defined(__x86_64__) || defined(__i386__)
#include <type_traits>

#include "fine/fine_internal.h"
#include "fine/rows_avx2.h"
#include "fine/avx2_lanes.h"

namespace tarvex {
namespace fine {
namespace avx2 {
namespace {

// Vertical sum at column x (reflect-101) and the plain 5-tap sum of output j.
// (The last block's remainder is mostly inside the row: no division there.)
template <typename T>
inline int32_t SumAt(const T *ev, const T *od, int32_t x, int32_t w) {
  if (x < 0 || x >= w) x = Reflect(x, w);
  return (x & 1) != 0 ? od[x >> 1] : ev[x >> 1];
}
template <typename T>
inline int32_t Taps5(const T *ev, const T *od, int32_t j, int32_t w) {
  return SumAt(ev, od, 2 * j - 2, w) + 4 * SumAt(ev, od, 2 * j - 1, w) + 6 * SumAt(ev, od, 2 * j, w) +
         4 * SumAt(ev, od, 2 * j + 1, w) + SumAt(ev, od, 2 * j + 2, w);
}

// A block of 16 outputs j.. needs columns up to 2 (j + 15) + 2 < w. Outputs
// 1 .. Inner(w) - 1 need no border rule; the last block of them is taken
// again ending there (the same values), leaving only the border outputs to
// the plain rule.
inline bool WholeBlock(int32_t j, int32_t w) { return 2 * j + 33 <= w; }
inline int32_t Inner(int32_t w) { return (w - 3) / 2 + 1; }

// The vertical sums of columns x .. w - 1 one at a time, into E and O (two
// plain branches: the columns go to one array or the other).
template <typename In, typename Sum>
inline void VerticalTail(const In *const r[5], int32_t x, int32_t w, Sum *ev, Sum *od) {
  for (; x < w; ++x) {
    const int32_t v = r[0][x] + 4 * r[1][x] + 6 * r[2][x] + 4 * r[3][x] + r[4][x];
    if ((x & 1) != 0) {
      od[x >> 1] = static_cast<Sum>(v);
    } else {
      ev[x >> 1] = static_cast<Sum>(v);
    }
  }
}

// ---------------------------------------------------------------- 16-bit image samples
// Vertical sums V = (a + e + 6c) + 4 (b + d). For samples in -2048 .. 4080,
// W = a + e + 6c lies in -16384 .. 32640 and U = b + d in -4096 .. 8160, both
// in 16-bit lanes; V (up to 16 * 4080) in 32 bits, the even columns
// sign-extended from the low halves of the 32-bit lanes, the odd from the
// high halves.
TARVEX_AVX2 void VerticalI16(const int16_t *const r[5], int32_t w, int32_t *ev, int32_t *od) {
  const int16_t *a = r[0], *b = r[1], *c = r[2], *d = r[3], *e = r[4];
  const __m256i six = _mm256_set1_epi16(6), high = _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
  int32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const __m256i wv = _mm256_add_epi16(_mm256_add_epi16(Load(a + x), Load(e + x)),
                                        _mm256_mullo_epi16(Load(c + x), six));
    const __m256i u = _mm256_add_epi16(Load(b + x), Load(d + x));
    const __m256i we = _mm256_srai_epi32(_mm256_slli_epi32(wv, 16), 16);
    const __m256i wo = _mm256_srai_epi32(wv, 16);
    // (u << 16) >> 14 and (u & high) >> 14 are 4 u, exactly.
    const __m256i ue = _mm256_srai_epi32(_mm256_slli_epi32(u, 16), 14);
    const __m256i uo = _mm256_srai_epi32(_mm256_and_si256(u, high), 14);
    Store(ev + x / 2, _mm256_add_epi32(we, ue));
    Store(od + x / 2, _mm256_add_epi32(wo, uo));
  }
  VerticalTail(r, x, w, ev, od);
}

// ---------------------------------------------------------------- weights
// Any 16-bit weights: each row's even and odd columns taken apart in 32-bit
// lanes, the sums (up to 16 * 65535) in 32 bits.
TARVEX_AVX2 void VerticalU16(const uint16_t *const r[5], int32_t w, int32_t *ev, int32_t *od) {
  const uint16_t *a = r[0], *b = r[1], *c = r[2], *d = r[3], *e = r[4];
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  int32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const __m256i va = Load(a + x), vb = Load(b + x), vc = Load(c + x), vd = Load(d + x),
                  ve = Load(e + x);
    // (a + e) + 4 (b + c + d) + 2 c
    const __m256i se = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_and_si256(va, low), _mm256_and_si256(ve, low)),
        _mm256_add_epi32(
            _mm256_slli_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(vb, low),
                                                                _mm256_and_si256(vd, low)),
                                               _mm256_and_si256(vc, low)),
                              2),
            _mm256_slli_epi32(_mm256_and_si256(vc, low), 1)));
    const __m256i so = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_srli_epi32(va, 16), _mm256_srli_epi32(ve, 16)),
        _mm256_add_epi32(
            _mm256_slli_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_srli_epi32(vb, 16),
                                                                _mm256_srli_epi32(vd, 16)),
                                               _mm256_srli_epi32(vc, 16)),
                              2),
            _mm256_slli_epi32(_mm256_srli_epi32(vc, 16), 1)));
    Store(ev + x / 2, se);
    Store(od + x / 2, so);
  }
  VerticalTail(r, x, w, ev, od);
}

// Eight outputs j.. from 32-bit sums: rnd8 of the 5-tap sum.
TARVEX_AVX2 inline __m256i Taps5x8(const int32_t *ev, const int32_t *od, int32_t j) {
  const __m256i e0 = Load(ev + j);
  const __m256i q = _mm256_add_epi32(_mm256_add_epi32(e0, Load(od + j - 1)), Load(od + j));
  const __m256i s = _mm256_add_epi32(_mm256_add_epi32(Load(ev + j - 1), Load(ev + j + 1)),
                                     _mm256_add_epi32(_mm256_slli_epi32(q, 2), _mm256_add_epi32(e0, e0)));
  return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(128)), 8);
}

template <typename Out>
TARVEX_AVX2 inline void Block32(const int32_t *ev, const int32_t *od, int32_t j, Out *out) {
  const __m256i lo = Taps5x8(ev, od, j), hi = Taps5x8(ev, od, j + 8);
  const __m256i p = std::is_signed<Out>::value ? _mm256_packs_epi32(lo, hi) : _mm256_packus_epi32(lo, hi);
  Store(out + j, _mm256_permute4x64_epi64(p, 0xD8));
}

// Horizontal pass of 32-bit sums into 16-bit outputs: image samples keep
// -2048 .. 4080 (signed pack), weights 0 .. 65535 (unsigned pack); neither
// pack saturates.
template <typename Out>
TARVEX_AVX2 inline void Horizontal32(const int32_t *ev, const int32_t *od, int32_t w, Out *out) {
  const int32_t wo = (w + 1) / 2;
  int32_t j = 0;
  out[j] = static_cast<Out>(Rnd32(Taps5(ev, od, j, w), 8));
  for (j = 1; WholeBlock(j, w); j += 16) Block32(ev, od, j, out);
  if (j < Inner(w) && Inner(w) - 16 >= 1) {
    Block32(ev, od, Inner(w) - 16, out);
    j = Inner(w);
  }
  for (; j < wo; ++j) out[j] = static_cast<Out>(Rnd32(Taps5(ev, od, j, w), 8));
}

// Sixteen outputs j.. of 16-bit sums: ((H + 8) >> 4) - 16 offset.
TARVEX_AVX2 inline void Block16(const uint16_t *ev, const uint16_t *od, int32_t j, __m256i eight, __m256i vbias,
                                int16_t *out) {
  const __m256i e0 = Load(ev + j);
  const __m256i q = _mm256_add_epi16(_mm256_add_epi16(e0, Load(od + j - 1)), Load(od + j));
  __m256i s = _mm256_add_epi16(_mm256_add_epi16(Load(ev + j - 1), Load(ev + j + 1)),
                               _mm256_add_epi16(_mm256_slli_epi16(q, 2), _mm256_add_epi16(e0, e0)));
  s = _mm256_srli_epi16(_mm256_add_epi16(s, eight), 4);
  Store(out + j, _mm256_sub_epi16(s, vbias));
}

}  // namespace

// The split arrays take the plain form's w 32-bit words of tmp: E has
// (w + 1) / 2 columns, O w / 2.
TARVEX_AVX2 void ReduceI16(const int16_t *const rows[5], int32_t w, int32_t *tmp, int16_t *out) {
  int32_t *ev = tmp, *od = tmp + (w + 1) / 2;
  VerticalI16(rows, w, ev, od);
  Horizontal32(ev, od, w, out);
}

TARVEX_AVX2 void ReduceU16(const uint16_t *const rows[5], int32_t w, int32_t *tmp, uint16_t *out) {
  int32_t *ev = tmp, *od = tmp + (w + 1) / 2;
  VerticalU16(rows, w, ev, od);
  Horizontal32(ev, od, w, out);
}

// From 8-bit samples the plain form reduces 16 (S - 16 offset) with S the
// vertical sum (0 .. 16 * 255 = 4080); its result rnd8(16 H(S) - 4096 offset)
// (H the horizontal 5-tap sum, 0 .. 16 * 4080 = 65280) is exactly
// ((H(S) + 8) >> 4) - 16 offset. So everything runs in unsigned 16-bit lanes,
// sixteen outputs per step. The byte multiply-adds with weights (k, 0) and
// (0, k) take a row's even and odd samples apart, times k.
TARVEX_AVX2 void ReduceU8(const uint8_t *const rows[5], int32_t w, int32_t offset, int32_t *tmp,
                          int16_t *out) {
  uint16_t *ev = reinterpret_cast<uint16_t *>(tmp), *od = ev + (w + 1) / 2;
  const uint8_t *a = rows[0], *b = rows[1], *c = rows[2], *d = rows[3], *e = rows[4];
  const __m256i e1 = _mm256_set1_epi16(1), e4 = _mm256_set1_epi16(4), e6 = _mm256_set1_epi16(6);
  const __m256i o1 = _mm256_set1_epi16(0x100), o4 = _mm256_set1_epi16(0x400),
                o6 = _mm256_set1_epi16(0x600);
  // Calls run down a plane: the next one adds the two rows below e.
  const char *n3 = RowsOn(d, e, 1), *n4 = RowsOn(d, e, 2);
  int32_t x = 0;
  for (; x + 32 <= w; x += 32) {
    _mm_prefetch(n3 + x, _MM_HINT_T0);
    _mm_prefetch(n4 + x, _MM_HINT_T0);
    const __m256i va = Load(a + x), vb = Load(b + x), vc = Load(c + x), vd = Load(d + x),
                  ve = Load(e + x);
    __m256i se = _mm256_add_epi16(_mm256_maddubs_epi16(va, e1), _mm256_maddubs_epi16(ve, e1));
    se = _mm256_add_epi16(se, _mm256_add_epi16(_mm256_maddubs_epi16(vb, e4), _mm256_maddubs_epi16(vd, e4)));
    se = _mm256_add_epi16(se, _mm256_maddubs_epi16(vc, e6));
    __m256i so = _mm256_add_epi16(_mm256_maddubs_epi16(va, o1), _mm256_maddubs_epi16(ve, o1));
    so = _mm256_add_epi16(so, _mm256_add_epi16(_mm256_maddubs_epi16(vb, o4), _mm256_maddubs_epi16(vd, o4)));
    so = _mm256_add_epi16(so, _mm256_maddubs_epi16(vc, o6));
    Store(ev + x / 2, se);
    Store(od + x / 2, so);
  }
  VerticalTail(rows, x, w, ev, od);

  const int32_t wo = (w + 1) / 2, bias = 16 * offset;
  const __m256i eight = _mm256_set1_epi16(8), vbias = _mm256_set1_epi16(static_cast<int16_t>(bias));
  int32_t j = 0;
  out[j] = static_cast<int16_t>(((Taps5(ev, od, j, w) + 8) >> 4) - bias);
  for (j = 1; WholeBlock(j, w); j += 16) Block16(ev, od, j, eight, vbias, out);
  if (j < Inner(w) && Inner(w) - 16 >= 1) {
    Block16(ev, od, Inner(w) - 16, eight, vbias, out);
    j = Inner(w);
  }
  for (; j < wo; ++j) out[j] = static_cast<int16_t>(((Taps5(ev, od, j, w) + 8) >> 4) - bias);
}

}  // namespace avx2
}  // namespace fine
}  // namespace tarvex
#endif
