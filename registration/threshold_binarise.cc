// Binary edge maps: the threshold keeps roughly the strongest five percent
// of the non-zero edge values of a frame.
#include <cstddef>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "registration/imreg_internal.h"

namespace tarvex {

void BinarizeScalar(uint8_t *g, size_t n, uint8_t t) {
  size_t i = 0;
  // 16 bytes at a time, then the rest and nothing beyond.
  for (; i + 16 <= n; i += 16)
    for (int k = 0; k < 16; ++k) g[i + k] = g[i + k] > t ? 255 : 0;
  for (; i < n; ++i) g[i] = g[i] > t ? 255 : 0;
}

void Binarize(uint8_t *g, size_t n, uint8_t t) {
#if defined(__ARM_NEON)
  const uint8x16_t vt = vdupq_n_u8(t);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) vst1q_u8(g + i, vcgtq_u8(vld1q_u8(g + i), vt));
  BinarizeScalar(g + i, n - i, t);
#else
  BinarizeScalar(g, n, t);
#endif
}

int32_t ThresholdFromHistogram(const uint32_t *hist) {
  uint32_t total = 0;
  for (int k = 0; k < 256; ++k) total += hist[k];
  const int32_t T = static_cast<int32_t>(total - hist[0]) / 20;
  int64_t running = 0;
  for (int32_t k = 255; k >= 1; --k) {
    running += hist[k];
    if (running > T) return k;
  }
  return 0;
}

}  // namespace tarvex

extern "C" QX_API void *v_run_Binarize(void *record) {
  const ImregBandJob *job = static_cast<const ImregBandJob *>(record);
  const uint8_t t = static_cast<uint8_t>(job->si_threshold & 0xFF);
  if (job->si_rows > 0 && job->si_width > 0) {
    const size_t n =
        static_cast<size_t>(job->si_rows) * static_cast<size_t>(job->si_width);
    tarvex::Binarize(job->pub_grad, n, t);
  }
  return nullptr;
}
