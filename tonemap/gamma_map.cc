// Exported gamma map of a packed band: luma through a caller table, chroma
// pushed away from neutral by the saturation curve.
#include <cstdint>

#include "tarvex.h"

extern "C" QX_API void *v_run_GammaMap(void *record) {
  const GammaMapJob *job = static_cast<const GammaMapJob *>(record);
  if (!job || !job->pub_src || !job->pub_dst || !job->pi_gamma) return nullptr;
  // In-pair offsets of a packed layout. After a planar capture the plane
  // offsets hold plane positions, which would reach far outside the band:
  // the band is then taken as YUYV.
  int32_t ys = g_si_Ystart, us = g_si_Uoffset;
  if (!((ys == 0 && us == 1) || (ys == 1 && us == 0))) {
    ys = 0;
    us = 1;
  }
  const uint8_t *src = job->pub_src;
  uint8_t *dst = job->pub_dst;
  const int64_t bytes = 2 * static_cast<int64_t>(job->si_pixels);
  for (int64_t i = 0; i < bytes; i += 2) {
    const int32_t y = src[i + ys];
    const int32_t q = src[i + us];
    dst[i + ys] = static_cast<uint8_t>(job->pi_gamma[y]);
    const int32_t a = q > 128 ? q - 128 : 128 - q;
    dst[i + us] = static_cast<uint8_t>((4 * q * (128 - a) + LUT_GAMMA_SAT_UV[4 * q] * a) >> 9);
  }
  return nullptr;
}
