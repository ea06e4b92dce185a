// Parts the vector forms of the base weights row share: one frame's rows
// around a grid row, and a cell's contrast sum with the border rule.
#ifndef TARVEX_FINE_BASE_WEIGHTS_PARTS_H
#define TARVEX_FINE_BASE_WEIGHTS_PARTS_H

#include "fine/fine_internal.h"

namespace tarvex {
namespace fine {

// Luma rows y - 1 .. y + 4 (reflected) of grid row g, and the chroma rows of
// its pixels: 4:2:2 four rows, each pixel pair counting its sample twice;
// 4:2:0 two rows counted four times.
struct CellRows {
  const uint8_t *c[6];
  const uint8_t *u[4], *v[4];
  int rows;
  uint32_t scale;
  CellRows(const Planes &f, int32_t h, int32_t g) {
    for (int32_t t = 0; t < 6; ++t)
      c[t] = f.y + static_cast<ptrdiff_t>(Reflect(4 * g - 1 + t, h)) * f.y_stride;
    rows = f.chroma_rows_shift ? 2 : 4;
    scale = f.chroma_rows_shift ? 4u : 2u;
    for (int r = 0; r < rows; ++r) {
      const int32_t y = 4 * g + r * (4 / rows);
      const ptrdiff_t cy = static_cast<ptrdiff_t>(y >> f.chroma_rows_shift) * f.c_stride;
      u[r] = f.u + cy;
      v[r] = f.v + cy;
    }
  }
};

// Sum of |l| over cell j's 16 pixels, the ends of the row reflected (w >= 2).
inline uint32_t ContrastCell(const uint8_t *const c[6], int32_t w, int32_t j) {
  uint32_t s = 0;
  for (int32_t dy = 0; dy < 4; ++dy) {
    const uint8_t *row = c[dy + 1];
    for (int32_t x = 4 * j; x < 4 * j + 4; ++x) {
      // Reflect(x - 1, w) and Reflect(x + 1, w), at most one step outside.
      const int32_t xl = x > 0 ? x - 1 : 1, xr = x + 1 < w ? x + 1 : w - 2;
      const int32_t l = c[dy][x] + c[dy + 2][x] + row[xl] + row[xr] - 4 * row[x];
      s += static_cast<uint32_t>(l < 0 ? -l : l);
    }
  }
  return s;
}

}  // namespace fine
}  // namespace tarvex

#endif
