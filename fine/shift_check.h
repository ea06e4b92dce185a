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

// The parts of CheckShifts, so that the tables can be checked on separate
// workers: a frame's mean (every 4th sample of every 4th row), the moving
// frame's gain to ae (Q8) from the means, and the check of one table (rows:
// dx, else dy), returning its entries changed.
int64_t ShiftMean(const LumaView &v, int32_t w, int32_t h);
int64_t ShiftMeanPlain(const LumaView &v, int32_t w, int32_t h);  // the reference form
int32_t ShiftGain(int64_t ae_mean, int64_t moving_mean);
int32_t CheckShiftTable(const LumaView &ae, const LumaView &moving, int32_t gain, int32_t w,
                        int32_t h, bool rows, int32_t *t);

// The cost of a run at shift d: the sum of |edge(ae) - edge(moving)| over
// the sampled places, the moving frame's levels times gain (Q8, at most 255).
// rows: rows a .. b - 1 with the frame moved d columns (horizontal edges,
// every (4 step)-th row from a and (2 step)-th column from 2); else columns
// a .. b - 1 moved d rows (vertical edges, every (2 step)-th row from 2 and
// (4 step)-th column from a). ShiftCosts gives the costs of nd shifts ds at
// once (ae's edges found once), the same integers as ShiftCostPlain for each.
// Frames up to QX_OFFSET_HALF - 1 wide.
int64_t ShiftCostPlain(const LumaView &ae, const LumaView &moving, int32_t gain, int32_t w,
                       int32_t h, bool rows, int32_t a, int32_t b, int32_t d, int32_t step);
void ShiftCosts(const LumaView &ae, const LumaView &moving, int32_t gain, int32_t w, int32_t h,
                bool rows, int32_t a, int32_t b, const int32_t *ds, int32_t nd, int32_t step,
                int64_t *out);

}  // namespace fine
}  // namespace tarvex

#endif
