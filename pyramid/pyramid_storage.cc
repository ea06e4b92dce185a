// Pyramid storage: stacks of zero-filled signed 32-bit planes, and the row
// and column accessors the column passes of reduce/expand use to gather and
// scatter lines.
#include <cstdint>
#include <cstdlib>

#include "tarvex.h"

extern "C" QX_API int32_t InitializePyramid(int32_t ***pyramid, int32_t levels,
                                            int32_t h0, int32_t w0) {
  if (pyramid == nullptr) return QX_STATUS_ALLOC;
  // calloc(0, ...) may legitimately return NULL; keep one slot so that a
  // zero-level pyramid is still a valid handle.
  const size_t slots = levels > 0 ? static_cast<size_t>(levels) : 1;
  int32_t **array = static_cast<int32_t **>(std::calloc(slots, sizeof(int32_t *)));
  *pyramid = array;
  if (array == nullptr) return QX_STATUS_ALLOC;
  int32_t h = h0;
  int32_t w = w0;
  for (int32_t i = 0; i < levels; ++i) {
    // Negative sizes would make the margin formula meaningless; treat them
    // as empty levels (still one sample so the pointer is valid).
    const int64_t rows = static_cast<int64_t>(h) + 2;
    const int64_t cols = static_cast<int64_t>(w) + 2;
    const int64_t count = rows > 0 && cols > 0 ? rows * cols : 1;
    // A level beyond the address space (32-bit size_t) cannot exist.
    const bool fits = static_cast<uint64_t>(count) <= SIZE_MAX / sizeof(int32_t);
    array[i] = fits ? static_cast<int32_t *>(
                          std::calloc(static_cast<size_t>(count), sizeof(int32_t)))
                    : nullptr;
    if (array[i] == nullptr) {
      for (int32_t j = 0; j < i; ++j) std::free(array[j]);
      std::free(array);
      *pyramid = nullptr;
      return QX_STATUS_ALLOC;
    }
    h = (h + 4) / 2;
    w = (w + 4) / 2;
  }
  return QX_STATUS_OK;
}

extern "C" QX_API void ReleasePyramid(int32_t **pyramid, int32_t levels) {
  if (pyramid == nullptr) return;
  for (int32_t i = 0; i < levels; ++i) {
    if (pyramid[i] != nullptr) std::free(pyramid[i]);
  }
  std::free(pyramid);
}

extern "C" QX_API void GetRow(const int32_t *plane, int32_t stride,
                              int32_t /*ignored*/, int32_t row, int32_t *line,
                              int32_t count) {
  if (count <= 0) return;
  const int32_t *src = plane + static_cast<ptrdiff_t>(row) * stride;
  for (int32_t i = 0; i < count; ++i) line[i] = src[i];
}

extern "C" QX_API void PutRow(int32_t *plane, int32_t stride,
                              int32_t /*ignored*/, int32_t row,
                              const int32_t *line, int32_t count) {
  if (count <= 0) return;
  int32_t *dst = plane + static_cast<ptrdiff_t>(row) * stride;
  for (int32_t i = 0; i < count; ++i) dst[i] = line[i];
}

extern "C" QX_API void GetColumn(const int32_t *plane, int32_t stride,
                                 int32_t /*ignored*/, int32_t column,
                                 int32_t *line, int32_t count) {
  if (count <= 0) return;
  const int32_t *src = plane + column;
  for (int32_t i = 0; i < count; ++i)
    line[i] = src[static_cast<ptrdiff_t>(i) * stride];
}

extern "C" QX_API void PutColumn(int32_t *plane, int32_t stride,
                                 int32_t /*ignored*/, int32_t column,
                                 const int32_t *line, int32_t count) {
  if (count <= 0) return;
  int32_t *dst = plane + column;
  for (int32_t i = 0; i < count; ++i)
    dst[static_cast<ptrdiff_t>(i) * stride] = line[i];
}
