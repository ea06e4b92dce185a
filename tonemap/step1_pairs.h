// Per-pair kernels of step 1's chunked walk: map shares, colour samples,
// chroma weights and the byte shuffles of the packed and planar rows. Each
// has a reference form (the designed formulas and tables) and vector twins
// that give the same bits: NEON intrinsics on ARM, and on x86 GCC vector or
// plain bodies inlined into the walk's SSE4.1 / AVX2 clones, with an exact
// float quotient in place of the reciprocal table.
#ifndef TARVEX_TONEMAP_STEP1_PAIRS_H
#define TARVEX_TONEMAP_STEP1_PAIRS_H

#include <cstdint>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "tonemap/tone_internal.h"

#define TARVEX_ROW inline __attribute__((always_inline))

namespace tarvex {

// ShareMapWeights for n pairs from their interpolated map weights.
void SharePairsScalar(const int32_t *ai, const int32_t *bi, int32_t n, int32_t *pa,
                      int32_t *pr, int32_t *pb);
// ChromaWeights for n pairs: map shares pa, pr, pb, colour strengths k1..k3
// and slot-1 luma ys into the chroma weights q1..q3.
void PairChromaWeightsScalar(const int32_t *pa, const int32_t *pr, const int32_t *pb,
                             const int32_t *k1, const int32_t *k2, const int32_t *k3,
                             const int32_t *ys, int32_t n, int32_t *q1, int32_t *q2,
                             int32_t *q3);

// Colour strength of each frame's sample pair and the slot-1 luma of
// `quads` pairs of pairs of a chunk (luma and chroma bytes contiguous, one
// byte per pixel): pairs 2m, 2m + 1 take the sample whose first byte is at
// 8 (m / 2) + step (m % 2) (step 4 in the semi-planar and gathered planar
// rows, 2 in the packed ones) and the luma of the group's pixel 0 for the
// first pair of pairs of a group, pixel 1 for the others (groups of 8
// pixels, planar 16).
TARVEX_ROW int32_t SampleLumaAt(int32_t group, int32_t m) {
  return group == 16 ? 16 * (m >> 2) + ((m & 3) != 0 ? 1 : 0) : 8 * (m >> 1) + (m & 1);
}

// The plain body of PairSamplesScalar without its table (for the x86
// clones): the strength is |256 - U - V|, which is what the table holds.
TARVEX_ROW void PairSamplesBody(const uint8_t *luma, const uint8_t *const chroma[3],
                                int32_t step, int32_t group, int32_t quads,
                                int32_t *const ks[3], int32_t *ys) {
  for (int32_t m = 0; m < quads; ++m) {
    const int32_t sp = 8 * (m >> 1) + step * (m & 1);
    const int32_t y = luma[SampleLumaAt(group, m)];
    for (int f = 0; f < 3; ++f) {
      const int32_t d = 256 - chroma[f][sp] - chroma[f][sp + 1];
      const int32_t k = d < 0 ? -d : d;
      ks[f][2 * m] = k;
      ks[f][2 * m + 1] = k;
    }
    ys[2 * m] = y;
    ys[2 * m + 1] = y;
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The 32-byte vectors only ever live inside the AVX2 clones (everything
// here is inlined), so the argument-passing ABI the warning is about never
// applies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
// The two kernels above on GCC vector types of N lanes (VI: int32, VU:
// uint32, VF: float), for the x86 clones; the last n % N pairs go through
// the reference forms. Same operations lane by lane, so the same bits.
// DivReciprocal without the table: 65536 / n truncated, plus one. For
// 1 <= n <= 65537 the float quotient is off by less than half a unit in its
// last place, which is below the 1/n distance of a non-integer quotient to
// the next integer, so truncating it gives the integer quotient; n == 1 and
// n <= 0 are the table's own entries, n > 65536 gives 1 like the formula.
template <class VI, class VU, class VF>
TARVEX_ROW VI DivReciprocalVec(const VI &n) {
  const VI c = n < 1 ? VI{} + 1 : (n > 65537 ? VI{} + 65537 : n);
  const VI q = __builtin_convertvector(65536.0f / __builtin_convertvector(c, VF), VI) + 1;
  return n <= 0 ? VI{} : (n == 1 ? VI{} + 65536 : q);
}

template <class V>
TARVEX_ROW V LoadVec(const int32_t *p) {
  V v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
template <class V>
TARVEX_ROW void StoreVec(int32_t *p, const V &v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// Wrapping products, as Mul32.
template <class VI, class VU>
TARVEX_ROW VI MulVec(const VI &a, const VI &b) {
  return reinterpret_cast<VI>(reinterpret_cast<VU>(a) * reinterpret_cast<VU>(b));
}

template <class VI, class VU, class VF>
TARVEX_ROW void SharePairsVec(const int32_t *ai, const int32_t *bi, int32_t n, int32_t *pa,
                              int32_t *pr, int32_t *pb) {
  constexpr int32_t N = sizeof(VI) / sizeof(int32_t);
  int32_t j = 0;
  for (; j + N <= n; j += N) {
    VI a = LoadVec<VI>(ai + j), b = LoadVec<VI>(bi + j);
    a = a < 512 ? a : VI{} + 512;
    b = b < 512 ? b : VI{} + 512;
    const VI sum = reinterpret_cast<VI>(reinterpret_cast<VU>(a) + reinterpret_cast<VU>(b));
    const VI sa = MulVec<VI, VU>(DivReciprocalVec<VI, VU, VF>(sum), a) >> 7;
    const auto over = sum > 512;
    StoreVec(pa + j, over ? sa : a);
    StoreVec(pb + j, over ? 512 - sa : b);
    StoreVec(pr + j, over ? VI{} : reinterpret_cast<VI>(512u - reinterpret_cast<VU>(sum)));
  }
  SharePairsScalar(ai + j, bi + j, n - j, pa + j, pr + j, pb + j);
}

template <class VI, class VU>
TARVEX_ROW VI BoostVec(const VI &w, const VI &k, const VI &y) {
  const VI boosted = MulVec<VI, VU>(w, k + 32) >> 5;
  const VU s = reinterpret_cast<VU>(MulVec<VI, VU>(256 - y, w)) +
               reinterpret_cast<VU>(MulVec<VI, VU>(y, boosted));
  return reinterpret_cast<VI>(s) >> 8;
}

template <class VI, class VU, class VF>
TARVEX_ROW void PairChromaWeightsVec(const int32_t *pa, const int32_t *pr, const int32_t *pb,
                                     const int32_t *k1, const int32_t *k2, const int32_t *k3,
                                     const int32_t *ys, int32_t n, int32_t *q1, int32_t *q2,
                                     int32_t *q3) {
  constexpr int32_t N = sizeof(VI) / sizeof(int32_t);
  int32_t j = 0;
  for (; j + N <= n; j += N) {
    const VI y = LoadVec<VI>(ys + j);
    const VI p1 = BoostVec<VI, VU>(LoadVec<VI>(pa + j), LoadVec<VI>(k1 + j), y);
    const VI p3 = BoostVec<VI, VU>(LoadVec<VI>(pb + j), LoadVec<VI>(k3 + j), y);
    const VI p2 = BoostVec<VI, VU>(LoadVec<VI>(pr + j), LoadVec<VI>(k2 + j), y);
    const VU s = reinterpret_cast<VU>(p1) + reinterpret_cast<VU>(p2) +
                 reinterpret_cast<VU>(p3) + 1u;
    const VI rec = DivReciprocalVec<VI, VU, VF>(reinterpret_cast<VI>(s));
    const VI a = MulVec<VI, VU>(rec, p1) >> 7;
    const VI c = MulVec<VI, VU>(rec, p3) >> 7;
    StoreVec(q1 + j, a);
    StoreVec(q2 + j, reinterpret_cast<VI>(512u - reinterpret_cast<VU>(a) - reinterpret_cast<VU>(c)));
    StoreVec(q3 + j, c);
  }
  PairChromaWeightsScalar(pa + j, pr + j, pb + j, k1 + j, k2 + j, k3 + j, ys + j, n - j, q1 + j,
                          q2 + j, q3 + j);
}

typedef int32_t V4i __attribute__((vector_size(16)));
typedef uint32_t V4u __attribute__((vector_size(16)));
typedef float V4f __attribute__((vector_size(16)));
typedef int32_t V8i __attribute__((vector_size(32)));
typedef uint32_t V8u __attribute__((vector_size(32)));
typedef float V8f __attribute__((vector_size(32)));
#pragma GCC diagnostic pop
#endif

// Bodies of SpreadNarrow16, BlendLumaNarrow and BlendChromaNarrow, inlined
// into the walk's x86 clones.
TARVEX_ROW bool SpreadNarrow16Body(const int32_t *const w[6], int32_t pairs,
                                   int16_t *const out[6]) {
  uint32_t outside = 0;
  for (int a = 0; a < 6; ++a) {
    const int32_t *src = w[a];
    int16_t *dst = out[a];
    for (int32_t j = 0; j < pairs; ++j) {
      outside |= (static_cast<uint32_t>(src[j]) + 32768u) >> 16;
      dst[2 * j] = static_cast<int16_t>(src[j]);
      dst[2 * j + 1] = static_cast<int16_t>(src[j]);
    }
  }
  return outside == 0;
}

TARVEX_ROW void BlendLumaNarrowBody(const uint8_t *y1, const uint8_t *y2, const uint8_t *y3,
                                    const int16_t *w1, const int16_t *w2, const int16_t *w3,
                                    int32_t n, uint16_t *out) {
  for (int32_t i = 0; i < n; ++i)
    out[i] = static_cast<uint16_t>((y1[i] * w1[i] + y2[i] * w2[i] + y3[i] * w3[i]) >> 1);
}

TARVEX_ROW void BlendChromaNarrowBody(const uint8_t *c1, const uint8_t *c2, const uint8_t *c3,
                                      const int16_t *w1, const int16_t *w2, const int16_t *w3,
                                      int32_t n, uint8_t *out) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t v = (c1[i] * w1[i] + c2[i] * w2[i] + c3[i] * w3[i]) >> 9;
    out[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

// Pairs 2q, 2q + 1 of the chunk at x0 (a multiple of the group, 8 or 16
// pixels) of a row of `width` pixels and wq map columns lie on column q of
// the chunk and between it and q + 1 while their group is not the row's
// last and q + 1 is a column of the row: the number of such leading columns
// among the chunk's pairs / 2.
inline int32_t InteriorColumns(int32_t x0, int32_t pairs, int32_t width, int32_t wq,
                               int32_t group) {
  const int32_t d = width - group - x0;  // groups starting below this are not the last
  const int32_t by_group = d <= 0 ? 0 : (group / 4) * ((d - 1) / group + 1);
  const int32_t by_column = wq - 1 - x0 / 4;
  int32_t q = pairs / 2;
  if (by_group < q) q = by_group;
  if (by_column < q) q = by_column;
  return q < 0 ? 0 : q;
}

// Interpolated map weights of the 2 cols pairs on columns 0..cols - 1 (even
// pairs on a column, odd ones between it and the next; va[cols] is read).
TARVEX_ROW void ColumnWeightsBody(const int32_t *va, const int32_t *vb, int32_t cols,
                                  int32_t *pa, int32_t *pb) {
  for (int32_t c = 0; c < cols; ++c) {
    pa[2 * c] = va[c] >> 3;
    pa[2 * c + 1] = Add32(va[c], va[c + 1]) >> 4;
    pb[2 * c] = vb[c] >> 3;
    pb[2 * c + 1] = Add32(vb[c], vb[c + 1]) >> 4;
  }
}

// Those weights (ColumnWeightsBody) and their shares (SharePairs).
void ShareColumnsScalar(const int32_t *va, const int32_t *vb, int32_t cols, int32_t *pa,
                        int32_t *pr, int32_t *pb);

// Packed rows: the n byte pairs at src split into their first and second
// bytes, and n bytes written into every other byte of dst (dst[2k] =
// src[k]), the bytes between kept.
TARVEX_ROW void SplitBytePairsBody(const uint8_t *src, int32_t n, uint8_t *first,
                                   uint8_t *second) {
  for (int32_t k = 0; k < n; ++k) {
    first[k] = src[2 * k];
    second[k] = src[2 * k + 1];
  }
}
TARVEX_ROW void FillEveryOtherBody(uint8_t *dst, const uint8_t *src, int32_t n) {
  for (int32_t k = 0; k < n; ++k) dst[2 * k] = src[k];
}
// Planar rows: n bytes of first and of second as n byte pairs.
TARVEX_ROW void MergeBytePairsBody(const uint8_t *first, const uint8_t *second, int32_t n,
                                   uint8_t *dst) {
  for (int32_t k = 0; k < n; ++k) {
    dst[2 * k] = first[k];
    dst[2 * k + 1] = second[k];
  }
}
void SplitBytePairsScalar(const uint8_t *src, int32_t n, uint8_t *first, uint8_t *second);
void FillEveryOtherScalar(uint8_t *dst, const uint8_t *src, int32_t n);
void MergeBytePairsScalar(const uint8_t *first, const uint8_t *second, int32_t n, uint8_t *dst);

// The reference reads the designed colour-strength table.
void PairSamplesScalar(const uint8_t *luma, const uint8_t *const chroma[3], int32_t step,
                       int32_t group, int32_t quads, int32_t *const ks[3], int32_t *ys);

#if defined(__ARM_NEON)
// DivReciprocal for n in 1..65537: the reciprocal estimate refined once
// (good to about 16 bits, so the quotient is off by at most one), then the
// quotient put right by one either way with integer multiplies.
inline int32x4_t DivReciprocal4Positive(int32x4_t n) {
  const int32x4_t one = vdupq_n_s32(1);
  const int32x4_t top = vdupq_n_s32(65536);
  const float32x4_t f = vcvtq_f32_s32(n);
  float32x4_t r = vrecpeq_f32(f);
  r = vmulq_f32(r, vrecpsq_f32(f, r));
  int32x4_t q = vcvtq_s32_f32(vmulq_n_f32(r, 65536.0f));
  // Masks are -1 where true: add them to step down, subtract to step up.
  q = vaddq_s32(q, vreinterpretq_s32_u32(vcgtq_s32(vmulq_s32(q, n), top)));
  q = vsubq_s32(q, vreinterpretq_s32_u32(vcleq_s32(vmulq_s32(vaddq_s32(q, one), n), top)));
  q = vaddq_s32(q, one);
  return vbslq_s32(vceqq_s32(n, one), top, q);
}

// Four lanes of DivReciprocal: n clamped to 1..65537 for the form above
// (n <= 0 then takes the n = 1 path), and 0 where n <= 0.
inline int32x4_t DivReciprocal4Neon(int32x4_t n) {
  const int32x4_t c = vminq_s32(vmaxq_s32(n, vdupq_n_s32(1)), vdupq_n_s32(65537));
  return vandq_s32(DivReciprocal4Positive(c), vreinterpretq_s32_u32(vcgtq_s32(n, vdupq_n_s32(0))));
}

// DivReciprocal for n in 513..1024 (other lanes get some value): the bare
// reciprocal estimate is good to 8 bits, and the quotient, below 128, is
// then off by at most one, put right as above.
inline int32x4_t DivReciprocal4ShareSums(int32x4_t n) {
  const int32x4_t top = vdupq_n_s32(65536);
  const int32x4_t one = vdupq_n_s32(1);
  const float32x4_t r = vrecpeq_f32(vcvtq_f32_s32(n));
  int32x4_t q = vcvtq_s32_f32(vmulq_n_f32(r, 65536.0f));
  q = vaddq_s32(q, vreinterpretq_s32_u32(vcgtq_s32(vmulq_s32(q, n), top)));
  q = vsubq_s32(q, vreinterpretq_s32_u32(vcleq_s32(vmulq_s32(vaddq_s32(q, one), n), top)));
  return vaddq_s32(q, one);
}

void SharePairsNeon(const int32_t *ai, const int32_t *bi, int32_t n, int32_t *pa,
                    int32_t *pr, int32_t *pb);
// Also says whether every share made lies in 0..512 (false: some may not).
bool ShareColumnsNeon(const int32_t *va, const int32_t *vb, int32_t cols, int32_t *pa,
                      int32_t *pr, int32_t *pb);
// sharesInRange: every share lies in 0..512 (then the sums the reciprocal
// is taken of lie in 1..13825).
void PairChromaWeightsNeon(const int32_t *pa, const int32_t *pr, const int32_t *pb,
                           const int32_t *k1, const int32_t *k2, const int32_t *k3,
                           const int32_t *ys, int32_t n, int32_t *q1, int32_t *q2,
                           int32_t *q3, bool sharesInRange);
void SplitBytePairsNeon(const uint8_t *src, int32_t n, uint8_t *first, uint8_t *second);
void FillEveryOtherNeon(uint8_t *dst, const uint8_t *src, int32_t n);
void MergeBytePairsNeon(const uint8_t *first, const uint8_t *second, int32_t n, uint8_t *dst);
// bytes: how many luma and chroma bytes there are to read (2 per pair).
void PairSamplesNeon(const uint8_t *luma, const uint8_t *const chroma[3], int32_t step,
                     int32_t quads, int32_t bytes, int32_t *const ks[3], int32_t *ys);
#endif

}  // namespace tarvex

#endif
