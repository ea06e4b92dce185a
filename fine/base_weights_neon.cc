// NEON form of the base weights row: the Laplacian's |.| and its cell sums in
// 16-bit lanes (a pixel's |l| <= 1020, four rows of it <= 4080), the
// saturation table indexed through interleaved stores, and the normalisation
// by a float reciprocal with an exact integer correction. The same integers
// as BaseWeightsRowPlain.
#include "fine/base_weights_parts.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

namespace tarvex {
namespace fine {
namespace {

constexpr int32_t kCells = 256;  // cells per chunk: the rows on the stack stay small

// Cells j0 .. j0 + n - 1; c: rows y - 1 .. y + 4 (reflected) of the frame.
void ContrastSums(const uint8_t *const c[6], int32_t w, int32_t j0, int32_t n, uint32_t *lc) {
  const int32_t wq = w / 4, end = j0 + n;
  int32_t j = j0;
  if (j == 0) lc[j++ - j0] = ContrastCell(c, w, 0);
  // Groups of four cells with each middle row's 16 bytes from x - 1 carried
  // over from the step before: the next 16 (x + 15 ..) give the row itself
  // and its right neighbours by byte shifts, so a step loads six vectors.
  // While x + 30 lies inside the row.
  if (j + 4 <= end && 4 * j + 31 <= w) {
    const uint8_t *p0 = c[0] + 4 * j, *p5 = c[5] + 4 * j;
    const uint8_t *q1 = c[1] + 4 * j + 15, *q2 = c[2] + 4 * j + 15, *q3 = c[3] + 4 * j + 15,
                  *q4 = c[4] + 4 * j + 15;
    uint8x16_t l1 = vld1q_u8(q1 - 16), l2 = vld1q_u8(q2 - 16), l3 = vld1q_u8(q3 - 16),
               l4 = vld1q_u8(q4 - 16);
    for (; j + 4 <= end && 4 * j + 31 <= w; j += 4) {
      // Row by row, so few vectors are live at once: dy takes the rows
      // above (u), below (d), itself (mm) and its neighbours (l, r).
      uint16x8_t lo = vdupq_n_u16(0), hi = vdupq_n_u16(0);
      auto add = [&lo, &hi](uint8x16_t u, uint8x16_t d, uint8x16_t mm, uint8x16_t l,
                            uint8x16_t r) {
        uint16x8_t sl = vaddl_u8(vget_low_u8(u), vget_low_u8(d));
        uint16x8_t sh = vaddl_u8(vget_high_u8(u), vget_high_u8(d));
        sl = vaddq_u16(sl, vaddl_u8(vget_low_u8(l), vget_low_u8(r)));
        sh = vaddq_u16(sh, vaddl_u8(vget_high_u8(l), vget_high_u8(r)));
        lo = vabaq_u16(lo, sl, vshll_n_u8(vget_low_u8(mm), 2));
        hi = vabaq_u16(hi, sh, vshll_n_u8(vget_high_u8(mm), 2));
      };
      const uint8x16_t n1 = vld1q_u8(q1), n2 = vld1q_u8(q2);
      const uint8x16_t m1 = vextq_u8(l1, n1, 1), m2 = vextq_u8(l2, n2, 1);
      add(vld1q_u8(p0), m2, m1, l1, vextq_u8(l1, n1, 2));
      l1 = n1;
      const uint8x16_t n3 = vld1q_u8(q3);
      const uint8x16_t m3 = vextq_u8(l3, n3, 1);
      add(m1, m3, m2, l2, vextq_u8(l2, n2, 2));
      l2 = n2;
      const uint8x16_t n4 = vld1q_u8(q4);
      const uint8x16_t m4 = vextq_u8(l4, n4, 1);
      add(m2, m4, m3, l3, vextq_u8(l3, n3, 2));
      l3 = n3;
      add(m3, vld1q_u8(p5), m4, l4, vextq_u8(l4, n4, 2));
      l4 = n4;
      const uint32x4_t pl = vpaddlq_u16(lo), ph = vpaddlq_u16(hi);  // pixel pairs
      vst1q_u32(lc + (j - j0), vcombine_u32(vpadd_u32(vget_low_u32(pl), vget_high_u32(pl)),
                                            vpadd_u32(vget_low_u32(ph), vget_high_u32(ph))));
      p0 += 16;
      p5 += 16;
      q1 += 16;
      q2 += 16;
      q3 += 16;
      q4 += 16;
    }
  }
  // Groups of four cells whose 16 pixels and right neighbours lie inside
  // the row (the last cell keeps the border rule).
  for (; j + 4 <= end && j + 4 <= wq - 1; j += 4) {
    const int32_t x = 4 * j;
    uint8x16_t v[6];
    for (int t = 0; t < 6; ++t) v[t] = vld1q_u8(c[t] + x);
    uint16x8_t lo = vdupq_n_u16(0), hi = vdupq_n_u16(0);
    for (int dy = 0; dy < 4; ++dy) {
      const uint8x16_t l = vld1q_u8(c[dy + 1] + x - 1), r = vld1q_u8(c[dy + 1] + x + 1);
      const uint8x16_t u = v[dy], d = v[dy + 2], m = v[dy + 1];
      uint16x8_t sl = vaddl_u8(vget_low_u8(u), vget_low_u8(d));
      uint16x8_t sh = vaddl_u8(vget_high_u8(u), vget_high_u8(d));
      sl = vaddq_u16(sl, vaddl_u8(vget_low_u8(l), vget_low_u8(r)));
      sh = vaddq_u16(sh, vaddl_u8(vget_high_u8(l), vget_high_u8(r)));
      lo = vabaq_u16(lo, sl, vshll_n_u8(vget_low_u8(m), 2));
      hi = vabaq_u16(hi, sh, vshll_n_u8(vget_high_u8(m), 2));
    }
    const uint32x4_t pl = vpaddlq_u16(lo), ph = vpaddlq_u16(hi);  // pixel pairs
    vst1q_u32(lc + (j - j0), vcombine_u32(vpadd_u32(vget_low_u32(pl), vget_high_u32(pl)),
                                          vpadd_u32(vget_low_u32(ph), vget_high_u32(ph))));
  }
  for (; j < end; ++j) lc[j - j0] = ContrastCell(c, w, j);
}

// Saturation sums of cells j0 .. j0 + n - 1 over the chroma rows u[i], v[i]
// (i < rows), each pixel pair's sample counted once (the caller scales).
void SaturationSums(const uint8_t *const u[4], const uint8_t *const v[4], int rows,
                    int32_t j0, int32_t n, uint32_t *st) {
  const uint8_t *sat = SaturationTable();
  // idx = u * 256 + v: the bytes v, u interleaved.
  uint16_t idx[4][2 * kCells];
  for (int r = 0; r < rows; ++r) {
    const uint8_t *ur = u[r] + 2 * j0, *vr = v[r] + 2 * j0;
    int32_t i = 0;
    for (; i + 16 <= 2 * n; i += 16) {
      uint8x16x2_t p;
      p.val[0] = vld1q_u8(vr + i);
      p.val[1] = vld1q_u8(ur + i);
      vst2q_u8(reinterpret_cast<uint8_t *>(idx[r] + i), p);
    }
    for (; i < 2 * n; ++i) idx[r][i] = static_cast<uint16_t>(ur[i] * 256 + vr[i]);
  }
  // Each count of rows unrolled: eight (4:2:2) or four (4:2:0) lookups a
  // cell and no per-row branches; two cells a step.
  auto sum4 = [&idx, sat](int32_t j) {
    const uint32_t a = sat[idx[0][2 * j]] + sat[idx[0][2 * j + 1]];
    const uint32_t b = sat[idx[1][2 * j]] + sat[idx[1][2 * j + 1]];
    const uint32_t c = sat[idx[2][2 * j]] + sat[idx[2][2 * j + 1]];
    const uint32_t d = sat[idx[3][2 * j]] + sat[idx[3][2 * j + 1]];
    return (a + b) + (c + d);
  };
  auto sum2 = [&idx, sat](int32_t j) {
    const uint32_t a = sat[idx[0][2 * j]] + sat[idx[0][2 * j + 1]];
    const uint32_t b = sat[idx[1][2 * j]] + sat[idx[1][2 * j + 1]];
    return a + b;
  };
  int32_t j = 0;
  if (rows == 4) {
    for (; j + 2 <= n; j += 2) {
      st[j] = sum4(j);
      st[j + 1] = sum4(j + 1);
    }
    if (j < n) st[j] = sum4(j);
  } else {
    for (; j + 2 <= n; j += 2) {
      st[j] = sum2(j);
      st[j + 1] = sum2(j + 1);
    }
    if (j < n) st[j] = sum2(j);
  }
}

}  // namespace

void NormaliseCellsNeon(const uint32_t *x0, const uint32_t *x1, const uint32_t *x2, int32_t n,
                        uint16_t *n0, uint16_t *n1) {
  // n_k = floor((x_k 32768 + t / 2) / t), t = x0 + x1 + x2 < 2^28 (each x <
  // 2^26). The float estimate x_k (32768 / t) + 1/2 is within 2^-6 of the
  // quotient (relative errors near 2^-22 on at most 32768.5), so its
  // truncation is the floor or one off either way; the remainder
  // x_k 32768 + t / 2 - q t then lies in [-t, 2t) and its 32-bit wrap-around
  // form, read signed, is exact and settles q.
  int32_t j = 0;
  const float32x4_t half = vdupq_n_f32(0.5f);
  for (; j + 4 <= n; j += 4) {
    const uint32x4_t a = vld1q_u32(x0 + j), b = vld1q_u32(x1 + j);
    const uint32x4_t t = vaddq_u32(vaddq_u32(a, b), vld1q_u32(x2 + j));
    const uint32x4_t t2 = vshrq_n_u32(t, 1);
    const float32x4_t tf = vcvtq_f32_u32(t);
    float32x4_t inv = vrecpeq_f32(tf);
    inv = vmulq_f32(vrecpsq_f32(tf, inv), inv);
    inv = vmulq_f32(vrecpsq_f32(tf, inv), inv);
    inv = vmulq_n_f32(inv, 32768.0f);
    uint16x4_t out[2];
    const uint32x4_t xs[2] = {a, b};
    for (int k = 0; k < 2; ++k) {
      uint32x4_t q = vcvtq_u32_f32(vmlaq_f32(half, vcvtq_f32_u32(xs[k]), inv));
      const int32x4_t r = vreinterpretq_s32_u32(
          vmlsq_u32(vaddq_u32(vshlq_n_u32(xs[k], 15), t2), q, t));
      q = vaddq_u32(q, vreinterpretq_u32_s32(vshrq_n_s32(r, 31)));   // r < 0: one less
      q = vsubq_u32(q, vcgeq_s32(r, vreinterpretq_s32_u32(t)));       // r >= t: one more
      out[k] = vmovn_u32(q);
    }
    vst1_u16(n0 + j, out[0]);
    vst1_u16(n1 + j, out[1]);
  }
  for (; j < n; ++j) {
    int32_t a, b;
    Normalise(x0[j], x1[j], x2[j], &a, &b);
    n0[j] = static_cast<uint16_t>(a);
    n1[j] = static_cast<uint16_t>(b);
  }
}

void BaseWeightsRowNeon(const Planes f[3], int32_t w, int32_t h, int32_t grid_row,
                        bool se_absent, uint16_t *wb0, uint16_t *wb1) {
  const int32_t wq = w / 4;
  uint32_t raw[3][kCells], lc[kCells], st[kCells];
  for (int32_t j0 = 0; j0 < wq; j0 += kCells) {
    const int32_t n = wq - j0 < kCells ? wq - j0 : kCells;
    for (int k = 0; k < 3; ++k) {
      if (k == 0 && se_absent) {
        for (int32_t j = 0; j < n; ++j) raw[0][j] = 0;
        continue;
      }
      const CellRows rows(f[k], h, grid_row);
      ContrastSums(rows.c, w, j0, n, lc);
      SaturationSums(rows.u, rows.v, rows.rows, j0, n, st);
      // (Lc + 4)(Sat + 4) <= 16324 x 4084 < 2^26.
      const uint32_t scale = rows.scale;
      for (int32_t j = 0; j < n; ++j) raw[k][j] = (lc[j] + 4) * (st[j] * scale + 4);
    }
    NormaliseCellsNeon(raw[0], raw[1], raw[2], n, wb0 + j0, wb1 + j0);
  }
}

}  // namespace fine
}  // namespace tarvex
#endif
