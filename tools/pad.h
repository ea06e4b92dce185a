// Any picture size for the library: frames whose sides it cannot take (not
// a multiple of 4, or below its minimum) are grown by repeating their edge
// pixels to the nearest size it accepts, fused, and cropped back.
//
// Images are padded in RGB as they are converted (FrameBuilder), so an odd
// width is never split across a chroma pair; raw YUV frames (whose width is
// even by their layout) are padded in their planes here. The result is
// cropped as it is converted to RGB (FrameToRgb) for image outputs, and in
// its planes here for raw outputs.
#ifndef TARVEX_TOOLS_PAD_H
#define TARVEX_TOOLS_PAD_H

#include "yuv.h"

namespace tarvex_cli {

struct PaddedSize {
  int width = 0, height = 0;  // what the library is given
  bool padded = false;        // differs from the picture's own size
};

// The smallest accepted size at least width x height. Throws CliError
// naming the library's limit when a side is above it (or not positive).
PaddedSize PadTarget(int width, int height);

// Edge replication to a larger size, and the top-left part of a smaller
// one, for YUV planes; width (and height for 4:2:0) must be even in
// both sizes, so chroma samples map onto whole pixel pairs.
YuvPlanes PadPlanes(const YuvPlanes &planes, int width, int height);
YuvPlanes CropPlanes(const YuvPlanes &planes, int width, int height);

}  // namespace tarvex_cli

#endif
