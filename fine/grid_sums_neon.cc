// NEON form of the grid statistics row: four cells (16 pixels) at a time,
// products of 8-bit samples in 16 bits (255^2 fits) accumulated in pairs of
// pixels in 32 bits, one pass along the row per frame and per pair of
// frames; the same integers as GridSumsRowPlain.
#include "fine/fine_internal.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

namespace tarvex {
namespace fine {
namespace {

// Pair sums of the products of 16 samples (lo: pixels 0-7, hi: 8-15).
inline void AddProducts(uint8x16_t a, uint8x16_t b, uint32x4_t *lo, uint32x4_t *hi) {
  *lo = vpadalq_u16(*lo, vmull_u8(vget_low_u8(a), vget_low_u8(b)));
  *hi = vpadalq_u16(*hi, vmull_u8(vget_high_u8(a), vget_high_u8(b)));
}
// The same, starting the sums (no zeroed accumulators to copy).
inline void FirstProducts(uint8x16_t a, uint8x16_t b, uint32x4_t *lo, uint32x4_t *hi) {
  *lo = vpaddlq_u16(vmull_u8(vget_low_u8(a), vget_low_u8(b)));
  *hi = vpaddlq_u16(vmull_u8(vget_high_u8(a), vget_high_u8(b)));
}
// Four cells' sums from the pair sums of pixels 0-7 and 8-15.
inline uint32x4_t Cells(uint32x4_t lo, uint32x4_t hi) {
  return vcombine_u32(vpadd_u32(vget_low_u32(lo), vget_high_u32(lo)),
                      vpadd_u32(vget_low_u32(hi), vget_high_u32(hi)));
}

// Field f of four cells (lanes) into their CellSums, 9 words apart; p moves
// on to the next four cells.
inline void StoreField(uint32x4_t v, uint32_t *&p) {
  vst1q_lane_u32(p, v, 0);
  vst1q_lane_u32(p + 9, v, 1);
  vst1q_lane_u32(p + 18, v, 2);
  vst1q_lane_u32(p + 27, v, 3);
  p += 36;
}

}  // namespace

void GridSumsRowNeon(const Planes f[3], int32_t w, int32_t h, int32_t grid_row, CellSums *out) {
  const int32_t wq = w / 4, groups = wq / 4;
  const uint8_t *r[3][4];
  for (int k = 0; k < 3; ++k)
    for (int32_t dy = 0; dy < 4; ++dy)
      r[k][dy] = f[k].y + static_cast<ptrdiff_t>(4 * grid_row + dy) * f[k].y_stride;
  static_assert(sizeof(CellSums) == 9 * sizeof(uint32_t), "nine sums per cell");
  uint32_t *o = reinterpret_cast<uint32_t *>(out);
  // One pass along the row per frame (S1, S2) and per pair of frames (X):
  // few pointers and accumulators each, so all stay in registers, and each
  // sample is loaded once per pass.
  for (int k = 0; k < 3; ++k) {
    const uint8_t *p0 = r[k][0], *p1 = r[k][1], *p2 = r[k][2], *p3 = r[k][3];
    uint32_t *q1 = o + k, *q2 = o + 3 + k;
    for (int32_t g = 0; g < groups; ++g) {
      const uint8x16_t a0 = vld1q_u8(p0), a1 = vld1q_u8(p1), a2 = vld1q_u8(p2),
                       a3 = vld1q_u8(p3);
      p0 += 16;
      p1 += 16;
      p2 += 16;
      p3 += 16;
      // Pairs of pixels over 4 rows: at most 2040.
      const uint16x8_t s = vpadalq_u8(vpadalq_u8(vpadalq_u8(vpaddlq_u8(a0), a1), a2), a3);
      uint32x4_t lo, hi;
      FirstProducts(a0, a0, &lo, &hi);
      AddProducts(a1, a1, &lo, &hi);
      AddProducts(a2, a2, &lo, &hi);
      AddProducts(a3, a3, &lo, &hi);
      StoreField(vpaddlq_u16(s), q1);  // quads: cells
      StoreField(Cells(lo, hi), q2);
    }
  }
  constexpr int kPair[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int t = 0; t < 3; ++t) {
    const uint8_t *const *ra = r[kPair[t][0]], *const *rb = r[kPair[t][1]];
    const uint8_t *a0 = ra[0], *a1 = ra[1], *a2 = ra[2], *a3 = ra[3];
    const uint8_t *b0 = rb[0], *b1 = rb[1], *b2 = rb[2], *b3 = rb[3];
    uint32_t *q = o + 6 + t;
    for (int32_t g = 0; g < groups; ++g) {
      uint32x4_t lo, hi;
      FirstProducts(vld1q_u8(a0), vld1q_u8(b0), &lo, &hi);
      AddProducts(vld1q_u8(a1), vld1q_u8(b1), &lo, &hi);
      AddProducts(vld1q_u8(a2), vld1q_u8(b2), &lo, &hi);
      AddProducts(vld1q_u8(a3), vld1q_u8(b3), &lo, &hi);
      a0 += 16;
      a1 += 16;
      a2 += 16;
      a3 += 16;
      b0 += 16;
      b1 += 16;
      b2 += 16;
      b3 += 16;
      StoreField(Cells(lo, hi), q);
    }
  }
  if (4 * groups < wq) GridSumsRowPlain(f, w, h, grid_row, out, 4 * groups);
}

}  // namespace fine
}  // namespace tarvex
#endif
