// Stand-ins for stages that are not in the tree yet, so that the library
// links (-Wl,--no-undefined). Each is weak: the real definition replaces it,
// and the stand-in is removed as soon as that definition exists. They report
// failure instead of pretending to have done the work.
#include "fusion/pending_stages.h"
#include "tarvex.h"

extern "C" {

__attribute__((weak)) QX_API int32_t QX_Run(QX_Handle *, const QX_Tuning *,
                                            QX_ImageBuffer **, int32_t,
                                            QX_ImageBuffer *, int32_t,
                                            QX_ProgressCallback callback,
                                            int32_t appdata) {
  if (callback != nullptr) callback(0, 0, appdata);
  if (callback != nullptr) callback(100, 0, appdata);
  return QX_STATUS_NULLPTR;
}

__attribute__((weak)) QX_API int32_t v_CreateWeightMap_hdr(
    int32_t **, int32_t, int32_t **, uint8_t *, uint8_t *, uint8_t *,
    uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
    HdrBandJob *, HdrBandJob *) {
  return QX_STATUS_NOMEM;
}

__attribute__((weak)) QX_API void *run_Compensate_Offset(void *) {
  return nullptr;
}
__attribute__((weak)) QX_API void *v_run_UnsharpMasking(void *) {
  return nullptr;
}

}  // extern "C"
