// NEON form of the aggregation row: five-row sums of S0, S1 and the gains'
// low words (gains lie in 0 .. kGainCap), five-column box sums, and the
// divisions by 50 through floats; the same integers as AggregateRowPlain.
#include "fine/fine_internal.h"
#include "fine/spd_parts.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

namespace tarvex {
namespace fine {
namespace {

constexpr int32_t kChunk = 256;

// Five-row sums of cells lo .. hi - 1 (whole groups of four; returns where
// they end) into v: one pass per plane, so its five pointers stay in
// registers.
inline int32_t Rows16(const uint16_t *const s[5], int32_t lo, int32_t hi, uint32_t *v) {
  const uint16_t *p0 = s[0] + lo, *p1 = s[1] + lo, *p2 = s[2] + lo, *p3 = s[3] + lo,
                 *p4 = s[4] + lo;
  int32_t jj = lo;
  for (; jj + 4 <= hi; jj += 4, v += 4) {
    uint32x4_t a = vaddl_u16(vld1_u16(p0), vld1_u16(p1));
    a = vaddw_u16(vaddw_u16(vaddw_u16(a, vld1_u16(p2)), vld1_u16(p3)), vld1_u16(p4));
    vst1q_u32(v, a);
    p0 += 4;
    p1 += 4;
    p2 += 4;
    p3 += 4;
    p4 += 4;
  }
  return jj;
}
// The same for the gains' low words (their high words are 0).
inline int32_t Rows64(const int64_t *const g[5], int32_t lo, int32_t hi, uint32_t *v) {
  const uint32_t *p0 = reinterpret_cast<const uint32_t *>(g[0] + lo),
                 *p1 = reinterpret_cast<const uint32_t *>(g[1] + lo),
                 *p2 = reinterpret_cast<const uint32_t *>(g[2] + lo),
                 *p3 = reinterpret_cast<const uint32_t *>(g[3] + lo),
                 *p4 = reinterpret_cast<const uint32_t *>(g[4] + lo);
  int32_t jj = lo;
  for (; jj + 4 <= hi; jj += 4, v += 4) {
    uint32x4_t a = vaddq_u32(vld2q_u32(p0).val[0], vld2q_u32(p1).val[0]);
    a = vaddq_u32(vaddq_u32(a, vld2q_u32(p2).val[0]),
                  vaddq_u32(vld2q_u32(p3).val[0], vld2q_u32(p4).val[0]));
    vst1q_u32(v, a);
    p0 += 8;
    p1 += 8;
    p2 += 8;
    p3 += 8;
    p4 += 8;
  }
  return jj;
}

inline uint32x4_t Box5(const uint32_t *v) {
  return vaddq_u32(vaddq_u32(vaddq_u32(vld1q_u32(v), vld1q_u32(v + 1)),
                             vaddq_u32(vld1q_u32(v + 2), vld1q_u32(v + 3))),
                   vld1q_u32(v + 4));
}

// floor((2 x + 25) / 50) = floor((x + 12.5) / 25) for x <= 25 x 32768: the
// quotient lies at least 0.02 inside its integer's interval, far more than
// the float's error (below 2^-24 x 32768 x 2).
inline uint16x4_t Weight(uint32x4_t x) {
  const float32x4_t q =
      vmulq_n_f32(vaddq_f32(vcvtq_f32_u32(x), vdupq_n_f32(12.5f)), 1.0f / 25.0f);
  return vmovn_u32(vcvtq_u32_f32(q));
}

}  // namespace

void AggregateRowNeon(const uint16_t *const s0[5], const uint16_t *const s1[5],
                      const int64_t *const g[5], int32_t wq, uint16_t *sa0, uint16_t *sa1,
                      uint16_t *ga) {
  uint32_t v[3][kChunk + 4];
  for (int32_t j0 = 0; j0 < wq; j0 += kChunk) {
    const int32_t n = wq - j0 < kChunk ? wq - j0 : kChunk;
    // Columns a .. a + n + 3; those outside the grid repeat the end ones.
    const int32_t a = j0 - 2, lo = a < 0 ? 0 : a, hi = j0 + n + 2 < wq ? j0 + n + 2 : wq;
    Rows16(s0, lo, hi, v[0] + lo - a);
    Rows16(s1, lo, hi, v[1] + lo - a);
    for (int32_t jj = Rows64(g, lo, hi, v[2] + lo - a); jj < hi; ++jj) {
      uint32_t x = 0, y = 0, z = 0;
      for (int r = 0; r < 5; ++r) {
        x += s0[r][jj];
        y += s1[r][jj];
        z += static_cast<uint32_t>(g[r][jj]);
      }
      v[0][jj - a] = x;
      v[1][jj - a] = y;
      v[2][jj - a] = z;
    }
    for (int k = 0; k < 3; ++k) {
      for (int32_t i = 0; i < lo - a; ++i) v[k][i] = v[k][lo - a];
      for (int32_t i = hi - a; i < n + 4; ++i) v[k][i] = v[k][hi - 1 - a];
    }
    int32_t j = 0;
    const uint32x4_t half = vdupq_n_u32(16384);
    for (; j + 4 <= n; j += 4) {
      vst1_u16(sa0 + j0 + j, Weight(Box5(v[0] + j)));
      vst1_u16(sa1 + j0 + j, Weight(Box5(v[1] + j)));
      // rnd15(G x 1311) clamped to 1024 .. 1536 (G x 1311 < 2^31).
      uint32x4_t gg = vshrq_n_u32(vmlaq_n_u32(half, Box5(v[2] + j), 1311), 15);
      gg = vminq_u32(vmaxq_u32(gg, vdupq_n_u32(1024)), vdupq_n_u32(1536));
      vst1_u16(ga + j0 + j, vmovn_u32(gg));
    }
    for (; j < n; ++j) {
      uint32_t b[3];
      for (int k = 0; k < 3; ++k)
        b[k] = v[k][j] + v[k][j + 1] + v[k][j + 2] + v[k][j + 3] + v[k][j + 4];
      StoreAggregated(b, j0 + j, sa0, sa1, ga);
    }
  }
}

}  // namespace fine
}  // namespace tarvex
#endif
