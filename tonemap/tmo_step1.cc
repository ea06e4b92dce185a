// Tone-mapping step 1: per-pixel fusion of the three exposures of one band
// into 16-bit luma (luma x 256) and the fused chroma of the slot-2 frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
// The AVX2 clone's 32-byte vectors live only inside it (its kernels are
// all inlined), so the argument-passing ABI this warns about never applies.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "core/cpu.h"
#include "core/frame.h"
#include "core/log.h"
#include "core/workers.h"
#include "fusion/capture_plan.h"
#include "tarvex.h"
#include "tonemap/step1_pairs.h"
#include "tonemap/tone_internal.h"

namespace tarvex {

void BlendLumaScalar(const uint8_t *y1, const uint8_t *y2, const uint8_t *y3,
                     const int32_t *w1, const int32_t *w2, const int32_t *w3,
                     int32_t n, uint16_t *out) {
  for (int32_t i = 0; i < n; ++i)
    out[i] = BlendLuma(y1[i], y2[i], y3[i], FuseWeights{w1[i], w3[i], w2[i]});
}

void BlendChromaScalar(const uint8_t *c1, const uint8_t *c2, const uint8_t *c3,
                       const int32_t *w1, const int32_t *w2, const int32_t *w3,
                       int32_t n, uint8_t *out) {
  for (int32_t i = 0; i < n; ++i) out[i] = BlendChroma(c1[i], c2[i], c3[i], w1[i], w2[i], w3[i]);
}

bool SpreadNarrow16(const int32_t *const w[6], int32_t pairs, int16_t *const out[6]) {
  return SpreadNarrow16Body(w, pairs, out);
}

void BlendLumaNarrow(const uint8_t *y1, const uint8_t *y2, const uint8_t *y3,
                     const int16_t *w1, const int16_t *w2, const int16_t *w3,
                     int32_t n, uint16_t *out) {
  BlendLumaNarrowBody(y1, y2, y3, w1, w2, w3, n, out);
}

void BlendChromaNarrow(const uint8_t *c1, const uint8_t *c2, const uint8_t *c3,
                       const int16_t *w1, const int16_t *w2, const int16_t *w3,
                       int32_t n, uint8_t *out) {
  BlendChromaNarrowBody(c1, c2, c3, w1, w2, w3, n, out);
}

#if defined(__ARM_NEON)
// The blends of eight pixels from the weights of their four pairs: each
// pair's weight doubled in place (vzip) instead of spread to memory first.
namespace {
inline void Weighted8Pairs(const uint8_t *a, const uint8_t *b, const uint8_t *c,
                           const int32_t *wa, const int32_t *wb, const int32_t *wc,
                           int32x4_t *lo, int32x4_t *hi) {
  const uint16x8_t va = vmovl_u8(vld1_u8(a));
  const uint16x8_t vb = vmovl_u8(vld1_u8(b));
  const uint16x8_t vc = vmovl_u8(vld1_u8(c));
  auto s32 = [](uint16x4_t v) { return vreinterpretq_s32_u32(vmovl_u16(v)); };
  const int32x4_t pa = vld1q_s32(wa), pb = vld1q_s32(wb), pc = vld1q_s32(wc);
  const int32x4x2_t da = vzipq_s32(pa, pa), db = vzipq_s32(pb, pb), dc = vzipq_s32(pc, pc);
  int32x4_t l = vmulq_s32(s32(vget_low_u16(va)), da.val[0]);
  int32x4_t h = vmulq_s32(s32(vget_high_u16(va)), da.val[1]);
  l = vmlaq_s32(l, s32(vget_low_u16(vb)), db.val[0]);
  h = vmlaq_s32(h, s32(vget_high_u16(vb)), db.val[1]);
  l = vmlaq_s32(l, s32(vget_low_u16(vc)), dc.val[0]);
  h = vmlaq_s32(h, s32(vget_high_u16(vc)), dc.val[1]);
  *lo = l;
  *hi = h;
}

}  // namespace

#endif

#if defined(__ARM_NEON)
namespace {
// Four pairs' weights that fit 16 bits, each doubled for its two pixels:
// shifting each 32-bit lane's low half up over its high half (vsli) gives
// the 16-bit lanes w0 w0 w1 w1 w2 w2 w3 w3.
inline int16x8_t PixelWeights(const int32_t *w) {
  const int32x4_t v = vld1q_s32(w);
  return vreinterpretq_s16_s32(vsliq_n_s32(v, v, 16));
}

// Three samples times such weights that add up to 512 (map shares and
// chroma weights always do), summed in 32-bit lanes as
// 512 b + (a - b) wa + (c - b) wc: the same integer as a wa + b wb + c wc
// (nothing wraps), with one widening multiply fewer per half.
inline void Weighted8PairsNarrow(const uint8_t *a, const uint8_t *b, const uint8_t *c,
                                 const int32_t *wa, const int32_t *wc, int32x4_t *lo,
                                 int32x4_t *hi) {
  const uint8x8_t va = vld1_u8(a), vb = vld1_u8(b), vc = vld1_u8(c);
  const int16x8_t da = vreinterpretq_s16_u16(vsubl_u8(va, vb));
  const int16x8_t dc = vreinterpretq_s16_u16(vsubl_u8(vc, vb));
  const uint16x8_t b16 = vmovl_u8(vb);
  const int16x8_t ka = PixelWeights(wa), kc = PixelWeights(wc);
  int32x4_t l = vreinterpretq_s32_u32(vshll_n_u16(vget_low_u16(b16), 9));
  int32x4_t h = vreinterpretq_s32_u32(vshll_n_u16(vget_high_u16(b16), 9));
  l = vmlal_s16(l, vget_low_s16(da), vget_low_s16(ka));
  h = vmlal_s16(h, vget_high_s16(da), vget_high_s16(ka));
  l = vmlal_s16(l, vget_low_s16(dc), vget_low_s16(kc));
  h = vmlal_s16(h, vget_high_s16(dc), vget_high_s16(kc));
  *lo = l;
  *hi = h;
}

// Eight blended pixels stored: fused luma (the sum halved, as 16 bits) or
// chroma (the sum / 512, saturated to a byte).
inline void StoreLuma8(uint16_t *out, int32x4_t lo, int32x4_t hi) {
  vst1q_u16(out, vreinterpretq_u16_s16(vcombine_s16(vshrn_n_s32(lo, 1), vshrn_n_s32(hi, 1))));
}
inline void StoreChroma8(uint8_t *out, int32x4_t lo, int32x4_t hi) {
  vst1_u8(out, vqmovn_u16(vcombine_u16(vqshrun_n_s32(lo, 9), vqshrun_n_s32(hi, 9))));
}

// The walk of the four NEON blends: eight pixels (four pairs) a step, the
// weighting with 32-bit or (kNarrow: w2 = 512 - w1 - w3, not read) 16-bit
// multiplies, the result stored by Store.
template <bool kNarrow, typename Out, void (*Store)(Out *, int32x4_t, int32x4_t)>
void BlendPairs8(const uint8_t *s1, const uint8_t *s2, const uint8_t *s3, const int32_t *w1,
                 const int32_t *w2, const int32_t *w3, int32_t n, Out *out) {
  for (int32_t i = 0; i + 8 <= n; i += 8) {
    int32x4_t lo, hi;
    if (kNarrow)
      Weighted8PairsNarrow(s1 + i, s2 + i, s3 + i, w1 + i / 2, w3 + i / 2, &lo, &hi);
    else
      Weighted8Pairs(s1 + i, s2 + i, s3 + i, w1 + i / 2, w2 + i / 2, w3 + i / 2, &lo, &hi);
    Store(out + i, lo, hi);
  }
}
}  // namespace

void BlendLumaPairsNeon(const uint8_t *y1, const uint8_t *y2, const uint8_t *y3,
                        const int32_t *w1, const int32_t *w2, const int32_t *w3, int32_t n,
                        uint16_t *out) {
  BlendPairs8<false, uint16_t, StoreLuma8>(y1, y2, y3, w1, w2, w3, n, out);
}
void BlendChromaPairsNeon(const uint8_t *c1, const uint8_t *c2, const uint8_t *c3,
                          const int32_t *w1, const int32_t *w2, const int32_t *w3, int32_t n,
                          uint8_t *out) {
  BlendPairs8<false, uint8_t, StoreChroma8>(c1, c2, c3, w1, w2, w3, n, out);
}
void BlendLumaPairsNarrowNeon(const uint8_t *y1, const uint8_t *y2, const uint8_t *y3,
                              const int32_t *w1, const int32_t *w2, const int32_t *w3,
                              int32_t n, uint16_t *out) {
  BlendPairs8<true, uint16_t, StoreLuma8>(y1, y2, y3, w1, w2, w3, n, out);
}
void BlendChromaPairsNarrowNeon(const uint8_t *c1, const uint8_t *c2, const uint8_t *c3,
                                const int32_t *w1, const int32_t *w2, const int32_t *w3,
                                int32_t n, uint8_t *out) {
  BlendPairs8<true, uint8_t, StoreChroma8>(c1, c2, c3, w1, w2, w3, n, out);
}
#endif

ptrdiff_t BandChromaStart(int32_t thread, int32_t width) {
  // The record knows its band but not the frame: the chroma planes start
  // after W x H luma bytes, and the bands are the capture plan's.
  const int32_t height = g_si_Uoffset / width;
  return BandChromaStart(g_si_Uoffset, width, BandRows(height, QuadCore() ? 4 : 2), thread);
}

namespace {

using Layout = FrameClass;

struct FuseBand {
  Layout layout;
  int32_t rows;
  int32_t width;
  const uint8_t *frame[3];
  uint8_t *frame2;  // frame[1], written
  uint16_t *fused;
  const int32_t *map_a;
  const int32_t *map_b;
  ptrdiff_t chroma;  // chroma start from the band start (planar, 4:2:0)
  ptrdiff_t v_plane; // planar: V plane from the U plane
  int32_t luma_phase;  // packed: 0 when luma sits at even bytes
};

constexpr int32_t kChunk = 512;  // pixels, a whole number of groups of 8

struct ChunkMaps {
  const int32_t *a;
  const int32_t *b;
  ptrdiff_t row0, row1;  // weight rows, as in RowMaps
  int32_t wq;
  int32_t width;
};

// The kernels a walk runs: the reference forms, the NEON twins, or the
// plain bodies with the arithmetic reciprocal (vectorised by the compiler
// inside the x86 clones of the walk).
enum class Forms { kReference, kNeon, kSse41, kAvx2 };

template <Forms F>
TARVEX_ROW void SharePairs(const int32_t *ai, const int32_t *bi, int32_t n, int32_t *pa,
                           int32_t *pr, int32_t *pb) {
#if defined(__ARM_NEON)
  if (F == Forms::kNeon) return SharePairsNeon(ai, bi, n, pa, pr, pb);
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (F == Forms::kSse41) return SharePairsVec<V4i, V4u, V4f>(ai, bi, n, pa, pr, pb);
  if (F == Forms::kAvx2) return SharePairsVec<V8i, V8u, V8f>(ai, bi, n, pa, pr, pb);
#endif
  SharePairsScalar(ai, bi, n, pa, pr, pb);
}

template <Forms F>
TARVEX_ROW void PairChromaWeights(const int32_t *pa, const int32_t *pr, const int32_t *pb,
                                  int32_t *const ks[3], const int32_t *ys, int32_t n,
                                  int32_t *q1, int32_t *q2, int32_t *q3, bool sharesInRange) {
#if defined(__ARM_NEON)
  if (F == Forms::kNeon)
    return PairChromaWeightsNeon(pa, pr, pb, ks[0], ks[1], ks[2], ys, n, q1, q2, q3,
                                 sharesInRange);
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (F == Forms::kSse41)
    return PairChromaWeightsVec<V4i, V4u, V4f>(pa, pr, pb, ks[0], ks[1], ks[2], ys, n, q1, q2,
                                               q3);
  if (F == Forms::kAvx2)
    return PairChromaWeightsVec<V8i, V8u, V8f>(pa, pr, pb, ks[0], ks[1], ks[2], ys, n, q1, q2,
                                               q3);
#endif
  (void)sharesInRange;
  PairChromaWeightsScalar(pa, pr, pb, ks[0], ks[1], ks[2], ys, n, q1, q2, q3);
}

template <Forms F>
TARVEX_ROW void PairSamples(const uint8_t *luma, const uint8_t *const chroma[3], int32_t step,
                            int32_t group, int32_t pairs, int32_t *const ks[3], int32_t *ys) {
  const int32_t quads = (pairs + 1) / 2;
#if defined(__ARM_NEON)
  if (F == Forms::kNeon && group == 8)
    return PairSamplesNeon(luma, chroma, step, quads, 2 * pairs, ks, ys);
#endif
  if (F == Forms::kSse41 || F == Forms::kAvx2)
    return PairSamplesBody(luma, chroma, step, group, quads, ks, ys);
  PairSamplesScalar(luma, chroma, step, group, quads, ks, ys);
}

template <Forms F>
TARVEX_ROW void MergeBytePairs(const uint8_t *first, const uint8_t *second, int32_t n,
                               uint8_t *dst) {
#if defined(__ARM_NEON)
  if (F == Forms::kNeon) return MergeBytePairsNeon(first, second, n, dst);
#endif
  MergeBytePairsBody(first, second, n, dst);
}

// The shares of the interior columns; NEON also says whether all of them
// lie in 0..512 (the other forms say false).
template <Forms F>
TARVEX_ROW bool ShareColumns(const int32_t *va, const int32_t *vb, int32_t cols, int32_t *pa,
                             int32_t *pr, int32_t *pb) {
#if defined(__ARM_NEON)
  if (F == Forms::kNeon) return ShareColumnsNeon(va, vb, cols, pa, pr, pb);
#endif
  if (F == Forms::kReference) {
    ShareColumnsScalar(va, vb, cols, pa, pr, pb);
    return false;
  }
  // x86: the weights in place, then the vector shares.
  ColumnWeightsBody(va, vb, cols, pa, pb);
  SharePairs<F>(pa, pb, 2 * cols, pa, pr, pb);
  return false;
}

template <Forms F>
TARVEX_ROW void SplitBytePairs(const uint8_t *src, int32_t n, uint8_t *first, uint8_t *second) {
#if defined(__ARM_NEON)
  if (F == Forms::kNeon) return SplitBytePairsNeon(src, n, first, second);
#endif
  SplitBytePairsBody(src, n, first, second);
}

template <Forms F>
TARVEX_ROW void FillEveryOther(uint8_t *dst, const uint8_t *src, int32_t n) {
#if defined(__ARM_NEON)
  if (F == Forms::kNeon) return FillEveryOtherNeon(dst, src, n);
#endif
  FillEveryOtherBody(dst, src, n);
}

// Whether the map shares of the pairs all lie in 0..512 (they never exceed
// 512). Then every chroma weight made from them fits 16 bits too: the
// boosted weights p lie in 0..4608 and s + 1 = p1 + p2 + p3 + 1 in 1..13825,
// so q1 + q3 <= (65536 / (s + 1) + 1) (p1 + p3) / 128 < (65536 + s) / 128
// < 620 and q2 = 512 - q1 - q3 > -108: the 16-bit blends apply.
TARVEX_ROW bool SharesNonNegative(const int32_t *pa, const int32_t *pr, const int32_t *pb,
                                  int32_t pairs) {
  int32_t m = 0;
  for (int32_t j = 0; j < pairs; ++j) m = std::min(m, std::min(pa[j], std::min(pr[j], pb[j])));
  return m >= 0;
}

// Map shares pa, pr, pb of the pairs of the chunk at x0 (n pixels) for a
// place fy in the weight block; the last group (8 pixels, planar 16) of a
// row interpolates towards no next column. NEON: returns whether every
// share lies in 0..512 (the other forms return false).
template <Forms F>
TARVEX_ROW bool ChunkShares(const ChunkMaps &m, int32_t group, int32_t fy, int32_t x0, int32_t n,
                            int32_t *pa, int32_t *pr, int32_t *pb) {
  int32_t va[kChunk / 4 + 2], vb[kChunk / 4 + 2];
  int32_t ai[kChunk / 2], bi[kChunk / 2];
  const int32_t top = 4 - fy;
  const int32_t wq = m.wq;
  // Vertical blends of the map columns the chunk's pairs reach.
  const int32_t cmin = std::min(x0 / 4, wq - 1);
  const int32_t cmax = std::min(x0 / 4 + n / 4 + 1, wq - 1);
  const int32_t *a0 = m.a + m.row0, *a1 = m.a + m.row1;
  const int32_t *b0 = m.b + m.row0, *b1 = m.b + m.row1;
  for (int32_t c = cmin; c <= cmax; ++c) {
    va[c - cmin] = Add32(Mul32(top, a0[c]), Mul32(fy, a1[c]));
    vb[c - cmin] = Add32(Mul32(top, b0[c]), Mul32(fy, b1[c]));
  }
  const int32_t pairs = n / 2;
  // Even pairs sit on a map column, odd ones between it and the next (or on
  // the last column at the row's end).
  const int32_t q = InteriorColumns(x0, pairs, m.width, wq, group);
  const bool columnsInRange = ShareColumns<F>(va, vb, q, pa, pr, pb);
  for (int32_t j = 2 * q; j < pairs; ++j) {
    const int32_t J = x0 / 2 + j;  // pair of the row
    const int32_t xg = (2 * J) & ~(group - 1);  // its group
    const int32_t dx = xg < m.width - group ? 1 : 0;
    const int32_t c0 = std::min(J >> 1, wq - 1) - cmin;
    const int32_t c1 = std::min(c0 + cmin + dx, wq - 1) - cmin;
    const bool odd = (J & 1) != 0;
    ai[j] = odd ? Add32(va[c0], va[c1]) >> 4 : va[c0] >> 3;
    bi[j] = odd ? Add32(vb[c0], vb[c1]) >> 4 : vb[c0] >> 3;
  }
  SharePairs<F>(ai + 2 * q, bi + 2 * q, pairs - 2 * q, pa + 2 * q, pr + 2 * q, pb + 2 * q);
  return F == Forms::kNeon && columnsInRange &&
         SharesNonNegative(pa + 2 * q, pr + 2 * q, pb + 2 * q, pairs - 2 * q);
}

// Per-pair values spread to the two pixels (or chroma bytes) of the pair.
TARVEX_ROW void Spread(const int32_t *const w[], int count, int32_t pairs, int32_t *const out[]) {
  for (int a = 0; a < count; ++a)
    for (int32_t j = 0; j < pairs; ++j) out[a][2 * j] = out[a][2 * j + 1] = w[a][j];
}


// The 32-bit blends of a chunk of 2 pairs pixels from the per-pair weights
// (map shares, then chroma weights); chroma is skipped when c is nullptr.
// Pixels past the NEON runs of 8 take spread copies through the reference.
template <Forms F>
TARVEX_ROW void BlendChunk(const uint8_t *const l[3], const uint8_t *const c[3],
                           const int32_t *const perPair[6], int32_t pairs,
                           int32_t *const perPixel[6], uint8_t *chroma, uint16_t *fused,
                           bool narrow) {
  const int32_t n = 2 * pairs;
  int32_t i = 0;
#if defined(__ARM_NEON)
  if (F == Forms::kNeon) {
    i = n & ~7;
    if (narrow) {
      if (c != nullptr)
        BlendChromaPairsNarrowNeon(c[0], c[1], c[2], perPair[3], perPair[4], perPair[5], i,
                                   chroma);
      BlendLumaPairsNarrowNeon(l[0], l[1], l[2], perPair[0], perPair[1], perPair[2], i, fused);
    } else {
      if (c != nullptr)
        BlendChromaPairsNeon(c[0], c[1], c[2], perPair[3], perPair[4], perPair[5], i, chroma);
      BlendLumaPairsNeon(l[0], l[1], l[2], perPair[0], perPair[1], perPair[2], i, fused);
    }
  }
#endif
  (void)narrow;
  const int32_t j0 = i / 2;
  const int32_t *const rest[6] = {perPair[0] + j0, perPair[1] + j0, perPair[2] + j0,
                                  perPair[3] + j0, perPair[4] + j0, perPair[5] + j0};
  Spread(rest, c != nullptr ? 6 : 3, pairs - j0, perPixel);
  if (c != nullptr)
    BlendChromaScalar(c[0] + i, c[1] + i, c[2] + i, perPixel[3], perPixel[4], perPixel[5], n - i,
                      chroma + i);
  BlendLumaScalar(l[0] + i, l[1] + i, l[2] + i, perPixel[0], perPixel[1], perPixel[2], n - i,
                  fused + i);
}

// Every layout's rows, a chunk of pixels at a time: first the map and
// chroma weights of every pair of the chunk, then the blends as plain loops
// over the luma and chroma bytes (contiguous in the semi-planar and 4:2:0
// layouts; gathered from the packed rows, and from the planar U and V rows
// as U, V pairs). The designed walk goes by groups of 8 pixels (planar 16);
// a chunk reads all its groups need before its chroma is written back.
template <Layout L, Forms F>
TARVEX_ROW void WalkChunked(const FuseBand &b) {
  constexpr bool kPacked = L == Layout::kPacked;
  constexpr bool k420 = L == Layout::k420;
  constexpr bool kPlanar = L == Layout::kPlanar;
  constexpr bool kGathered = kPacked || kPlanar;  // chroma copied into pc
  constexpr int32_t kGroup = kPlanar ? 16 : 8;
  // The per-group message: whether anyone takes it is asked once per band.
  const bool logGroups = L == Layout::kSemiPlanar && LogWanted(kLogTag);
  const int32_t width = b.width;
  const int32_t wq = width >> 2;
  int32_t wa[kChunk], wr[kChunk], wb[kChunk];
  int32_t w1[kChunk], w2[kChunk], w3[kChunk];
  // Per pair of the chunk: map shares, colour strengths, luma and chroma
  // weights (room for a pair past an odd count).
  int32_t pa[kChunk / 2], pr[kChunk / 2], pb[kChunk / 2];
  int32_t k1[kChunk / 2], k2[kChunk / 2], k3[kChunk / 2], ys[kChunk / 2];
  int32_t *const ks[3] = {k1, k2, k3};
  int32_t q1s[kChunk / 2], q2s[kChunk / 2], q3s[kChunk / 2];
  const int32_t *const perPair[6] = {pa, pr, pb, q1s, q2s, q3s};
  int32_t *const perPixel[6] = {wa, wr, wb, w1, w2, w3};
  // Packed rows: the chunk's luma bytes; packed and planar: its chroma
  // bytes and the fused chroma.
  uint8_t pl[kPacked ? 3 : 1][kPacked ? kChunk : 1];
  uint8_t pc[kGathered ? 3 : 1][kGathered ? kChunk : 1];
  uint8_t po[kGathered ? kChunk : 1];
  // 16-bit copies of the six weight arrays for the narrow blends (not on
  // NEON, whose blends take the 32-bit weights).
  constexpr bool kNarrow = F != Forms::kNeon;
  int16_t nwa[kNarrow ? kChunk : 1], nwr[kNarrow ? kChunk : 1], nwb[kNarrow ? kChunk : 1];
  int16_t nw1[kNarrow ? kChunk : 1], nw2[kNarrow ? kChunk : 1], nw3[kNarrow ? kChunk : 1];
  int16_t *const nw[6] = {nwa, nwr, nwb, nw1, nw2, nw3};
  const int32_t step = k420 ? 2 : 1;
  for (int32_t y = 0; y < b.rows; y += step) {
    ChunkMaps maps;
    maps.a = b.map_a;
    maps.b = b.map_b;
    maps.wq = wq;
    maps.width = width;
    maps.row0 = static_cast<ptrdiff_t>(wq) * (y >> 2);
    maps.row1 = maps.row0 + (y < b.rows - 4 ? wq : 0);
    const ptrdiff_t p = static_cast<ptrdiff_t>(y) * width;
    // Sample i of the row: lu[f][S * i] (luma), ch[f][S * i] (chroma byte),
    // S = 2 in the packed rows; planar: U byte j of the row at ch[f][j],
    // V byte j at ch[f][j + v_plane].
    const uint8_t *lu[3], *ch[3];
    uint8_t *out;
    for (int f = 0; f < 3; ++f) {
      lu[f] = kPacked ? b.frame[f] + 2 * p + b.luma_phase : b.frame[f] + p;
      if (kPacked)
        ch[f] = b.frame[f] + 2 * p + (1 - b.luma_phase);
      else if (k420)
        ch[f] = b.frame[f] + b.chroma + static_cast<ptrdiff_t>(y >> 1) * width;
      else if (kPlanar)
        ch[f] = b.frame[f] + b.chroma + p / 2;
      else
        ch[f] = b.frame[f] + g_si_Uoffset + p;
    }
    if (kPacked)
      out = b.frame2 + 2 * p + (1 - b.luma_phase);
    else if (k420)
      out = b.frame2 + b.chroma + static_cast<ptrdiff_t>(y >> 1) * width;
    else if (kPlanar)
      out = b.frame2 + b.chroma + p / 2;
    else
      out = b.frame2 + g_si_Uoffset + p;
    for (int32_t x0 = 0; x0 < width; x0 += kChunk) {
      const int32_t n = std::min(kChunk, width - x0);
      const int32_t pairs = n / 2;
      const uint8_t *bl[3], *bc[3];
      uint8_t *bo;
      if (kPacked) {
        for (int f = 0; f < 3; ++f) {
          // The row's byte pairs: luma first unless the luma phase is 1.
          const uint8_t *pairs_at = std::min(lu[f], ch[f]) + 2 * x0;
          uint8_t *first = b.luma_phase == 0 ? pl[f] : pc[f];
          uint8_t *second = b.luma_phase == 0 ? pc[f] : pl[f];
          SplitBytePairs<F>(pairs_at, n, first, second);
          bl[f] = pl[f];
          bc[f] = pc[f];
        }
        bo = po;
      } else if (kPlanar) {
        for (int f = 0; f < 3; ++f) {
          MergeBytePairs<F>(ch[f] + x0 / 2, ch[f] + x0 / 2 + b.v_plane, pairs, pc[f]);
          bl[f] = lu[f] + x0;
          bc[f] = pc[f];
        }
        bo = po;
      } else {
        for (int f = 0; f < 3; ++f) {
          bl[f] = lu[f] + x0;
          bc[f] = ch[f] + x0;
        }
        bo = out + x0;
      }
      const bool inRange = ChunkShares<F>(maps, kGroup, y & 3, x0, n, pa, pr, pb);
      // Pairs J and J + 1 (J even) share their colour sample and luma: pairs
      // 0, 1 of a group take the colour of pair 0 and the luma of pixel 0;
      // pairs 2, 3 those of pair 2 (packed: pair 1) and pixel 1 (planar:
      // every further pair of its group of 16 pixel 1 too).
      PairSamples<F>(bl[0], bc, kPacked ? 2 : 4, kGroup, pairs, ks, ys);
      // Shares in 0..512 (the usual case) allow the 16-bit blends and the
      // reciprocal without clamps (NEON).
      PairChromaWeights<F>(pa, pr, pb, ks, ys, pairs, q1s, q2s, q3s, inRange);
      if (logGroups)
        for (int32_t g = 0; g < n; g += 8) LogText(kLogTag, "start of neon\n");
      const bool narrow = kNarrow && SpreadNarrow16Body(perPair, pairs, nw);
      if (narrow) {
        BlendChromaNarrowBody(bc[0], bc[1], bc[2], nw[3], nw[4], nw[5], n, bo);
        BlendLumaNarrowBody(bl[0], bl[1], bl[2], nw[0], nw[1], nw[2], n, b.fused + p + x0);
      } else {
        BlendChunk<F>(bl, bc, perPair, pairs, perPixel, bo, b.fused + p + x0,
                      inRange);
      }
      if (kPacked) FillEveryOther<F>(out + 2 * x0, po, n);
      if (kPlanar) SplitBytePairs<F>(po, pairs, out + x0 / 2, out + x0 / 2 + b.v_plane);
      if (k420 && y + 1 < b.rows) {
        // The odd row shares the chroma row just fused: luma only, with the
        // same weight rows and its own place in the block.
        const bool oddInRange = ChunkShares<F>(maps, kGroup, (y + 1) & 3, x0, n, pa, pr, pb);
        const uint8_t *l[3];
        for (int f = 0; f < 3; ++f) l[f] = b.frame[f] + p + width + x0;
        const int32_t *const shares[6] = {pa, pr, pb, pa, pr, pb};
        if (kNarrow && SpreadNarrow16Body(shares, pairs, nw)) {
          BlendLumaNarrowBody(l[0], l[1], l[2], nw[0], nw[1], nw[2], n, b.fused + p + width + x0);
        } else {
          BlendChunk<F>(l, nullptr, perPair, pairs, perPixel, nullptr, b.fused + p + width + x0,
                        oddInRange);
        }
      }
    }
  }
}

template <Layout L>
void RunBandChunkedReference(const FuseBand &b) {
  WalkChunked<L, Forms::kReference>(b);
}
#if defined(__ARM_NEON)
template <Layout L>
void RunBandChunkedNeon(const FuseBand &b) {
  WalkChunked<L, Forms::kNeon>(b);
}
#endif
#if defined(__x86_64__) || defined(__i386__)
template <Layout L>
__attribute__((target("sse4.1"))) void RunBandChunkedSse41(const FuseBand &b) {
  WalkChunked<L, Forms::kSse41>(b);
}
template <Layout L>
__attribute__((target("avx2"))) void RunBandChunkedAvx2(const FuseBand &b) {
  WalkChunked<L, Forms::kAvx2>(b);
}
#endif

template <Layout L>
void RunBandChunked(const FuseBand &b, const CpuFeatures &cpu) {
#if defined(__ARM_NEON)
  if (cpu.neon) return RunBandChunkedNeon<L>(b);
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (cpu.avx2) return RunBandChunkedAvx2<L>(b);
  if (cpu.sse41) return RunBandChunkedSse41<L>(b);
#endif
  (void)cpu;
  RunBandChunkedReference<L>(b);
}

}  // namespace
}  // namespace tarvex

