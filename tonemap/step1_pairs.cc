// Per-pair kernels of step 1's chunked walk: the reference forms and their
// NEON twins.
#include "tonemap/step1_pairs.h"

#include <algorithm>
#include <cstdint>

namespace tarvex {

void SplitBytePairsScalar(const uint8_t *src, int32_t n, uint8_t *first, uint8_t *second) {
  SplitBytePairsBody(src, n, first, second);
}

void FillEveryOtherScalar(uint8_t *dst, const uint8_t *src, int32_t n) {
  FillEveryOtherBody(dst, src, n);
}

void MergeBytePairsScalar(const uint8_t *first, const uint8_t *second, int32_t n, uint8_t *dst) {
  MergeBytePairsBody(first, second, n, dst);
}

void SharePairsScalar(const int32_t *ai, const int32_t *bi, int32_t n, int32_t *pa,
                      int32_t *pr, int32_t *pb) {
  for (int32_t j = 0; j < n; ++j) {
    const FuseWeights w = ShareMapWeights(ai[j], bi[j]);
    pa[j] = w.a;
    pr[j] = w.r;
    pb[j] = w.b;
  }
}

void ShareColumnsScalar(const int32_t *va, const int32_t *vb, int32_t cols, int32_t *pa,
                        int32_t *pr, int32_t *pb) {
  ColumnWeightsBody(va, vb, cols, pa, pb);
  // In place: each pair's shares depend on its own weights only.
  SharePairsScalar(pa, pb, 2 * cols, pa, pr, pb);
}

void PairChromaWeightsScalar(const int32_t *pa, const int32_t *pr, const int32_t *pb,
                             const int32_t *k1, const int32_t *k2, const int32_t *k3,
                             const int32_t *ys, int32_t n, int32_t *q1, int32_t *q2,
                             int32_t *q3) {
  for (int32_t j = 0; j < n; ++j)
    ChromaWeights(FuseWeights{pa[j], pb[j], pr[j]}, k1[j], k2[j], k3[j], ys[j], &q1[j], &q2[j],
                  &q3[j]);
}

void PairSamplesScalar(const uint8_t *luma, const uint8_t *const chroma[3], int32_t step,
                       int32_t group, int32_t quads, int32_t *const ks[3], int32_t *ys) {
  for (int32_t m = 0; m < quads; ++m) {
    const int32_t sp = 8 * (m >> 1) + step * (m & 1);
    for (int f = 0; f < 3; ++f) {
      const int32_t k = ColourStrength(chroma[f][sp], chroma[f][sp + 1]);
      ks[f][2 * m] = k;
      ks[f][2 * m + 1] = k;
    }
    ys[2 * m] = ys[2 * m + 1] = luma[SampleLumaAt(group, m)];
  }
}

#if defined(__ARM_NEON)
namespace {
template <bool kShareSums>
inline void Share4(int32x4_t ai, int32x4_t bi, int32_t *pa, int32_t *pr, int32_t *pb,
                   uint32x4_t *wild, int32x4_t *lowest);
}  // namespace

void SharePairsNeon(const int32_t *ai, const int32_t *bi, int32_t n, int32_t *pa,
                    int32_t *pr, int32_t *pb) {
  int32_t j = 0;
  uint32x4_t unused;
  int32x4_t lowest;
  for (; j + 4 <= n; j += 4)
    Share4<false>(vld1q_s32(ai + j), vld1q_s32(bi + j), pa + j, pr + j, pb + j, &unused,
                  &lowest);
  SharePairsScalar(ai + j, bi + j, n - j, pa + j, pr + j, pb + j);
}

namespace {
// SharePairs of four lanes; with kShareSums the reciprocal is the one for
// sums of two shares, 513..1024 (all that a lane keeps, since both shares are
// at most 512, unless their sum wrapped), and *wild collects the lanes whose
// sum lies above 1024 and *lowest the least of the limited weights (all
// shares lie in 0..512 exactly when no limited weight is below 0).
template <bool kShareSums>
inline void Share4(int32x4_t ai, int32x4_t bi, int32_t *pa, int32_t *pr, int32_t *pb,
                   uint32x4_t *wild, int32x4_t *lowest) {
  const int32x4_t cap = vdupq_n_s32(512);
  const int32x4_t a = vminq_s32(ai, cap);
  const int32x4_t b = vminq_s32(bi, cap);
  const int32x4_t sum = vaddq_s32(a, b);
  int32x4_t rec;
  if (kShareSums) {
    rec = DivReciprocal4ShareSums(sum);
    *wild = vorrq_u32(*wild, vcgtq_s32(sum, vdupq_n_s32(1024)));
    *lowest = vminq_s32(*lowest, vminq_s32(a, b));
  } else {
    rec = DivReciprocal4Neon(sum);
  }
  const int32x4_t sa = vshrq_n_s32(vmulq_s32(rec, a), 7);
  const uint32x4_t over = vcgtq_s32(sum, cap);
  vst1q_s32(pa, vbslq_s32(over, sa, a));
  vst1q_s32(pb, vbslq_s32(over, vsubq_s32(cap, sa), b));
  vst1q_s32(pr, vbslq_s32(over, vdupq_n_s32(0), vsubq_s32(cap, sum)));
}

// Weights of the eight pairs on four columns: even pairs v >> 3, odd ones
// (v + next) >> 4, interleaved.
inline int32x4x2_t ColumnPairs(const int32_t *v) {
  const int32x4_t v0 = vld1q_s32(v), v1 = vld1q_s32(v + 1);
  return vzipq_s32(vshrq_n_s32(v0, 3), vshrq_n_s32(vaddq_s32(v0, v1), 4));
}

// The shares of the columns; false when a sum lies above 1024 (then not all
// of them are made). *inRange: whether every share lies in 0..512.
template <bool kShareSums>
bool ShareColumns8(const int32_t *va, const int32_t *vb, int32_t cols, int32_t *pa,
                   int32_t *pr, int32_t *pb, bool *inRange) {
  uint32x4_t wild = vdupq_n_u32(0);
  int32x4_t lowest = vdupq_n_s32(0);
  for (int32_t k = cols / 4; k > 0; --k) {
    const int32x4x2_t a = ColumnPairs(va), b = ColumnPairs(vb);
    Share4<kShareSums>(a.val[0], b.val[0], pa, pr, pb, &wild, &lowest);
    Share4<kShareSums>(a.val[1], b.val[1], pa + 4, pr + 4, pb + 4, &wild, &lowest);
    va += 4, vb += 4, pa += 8, pr += 8, pb += 8;
  }
  const int32_t rest = cols % 4;
  ShareColumnsScalar(va, vb, rest, pa, pr, pb);
  int32_t least = 0;
  for (int32_t j = 0; j < 2 * rest; ++j) least = std::min(least, std::min(pa[j], std::min(pr[j], pb[j])));
  const int32x2_t l = vpmin_s32(vget_low_s32(lowest), vget_high_s32(lowest));
  least = std::min(least, vget_lane_s32(vpmin_s32(l, l), 0));
  *inRange = kShareSums && least >= 0;
  const uint32x2_t w = vorr_u32(vget_low_u32(wild), vget_high_u32(wild));
  return (vget_lane_u32(w, 0) | vget_lane_u32(w, 1)) == 0;
}
}  // namespace

bool ShareColumnsNeon(const int32_t *va, const int32_t *vb, int32_t cols, int32_t *pa,
                      int32_t *pr, int32_t *pb) {
  // Sums above 1024 need wrapped (corrupt) maps: then the whole run again
  // with the general reciprocal.
  bool inRange = false;
  if (!ShareColumns8<true>(va, vb, cols, pa, pr, pb, &inRange)) {
    ShareColumns8<false>(va, vb, cols, pa, pr, pb, &inRange);
    return false;
  }
  return inRange;
}

namespace {
// BoostWeight in four lanes (wrapping multiplies, arithmetic shifts).
inline int32x4_t Boost4(int32x4_t w, int32x4_t k, int32x4_t y) {
  const int32x4_t boosted = vshrq_n_s32(vmulq_s32(w, vaddq_s32(k, vdupq_n_s32(32))), 5);
  const int32x4_t s = vmlaq_s32(vmulq_s32(vsubq_s32(vdupq_n_s32(256), y), w), y, boosted);
  return vshrq_n_s32(s, 8);
}
}  // namespace

namespace {
template <bool kInRange>
void PairChromaWeightsNeonFor(const int32_t *pa, const int32_t *pr, const int32_t *pb,
                              const int32_t *k1, const int32_t *k2, const int32_t *k3,
                              const int32_t *ys, int32_t n, int32_t *q1, int32_t *q2,
                              int32_t *q3) {
  const int32x4_t full = vdupq_n_s32(512);
  // Pointers stepped rather than indexed: ten arrays would otherwise cost an
  // address add per load and store.
  for (int32_t k = n / 4; k > 0; --k) {
    const int32x4_t y = vld1q_s32(ys);
    const int32x4_t p1 = Boost4(vld1q_s32(pa), vld1q_s32(k1), y);
    const int32x4_t p3 = Boost4(vld1q_s32(pb), vld1q_s32(k3), y);
    const int32x4_t p2 = Boost4(vld1q_s32(pr), vld1q_s32(k2), y);
    const int32x4_t s = vaddq_s32(vaddq_s32(vaddq_s32(p1, p2), p3), vdupq_n_s32(1));
    const int32x4_t rec = kInRange ? DivReciprocal4Positive(s) : DivReciprocal4Neon(s);
    const int32x4_t a = vshrq_n_s32(vmulq_s32(rec, p1), 7);
    const int32x4_t c = vshrq_n_s32(vmulq_s32(rec, p3), 7);
    vst1q_s32(q1, a);
    vst1q_s32(q2, vsubq_s32(vsubq_s32(full, a), c));
    vst1q_s32(q3, c);
    pa += 4, pr += 4, pb += 4, k1 += 4, k2 += 4, k3 += 4, ys += 4, q1 += 4, q2 += 4, q3 += 4;
  }
  PairChromaWeightsScalar(pa, pr, pb, k1, k2, k3, ys, n % 4, q1, q2, q3);
}
}  // namespace

void PairChromaWeightsNeon(const int32_t *pa, const int32_t *pr, const int32_t *pb,
                           const int32_t *k1, const int32_t *k2, const int32_t *k3,
                           const int32_t *ys, int32_t n, int32_t *q1, int32_t *q2,
                           int32_t *q3, bool sharesInRange) {
  if (sharesInRange)
    PairChromaWeightsNeonFor<true>(pa, pr, pb, k1, k2, k3, ys, n, q1, q2, q3);
  else
    PairChromaWeightsNeonFor<false>(pa, pr, pb, k1, k2, k3, ys, n, q1, q2, q3);
}

void SplitBytePairsNeon(const uint8_t *src, int32_t n, uint8_t *first, uint8_t *second) {
  int32_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const uint8x16x2_t v = vld2q_u8(src + 2 * k);
    vst1q_u8(first + k, v.val[0]);
    vst1q_u8(second + k, v.val[1]);
  }
  SplitBytePairsScalar(src + 2 * k, n - k, first + k, second + k);
}

