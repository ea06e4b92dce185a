// A check on the registration's tables: for a run of equal entries the
// entry and its neighbours up to 2 pixels away are tried, and the one that
// makes the frame's edges agree best with ae's is used if it does so clearly
// better (3 %) than not moving; otherwise the run's entries become 0. Shifts
// of one pixel are not used.
#ifndef TARVEX_FINE_SHIFT_CHECK_H
#define TARVEX_FINE_SHIFT_CHECK_H

#include <cstddef>
#include <cstdint>

namespace tarvex {
namespace fine {

// Luma of a frame: sample (x, y) at y_base[y * stride + x * step].
struct LumaView {
  const uint8_t *p;
  int32_t stride, step;
  uint8_t at(int32_t x, int32_t y) const {
    return p[static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(x) * step];
  }
};

// dx: h entries (one per row, horizontal shift), dy: w entries (one per
// column, vertical shift), changed in place. The moving frame's luma is
// scaled to ae's mean first, so that the edges of both exposures compare.
// Returns the number of entries changed.
int32_t CheckShifts(const LumaView &ae, const LumaView &moving, int32_t w, int32_t h, int32_t *dx,
                    int32_t *dy);

}  // namespace fine
}  // namespace tarvex

#endif