namespace tarvex {

void *RunTmoStep1With(const HdrBandJob *job, const CpuFeatures &cpu) {
  if (job == nullptr || job->si_rows <= 0) return nullptr;
  FuseBand b{};
  b.layout = ClassOf(job->si_fmt_in);
  if (b.layout == Layout::kNone) return nullptr;
  const int32_t width = job->si_width;
  if (width < 4 || (width & 1) != 0) return nullptr;
  if (job->pus_fused == nullptr || job->pub_frame1 == nullptr || job->pub_frame2 == nullptr ||
      job->pub_frame3 == nullptr || job->pi_weightA == nullptr || job->pi_weightB == nullptr)
    return nullptr;
  if (b.layout == Layout::k420 || b.layout == Layout::kPlanar) {
    if (job->si_thread < 1 || job->si_thread > 4 || g_si_Uoffset / width <= 0) return nullptr;
    b.chroma = BandChromaStart(job->si_thread, width);
    b.v_plane = g_si_Uoffset / 2;
  }
  b.rows = job->si_rows;
  b.width = width;
  b.frame[0] = job->pub_frame1;
  b.frame[1] = job->pub_frame2;
  b.frame[2] = job->pub_frame3;
  b.frame2 = job->pub_frame2;
  b.fused = job->pus_fused;
  b.map_a = job->pi_weightA;
  b.map_b = job->pi_weightB;
  b.luma_phase = g_si_Ystart != 0 ? 1 : 0;
  // The band walk made for the layout; none for a layout step 1 does not fuse.
  void (*const run)(const FuseBand &, const CpuFeatures &) =
      b.layout == Layout::kPacked       ? RunBandChunked<Layout::kPacked>
      : b.layout == Layout::kSemiPlanar ? RunBandChunked<Layout::kSemiPlanar>
      : b.layout == Layout::k420        ? RunBandChunked<Layout::k420>
      : b.layout == Layout::kPlanar     ? RunBandChunked<Layout::kPlanar>
                                        : nullptr;
  if (run) run(b, cpu);
  return nullptr;
}

}  // namespace tarvex

extern "C" QX_API void *run_tmo_step1(void *record) {
  return tarvex::RunTmoStep1With(static_cast<const HdrBandJob *>(record), tarvex::Cpu());
}
