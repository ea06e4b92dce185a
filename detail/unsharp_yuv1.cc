// Older whole-frame unsharp mask: each luma sample moves away from a 5x5
// separable blur, one row of blurred luma at a time.
#include <cstdint>
#include <cstring>

#include "core/buffer.h"
#include "core/log.h"
#include "tarvex.h"

namespace tarvex {
namespace {

constexpr size_t kLineBytes = 10946;  // one packed row of 5473 pixels
constexpr int32_t kTap[5] = {1, 2, 3, 2, 1};

// Weighted column sum (1, 2, 3, 2, 1) of sample m around row y.
inline int32_t ColumnSum(const uint8_t *src, int32_t S, int32_t P, int32_t y, int32_t m) {
  const uint8_t *c = src + static_cast<ptrdiff_t>(y - 2) * S + static_cast<ptrdiff_t>(m) * P;
  int32_t v = 0;
  for (int32_t i = 0; i < 5; ++i) v += kTap[i] * c[static_cast<ptrdiff_t>(i) * S];
  return v;
}

// Blur of sample m (a luma sample index) of row y. Past the first blurred
// sample the sum is built incrementally, where the column two samples back
// comes out of a division by three as 2V - 1 (for V != 0): one below exact.
inline int32_t Blur(const uint8_t *src, int32_t S, int32_t P, int32_t y, int32_t m) {
  int32_t sum = 0;
  int32_t v[5];
  for (int32_t j = 0; j < 5; ++j) {
    v[j] = ColumnSum(src, S, P, y, m - 2 + j);
    sum += 2 * kTap[j] * v[j];
  }
  if (m >= 4 && v[0] != 0) sum -= 1;
  return (404 * sum) >> 16;
}

}  // namespace
}  // namespace tarvex

extern "C" QX_API void v_UnsharpYUV1(const uint8_t *src, uint8_t *dst, int32_t width,
                                     int32_t height, int32_t strength, int32_t format) {
  using namespace tarvex;
  int32_t S = 0, P = 0;
  if (format == QX_FMT_NV16 || format == QX_FMT_NV61 || format == QX_FMT_YU16) {
    S = width;
    P = 1;
  } else if (format == QX_FMT_YUYV) {
    S = 2 * width;
    P = 2;
  }
  // The row buffer grows with rows longer than the usual 5473 packed pixels.
  const size_t lineBytes = S > static_cast<int32_t>(kLineBytes) ? static_cast<size_t>(S) : kLineBytes;
  Buffer<uint8_t> line(lineBytes);
  if (!line.ok()) return;
  QX_LOG("IMREG Gauss (c) - start \n");
  const int32_t n = S > 0 ? S / P : 0;  // luma samples per row
  if (S > 0 && src && dst && n >= 9) {
    const int32_t K = static_cast<int32_t>(static_cast<uint32_t>(strength) * 256u) / 100;
    uint8_t *e = line.get();  // entry of sample m at e[m * P]
    for (int32_t y = 2; y <= height - 3; ++y) {
      const uint8_t *srow = src + static_cast<ptrdiff_t>(y) * S;
      uint8_t *drow = dst + static_cast<ptrdiff_t>(y) * S;
      e[0] = srow[0];
      e[(n - 2) * P] = srow[(n - 2) * P];
      e[(n - 1) * P] = srow[(n - 1) * P];
      e[2 * P] = static_cast<uint8_t>(Blur(src, S, P, y, 2));
      for (int32_t m = 4; m < n - 2; m += 2) {
        const int32_t b = Blur(src, S, P, y, m);
        e[m * P] = static_cast<uint8_t>(b);
        e[(m - 1) * P] = static_cast<uint8_t>((e[(m - 2) * P] + b) >> 1);
      }
      e[P] = static_cast<uint8_t>((e[0] + e[2 * P]) >> 1);
      for (int32_t m = 4; m <= n - 5; ++m) {
        const int32_t s = srow[m * P];
        const int32_t d = s - e[m * P];
        int32_t o = s + (static_cast<int32_t>(static_cast<uint32_t>(d) * static_cast<uint32_t>(K)) >> 7);
        o = o < 0 ? 0 : (o > 255 ? 255 : o);
        drow[m * P] = static_cast<uint8_t>(o);
        if (P == 2) drow[m * P + 1] = srow[m * P + 1];
      }
    }
  }
  QX_LOG("IMREG Gauss (c) - end \n");
}
