// Tone-mapping step 2 arithmetic: the per-worker curve and stretch
// parameters and the per-pixel luma and chroma formulas.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "tarvex.h"
#include "tonemap/tone_internal.h"

namespace tarvex {

ToneParams ComputeToneParams(const HdrBandJob &job) {
  ToneParams p{};
  p.enhanced = g_si_hdrstrong1 != 0 || g_si_hdrmedium != 0;
  if (g_si_hdrstrong1 == 1) {
    p.curve_g = 260;
    p.curve_h = 200;
  } else {
    p.curve_g = 256;
    p.curve_h = 225;
  }
  p.sat = std::min(std::max(job.si_satrange, 0), 7);
  p.gain = 8 - p.sat;
  p.lummin = job.si_lummin;

  // 64-bit intermediates: the record's values are 16-bit in practice, but a
  // client may hand in anything.
  const int64_t lummax = job.si_lummax;
  const int64_t lummin = job.si_lummin;
  int64_t range;
  int64_t index;
  if (g_si_bright == 0) {
    int32_t k0 = static_cast<int32_t>((job.si_midmean + 1524.0) / 3072.0);
    if (k0 > 8) k0 = 16 - k0;
    p.k = std::min(std::max(k0, 0), 8);
    const int64_t t = 105 * (lummax >> 8);
    const int64_t top = t <= 24999 ? (t / 100) * 256 : 64000;
    const int64_t a = std::min(((100 - p.k) * top) / 100, lummax);
    const int64_t b = ((100 - p.k) * lummax) / 100;
    range = std::max(a, b) - lummin;
    index = range >> 9;
  } else {
    range = lummax - lummin;
    index = ((range >> 8) + 1) >> 1;
  }

  // A flat frame has nothing to stretch: no division by a zero or negative
  // range and no look-up at a negative index; the luma keeps its toned value.
  p.stretch = range > 0;
  if (!p.stretch) {
    p.range = static_cast<int32_t>(std::max<int64_t>(range, INT32_MIN));
    p.index = 0;
    p.e = 0;
    p.rs = 0;
    return p;
  }
  p.range = static_cast<int32_t>(std::min<int64_t>(range, INT32_MAX));
  p.index = static_cast<int32_t>(std::min<int64_t>(index, 255));
  p.e = std::min(QX_LUT_ExpMap_Int_Alt[p.index] >> 1, 256);
  p.rs = static_cast<uint32_t>(16777216 / p.range);
  return p;
}

uint8_t ToneLuma(const ToneParams &p, uint16_t fused) {
  const uint32_t l = fused;
  uint32_t v = l;
  if (p.enhanced) {
    const uint32_t d = static_cast<uint32_t>(LUT_TMO_Divisor[ToneCurveX(p, l)]) >> 2;
    v = (l * d) >> 14;
  }
  uint32_t n = v;
  if (p.stretch) {
    // Below the minimum the stretch starts at 0 instead of wrapping. The
    // products stay in 32 bits, as the vector form computes them.
    const int64_t diff = static_cast<int64_t>(v) - p.lummin;
    n = diff > 0 ? (static_cast<uint32_t>(diff) * p.rs) >> 8 : 0;
  }
  const uint32_t e = static_cast<uint32_t>(p.e);
  const uint32_t y = (n * e + v * (256 - e)) >> 16;
  return static_cast<uint8_t>(std::min<uint32_t>(y, 255));
}

void ToneLumaRunScalar(const ToneParams &p, const uint16_t *fused, int32_t n, uint8_t *out) {
  for (int32_t i = 0; i < n; ++i) out[i] = ToneLuma(p, fused[i]);
}

#if defined(__ARM_NEON)
namespace {
// Four lanes of ToneLuma, as 32-bit values 0..255.
uint32x4_t ToneLuma4(const ToneParams &p, uint32x4_t l) {
  uint32x4_t v = l;
  if (p.enhanced) {
    const uint32x4_t x = vshrq_n_u32(
        vaddq_u32(vmulq_n_u32(l, p.curve_g), vmulq_n_u32(vsubq_u32(vdupq_n_u32(65536), l), p.curve_h)),
        16);
    uint32_t xs[4], ds[4];
    vst1q_u32(xs, x);
    for (int i = 0; i < 4; ++i) ds[i] = static_cast<uint32_t>(LUT_TMO_Divisor[xs[i]]) >> 2;
    v = vshrq_n_u32(vmulq_u32(l, vld1q_u32(ds)), 14);
  }
  if (!p.stretch) return vminq_u32(vshrq_n_u32(v, 8), vdupq_n_u32(255));
  const uint32x4_t diff = vqsubq_u32(v, vdupq_n_u32(static_cast<uint32_t>(p.lummin)));
  const uint32x4_t n = vshrq_n_u32(vmulq_u32(diff, vdupq_n_u32(p.rs)), 8);
  const uint32_t e = static_cast<uint32_t>(p.e);
  const uint32x4_t sum = vaddq_u32(vmulq_n_u32(n, e), vmulq_n_u32(v, 256 - e));
  return vminq_u32(vshrq_n_u32(sum, 16), vdupq_n_u32(255));
}
}  // namespace

void ToneLuma8Neon(const ToneParams &p, const uint16_t *fused, uint8_t *out) {
  const uint16x8_t l = vld1q_u16(fused);
  const uint32x4_t lo = ToneLuma4(p, vmovl_u16(vget_low_u16(l)));
  const uint32x4_t hi = ToneLuma4(p, vmovl_u16(vget_high_u16(l)));
  vst1_u8(out, vmovn_u16(vcombine_u16(vmovn_u32(lo), vmovn_u32(hi))));
}
#endif

void ToneLumaRun(const ToneParams &p, const uint16_t *fused, int32_t n, uint8_t *out) {
  int32_t i = 0;
#if defined(__ARM_NEON)
  // The vector form subtracts the minimum with unsigned saturation, which
  // needs a minimum of 0 or more (the driver's always is).
  if (!p.stretch || p.lummin >= 0)
    for (; i + 8 <= n; i += 8) ToneLuma8Neon(p, fused + i, out + i);
#endif
  ToneLumaRunScalar(p, fused + i, n - i, out + i);
}

uint8_t SaturateChroma(const ToneParams &p, uint8_t q, uint8_t y) {
  const int32_t a = std::abs(128 - static_cast<int32_t>(q)) & ~1;
  const uint16_t scale = static_cast<uint16_t>((512 - y) * p.gain);
  const uint16_t f = static_cast<uint16_t>((static_cast<uint32_t>(a) * scale) >> 11);
  int32_t v = 4 * q * (128 - f) + LUT_GAMMA_SAT_UV[4 * q] * f;
  if (v < 0) v = 0;
  v >>= 9;
  return static_cast<uint8_t>(std::min(v, 255));
}

}  // namespace tarvex
