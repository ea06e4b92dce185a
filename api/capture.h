// What the capture driver hands to the processing path once a capture has
// been checked, ordered and found worth fusing.
#ifndef TARVEX_API_CAPTURE_H
#define TARVEX_API_CAPTURE_H

#include <cstdint>

#include "tarvex.h"

namespace tarvex {

struct CaptureContext {
  QX_Handle *handle = nullptr;
  const QX_Tuning *tuning = nullptr;   // may be null
  QX_ImageBuffer **frames = nullptr;   // caller's array: se, ae, le
  int32_t count = 0;
  QX_ImageBuffer *out = nullptr;       // output record in use (caller's or internal)
  bool out_is_internal = false;        // true in scrap-memory processing
  QX_ImageBuffer *ordered[3] = {nullptr, nullptr, nullptr};  // le, ae, se
  int32_t width = 0;
  int32_t height = 0;
  QX_ProgressCallback callback = nullptr;
  uint32_t start_ticks = 0;            // for the total-time log
  // True when the UYVY simulation swapped the frames at the start of the
  // capture (it is skipped for 4:2:0 frames, which are not 2*W*H bytes), so
  // the output conversions swap back only what was swapped.
  bool uyvy_simulated = false;
  int32_t in_format = 0;               // the frames' code as the caller gave it
  int32_t mode = 0;                    // the handle's mode, 5, 6 and 7 mapped to 3
};

// The output record as the output conversions see it: its own size where
// that fits in the W x H frames (whose buffers serve as scratch and bound
// the output buffer, which holds at least 2 W H bytes), else the frames'.
inline QX_ImageBuffer OutputShaped(const QX_ImageBuffer *out, int32_t width, int32_t height) {
  QX_ImageBuffer r = *out;
  const int64_t own = static_cast<int64_t>(r.si_width) * r.si_height;
  if (r.si_width > width || r.si_height > height ||
      own > static_cast<int64_t>(width) * height) {
    r.si_width = width;
    r.si_height = height;
  }
  return r;
}

// False for a handle from QX_Create that QX_Init has not initialised.
// Call under the process lock.
bool IsInitialisedHandle(const QX_Handle *h);

// The process-wide settings of the handle (from its QX_Init and its earlier
// captures) into the process-wide variables, and back after its capture.
// Handles the library does not know are left to the variables as they are.
// Call under the process lock.
void LoadHandleSettings(const QX_Handle *h);
void StoreHandleSettings(const QX_Handle *h);

// Registration, fusion, the 100 report and the output conversions of a
// capture with distinct exposures. Returns the capture's status; failures
// have already been reported through si_CallbackComplete. Never frees the
// output record: the capture driver owns it.
int32_t RunCaptureProcessingPath(CaptureContext *ctx);

// Ends a capture that failed once the buffers were in use: the auto
// exposure in the result's layout where the result would have gone (out,
// or the first frame in scrap memory), then the completion report.
int32_t FailWithAutoFrame(const CaptureContext *ctx, int32_t status);

}  // namespace tarvex

#endif
