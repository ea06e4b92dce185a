// Stand-ins for stages that are not in the tree yet, so that the library
// links (-Wl,--no-undefined). Each is weak: the real definition replaces it,
// and the stand-in is removed as soon as that definition exists. They report
// failure instead of pretending to have done the work.
#include "tarvex.h"

extern "C" {

__attribute__((weak)) QX_API int32_t v_CreateWeightMap_hdr(
    int32_t **, int32_t, int32_t **, uint8_t *, uint8_t *, uint8_t *,
    uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
    HdrBandJob *, HdrBandJob *) {
  return QX_STATUS_NOMEM;
}

}  // extern "C"
