// Strip count and outlier band of registration, chosen by frame size: big
// frames use fewer, taller strips and tolerate more spread in the fit.
#include "registration/imreg_internal.h"

namespace tarvex {

void SetImregTunables(int32_t H, int32_t W) {
  const int32_t pixels =
      static_cast<int32_t>(static_cast<uint32_t>(W) * static_cast<uint32_t>(H));
  if (pixels < 13631488) {
    si_IMREG_SEGMENT = 64;
    si_IMREG_MEDIAN_VARIANCE_HDR = 17;
  } else {
    si_IMREG_SEGMENT = 56;
    si_IMREG_MEDIAN_VARIANCE_HDR = 25;
  }
}

}  // namespace tarvex
