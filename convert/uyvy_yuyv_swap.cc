// YUYV <-> UYVY: exchange the two bytes of every 16-bit pair, in place.
#include <cstdint>

#include "core/guarded.h"
#include "core/workers.h"
#include "tarvex.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace tarvex {

// Swaps the bytes of every pair over `bytes` bytes; an odd last byte has no
// partner and stays where it is. Reference form of SwapBytePairs.
void SwapBytePairsScalar(uint8_t *p, uint32_t bytes) {
  const uint32_t pairs = bytes / 2u;
  for (uint32_t i = 0; i < pairs; ++i) {
    const uint8_t a = p[2 * i];
    p[2 * i] = p[2 * i + 1];
    p[2 * i + 1] = a;
  }
}

// Shared by both swap workers: 16 bytes per step, the rest pair by pair, so
// the swap never touches a byte past the range.
void SwapBytePairs(uint8_t *p, uint32_t bytes) {
  uint32_t done = 0;
#if defined(__ARM_NEON)
  for (; done + 16u <= bytes; done += 16u) vst1q_u8(p + done, vrev16q_u8(vld1q_u8(p + done)));
#endif
  SwapBytePairsScalar(p + done, bytes - done);
}

}  // namespace tarvex

extern "C" {

QX_API void *v_run_ConvertUYVYvsYUV2(void *record) {
  const ConvertBandJob *job = static_cast<const ConvertBandJob *>(record);
  if (job->si_rows > 0 && job->si_width > 0) {
    const uint32_t bytes = static_cast<uint32_t>(job->si_rows) *
                           static_cast<uint32_t>(job->si_width) * 2u;
    tarvex::SwapBytePairs(job->pub_src, bytes);
  }
  return nullptr;
}

static int32_t si_ConvertUYVYvsYUYVUnguarded(uint8_t *buffer1, uint8_t *buffer2, uint8_t *buffer3,
                                             int32_t height, int32_t width, int32_t /*reserved*/) {
  if (height <= 0 || width <= 0) return QX_STATUS_OK;
  // Records on the stack: a swap that cannot fail half-way.
  ConvertBandJob jobs[4] = {};
  tarvex::Band bands[4];
  tarvex::SplitFourBands(height, bands);
  uint8_t *const buffers[3] = {buffer1, buffer2, buffer3};
  for (uint8_t *b : buffers) {
    if (b == nullptr) continue;
    for (int k = 0; k < 4; ++k) {
      jobs[k].pub_src = b + static_cast<size_t>(static_cast<uint32_t>(bands[k].start) *
                                                static_cast<uint32_t>(width) * 2u);
      jobs[k].si_rows = bands[k].rows;
      jobs[k].si_width = width;
    }
    // Always four at once, whatever the core preference.
    tarvex::RunBands(&v_run_ConvertUYVYvsYUV2, jobs, 4, tarvex::BandSchedule::kAllAtOnce);
  }
  return QX_STATUS_OK;
}

QX_API int32_t si_ConvertUYVYvsYUYV(uint8_t *buffer1, uint8_t *buffer2, uint8_t *buffer3,
                                    int32_t height, int32_t width, int32_t /*reserved*/) {
  return tarvex::Guarded(QX_STATUS_NOMEM, [&] {
    return si_ConvertUYVYvsYUYVUnguarded(buffer1, buffer2, buffer3, height, width, 0);
  });
}

}  // extern "C"
