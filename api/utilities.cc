// Small exported helpers: status test and rectangle copies.
#include <cstring>

#include "tarvex.h"

extern "C" {

// Negative and positive codes alike count as failure.
QX_API int32_t IsFailed(int32_t status) { return status != 0 ? 1 : 0; }

// Packs rows tightly, 3 bytes per pixel, with sourceStride counted in pixels. For 100 columns and
// a stride of 128, row 1 is read at byte 384 and written at byte 300.
QX_API void v_CopyToBuffer(uint8_t *destination, const uint8_t *source,
                           int32_t /*ignored*/, int32_t sourceStride,
                           int32_t rows, int32_t columns) {
  if (rows < 1 || columns < 1 || destination == nullptr || source == nullptr) return;
  const size_t row_bytes = static_cast<size_t>(columns) * 3;
  for (int32_t y = 0; y < rows; ++y)
    std::memcpy(destination + static_cast<size_t>(y) * row_bytes,
                source + static_cast<ptrdiff_t>(y) * sourceStride * 3, row_bytes);
}

// Here both sides have a stride in pixels, and only columns * 3 bytes of each destination row are
// written, so padding keeps its content. The two buffers must not overlap, because memcpy is used.
QX_API void v_CopyToImage(uint8_t *destination, const uint8_t *source,
                          int32_t /*ignored*/, int32_t destinationStride,
                          int32_t rows, int32_t columns, int32_t sourceStride) {
  if (rows < 1 || columns < 1 || destination == nullptr || source == nullptr) return;
  const size_t row_bytes = static_cast<size_t>(columns) * 3;
  for (int32_t y = 0; y < rows; ++y)
    std::memcpy(destination + static_cast<ptrdiff_t>(y) * destinationStride * 3,
                source + static_cast<ptrdiff_t>(y) * sourceStride * 3, row_bytes);
}

}  // extern "C"
