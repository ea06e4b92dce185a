// Progress reporting shared by the capture driver and the stages.
#include "core/progress.h"

#include "tarvex.h"

namespace tarvex {

void ProgressStep(int32_t n) {
  if (gf_progresscallback == nullptr) return;
  g_progresscallback += n;
  gf_progresscallback(g_progresscallback, g_statuscallback, g_appdata);
}

}  // namespace tarvex

extern "C" QX_API int32_t si_CallbackComplete(int32_t status) {
  if (gf_progresscallback != nullptr)
    gf_progresscallback(100, g_statuscallback, g_appdata);
  return status;
}
