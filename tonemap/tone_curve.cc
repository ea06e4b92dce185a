// Tone-mapping step 2 arithmetic: the per-worker curve and stretch
// parameters and the per-pixel luma and chroma formulas.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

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
  uint64_t n = v;
  if (p.stretch) {
    // Below the minimum the stretch starts at 0 instead of wrapping; far
    // above the range the 64-bit sum saturates below instead of wrapping.
    const int64_t diff = static_cast<int64_t>(v) - p.lummin;
    n = diff > 0 ? (static_cast<uint64_t>(diff) * p.rs) >> 8 : 0;
  }
  const uint64_t e = static_cast<uint64_t>(p.e);
  const uint64_t y = (n * e + static_cast<uint64_t>(v) * (256 - e)) >> 16;
  return static_cast<uint8_t>(std::min<uint64_t>(y, 255));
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
