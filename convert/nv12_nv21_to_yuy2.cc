// 4:2:0 semi-planar (NV12: chroma pairs U V, NV21: V U) to a separate packed
// YUY2 buffer. Each chroma row serves two output rows. Single-threaded.
#include <cstdint>
#include <cstring>

#include "tarvex.h"

namespace tarvex {
namespace {

// Chroma rows present in a 4:2:0 frame of `height` rows: H/2. With an odd
// height the last luma row has no chroma row of its own in a frame of
// 3*W*H/2 bytes; its chroma stays neutral (128) rather than being read past
// the buffer.
inline int32_t ChromaRows(int32_t height) { return height / 2; }

int32_t Convert420(const QX_ImageBuffer *frame, uint8_t *out, bool nv21) {
  if (frame == nullptr || out == nullptr || frame->pub_data == nullptr ||
      frame->si_width <= 0 || frame->si_height <= 0)
    return QX_STATUS_OK;
  const uint8_t *p = frame->pub_data;
  const uint32_t w = static_cast<uint32_t>(frame->si_width);
  const uint32_t h = static_cast<uint32_t>(frame->si_height);
  const uint32_t n = w * h;

  std::memset(out, 128, 2u * static_cast<size_t>(n));
  for (uint32_t k = 0; k < n / 2u; ++k) {
    out[4 * k] = p[2 * k];
    out[4 * k + 2] = p[2 * k + 1];
  }
  const int32_t crows = ChromaRows(frame->si_height);
  for (int32_t r = 0; r < crows; ++r) {
    const uint8_t *c = p + n + static_cast<uint32_t>(r) * w;
    for (uint32_t y = 2u * static_cast<uint32_t>(r); y < 2u * static_cast<uint32_t>(r) + 2u; ++y) {
      uint8_t *row = out + static_cast<size_t>(y) * 2u * w;
      for (uint32_t k = 0; k < w / 2u; ++k) {
        const uint8_t c0 = c[2 * k];
        const uint8_t c1 = c[2 * k + 1];
        row[4 * k + 1] = nv21 ? c1 : c0;
        row[4 * k + 3] = nv21 ? c0 : c1;
      }
    }
  }
  return QX_STATUS_OK;
}

}  // namespace
}  // namespace tarvex

extern "C" {

QX_API int32_t si_ConvertNV12ToYUY2(const QX_ImageBuffer *frame,
                                    uint8_t *output) {
  return tarvex::Convert420(frame, output, false);
}

QX_API int32_t si_ConvertNV21ToYUY2(const QX_ImageBuffer *frame,
                                    uint8_t *output) {
  return tarvex::Convert420(frame, output, true);
}

QX_API int32_t si_convertNV21toYUY2(const uint8_t *source, uint8_t *output,
                                    int32_t height, int32_t width) {
  if (height < 1 || width < 1 || source == nullptr || output == nullptr) return 1;
  const uint32_t w = static_cast<uint32_t>(width);
  const uint32_t n = w * static_cast<uint32_t>(height);
  const int32_t crows = tarvex::ChromaRows(height);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *luma = source + static_cast<size_t>(y) * w;
    uint8_t *row = output + static_cast<size_t>(y) * 2u * w;
    const int32_t r = y / 2;
    const uint8_t *c = r < crows ? source + n + static_cast<uint32_t>(r) * w : nullptr;
    for (uint32_t k = 0; k < w / 2u; ++k) {
      row[4 * k] = luma[2 * k];
      row[4 * k + 1] = c != nullptr ? c[2 * k + 1] : 128;
      row[4 * k + 2] = luma[2 * k + 1];
      row[4 * k + 3] = c != nullptr ? c[2 * k] : 128;
    }
  }
  return 1;
}

}  // extern "C"