void MergeBytePairsNeon(const uint8_t *first, const uint8_t *second, int32_t n, uint8_t *dst) {
  int32_t k = 0;
  for (; k + 16 <= n; k += 16) vst2q_u8(dst + 2 * k, (uint8x16x2_t{{vld1q_u8(first + k), vld1q_u8(second + k)}}));
  MergeBytePairsScalar(first + k, second + k, n - k, dst + 2 * k);
}

void FillEveryOtherNeon(uint8_t *dst, const uint8_t *src, int32_t n) {
  int32_t k = 0;
  // The bytes between are read and stored back as they are; a run of 16
  // also covers the byte after its last one, so the last run of the row
  // (whose byte after may lie past the frame) is left to the plain loop.
  for (; k + 16 < n; k += 16) {
    uint8x16x2_t v = vld2q_u8(dst + 2 * k);
    v.val[0] = vld1q_u8(src + k);
    vst2q_u8(dst + 2 * k, v);
  }
  FillEveryOtherScalar(dst + 2 * k, src + k, n - k);
}

namespace {
// |256 - U - V| of eight samples, each value stored for its two pairs.
inline void StoreStrengths(uint16x8_t sums, int32_t *out) {
  const int16x8_t k = vabsq_s16(vsubq_s16(vdupq_n_s16(256), vreinterpretq_s16_u16(sums)));
  const int32x4_t lo = vmovl_s16(vget_low_s16(k));
  const int32x4_t hi = vmovl_s16(vget_high_s16(k));
  vst2q_s32(out, (int32x4x2_t{{lo, lo}}));
  vst2q_s32(out + 8, (int32x4x2_t{{hi, hi}}));
}
}  // namespace

