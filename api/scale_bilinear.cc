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

// The sampled bytes may lie just before or after the sampled row (the
// neighbouring row's bytes are read as they are); only an index outside the
// whole source is replaced by the nearest byte of the same kind inside it
// (luma bytes repeat every 2 bytes, each chroma kind every 4).
inline int64_t InSource(int64_t idx, int64_t bytes, int32_t period) {
  while (idx < 0) idx += period;
  while (idx >= bytes) idx -= period;
  return idx;
}

}  // namespace
}  // namespace tarvex

extern "C" QX_API void v_ScaleBilinear(uint8_t *D, const uint8_t *S,
                                       int32_t dw, int32_t dh, int32_t sw,
                                       int32_t sh) {
  using tarvex::ClampedIndex;
  using tarvex::InSource;
  // A source row needs at least one pair so that every kind of byte exists.
  if (D == nullptr || S == nullptr || dw < 4 || dh < 1 || sw < 4 || sh < 1)
    return;
  const float rx = static_cast<float>(sw) / static_cast<float>(dw);
  const float ry = static_cast<float>(sh) / static_cast<float>(dh);
  const int64_t bytes = static_cast<int64_t>(sw) * sh;
  for (int32_t y = 0; y < dh; ++y) {
    const int32_t sy = ClampedIndex(static_cast<float>(y) * ry, sh);
    const int64_t rowStart = static_cast<int64_t>(sy) * sw;
    uint8_t *drow = D + static_cast<int64_t>(y) * dw;
    for (int32_t x = 0; x < dw; x += 4) {
      const int64_t t = ClampedIndex(static_cast<float>(x) * rx, sw) + 1 + rowStart;
      const int64_t e = t & ~static_cast<int64_t>(1);
      const int64_t t2 = ClampedIndex(static_cast<float>(x + 2) * rx, sw) + 1 + rowStart;
      const int64_t e2 = t2 & ~static_cast<int64_t>(1);
      // A pair cut by the row's end writes only its bytes inside the row
      // (the rest would land on the next row, which rewrites them).
      drow[x] = S[InSource(e, bytes, 2)];
      if (x + 1 < dw) drow[x + 1] = S[InSource((t & 2) ? e - 1 : e + 1, bytes, 4)];
      if (x + 2 < dw) drow[x + 2] = S[InSource(e2, bytes, 2)];
      if (x + 3 < dw) drow[x + 3] = S[InSource((t2 & 2) ? e2 + 1 : e2 - 1, bytes, 4)];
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
