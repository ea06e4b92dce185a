// Bilinear resampling of grid maps onto pyramid levels: position
// (i + 0.5) / s - 0.5 cells, clamped to the grid; fractions exact in Q8.
#include "fine/fine_internal.h"
#include "fine/fine_rows.h"

namespace tarvex {
namespace fine {

Tap BilinearTap(int32_t i, int32_t s, int32_t nq) {
  // p = (2i + 1 - s) / (2s)
  const int32_t num = 2 * i + 1 - s, den = 2 * s;
  if (num <= 0) return Tap{0, nq > 1 ? 1 : 0, 0};
  const int32_t i0 = num / den;
  if (i0 >= nq - 1) return Tap{nq - 1, nq - 1, 0};
  return Tap{i0, i0 + 1, 256 * (num % den) / den};
}

void BilinearRow(const uint16_t *r0, const uint16_t *r1, int32_t fy, const Tap *cols,
                 int32_t w, uint16_t *out) {
  const uint32_t gy = static_cast<uint32_t>(256 - fy), fyu = static_cast<uint32_t>(fy);
  for (int32_t x = 0; x < w; ++x) {
    const Tap &t = cols[x];
    const uint32_t fx = static_cast<uint32_t>(t.f), gx = 256 - fx;
    const uint32_t v = r0[t.i0] * gy * gx + r0[t.i1] * gy * fx + r1[t.i0] * fyu * gx +
                       r1[t.i1] * fyu * fx;
    out[x] = static_cast<uint16_t>((v + 32768u) >> 16);
  }
}

void BilinearColumns(const uint16_t *a, const Tap *cols, int32_t w, uint32_t *h) {
  for (int32_t x = 0; x < w; ++x) {
    const Tap &t = cols[x];
    h[x] = a[t.i0] * static_cast<uint32_t>(256 - t.f) + a[t.i1] * static_cast<uint32_t>(t.f);
  }
}

void BilinearCombine(const uint32_t *h0, const uint32_t *h1, int32_t fy, int32_t w,
                     uint16_t *out) {
  Rows().bilinear_combine(h0, h1, fy, w, out);
}

}  // namespace fine
}  // namespace tarvex