void PairSamplesNeon(const uint8_t *luma, const uint8_t *const chroma[3], int32_t step,
                     int32_t quads, int32_t bytes, int32_t *const ks[3], int32_t *ys) {
  int32_t m = 0;
  if (step == 4 || step == 2) {
    // Eight pairs of pairs read 32 bytes of luma and of each chroma run
    // (the last pair of pairs may be half of one: only whole runs of 32
    // bytes that are there).
    for (; 4 * (m + 8) <= bytes; m += 8) {
      const int32_t at = 4 * m;
      for (int f = 0; f < 3; ++f) {
        uint16x8_t sums;
        if (step == 4) {
          const uint8x8x4_t c = vld4_u8(chroma[f] + at);
          sums = vaddl_u8(c.val[0], c.val[1]);
        } else {
          // Bytes 8i..8i+3 hold the samples of pairs of pairs 2i and 2i + 1.
          const uint16x4x4_t c = vld4_u16(reinterpret_cast<const uint16_t *>(chroma[f] + at));
          const uint16x4x2_t z = vzip_u16(c.val[0], c.val[1]);
          const uint16x8_t uv = vcombine_u16(z.val[0], z.val[1]);
          sums = vaddq_u16(vandq_u16(uv, vdupq_n_u16(0xff)), vshrq_n_u16(uv, 8));
        }
        StoreStrengths(sums, ks[f] + 2 * m);
      }
      // Pixels 8i and 8i + 1 are the luma of pairs of pairs 2i and 2i + 1.
      const uint16x4x4_t l = vld4_u16(reinterpret_cast<const uint16_t *>(luma + at));
      const uint16x8_t y = vmovl_u8(vreinterpret_u8_u16(l.val[0]));
      const int32x4_t lo = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(y)));
      const int32x4_t hi = vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(y)));
      vst2q_s32(ys + 2 * m, (int32x4x2_t{{lo, lo}}));
      vst2q_s32(ys + 2 * m + 8, (int32x4x2_t{{hi, hi}}));
    }
  }
  int32_t *const rest[3] = {ks[0] + 2 * m, ks[1] + 2 * m, ks[2] + 2 * m};
  const uint8_t *const crest[3] = {chroma[0] + 4 * m, chroma[1] + 4 * m, chroma[2] + 4 * m};
  PairSamplesScalar(luma + 4 * m, crest, step, 8, quads - m, rest, ys + 2 * m);
}
#endif

}  // namespace tarvex
