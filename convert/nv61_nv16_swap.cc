// NV16 <-> NV61: exchange the two bytes of every chroma pair, in place. The
// Y plane is not touched.
#include <cstdint>

#include "core/guarded.h"
#include "core/workers.h"
#include "tarvex.h"

namespace tarvex {
void SwapBytePairs(uint8_t *p, uint32_t bytes);
}

extern "C" {

QX_API void *v_run_ConvertNV61vsNV16(void *record) {
  const ConvertBandJob *job = static_cast<const ConvertBandJob *>(record);
  // Tested before the casts: a negative count would turn into a huge unsigned one.
  if (job->si_rows > 0 && job->si_width > 0) {
    const uint32_t bytes = static_cast<uint32_t>(job->si_rows) *
                           static_cast<uint32_t>(job->si_width);
    tarvex::SwapBytePairs(job->pub_src, bytes);
  }
  return nullptr;
}

static int32_t si_ConvertNV61vsNV16Unguarded(uint8_t *frame, int32_t height, int32_t width) {
  // A null or empty frame is a successful no-op.
  if (frame == nullptr || height <= 0 || width <= 0) return QX_STATUS_OK;
  const uint32_t w = static_cast<uint32_t>(width);
  // Chroma follows the width * height luma bytes and also has width bytes per row, so the luma row
  // bands divide it unchanged. At 640x480 it starts at byte 307200, and a band starting at row 120
  // begins 76800 bytes further on.
  uint8_t *chroma = frame + static_cast<size_t>(w * static_cast<uint32_t>(height));
  tarvex::Band bands[4];
  tarvex::SplitFourBands(height, bands);
  ConvertBandJob jobs[4] = {};
  for (int k = 0; k < 4; ++k) {
    jobs[k].pub_src = chroma + static_cast<size_t>(static_cast<uint32_t>(bands[k].start) * w);
    jobs[k].si_rows = bands[k].rows;
    jobs[k].si_width = width;
  }
  // The records live on this stack frame, so the workers must be done with them before it returns.
  tarvex::RunBands(&v_run_ConvertNV61vsNV16, jobs, 4, tarvex::PreferredSchedule());
  return QX_STATUS_OK;
}

QX_API int32_t si_ConvertNV61vsNV16(uint8_t *frame, int32_t height, int32_t width) {
  // Any exception, whatever its type, comes back as QX_STATUS_NOMEM.
  return tarvex::Guarded(QX_STATUS_NOMEM,
                         [&] { return si_ConvertNV61vsNV16Unguarded(frame, height, width); });
}

}  // extern "C"
