// The grid stages: per-cell structure weights, gain and base weights, then
// the 5x5 aggregation of the structure weights and gain.
#include "fine/fine_context.h"

namespace tarvex {
namespace fine {

void GridStage(Context &c) {
  ForBands(c.hq, c.workers, 1, [&c](int32_t a0, int32_t b0, int32_t k) {
    WorkerRows &wr = c.rows[k];
    // Cell sums of rows a0-2 .. b0+1 (clamped to the grid), each made once,
    // in a ring of kGridChunk + 4 >= 5 rows: grid row i in slot
    // (i - (a0 - 2)) mod the ring's size.
    constexpr int32_t kSlots = kGridChunk + 4;
    static_assert(kSlots >= 5, "five rows of cell sums");
    auto slot = [&](int32_t i) { return wr.cells + ((i - (a0 - 2)) % kSlots) * c.wq; };
    int32_t next = a0 - 2;
    for (int32_t r = a0; r < b0; ++r) {
      for (; next <= r + 2; ++next) GridSumsRow(c.f, c.w, c.h, Clamp(next, c.hq), slot(next));
      const CellSums *rows[5];
      for (int t = 0; t < 5; ++t) rows[t] = slot(r - 2 + t);
      SpdRow(rows, c.wq, c.se_absent, c.sp[0].row(r), c.sp[1].row(r), c.gain.row(r));
      BaseWeightsRow(c.f, c.w, c.h, r, c.se_absent, c.wb[0].row(r), c.wb[1].row(r));
    }
  });
}

void AggregateStage(Context &c) {
  ForBands(c.hq, c.workers, 1, [&c](int32_t a, int32_t b, int32_t) {
    for (int32_t r = a; r < b; ++r) {
      const uint16_t *s0[5], *s1[5];
      const int64_t *g[5];
      for (int t = 0; t < 5; ++t) {
        const int32_t i = Clamp(r - 2 + t, c.hq);
        s0[t] = c.sp[0].row(i);
        s1[t] = c.sp[1].row(i);
        g[t] = c.gain.row(i);
      }
      AggregateRow(s0, s1, g, c.wq, c.sa[0].row(r), c.sa[1].row(r), c.ga.row(r));
    }
  });
}

}  // namespace fine
}  // namespace tarvex
