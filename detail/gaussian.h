// 5x5 Gaussian kernel shared by the detail helpers and the tone variants.
// Kept inline here so that the tone-mapping objects do not need the detail
// objects at link time.
#ifndef TARVEX_DETAIL_GAUSSIAN_H
#define TARVEX_DETAIL_GAUSSIAN_H

#include <cstdint>
#include <cstring>

#include "core/buffer.h"

namespace tarvex {

// Weights 2 4 5 4 2 / 4 9 12 9 4 / 5 12 15 12 5 / ..., sum 159; the sum is
// scaled by 412 / 65536 (slightly below 1/159).
constexpr int32_t kGauss5[5][5] = {{2, 4, 5, 4, 2},
                                   {4, 9, 12, 9, 4},
                                   {5, 12, 15, 12, 5},
                                   {4, 9, 12, 9, 4},
                                   {2, 4, 5, 4, 2}};
constexpr uint32_t kGaussScale = 412;

// Weighted 5x5 sum around (y, x) of a plane with row length w.
template <typename T>
inline uint32_t GaussSum(const T *src, int32_t w, int32_t y, int32_t x) {
  uint32_t sum = 0;
  for (int32_t i = -2; i <= 2; ++i) {
    const T *row = src + static_cast<ptrdiff_t>(y + i) * w + x;
    for (int32_t j = -2; j <= 2; ++j)
      sum += static_cast<uint32_t>(kGauss5[i + 2][j + 2]) * row[j];
  }
  return sum;
}

// 8-bit blur: copies src to dst, then blurs the interior (two-pixel border
// kept). src may equal dst: the interior is then computed from a copy.
inline void ConvolveGaussian8(const uint8_t *src, uint8_t *dst, int32_t w, int32_t h) {
  if (!src || !dst || w <= 0 || h <= 0) return;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  Buffer<uint8_t> copy;
  if (src == dst) {
    if (w < 5 || h < 5) return;
    copy = Buffer<uint8_t>(n);
    if (!copy.ok()) return;
    std::memcpy(copy.get(), src, n);
    src = copy.get();
  } else {
    std::memmove(dst, src, n);
  }
  for (int32_t y = 2; y < h - 2; ++y) {
    uint8_t *out = dst + static_cast<ptrdiff_t>(y) * w;
    for (int32_t x = 2; x < w - 2; ++x)
      out[x] = static_cast<uint8_t>((kGaussScale * GaussSum(src, w, y, x)) >> 16);
  }
}

}  // namespace tarvex

#endif
