// The capture path of the fine mode: registration as mode 3, the frames
// turned into planes (se and le moved by the registration's shifts), the
// fusion, and the result in the output's layout.
#ifndef TARVEX_FINE_FINE_CAPTURE_H
#define TARVEX_FINE_FINE_CAPTURE_H

#include <cstdint>

#include "api/capture.h"

namespace tarvex {
namespace fine {

// ctx->count 2: ordered[1] and ordered[2] are the same (darker) frame and
// ordered[0] the brighter; the darker is the reference. Returns the
// capture's status (already reported through si_CallbackComplete).
int32_t RunFineCapture(CaptureContext *ctx);

}  // namespace fine
}  // namespace tarvex

#endif
