// The two 5x5 Gaussian helpers of the detail family.
#include <cstdint>
#include <cstring>

#include "detail/gaussian.h"
#include "tarvex.h"

extern "C" QX_API void v_ConvolveGaussian(const uint8_t *src, uint8_t *dst, int32_t width,
                                          int32_t height) {
  tarvex::ConvolveGaussian8(src, dst, width, height);
}

// 16-bit form: interior only, nothing copied. The sum is formed unsigned:
// 412 * 159 * 65535 stays below 2^32, so every 16-bit sample is exact (a
// signed sum would turn negative above 32767, e.g. for fused luma).
extern "C" QX_API int32_t si_ConvolveGaussian(const uint16_t *src, uint16_t *dst,
                                              int32_t width, int32_t height) {
  if (!src || !dst || width < 5 || height < 5) return 0;
  tarvex::Buffer<uint16_t> copy;
  if (src == dst) {  // in place: read the interior from a copy
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    copy = tarvex::Buffer<uint16_t>(n);
    if (!copy.ok()) return 0;
    std::memcpy(copy.get(), src, n * sizeof(uint16_t));
    src = copy.get();
  }
  for (int32_t y = 2; y < height - 2; ++y)
    tarvex::GaussRow16(src, width, y, dst + static_cast<ptrdiff_t>(y) * width);
  return 0;
}
