// NEON form of the structure weights: the 32-bit front half (variances, their
// roots, the strengths' 4th powers, S and u) for four cells at a time, with
// each square root and quotient estimated in floats and settled by exact
// 32-bit products, and the quadratic form's coefficients cq the same way
// where m < 32768; then each cell's gain in doubles as in the plain form. The same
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

// The cross sums ax (6..8) of four cells, as LoadCells does for 0..3.
inline void LoadCross(const int32_t *w, uint32x4_t ax[3]) {
  const uint32_t *p = reinterpret_cast<const uint32_t *>(w) + 5;
  const uint32x4x2_t t01 = vtrnq_u32(vld1q_u32(p), vld1q_u32(p + 9));
  const uint32x4x2_t t23 = vtrnq_u32(vld1q_u32(p + 18), vld1q_u32(p + 27));
  ax[0] = vcombine_u32(vget_low_u32(t01.val[1]), vget_low_u32(t23.val[1]));
  ax[1] = vcombine_u32(vget_high_u32(t01.val[0]), vget_high_u32(t23.val[0]));
  ax[2] = vcombine_u32(vget_high_u32(t01.val[1]), vget_high_u32(t23.val[1]));
}

// cq = floor(c x 65536 / m^2) for m < 32768 and |c| < m^2 (so below 2^30 and
// exact in its 32-bit wrap-around form), which holds for every c whose u is
// not 0 (c_kk < (e_k - 4)^2, |c_kl| <= sqrt(c_kk c_ll)). inv = 65536 / m^2 to
// about 2^-21 with the roundings of c and m^2, so c inv lies within 2^-5 of
// the quotient (below 2^16 in magnitude); moved up by 65536 it is positive
// and truncates to within one of the floor, and the remainder c 65536 - q m^2,
// in [-m^2, 2 m^2) and so below 2^31 in magnitude, settles it in 32 bits.
// For c >= 0 (the c_kk) the estimate itself truncates to within one (below 0
// only for quotients under 2^-5, truncating to their floor 0).
template <bool kSigned>
inline int32x4_t FloorScaled(int32x4_t c, int32x4_t m2, float32x4_t inv) {
  int32x4_t q;
  if (kSigned) {
    q = vsubq_s32(vcvtq_s32_f32(vmlaq_f32(vdupq_n_f32(65536.0f), vcvtq_f32_s32(c), inv)),
                  vdupq_n_s32(65536));
  } else {
    q = vcvtq_s32_f32(vmulq_f32(vcvtq_f32_s32(c), inv));
  }
  const int32x4_t r = vmlsq_s32(vshlq_n_s32(c, 16), q, m2);
  q = vaddq_s32(q, vshrq_n_s32(r, 31));                               // r < 0: one less
  return vsubq_s32(q, vreinterpretq_s32_u32(vcgeq_s32(r, m2)));     // r >= m^2: one more
}

}  // namespace

void SpdCellsNeon(const int32_t *win, int32_t n, bool se_absent, uint16_t *sp0, uint16_t *sp1,
                  int64_t *gain) {
  // Blocks of cells in three passes (the front half, cq, the gains), so
  // each pass's values stay in registers.
  constexpr int32_t kBlock = 64;
  uint32_t ckk_row[3][kBlock], m_row[kBlock], u_row[3][kBlock];
  int32_t cq_row[6][kBlock];
  const int32_t whole = n & ~3;
  for (int32_t j0 = 0; j0 < whole; j0 += kBlock) {
    const int32_t nb = whole - j0 < kBlock ? whole - j0 : kBlock;
    for (int32_t i = 0; i < nb; i += 4) {
      const int32_t *w = win + 9 * (j0 + i);
      uint32x4_t a1[3], a2[3];
      LoadCells(w, a1, a2);
      // As SpdFront: c_kk (exact in its 32-bit wrap-around), e, m.
      uint32x4_t e[3];
      for (int k = 0; k < 3; ++k) {
        const uint32x4_t ckk = vmlsq_u32(vmulq_n_u32(a2[k], 400), a1[k], a1[k]);
        vst1q_u32(ckk_row[k] + i, ckk);
        e[k] = vaddq_u32(Isqrt(ckk), vdupq_n_u32(kEps));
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
      for (int k = 0; k < 3; ++k)
        vst1q_u32(u_row[k] + i,
                  DivWide(vmulq_u32(sk[k], m), e[k], Recip(vcvtq_f32_u32(e[k]))));
      vst1q_u32(m_row + i, m);
      vst1_u16(sp0 + j0 + i, vmovn_u32(n0));
      vst1_u16(sp1 + j0 + i, vmovn_u32(n1));
    }
    // cq for the lanes with m < 32768 (the others take SpdGain): c_kk, then
    // 2 cq_kl of c_kl = 400 ax - a1_k a1_l.
    for (int32_t i = 0; i < nb; i += 4) {
      const int32_t *w = win + 9 * (j0 + i);
      uint32x4_t a1[3], a2[3], ax[3];
      LoadCells(w, a1, a2);
      LoadCross(w, ax);
      const uint32x4_t m = vld1q_u32(m_row + i), m2u = vmulq_u32(m, m);
      const int32x4_t m2 = vreinterpretq_s32_u32(m2u);
      const float32x4_t inv = vmulq_n_f32(Recip(vcvtq_f32_u32(m2u)), 65536.0f);
      constexpr int kPair[3][2] = {{0, 1}, {0, 2}, {1, 2}};
      for (int k = 0; k < 3; ++k) {
        const int32x4_t ckk = vreinterpretq_s32_u32(vld1q_u32(ckk_row[k] + i));
        vst1q_s32(cq_row[k] + i, FloorScaled<false>(ckk, m2, inv));
        const uint32x4_t c =
            vmlsq_u32(vmulq_n_u32(ax[k], 400), a1[kPair[k][0]], a1[kPair[k][1]]);
        vst1q_s32(cq_row[3 + k] + i,
                  vshlq_n_s32(FloorScaled<true>(vreinterpretq_s32_u32(c), m2, inv), 1));
      }
    }
    for (int32_t i = 0; i < nb; ++i) {
      const uint32_t m = m_row[i], u0 = u_row[0][i], u1 = u_row[1][i], u2 = u_row[2][i];
      const int32_t *w = win + 9 * (j0 + i);
      gain[j0 + i] =
          m < 32768u && ((u0 | u1 | u2) >> 23) == 0
              ? SpdGainCq(cq_row[0][i], cq_row[1][i], cq_row[2][i], cq_row[3][i], cq_row[4][i],
                          cq_row[5][i], m, u0, u1, u2)
              : SpdGain(w, w + 6, ckk_row[0][i], ckk_row[1][i], ckk_row[2][i], m, u0, u1, u2);
    }
  }
  if (whole < n)
    SpdCellsPlain(win + 9 * whole, n - whole, se_absent, sp0 + whole, sp1 + whole, gain + whole);
}

}  // namespace fine
}  // namespace tarvex
#endif
