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

}  // namespace

void GridSumsRowNeon(const Planes f[3], int32_t w, int32_t h, int32_t grid_row, CellSums *out) {
  const int32_t wq = w / 4;
  const uint8_t *r[3][4];
  for (int k = 0; k < 3; ++k)
    for (int32_t dy = 0; dy < 4; ++dy)
      r[k][dy] = f[k].y + static_cast<ptrdiff_t>(4 * grid_row + dy) * f[k].y_stride;
  int32_t j = 0;
  for (; j + 4 <= wq; j += 4) {
    uint16x8_t s[3];
    uint32x4_t lo[6], hi[6];
    for (int k = 0; k < 3; ++k) s[k] = vdupq_n_u16(0);
    for (int t = 0; t < 6; ++t) lo[t] = hi[t] = vdupq_n_u32(0);
    for (int32_t dy = 0; dy < 4; ++dy) {
      const uint8x16_t a = vld1q_u8(r[0][dy] + 4 * j);
      const uint8x16_t b = vld1q_u8(r[1][dy] + 4 * j);
      const uint8x16_t e = vld1q_u8(r[2][dy] + 4 * j);
      s[0] = vpadalq_u8(s[0], a);  // pairs of 4 rows: at most 2040
      s[1] = vpadalq_u8(s[1], b);
      s[2] = vpadalq_u8(s[2], e);
      AddProducts(a, a, &lo[0], &hi[0]);
      AddProducts(b, b, &lo[1], &hi[1]);
      AddProducts(e, e, &lo[2], &hi[2]);
      AddProducts(a, b, &lo[3], &hi[3]);
      AddProducts(a, e, &lo[4], &hi[4]);
      AddProducts(b, e, &lo[5], &hi[5]);
    }
    uint32_t v[9][4];
    for (int k = 0; k < 3; ++k) vst1q_u32(v[k], vpaddlq_u16(s[k]));  // quads: cells
    for (int t = 0; t < 6; ++t) vst1q_u32(v[3 + t], Cells(lo[t], hi[t]));
    for (int c = 0; c < 4; ++c) {
      CellSums &o = out[j + c];
      for (int k = 0; k < 3; ++k) {
        o.s1[k] = static_cast<int32_t>(v[k][c]);
        o.s2[k] = static_cast<int32_t>(v[3 + k][c]);
        o.x[k] = static_cast<int32_t>(v[6 + k][c]);
      }
    }
  }
  if (j < wq) GridSumsRowPlain(f, w, h, grid_row, out, j);
}

}  // namespace fine
}  // namespace tarvex
#endif
