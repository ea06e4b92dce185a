// Registration and fusion straight on packed YUYV frame data, without the
// checks, ordering and conversions of the capture driver.
#include "core/guarded.h"
#include "core/process_lock.h"
#include "tarvex.h"

static int32_t QXFUS_RunUnguarded(uint8_t *out, uint8_t *f1, uint8_t *f2, uint8_t *f3, int32_t H,
                                  int32_t W) {
  const int32_t r = si_ImregRun3(out, f1, f2, f3, H, W, QX_FMT_YUYV);
  if (r != 0) return r;
  if (f3 == nullptr) return QXFUS_FNF_Run(out, f1, f2, H, W);
  return QXFUS_HDR_Run(out, f1, f2, f3, H, W, QX_FMT_YUYV, QX_FMT_YUYV);
}

extern "C" QX_API int32_t QXFUS_Run(uint8_t *out, uint8_t *f1, uint8_t *f2, uint8_t *f3, int32_t H,
                                    int32_t W) {
  const tarvex::ProcessLock lock;
  return tarvex::Guarded(QX_STATUS_NOMEM,
                         [&] { return QXFUS_RunUnguarded(out, f1, f2, f3, H, W); });
}
