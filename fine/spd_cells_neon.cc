// NEON form of the structure weights: the 32-bit front half (variances, their
// roots, the strengths' 4th powers, S and u) for four cells at a time, with
// each square root and quotient estimated in floats and settled by exact
// 32-bit products; then each cell's gain as in the plain form. The same
// integers as SpdCellsPlain.
#include "fine/spd_parts.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

namespace tarvex {
namespace fine {
namespace {

// 1 / f to about 2^-22 (the estimate and two Newton steps).
inline float32x4_t Recip(float32x4_t f) {
  float32x4_t y = vrecpeq_f32(f);
  y = vmulq_f32(vrecpsq_f32(f, y), y);
  return vmulq_f32(vrecpsq_f32(f, y), y);
}

// floor(n / d) from an estimate q within one of it: the remainder n - q d
// lies in [-d, 2d) (d < 2^30), so its 32-bit wrap-around form is exact.
inline uint32x4_t Settle(uint32x4_t n, uint32x4_t d, uint32x4_t q) {
  const int32x4_t r = vreinterpretq_s32_u32(vmlsq_u32(n, q, d));
  q = vaddq_u32(q, vreinterpretq_u32_s32(vshrq_n_s32(r, 31)));  // r < 0: one less
  return vsubq_u32(q, vcgeq_s32(r, vreinterpretq_s32_u32(d)));  // r >= d: one more
}

// floor(n / d) for quotients up to 2^21 (within one from the float
// estimate: relative errors near 2^-22 on at most 2^21; every quotient that
// counts is at most 32768).
inline uint32x4_t DivSmall(uint32x4_t n, uint32x4_t d, float32x4_t inv) {
  return Settle(n, d, vcvtq_u32_f32(vmulq_f32(vcvtq_f32_u32(n), inv)));
}

// floor(n / d) for n < 2^31, d >= 5: the first estimate is within some 160
// of the quotient, so the remainder (below 2^24 in magnitude, an exact float)
// gives the correction to within one, which Settle ends.
inline uint32x4_t DivWide(uint32x4_t n, uint32x4_t d, float32x4_t inv) {
  uint32x4_t q = vcvtq_u32_f32(vmulq_f32(vcvtq_f32_u32(n), inv));
  const int32x4_t r = vreinterpretq_s32_u32(vmlsq_u32(n, q, d));
  q = vaddq_u32(q, vreinterpretq_u32_s32(vcvtq_s32_f32(vmulq_f32(vcvtq_f32_s32(r), inv))));
  return Settle(n, d, q);
}

// floor(sqrt(x)) for x <= 2601000000: the float root is within one (relative
// error near 2^-22 on at most 51000), and the exact squares settle it.
inline uint32x4_t Isqrt(uint32x4_t x) {
  const float32x4_t f = vcvtq_f32_u32(x);
  const float32x4_t fm = vmaxq_f32(f, vdupq_n_f32(1.0f));  // x = 0: root 0 x 1
  float32x4_t y = vrsqrteq_f32(fm);
  y = vmulq_f32(y, vrsqrtsq_f32(vmulq_f32(fm, y), y));
  y = vmulq_f32(y, vrsqrtsq_f32(vmulq_f32(fm, y), y));
  uint32x4_t r = vcvtq_u32_f32(vmulq_f32(f, y));
  r = vaddq_u32(r, vcgtq_u32(vmulq_u32(r, r), x));  // r^2 > x: one less
  const uint32x4_t r1 = vaddq_u32(r, vdupq_n_u32(1));
  return vsubq_u32(r, vcleq_u32(vmulq_u32(r1, r1), x));  // (r + 1)^2 <= x: one more
}

// rnd15(rnd15(r^2)^2) in 32-bit lanes, wrapping as Fourth32 does.
inline uint32x4_t Fourth(uint32x4_t r) {
  const uint32x4_t half = vdupq_n_u32(16384);
  const uint32x4_t q = vshrq_n_u32(vmlaq_u32(half, r, r), 15);
  return vshrq_n_u32(vmlaq_u32(half, q, q), 15);
}

// a1 (sums 0..2) and a2 (3..5) of four cells from their nine sums each:
// sums 0-3 of each cell through a 4x4 transpose, 4-5 through 2x2 ones.
inline void LoadCells(const int32_t *w, uint32x4_t a1[3], uint32x4_t a2[3]) {
  const uint32_t *p = reinterpret_cast<const uint32_t *>(w);
  const uint32x4_t c0 = vld1q_u32(p), c1 = vld1q_u32(p + 9), c2 = vld1q_u32(p + 18),
                   c3 = vld1q_u32(p + 27);
  const uint32x4x2_t t01 = vtrnq_u32(c0, c1), t23 = vtrnq_u32(c2, c3);
  a1[0] = vcombine_u32(vget_low_u32(t01.val[0]), vget_low_u32(t23.val[0]));
  a1[1] = vcombine_u32(vget_low_u32(t01.val[1]), vget_low_u32(t23.val[1]));
  a1[2] = vcombine_u32(vget_high_u32(t01.val[0]), vget_high_u32(t23.val[0]));
  a2[0] = vcombine_u32(vget_high_u32(t01.val[1]), vget_high_u32(t23.val[1]));
  const uint32x2x2_t u01 = vtrn_u32(vld1_u32(p + 4), vld1_u32(p + 13));
  const uint32x2x2_t u23 = vtrn_u32(vld1_u32(p + 22), vld1_u32(p + 31));
  a2[1] = vcombine_u32(u01.val[0], u23.val[0]);
  a2[2] = vcombine_u32(u01.val[1], u23.val[1]);
}

}  // namespace

void SpdCellsNeon(const int32_t *win, int32_t n, bool se_absent, uint16_t *sp0, uint16_t *sp1,
                  int64_t *gain) {
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const int32_t *w = win + 9 * j;
    uint32x4_t a1[3], a2[3];
    LoadCells(w, a1, a2);
    // As SpdFront: c_kk (exact in its 32-bit wrap-around), e, m.
    uint32x4_t ckk[3], e[3];
    for (int k = 0; k < 3; ++k) {
      ckk[k] = vmlsq_u32(vmulq_n_u32(a2[k], 400), a1[k], a1[k]);
      e[k] = vaddq_u32(Isqrt(ckk[k]), vdupq_n_u32(kEps));
    }
    uint32x4_t m = vmaxq_u32(vmaxq_u32(e[1], e[2]), vdupq_n_u32(kFloor));
    if (!se_absent) m = vmaxq_u32(m, e[0]);
    const float32x4_t inv_m = Recip(vcvtq_f32_u32(m));
    const uint32x4_t pc = Fourth(DivSmall(vdupq_n_u32(kFloor * 32768u), m, inv_m));
    uint32x4_t p[3];
    for (int k = 0; k < 3; ++k)
      p[k] = vaddq_u32(Fourth(DivSmall(vshlq_n_u32(e[k], 15), m, inv_m)), pc);
    if (se_absent) p[0] = vdupq_n_u32(0);
    const uint32x4_t t = vaddq_u32(vaddq_u32(p[0], p[1]), p[2]);
    const uint32x4_t t2 = vshrq_n_u32(t, 1);
    const float32x4_t inv_t = Recip(vcvtq_f32_u32(t));
    const uint32x4_t n0 = DivSmall(vaddq_u32(vshlq_n_u32(p[0], 15), t2), t, inv_t);
    const uint32x4_t n1 = DivSmall(vaddq_u32(vshlq_n_u32(p[1], 15), t2), t, inv_t);
    const uint32x4_t sk[3] = {n0, n1, vsubq_u32(vsubq_u32(vdupq_n_u32(kOne), n0), n1)};
    uint32_t out[7][4];  // ckk 0-2, m, u 0-2
    for (int k = 0; k < 3; ++k) {
      vst1q_u32(out[k], ckk[k]);
      vst1q_u32(out[4 + k], DivWide(vmulq_u32(sk[k], m), e[k], Recip(vcvtq_f32_u32(e[k]))));
    }
    vst1q_u32(out[3], m);
    vst1_u16(sp0 + j, vmovn_u32(n0));
    vst1_u16(sp1 + j, vmovn_u32(n1));
    for (int c = 0; c < 4; ++c)
      gain[j + c] = SpdGain(w + 9 * c, w + 9 * c + 6, out[0][c], out[1][c], out[2][c], out[3][c],
                            out[4][c], out[5][c], out[6][c]);
  }
  if (j < n) SpdCellsPlain(win + 9 * j, n - j, se_absent, sp0 + j, sp1 + j, gain + j);
}

}  // namespace fine
}  // namespace tarvex
#endif
