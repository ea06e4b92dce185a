#include "pad.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "errors.h"
#include "tarvex.h"

namespace tarvex_cli {
namespace {

int AcceptedSide(int side) {
  const int m = QX_DIMENSION_MULTIPLE;
  return std::max(QX_MIN_DIMENSION, (side + m - 1) / m * m);
}

// Copies rows and columns of a w x h plane of `channels` bytes per sample
// into a pw x ph plane, repeating the last column and row; also crops when
// the new size is smaller.
std::vector<uint8_t> Resample(const std::vector<uint8_t> &src, int w, int h, int pw, int ph, int channels) {
  std::vector<uint8_t> dst(static_cast<size_t>(pw) * ph * channels);
  const size_t src_row = static_cast<size_t>(w) * channels, dst_row = static_cast<size_t>(pw) * channels;
  const size_t copied = std::min(src_row, dst_row);
  for (int y = 0; y < ph; ++y) {
    const uint8_t *s = &src[static_cast<size_t>(std::min(y, h - 1)) * src_row];
    uint8_t *d = &dst[static_cast<size_t>(y) * dst_row];
    std::copy(s, s + copied, d);
    for (size_t x = copied; x < dst_row; x += channels) std::copy(s + src_row - channels, s + src_row, d + x);
  }
  return dst;
}

YuvPlanes ResamplePlanes(const YuvPlanes &p, int width, int height) {
  YuvPlanes out;
  out.width = width;
  out.height = height;
  out.chroma420 = p.chroma420;
  out.y = Resample(p.y, p.width, p.height, width, height, 1);
  const int div = p.chroma420 ? 2 : 1;
  out.u = Resample(p.u, p.width / 2, p.height / div, width / 2, height / div, 1);
  out.v = Resample(p.v, p.width / 2, p.height / div, width / 2, height / div, 1);
  return out;
}

}  // namespace

PaddedSize PadTarget(int width, int height) {
  if (width <= 0 || height <= 0)
    throw CliError("unsupported size " + std::to_string(width) + "x" + std::to_string(height));
  if (width > QX_MAX_DIMENSION || height > QX_MAX_DIMENSION)
    throw CliError("unsupported size " + std::to_string(width) + "x" + std::to_string(height) +
                   ": the library takes at most " + std::to_string(QX_MAX_DIMENSION) + " pixels a side");
  PaddedSize s;
  s.width = AcceptedSide(width);
  s.height = AcceptedSide(height);
  s.padded = s.width != width || s.height != height;
  // The limit is itself a multiple of 4, so rounding up stays within it.
  static_assert(QX_MAX_DIMENSION % QX_DIMENSION_MULTIPLE == 0, "padding could pass the limit");
  return s;
}

YuvPlanes PadPlanes(const YuvPlanes &planes, int width, int height) { return ResamplePlanes(planes, width, height); }

YuvPlanes CropPlanes(const YuvPlanes &planes, int width, int height) { return ResamplePlanes(planes, width, height); }

}  // namespace tarvex_cli
