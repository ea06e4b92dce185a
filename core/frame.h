// Frame layout per format code: plane offsets, luma addressing, frame sizes.
// LayoutFor is the one description; everything else asks it.
#ifndef TARVEX_CORE_FRAME_H
#define TARVEX_CORE_FRAME_H

#include <cstdint>

#include "tarvex.h"

namespace tarvex {

// Byte layouts of the accepted codes; codes of one class differ only in the
// order of the bytes within a pair (U V or V U, Y first or chroma first).
enum class FrameClass {
  kNone,        // not an accepted code
  kPacked,      // YUYV, UYVY: luma every second byte, 2*W*H bytes
  kSemiPlanar,  // NV16, NV61: luma plane, then one row of pairs per row
  k420,         // the two 4:2:0 codes: one row of pairs per two rows
  kPlanar,      // YU16: luma, U and V planes, 2*W*H bytes
};

constexpr FrameClass ClassOf(int32_t code) {
  switch (code) {
    case QX_FMT_YUYV:
    case QX_FMT_UYVY:
      return FrameClass::kPacked;
    case QX_FMT_NV16:
    case QX_FMT_NV61:
      return FrameClass::kSemiPlanar;
    case QX_FMT_YU16:
      return FrameClass::kPlanar;
    case QX_FMT_SP420:
    case QX_FMT_SP420_ALT:
      return FrameClass::k420;
    default:
      return FrameClass::kNone;
  }
}

// Everything a stage needs to address a frame of one code and size.
struct FrameLayout {
  FrameClass cls = FrameClass::kNone;
  int32_t ystart = 0;   // byte of pixel 0's luma (g_si_Ystart)
  int32_t yoffset = 0;  // byte of pixel 1's luma (g_si_Yoffset)
  int32_t ystep = 0;    // bytes between neighbouring luma samples; 0 unknown
  // First bytes of the two chroma components, in the layout's own order (the
  // designed g_si_Uoffset and g_si_Voffset; NV61 holds V where NV16 holds U).
  int32_t uoffset = 0;
  int32_t voffset = 0;
  uint32_t frameBytes = 0;       // 3*W*H/2 for 4:2:0, 2*W*H for the others
  int32_t rowsPerChromaRow = 0;  // 2 for 4:2:0, 1 for 4:2:2
  // Sample x of row r: luma at ystart + r * lumaStride + x * ystep; a chroma
  // component at its offset + (r / rowsPerChromaRow) * chromaStride + x * chromaStep
  // (x counting chroma samples, one per two pixels).
  int32_t lumaStride = 0;
  int32_t chromaStride = 0;
  int32_t chromaStep = 0;
  bool known() const { return cls != FrameClass::kNone; }
  bool planarLuma() const { return ystep == 1; }
};

// Pure: no process-wide state is read or written. An unlisted code gives a
// layout with cls kNone and every number 0.
constexpr FrameLayout LayoutFor(int32_t code, int32_t width, int32_t height) {
  const uint32_t n = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
  FrameLayout l;
  l.cls = ClassOf(code);
  switch (l.cls) {
    case FrameClass::kNone:
      return l;
    case FrameClass::kPacked:
      l.ystep = 2;
      l.ystart = code == QX_FMT_UYVY ? 1 : 0;
      l.uoffset = code == QX_FMT_UYVY ? 0 : 1;
      l.voffset = l.uoffset + 2;
      l.chromaStride = 2 * width;
      l.chromaStep = 4;
      break;
    case FrameClass::kSemiPlanar:
    case FrameClass::k420:
      l.ystep = 1;
      l.uoffset = static_cast<int32_t>(n);
      l.voffset = static_cast<int32_t>(n + 1);
      l.chromaStride = width;
      l.chromaStep = 2;
      break;
    case FrameClass::kPlanar:
      l.ystep = 1;
      l.uoffset = static_cast<int32_t>(n);
      l.voffset = static_cast<int32_t>(n + (n >> 1));
      l.chromaStride = width / 2;
      l.chromaStep = 1;
      break;
  }
  l.lumaStride = l.ystep * width;
  l.yoffset = l.ystart + l.ystep;
  const bool is420 = l.cls == FrameClass::k420;
  l.frameBytes = is420 ? 3u * n / 2u : 2u * n;
  l.rowsPerChromaRow = is420 ? 2 : 1;
  return l;
}

inline bool IsKnownFormat(int32_t code) { return ClassOf(code) != FrameClass::kNone; }
inline bool IsPackedFormat(int32_t code) { return ClassOf(code) == FrameClass::kPacked; }
inline bool Is420Format(int32_t code) { return ClassOf(code) == FrameClass::k420; }
// Luma in a plane of its own, one byte per pixel.
inline bool HasLumaPlane(int32_t code) { return LayoutFor(code, 0, 0).planarLuma(); }
// Luma bytes per pixel in a frame's first plane: 2 packed, 1 otherwise.
inline int32_t LumaBytes(int32_t code) { return IsPackedFormat(code) ? 2 : 1; }

inline uint32_t FrameBytes(int32_t code, int32_t width, int32_t height) {
  // Unknown codes keep the 2*W*H of the 4:2:2 layouts (callers size copies by it).
  return Is420Format(code) ? LayoutFor(code, width, height).frameBytes
                           : 2u * static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
}

// Stores LayoutFor(code, width, height) in g_si_Ystart/Yoffset/Uoffset/
// Voffset; an unlisted code leaves them unchanged.
void DerivePlaneOffsets(int32_t code, int32_t width, int32_t height);

// The offsets of packed YUYV (0, 2, 1, 3).
void SetYuyvPlaneOffsets();

}  // namespace tarvex

#endif
