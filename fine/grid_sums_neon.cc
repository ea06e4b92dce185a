// NEON form of the grid statistics row: four cells (16 pixels) at a time,
// products of 8-bit samples in 16 bits (255^2 fits) accumulated in pairs of
// pixels in 32 bits; the same integers as GridSumsRowPlain.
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
// Four cells' sums from the pair sums of pixels 0-7 and 8-15.
inline uint32x4_t Cells(uint32x4_t lo, uint32x4_t hi) {
  return vcombine_u32(vpadd_u32(vget_low_u32(lo), vget_high_u32(lo)),
                      vpadd_u32(vget_low_u32(hi), vget_high_u32(hi)));
}

// Cell c's nine sums (fields 0-8 in v[0..8], lane c) stored in order: the
// first eight through two 4x4 transposes.
inline void StoreCells(const uint32x4_t v[9], CellSums *out) {
  uint32x4_t col[2][4];
  for (int h = 0; h < 2; ++h) {
    const uint32x4x2_t t01 = vtrnq_u32(v[4 * h], v[4 * h + 1]);
    const uint32x4x2_t t23 = vtrnq_u32(v[4 * h + 2], v[4 * h + 3]);
    col[h][0] = vcombine_u32(vget_low_u32(t01.val[0]), vget_low_u32(t23.val[0]));
    col[h][1] = vcombine_u32(vget_low_u32(t01.val[1]), vget_low_u32(t23.val[1]));
    col[h][2] = vcombine_u32(vget_high_u32(t01.val[0]), vget_high_u32(t23.val[0]));
    col[h][3] = vcombine_u32(vget_high_u32(t01.val[1]), vget_high_u32(t23.val[1]));
  }
  static_assert(sizeof(CellSums) == 9 * sizeof(uint32_t), "nine sums per cell");
  uint32_t *o = reinterpret_cast<uint32_t *>(out);
  vst1q_u32(o, col[0][0]);
  vst1q_u32(o + 4, col[1][0]);
  vst1q_lane_u32(o + 8, v[8], 0);
  vst1q_u32(o + 9, col[0][1]);
  vst1q_u32(o + 13, col[1][1]);
  vst1q_lane_u32(o + 17, v[8], 1);
  vst1q_u32(o + 18, col[0][2]);
  vst1q_u32(o + 22, col[1][2]);
  vst1q_lane_u32(o + 26, v[8], 2);
  vst1q_u32(o + 27, col[0][3]);
  vst1q_u32(o + 31, col[1][3]);
  vst1q_lane_u32(o + 35, v[8], 3);
}

}  // namespace

void GridSumsRowNeon(const Planes f[3], int32_t w, int32_t h, int32_t grid_row, CellSums *out) {
  const int32_t wq = w / 4;
  const uint8_t *r[3][4];
  for (int k = 0; k < 3; ++k)
    for (int32_t dy = 0; dy < 4; ++dy)
      r[k][dy] = f[k].y + static_cast<ptrdiff_t>(4 * grid_row + dy) * f[k].y_stride;
  int32_t j = 0;
  for (; j + 4 <= wq; j += 4) {
    uint32x4_t v[9];
    // Two passes over the rows (sums and squares, then the cross products),
    // so the accumulators and samples fit the 16 registers.
    {
      uint16x8_t s[3];
      uint32x4_t lo[3], hi[3];
      for (int k = 0; k < 3; ++k) {
        s[k] = vdupq_n_u16(0);
        lo[k] = hi[k] = vdupq_n_u32(0);
      }
      for (int32_t dy = 0; dy < 4; ++dy)
        for (int k = 0; k < 3; ++k) {
          const uint8x16_t a = vld1q_u8(r[k][dy] + 4 * j);
          s[k] = vpadalq_u8(s[k], a);  // pairs of 4 rows: at most 2040
          AddProducts(a, a, &lo[k], &hi[k]);
        }
      for (int k = 0; k < 3; ++k) {
        v[k] = vpaddlq_u16(s[k]);  // quads: cells
        v[3 + k] = Cells(lo[k], hi[k]);
      }
    }
    {
      uint32x4_t lo[3], hi[3];
      for (int t = 0; t < 3; ++t) lo[t] = hi[t] = vdupq_n_u32(0);
      for (int32_t dy = 0; dy < 4; ++dy) {
        const uint8x16_t a = vld1q_u8(r[0][dy] + 4 * j);
        const uint8x16_t b = vld1q_u8(r[1][dy] + 4 * j);
        const uint8x16_t e = vld1q_u8(r[2][dy] + 4 * j);
        AddProducts(a, b, &lo[0], &hi[0]);
        AddProducts(a, e, &lo[1], &hi[1]);
        AddProducts(b, e, &lo[2], &hi[2]);
      }
      for (int t = 0; t < 3; ++t) v[6 + t] = Cells(lo[t], hi[t]);
    }
    StoreCells(v, out + j);
  }
  if (j < wq) GridSumsRowPlain(f, w, h, grid_row, out, j);
}

}  // namespace fine
}  // namespace tarvex
#endif
