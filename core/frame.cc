/*
 * Copies the offsets LayoutFor computes into four process-wide globals, so each successful call
 * replaces the previous layout.
 */
#include "core/frame.h"

namespace tarvex {

namespace {
void StorePlaneOffsets(const FrameLayout &l) {
  g_si_Ystart = l.ystart;
  g_si_Yoffset = l.yoffset;
  g_si_Uoffset = l.uoffset;
  g_si_Voffset = l.voffset;
}
}  // namespace

void DerivePlaneOffsets(int32_t code, int32_t width, int32_t height) {
  const FrameLayout l = LayoutFor(code, width, height);
  if (l.known()) StorePlaneOffsets(l);
}

// Packed offsets do not depend on size, so zeros serve.
void SetYuyvPlaneOffsets() { StorePlaneOffsets(LayoutFor(QX_FMT_YUYV, 0, 0)); }

}  // namespace tarvex
