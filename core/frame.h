// Frame layout helpers: plane offsets and frame sizes per format code.
#ifndef TARVEX_CORE_FRAME_H
#define TARVEX_CORE_FRAME_H

#include <cstdint>

#include "tarvex.h"

namespace tarvex {

inline bool IsPackedFormat(int32_t code) {
  return code == QX_FMT_YUYV || code == QX_FMT_UYVY;
}
inline bool Is420Format(int32_t code) {
  return code == QX_FMT_SP420 || code == QX_FMT_SP420_ALT;
}
inline bool IsKnownFormat(int32_t code) {
  return code == 1 || (code >= 4 && code <= 9);
}

// Byte size of a frame: 3*W*H/2 for the 4:2:0 codes, 2*W*H for the others.
inline uint32_t FrameBytes(int32_t code, int32_t width, int32_t height) {
  const uint32_t n = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
  return Is420Format(code) ? 3u * n / 2u : 2u * n;
}

// Sets g_si_Ystart/Yoffset/Uoffset/Voffset for the format code and size;
// an unlisted code leaves them unchanged.
void DerivePlaneOffsets(int32_t code, int32_t width, int32_t height);

// The offsets of packed YUYV (0, 2, 1, 3).
void SetYuyvPlaneOffsets();

}  // namespace tarvex

#endif
