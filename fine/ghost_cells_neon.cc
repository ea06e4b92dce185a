// NEON form of the ghost stage's cell row: four cells (16 pixels) at a time.
#include "fine/ghost_cells.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include <cstring>

namespace tarvex {
namespace fine {
namespace {

// Four cells' lowest (or highest) levels from the 16 pixels' per-column ones.
inline uint8x8_t CellMin(uint8x16_t v) {
  const uint8x8_t p = vpmin_u8(vget_low_u8(v), vget_high_u8(v));
  return vpmin_u8(p, p);
}
inline uint8x8_t CellMax(uint8x16_t v) {
  const uint8x8_t p = vpmax_u8(vget_low_u8(v), vget_high_u8(v));
  return vpmax_u8(p, p);
}

}  // namespace

void GhostCellRowNeon(const GhostCellRowIn &in, const GhostCellRowOut &out) {
  const ptrdiff_t st = in.stride;
  const uint8x16_t lo = vdupq_n_u8(4), hi = vdupq_n_u8(251);
  // Locals: the stores below could otherwise alias in and out.
  const uint8_t *const y[3] = {in.y[0], in.y[1], in.y[2]};
  uint16_t *const out_sum = out.sum;
  uint8_t *const out_range = out.range, *const out_clip = out.clip;
  const int32_t wq = in.wq;
  int32_t j = 0;
  for (; j + 4 <= wq; j += 4) {
    uint16x4_t sum[3];
    uint32x4_t any[3];
    uint8x8_t mn[3], mx[3];
    for (int k = 0; k < 3; ++k) {
      const uint8_t *p = y[k] + 4 * j;
      const uint8x16_t r0 = vld1q_u8(p), r1 = vld1q_u8(p + st), r2 = vld1q_u8(p + 2 * st),
                       r3 = vld1q_u8(p + 3 * st);
      uint16x8_t pairs = vpaddlq_u8(r0);
      pairs = vpadalq_u8(pairs, r1);
      pairs = vpadalq_u8(pairs, r2);
      pairs = vpadalq_u8(pairs, r3);
      sum[k] = vpadd_u16(vget_low_u16(pairs), vget_high_u16(pairs));
      const uint8x16_t cmin = vminq_u8(vminq_u8(r0, r1), vminq_u8(r2, r3));
      const uint8x16_t cmax = vmaxq_u8(vmaxq_u8(r0, r1), vmaxq_u8(r2, r3));
      // Clipped somewhere: the lowest below 4 or the highest above 251.
      any[k] = vreinterpretq_u32_u8(vorrq_u8(vcltq_u8(cmin, lo), vcgtq_u8(cmax, hi)));
      if (k != 1) {
        mn[k] = CellMin(cmin);
        mx[k] = CellMax(cmax);
      }
    }
    // Cells as 32-bit lanes: nonzero where a pixel of the pair is clipped.
    const uint32x4_t sa = vorrq_u32(any[0], any[1]), la = vorrq_u32(any[2], any[1]);
    const uint32x4_t b0 = vandq_u32(vtstq_u32(sa, sa), vdupq_n_u32(1));
    const uint32x4_t b1 = vandq_u32(vtstq_u32(la, la), vdupq_n_u32(2));
    const uint16x4_t bits = vmovn_u32(vorrq_u32(b0, b1));
    const uint8x8_t bytes = vmovn_u16(vcombine_u16(bits, bits));
    const uint32_t four = vget_lane_u32(vreinterpret_u32_u8(bytes), 0);
    std::memcpy(out_clip + j, &four, 4);
    uint16x4x3_t s3;
    s3.val[0] = sum[0];
    s3.val[1] = sum[1];
    s3.val[2] = sum[2];
    vst3_u16(out_sum + 3 * j, s3);
    // se low, se high, le low, le high per cell (lanes 0-3 of each): the
    // pairs zipped, then the two pairs of a cell as 16-bit lanes, 16 bytes.
    const uint16x4x2_t cells = vzip_u16(vreinterpret_u16_u8(vzip_u8(mn[0], mx[0]).val[0]),
                                        vreinterpret_u16_u8(vzip_u8(mn[2], mx[2]).val[0]));
    vst1q_u8(out_range + 4 * j, vreinterpretq_u8_u16(vcombine_u16(cells.val[0], cells.val[1])));
  }
  GhostCellRowPlain(in, out, j);
}

}  // namespace fine
}  // namespace tarvex

#endif
