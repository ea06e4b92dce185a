#include "core/frame.h"

namespace tarvex {

void DerivePlaneOffsets(int32_t code, int32_t width, int32_t height) {
  const uint32_t n = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
  switch (code) {
    case QX_FMT_YUYV:
      SetYuyvPlaneOffsets();
      break;
    case QX_FMT_UYVY:
      g_si_Ystart = 1;
      g_si_Yoffset = 3;
      g_si_Uoffset = 0;
      g_si_Voffset = 2;
      break;
    case QX_FMT_NV16:
    case QX_FMT_NV61:
    case QX_FMT_SP420:
    case QX_FMT_SP420_ALT:
      g_si_Ystart = 0;
      g_si_Yoffset = 1;
      g_si_Uoffset = static_cast<int32_t>(n);
      g_si_Voffset = static_cast<int32_t>(n + 1);
      break;
    case QX_FMT_YU16:
      g_si_Ystart = 0;
      g_si_Yoffset = 1;
      g_si_Uoffset = static_cast<int32_t>(n);
      g_si_Voffset = static_cast<int32_t>(n + (n >> 1));
      break;
    default:
      break;
  }
}

void SetYuyvPlaneOffsets() {
  g_si_Ystart = 0;
  g_si_Yoffset = 2;
  g_si_Uoffset = 1;
  g_si_Voffset = 3;
}

}  // namespace tarvex
