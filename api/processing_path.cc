// Placeholder until registration and fusion are wired in: a capture that
// needs fusing must not report success for work that was not done.
#include "api/capture.h"

namespace tarvex {

int32_t RunCaptureProcessingPath(CaptureContext * /*ctx*/) {
  return si_CallbackComplete(QX_STATUS_NULLPTR);
}

}  // namespace tarvex
