// Blend and collapse: per level, the frames' Laplacians blended with the
// level's weights and added to the expanded coarser sum. Levels 2.. are
// stored; the last stage makes levels 1 and 0 a few rows at a time from the
// frames and writes the output rows.
#include <cstring>

#include "fine/fine_context.h"
#include "fine/fine_rows.h"

namespace tarvex {
namespace fine {
namespace {

// Coarse rows (reflected) that fine row i of an expand reads.
template <typename T>
bool ExpandRows(const Plane<T> &coarse, int32_t i, const T *rows[3]) {
  const int32_t c = i >> 1;
  if (i & 1) {
    rows[0] = coarse.row(c);
    rows[1] = coarse.row(Reflect(c + 1, coarse.h));
    rows[2] = nullptr;
    return true;
  }
  rows[0] = coarse.row(Reflect(c - 1, coarse.h));
  rows[1] = coarse.row(c);
  rows[2] = coarse.row(Reflect(c + 1, coarse.h));
  return false;
}

// Rows of a slot buffer holding rows first.. of a level by unreflected index.
template <typename T>
bool SlotRows(const T *slots, int32_t w, int32_t first, int32_t i, const T *rows[3]) {
  const int32_t c = i >> 1;
  auto at = [&](int32_t j) { return slots + static_cast<ptrdiff_t>(j - first) * w; };
  if (i & 1) {
    rows[0] = at(c);
    rows[1] = at(c + 1);
    rows[2] = nullptr;
    return true;
  }
  rows[0] = at(c - 1);
  rows[1] = at(c);
  rows[2] = at(c + 1);
  return false;
}

// Row i of a bilinear map: rows first where the row set has that form
// (NEON), else through the worker's cached horizontal passes of map q (the
// combine vectorises better on x86 than the rows-first pass's cell steps).
void MapRow(WorkerRows &wr, int q, const Plane<uint16_t> &m, int32_t i, int32_t sy, int32_t sx,
            const Tap *cols, int32_t w, uint16_t *out) {
  const Tap ty = BilinearTap(i, sy, m.h);
  if (Rows().map_row) {
    Rows().map_row(m.row(ty.i0), m.row(ty.i1), ty.f, m.w, sx, cols, w, wr.hrows[q][0], out);
    return;
  }
  int32_t *idx = wr.hidx[q];
  const uint32_t *h[2];
  for (int t = 0; t < 2; ++t) {
    const int32_t row = t == 0 ? ty.i0 : ty.i1;
    int s = idx[0] == row ? 0 : (idx[1] == row ? 1 : -1);
    if (s < 0) {
      // Replace the row the other tap does not use.
      const int32_t keep = t == 0 ? ty.i1 : ty.i0;
      s = idx[0] == keep ? 1 : 0;
      BilinearColumnsOfCells(m.row(row), m.w, sx, cols, w, wr.hrows[q][s]);
      idx[s] = row;
    }
    h[t] = wr.hrows[q][s];
  }
  BilinearCombine(h[0], h[1], ty.f, w, out);
}

// Grid-map weights of one row of level 0 or 1 (bilinear from the grid).
void GridWeightsRow(const Context &c, WorkerRows &wr, const Kind &kind, int32_t level, int32_t i,
                    const Tap *cols, uint16_t *w0, uint16_t *w1) {
  const int32_t sy = (4 >> level) >> kind.rows_shift;
  const int32_t sx = (4 >> level) >> (kind.chroma ? 1 : 0);
  const Plane<uint16_t> *m = kind.chroma ? c.wb : c.sa;
  MapRow(wr, 2 * level, m[0], i, sy, sx, cols, kind.w[level], w0);
  MapRow(wr, 2 * level + 1, m[1], i, sy, sx, cols, kind.w[level], w1);
}

void ColumnTaps(const Context &c, const Kind &kind, int32_t level, Tap *taps) {
  // Luma cells are s x s samples; chroma cells are half as wide.
  const int32_t sx = (4 >> level) >> (kind.chroma ? 1 : 0);
  for (int32_t x = 0; x < kind.w[level]; ++x) taps[x] = BilinearTap(x, sx, c.wq);
}

}  // namespace

void CoarseCollapse(Context &c, const Kind &kind) {
  const int32_t top = kind.levels - 1;
  for (int32_t l = top; l >= 2; --l) {
    const Plane<int32_t> r{c.r[l].p, kind.w[l], kind.h[l]};
    const int32_t lc = l < top ? l + 1 : l;  // the coarser sum (unused at the top)
    const Plane<int32_t> rc{c.r[lc].p, kind.w[lc], kind.h[lc]};
    ForBands(r.h, c.workers, 1, [&](int32_t a, int32_t b, int32_t wk) {
      WorkerRows &wr = c.rows[wk];
      for (int32_t i = a; i < b; ++i) {
        const int16_t *ls[3];
        for (int k = 0; k < 3; ++k) {
          const int16_t *g = c.g[k][l].p + static_cast<ptrdiff_t>(i) * r.w;
          if (l == top) {  // the top level is its own Laplacian
            ls[k] = g;
            continue;
          }
          const Plane<int16_t> gc{c.g[k][l + 1].p, kind.w[l + 1], kind.h[l + 1]};
          const int16_t *rows[3];
          const bool odd = ExpandRows(gc, i, rows);
          int16_t *e = wr.e[k];
          Rows().expand_laplacian(rows, odd, gc.w, r.w, wr.tmp, g, e);
          ls[k] = e;
        }
        int32_t *out = r.row(i);
        const uint16_t *wt0 = kind.wt[0][l].row(i), *wt1 = kind.wt[1][l].row(i);
        if (l == top) {
          Rows().blend_i16(ls, wt0, wt1, r.w, out);
          continue;
        }
        const int32_t *rows[3];
        const bool odd = ExpandRows(rc, i, rows);
        if (Rows().blend_add) {
          Rows().blend_add(ls, wt0, wt1, rows, odd, rc.w, r.w, out);
        } else {
          Rows().blend_i16(ls, wt0, wt1, r.w, out);
          Rows().expand_add(rows, odd, rc.w, r.w, wr.tmp, out);
        }
      }
    });
  }
}

namespace {

void WriteRow(const OutPlane &dst, int32_t i, const uint8_t *row, int32_t w) {
  uint8_t *d = dst.p + static_cast<ptrdiff_t>(i) * dst.stride;
  if (dst.step == 1) {
    std::memcpy(d, row, static_cast<size_t>(w));
    return;
  }
  for (int32_t x = 0; x < w; ++x) d[static_cast<ptrdiff_t>(x) * dst.step] = row[x];
}

// Slot in the held rows of a band's row i, or -1 when it is not held.
int32_t HeldSlot(const WorkerRows &wr, int32_t i) {
  if (i < wr.band_first + kHeldTop) return i - wr.band_first;
  if (i >= wr.band_end - kHeldBottom) return kHeldTop + (i - (wr.band_end - kHeldBottom));
  return -1;
}

// Writes rows a..b-1 kept in pending, or into the held rows where they are
// held. A row of the band's first three that is also of its last four
// (bands under 7 rows) goes to the first slot that takes it.
void Flush(WorkerRows &wr, const OutPlane &dst, int32_t a, int32_t b, int32_t w) {
  for (int32_t i = a; i < b; ++i) {
    const uint8_t *row = wr.pending + static_cast<ptrdiff_t>(i - a) * w;
    const int32_t h = HeldSlot(wr, i);
    if (h < 0) {
      WriteRow(dst, i, row, w);
    } else {
      std::memcpy(wr.held + static_cast<ptrdiff_t>(h) * w, row, static_cast<size_t>(w));
    }
  }
}

}  // namespace

void FinalStage(Context &c, const Kind &kind) {
  const int32_t w0 = kind.w[0], w1 = kind.w[1];
  const Plane<int32_t> r2{c.r[2].p, kind.w[2], kind.h[2]};
  for (int32_t k = 0; k < kMaxWorkers; ++k) c.rows[k].band_end = c.rows[k].band_first = 0;
  ForBands(kind.h[0], c.workers, 4, [&](int32_t a0, int32_t b0, int32_t wk) {
    WorkerRows &wr = c.rows[wk];
    // With level 1 stored, a band reads the frames' level 0 at its own rows
    // only, each before its output row is made: the rows go straight to
    // the destination (when planar), none held back.
    const bool stored = c.l1_own != nullptr;
    const bool direct = stored && kind.dst.step == 1;
    wr.band_first = a0;
    wr.band_end = direct ? a0 : b0;
    ColumnTaps(c, kind, 0, wr.taps0);
    ColumnTaps(c, kind, 1, wr.taps1);
    for (int q = 0; q < 5; ++q) wr.hidx[q][0] = wr.hidx[q][1] = -1;
    const int32_t nslot = kFinalChunk / 2 + 2;
    int16_t *g1[3];
    for (int k = 0; k < 3; ++k) g1[k] = wr.g1 + static_cast<ptrdiff_t>(k) * nslot * w1;
    // The frames' Laplacians of a row, in int16 (-6128 .. 6128).
    int16_t *const *e = wr.e;
    const int16_t *ls[3] = {e[0], e[1], e[2]};
    int32_t pa = a0, pb = a0;  // rows in pending
    int32_t held_first = 0, held_last = -2;  // level-1 rows in the slots
    // Level-1 row j of frame k by unreflected index: from the stored level,
    // or from the slots that hold rows first..last of the chunk.
    const Plane<int16_t> l1[3] = {{c.l1[0], w1, kind.h[1]}, {c.l1[1], w1, kind.h[1]},
                                  {c.l1[2], w1, kind.h[1]}};
    int32_t first = 0;
    auto level_one = [&](int k, int32_t j) -> const int16_t * {
      return stored ? l1[k].row(Reflect(j, kind.h[1]))
                    : g1[k] + static_cast<ptrdiff_t>(j - first) * w1;
    };
    for (int32_t a = a0; a < b0; a += kFinalChunk) {
      const int32_t b = a + kFinalChunk < b0 ? a + kFinalChunk : b0;
      // Level-1 rows a/2 - 1 .. b/2 by unreflected index: frames' G, then R.
      // They read frame rows a - 4 .. b + 2. The previous chunk's last rows
      // are this one's first: moved down instead of made again.
      first = a / 2 - 1;
      const int32_t last = (b + 1) / 2;
      int32_t j = first;
      if (first > held_first && first <= held_last) {
        for (; j <= held_last; ++j) {
          const ptrdiff_t from = static_cast<ptrdiff_t>(j - held_first) * w1;
          const ptrdiff_t to = static_cast<ptrdiff_t>(j - first) * w1;
          if (!stored)
            for (int k = 0; k < 3; ++k)
              std::memcpy(g1[k] + to, g1[k] + from, sizeof(int16_t) * static_cast<size_t>(w1));
          std::memcpy(wr.r1 + to, wr.r1 + from, sizeof(int32_t) * static_cast<size_t>(w1));
        }
      }
      held_first = first;
      held_last = last;
      for (; j <= last; ++j) {
        const int32_t jr = Reflect(j, kind.h[1]);
        const ptrdiff_t s = static_cast<ptrdiff_t>(j - first) * w1;
        for (int k = 0; k < 3; ++k) {
          if (!stored) Level1Row(kind, k, jr, wr.tmp, g1[k] + s);
          const Plane<int16_t> gc{c.g[k][2].p, kind.w[2], kind.h[2]};
          const int16_t *rows[3];
          const bool odd = ExpandRows(gc, jr, rows);
          Rows().expand_laplacian(rows, odd, gc.w, w1, wr.tmp, level_one(k, j), e[k]);
        }
        GridWeightsRow(c, wr, kind, 1, jr, wr.taps1, wr.w0, wr.w1);
        int32_t *r1 = wr.r1 + s;
        const int32_t *rows[3];
        const bool odd = ExpandRows(r2, jr, rows);
        if (Rows().blend_add) {
          Rows().blend_add(ls, wr.w0, wr.w1, rows, odd, r2.w, w1, r1);
        } else {
          Rows().blend_i16(ls, wr.w0, wr.w1, w1, r1);
          Rows().expand_add(rows, odd, r2.w, w1, wr.tmp, r1);
        }
      }
      // No later read reaches the previous chunk's rows now.
      if (!direct) Flush(wr, kind.dst, pa, pb, w0);
      pa = a;
      pb = b;
      for (int32_t i = a; i < b; ++i) {
        for (int k = 0; k < 3; ++k) {
          const int16_t *rows[3];
          const bool odd = (i & 1) != 0;
          rows[0] = level_one(k, odd ? i >> 1 : (i >> 1) - 1);
          rows[1] = level_one(k, odd ? (i >> 1) + 1 : i >> 1);
          rows[2] = odd ? nullptr : level_one(k, (i >> 1) + 1);
          Rows().expand_level_zero(rows, odd, w1, w0, wr.tmp,
                                   kind.src[k] + static_cast<ptrdiff_t>(i) * kind.stride,
                                   kind.offset, e[k]);
        }
        GridWeightsRow(c, wr, kind, 0, i, wr.taps0, wr.w0, wr.w1);
        // Luma takes the gain on its level-0 Laplacians; the blend, the
        // coarser sum, the gain and the output sample go in one sweep where
        // the row set has that form, else the blend first.
        if (!kind.chroma) MapRow(wr, 4, c.ga, i, 4, 4, wr.taps0, w0, wr.g);
        const int32_t *rows[3];
        const bool odd = SlotRows<int32_t>(wr.r1, w1, first, i, rows);
        const uint16_t *gain = kind.chroma ? nullptr : wr.g;
        uint8_t *out = direct ? kind.dst.p + static_cast<ptrdiff_t>(i) * kind.dst.stride
                              : wr.pending + static_cast<ptrdiff_t>(i - a) * w0;
        if (Rows().blend_output) {
          Rows().blend_output(ls, wr.w0, wr.w1, rows, odd, w1, w0, gain, kind.offset, out);
          continue;
        }
        Rows().blend_i16(ls, wr.w0, wr.w1, w0, wr.f);
        Rows().expand_output(rows, odd, w1, w0, wr.tmp, wr.f, gain, kind.offset, out);
      }
    }
    if (!direct) Flush(wr, kind.dst, pa, pb, w0);
  });
  // Every band has finished reading: the held rows go out.
  for (int32_t k = 0; k < kMaxWorkers; ++k) {
    const WorkerRows &wr = c.rows[k];
    for (int32_t i = wr.band_first; i < wr.band_end; ++i) {
      const int32_t h = HeldSlot(wr, i);
      if (h >= 0) WriteRow(kind.dst, i, wr.held + static_cast<ptrdiff_t>(h) * w0, w0);
    }
  }
}

}  // namespace fine
}  // namespace tarvex
