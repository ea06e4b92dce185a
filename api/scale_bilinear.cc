// Down-scaling of a packed YUYV frame for the simulation entry, and a
// clamped byte fetch. Despite the names both take the nearest sample.
#include <cmath>
#include <cstdint>

#include "tarvex.h"

namespace tarvex {
namespace {

// The sampled position, truncated toward zero and clamped to 0..limit - 1.
// The clamp is done in float first so that huge or NaN values never reach
// the integer conversion.
int32_t ClampedIndex(float v, int32_t limit) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= static_cast<float>(limit - 1)) return limit - 1;
  const int32_t i = static_cast<int32_t>(v);
  return i < limit ? i : limit - 1;
}

// Keeps a source index inside its row: a byte wanted before or after the
// row is replaced by the nearest byte of the same kind inside it (luma
// bytes repeat every 2 bytes, each chroma kind every 4).
inline int32_t InRow(int32_t idx, int32_t rowStart, int32_t rowBytes,
                     int32_t period) {
  while (idx < rowStart) idx += period;
  while (idx >= rowStart + rowBytes) idx -= period;
  return idx;
}

}  // namespace
}  // namespace tarvex

extern "C" QX_API void v_ScaleBilinear(uint8_t *D, const uint8_t *S,
                                       int32_t dw, int32_t dh, int32_t sw,
                                       int32_t sh) {
  using tarvex::ClampedIndex;
  using tarvex::InRow;
  // A source row needs at least one pair so that every kind of byte exists.
  if (D == nullptr || S == nullptr || dw < 4 || dh < 1 || sw < 4 || sh < 1)
    return;
  const float rx = static_cast<float>(sw) / static_cast<float>(dw);
  const float ry = static_cast<float>(sh) / static_cast<float>(dh);
  for (int32_t y = 0; y < dh; ++y) {
    const int32_t sy = ClampedIndex(static_cast<float>(y) * ry, sh);
    const int32_t rowStart = sy * sw;
    uint8_t *drow = D + static_cast<int64_t>(y) * dw;
    for (int32_t x = 0; x + 3 < dw; x += 4) {
      const int32_t t =
          ClampedIndex(static_cast<float>(x) * rx, sw) + 1 + rowStart;
      const int32_t e = t & ~1;
      const int32_t t2 =
          ClampedIndex(static_cast<float>(x + 2) * rx, sw) + 1 + rowStart;
      const int32_t e2 = t2 & ~1;
      drow[x] = S[InRow(e, rowStart, sw, 2)];
      drow[x + 1] = S[InRow((t & 2) ? e - 1 : e + 1, rowStart, sw, 4)];
      drow[x + 2] = S[InRow(e2, rowStart, sw, 2)];
      drow[x + 3] = S[InRow((t2 & 2) ? e2 + 1 : e2 - 1, rowStart, sw, 4)];
    }
  }
}

extern "C" QX_API uint8_t FetchBilinear(const uint8_t *plane, int32_t width,
                                        int32_t height, float x, float y) {
  if (plane == nullptr || width < 1 || height < 1) return 0;
  const int32_t xi = tarvex::ClampedIndex(x, width);
  const int32_t yi = tarvex::ClampedIndex(y, height);
  return plane[static_cast<int64_t>(yi) * width + xi];
}
