#include "fine/shift_check.h"
#include "fine/fine_internal.h"

#include <cstdlib>

namespace tarvex {
namespace fine {
namespace {

// Mean luma over every 4th sample of every 4th row.
int64_t Mean(const LumaView &v, int32_t w, int32_t h) {
  int64_t s = 0, n = 0;
  for (int32_t y = 0; y < h; y += 4)
    for (int32_t x = 0; x < w; x += 4) {
      s += v.at(x, y);
      ++n;
    }
  return n ? s / n : 0;
}

struct Scaled {
  const LumaView &v;
  int32_t gain;  // Q8, to ae's mean
  int32_t at(int32_t x, int32_t y) const {
    const int32_t s = (v.at(x, y) * gain) >> 8;
    return s > 255 ? 255 : s;
  }
};

// Sampling of the costs: every (4 s)-th row and (2 s)-th column along a run,
// s growing with the frame (1 up to 4 megapixels, at most 4): a million
// samples per shift are plenty.
int32_t SampleStep(int32_t w, int32_t h) {
  const int64_t s = 1 + static_cast<int64_t>(w) * h / (4 * 1024 * 1024);
  return static_cast<int32_t>(s > 4 ? 4 : s);
}

// Differences of the horizontal edges of rows r0..r1-1 with the moving
// frame shifted by d columns.
int64_t RowCost(const LumaView &ae, const Scaled &m, int32_t w, int32_t r0, int32_t r1, int32_t d,
                int32_t step) {
  int64_t cost = 0;
  for (int32_t y = r0; y < r1; y += 4 * step) {
    for (int32_t x = 2; x + 2 < w; x += 2 * step) {
      const int32_t ea = std::abs(ae.at(x + 1, y) - ae.at(x - 1, y));
      const int32_t xm = x - d;
      const int32_t em = std::abs(m.at(Clamp(xm + 1, w), y) - m.at(Clamp(xm - 1, w), y));
      cost += std::abs(ea - em);
    }
  }
  return cost;
}

int64_t ColumnCost(const LumaView &ae, const Scaled &m, int32_t h, int32_t c0, int32_t c1,
                   int32_t d, int32_t step) {
  int64_t cost = 0;
  for (int32_t y = 2; y + 2 < h; y += 2 * step) {
    const int32_t ym = y - d;
    for (int32_t x = c0; x < c1; x += 4 * step) {
      const int32_t ea = std::abs(ae.at(x, y + 1) - ae.at(x, y - 1));
      const int32_t em = std::abs(m.at(x, Clamp(ym + 1, h)) - m.at(x, Clamp(ym - 1, h)));
      cost += std::abs(ea - em);
    }
  }
  return cost;
}

// Runs of equal nonzero entries of t (n of them); cost(a, b, d) measures a
// run at shift d. Returns the entries changed.
template <typename Cost>
int32_t CheckRuns(int32_t *t, int32_t n, const Cost &cost) {
  int32_t zeroed = 0;
  for (int32_t a = 0; a < n;) {
    int32_t b = a + 1;
    while (b < n && t[b] == t[a]) ++b;
    // Short runs are measured over at least 16 rows (columns) around them.
    const int32_t mid = (a + b) / 2;
    const int32_t ma = b - a >= 16 ? a : Clamp(mid - 8, n), mb = b - a >= 16 ? b : Clamp(mid + 8, n) + 1;
    // The entry and its neighbours up to 2 pixels away are tried (the
    // registration can be a pixel or two short); the best is kept if it
    // lowers the difference clearly (by 3 %) against no shift: one that only
    // trades a little noise moves the frame off its own detail for nothing.
    // One pixel is within what the frames agree to anyway (moving by it costs
    // as much of the frame's own detail as it gains), so it is not used.
    if (t[a] != 0) {
      const int64_t c0 = cost(ma, mb, 0);
      int32_t best = 0;
      int64_t best_cost = c0;
      for (int32_t d = t[a] - 2; d <= t[a] + 2; ++d) {
        if (d >= -1 && d <= 1) continue;
        const int64_t cd = cost(ma, mb, d);
        if (cd < best_cost) {
          best_cost = cd;
          best = d;
        }
      }
      if (best != 0 && best_cost * 100 >= c0 * 97) best = 0;
      if (best != t[a]) zeroed += b - a;
      for (int32_t i = a; i < b; ++i) t[i] = best;
    }
    a = b;
  }
  return zeroed;
}

}  // namespace

int32_t CheckShifts(const LumaView &ae, const LumaView &moving, int32_t w, int32_t h, int32_t *dx,
                    int32_t *dy) {
  const int64_t ma = Mean(ae, w, h), mm = Mean(moving, w, h);
  int64_t g = mm > 0 ? (ma * 256) / mm : 256;
  if (g > 256 * 64) g = 256 * 64;
  const Scaled m{moving, static_cast<int32_t>(g)};
  const int32_t step = SampleStep(w, h);
  int32_t zeroed = CheckRuns(dx, h, [&](int32_t a, int32_t b, int32_t d) {
    return RowCost(ae, m, w, a, b, d, step);
  });
  zeroed += CheckRuns(dy, w, [&](int32_t a, int32_t b, int32_t d) {
    return ColumnCost(ae, m, h, a, b, d, step);
  });
  return zeroed;
}

}  // namespace fine
}  // namespace tarvex
