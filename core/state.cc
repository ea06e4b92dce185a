// Process-wide settings, capture description and intermediate tables.
// They are plain globals on purpose: a camera process runs one capture at a
// time, and clients read several of them directly.
#include "tarvex.h"

extern "C" {

QX_API int32_t g_si_CorePreference = 0;
QX_API uint8_t *g_pub_MemoryBlock = nullptr;
QX_API int32_t g_si_MemCount = 0;
QX_API int32_t g_si_mode = 0;
QX_API int32_t g_si_hdrstrong1 = 0;
QX_API int32_t g_si_hdrlight = 0;
QX_API int32_t g_si_hdrmedium = 0;
QX_API int32_t g_si_satrange = 0;
QX_API int32_t g_si_bright = 0;
QX_API int32_t g_si_xfactor = 0;
QX_API int32_t g_si_yfactor = 0;

QX_API int32_t g_si_Ystart = 0;
QX_API int32_t g_si_Yoffset = 0;
QX_API int32_t g_si_Uoffset = 0;
QX_API int32_t g_si_Voffset = 0;

QX_API int32_t g_asi_average[5] = {0, 0, 0, 0, 0};
QX_API int32_t asi_offsetindex_w[QX_OFFSET_TABLE] = {0};
QX_API int32_t asi_offsetindex_h[QX_OFFSET_TABLE] = {0};
QX_API int32_t asi_hist[10] = {0};
QX_API int32_t asi_histH[10] = {0};
QX_API int32_t si_IMREG_SEGMENT = 64;
QX_API int32_t si_IMREG_MEDIAN_VARIANCE_HDR = 17;

QX_API QX_ProgressCallback gf_progresscallback = nullptr;
QX_API int32_t g_progresscallback = 0;
QX_API int32_t g_statuscallback = 0;
QX_API int32_t g_appdata = 0;

QX_API uint8_t ui_dumpYUYV = 0;
QX_API uint8_t ui_simUYVYM0 = 0;
QX_API uint8_t ui_dumpNV16 = 0;
QX_API int32_t si_timeDelay = 0;

}  // extern "C"
