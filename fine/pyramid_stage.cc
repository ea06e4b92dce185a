// Gaussian pyramids from level 2 down, for the three frames and for the
// weights of the coarse levels. Level 1 is made a few rows at a time and
// dropped once level 2 has been reduced from it.
#include <cstring>

#include "fine/fine_context.h"

namespace tarvex {
namespace fine {
namespace {

template <typename T, typename F>
void ReduceLevel(Context &c, const Plane<T> &in, const Plane<T> &out, F reduce_row) {
  ForBands(out.h, c.workers, 1, [&](int32_t a, int32_t b, int32_t k) {
    for (int32_t i = a; i < b; ++i) {
      const T *rows[5];
      for (int d = 0; d < 5; ++d) rows[d] = in.row(Reflect(2 * i + d - 2, in.h));
      reduce_row(rows, in.w, c.rows[k].tmp, out.row(i));
    }
  });
}

// Share of the reduced structure weights in the luma weights of levels 4
// and coarser, Q8; level 3 takes them whole. Base weights alone there mix a
// bright window's weights with the room's and pale the view, and structure
// weights alone leave flat skies to an even mix; 40/256 lifted every
// measured scene over base weights alone.
constexpr int32_t kStructureShare = 40;

// Luma levels 3..: the structure weights reduced level by level from the
// grid (a chain of their own), level 3 taken as it is, coarser levels mixed
// into the base weights' chain sample by sample. The chain lives in the
// image pyramid's planes, which this plane has not filled yet, and is dead
// when this returns. Each reduce reads its whole input level (a barrier
// apart), so bands need no more overlap.
void MixStructureWeights(Context &c, Kind &kind) {
  if (kind.levels <= 3) return;
  Plane<uint16_t> sw[2][kMaxLevels];
  for (int p = 0; p < 2; ++p) {
    for (int32_t l = 3; l < kind.levels; ++l)
      sw[p][l] = Plane<uint16_t>{reinterpret_cast<uint16_t *>(c.g[p][l].p), kind.w[l], kind.h[l]};
    ReduceLevel(c, c.sa[p], sw[p][3], ReduceRowU16);
    for (int32_t l = 3; l + 1 < kind.levels; ++l) ReduceLevel(c, sw[p][l], sw[p][l + 1], ReduceRowU16);
  }
  for (int32_t l = 3; l < kind.levels; ++l) {
    const int32_t w = kind.w[l];
    const int32_t share = l == 3 ? 256 : kStructureShare;
    ForBands(kind.h[l], c.workers, 1, [&](int32_t a, int32_t b, int32_t) {
      for (int p = 0; p < 2; ++p)
        for (int32_t i = a; i < b; ++i) {
          const uint16_t *s = sw[p][l].row(i);
          uint16_t *d = kind.wt[p][l].row(i);
          for (int32_t j = 0; j < w; ++j)
            d[j] = static_cast<uint16_t>((share * s[j] + (256 - share) * d[j] + 128) >> 8);
        }
    });
  }
}

}  // namespace

namespace {

// Level 2 from level 1 stored whole: made once, row by row, then reduced
// like the coarser levels (the same rows and reflections as the chunks).
void Level2FromStored(Context &c, const Kind &kind, Plane<int16_t> g[3][kMaxLevels]) {
  Plane<int16_t> l1[3];
  for (int k = 0; k < 3; ++k) l1[k] = Plane<int16_t>{c.l1[k], kind.w[1], kind.h[1]};
  ForBands(kind.h[1], c.workers, 1, [&](int32_t a, int32_t b, int32_t wk) {
    for (int k = 0; k < 3; ++k)
      for (int32_t j = a; j < b; ++j) Level1Row(kind, k, j, c.rows[wk].tmp, l1[k].row(j));
  });
  for (int k = 0; k < 3; ++k) ReduceLevel(c, l1[k], g[k][2], ReduceRowI16);
}

// Level 2 from level-1 rows made a chunk at a time and dropped.
void Level2FromChunks(Context &c, const Kind &kind, Plane<int16_t> g[3][kMaxLevels]) {
  ForBands(kind.h[2], c.workers, 1, [&](int32_t a0, int32_t b0, int32_t wk) {
    WorkerRows &wr = c.rows[wk];
    const int32_t w1 = kind.w[1];
    // A frame at a time, so the last level-1 rows of a chunk, which are the
    // next chunk's first, move down the slots instead of being made again.
    for (int k = 0; k < 3; ++k) {
      int32_t held_first = 0, held_last = -2;
      for (int32_t a = a0; a < b0; a += kLevel2Chunk) {
        const int32_t b = a + kLevel2Chunk < b0 ? a + kLevel2Chunk : b0;
        // level-1 rows 2a-2 .. 2b; slot j - (2a - 2)
        const int32_t first = 2 * a - 2, last = 2 * b;
        int32_t j = first;
        if (first > held_first && first <= held_last)
          for (; j <= held_last; ++j)
            std::memcpy(wr.g1 + static_cast<ptrdiff_t>(j - first) * w1,
                        wr.g1 + static_cast<ptrdiff_t>(j - held_first) * w1,
                        sizeof(int16_t) * static_cast<size_t>(w1));
        held_first = first;
        held_last = last;
        for (; j <= last; ++j) Level1Row(kind, k, j, wr.tmp, wr.g1 + static_cast<ptrdiff_t>(j - first) * w1);
        for (int32_t i = a; i < b; ++i) {
          const int16_t *rows[5];
          for (int d = 0; d < 5; ++d) rows[d] = wr.g1 + static_cast<ptrdiff_t>(2 * (i - a) + d) * w1;
          ReduceRowI16(rows, w1, wr.tmp, g[k][2].row(i));
        }
      }
    }
  });
}

}  // namespace

void ImagePyramid(Context &c, const Kind &kind) {
  Plane<int16_t> g[3][kMaxLevels];
  for (int k = 0; k < 3; ++k)
    for (int32_t l = 2; l < kind.levels; ++l) g[k][l] = Plane<int16_t>{c.g[k][l].p, kind.w[l], kind.h[l]};
  if (c.l1_own != nullptr)
    Level2FromStored(c, kind, g);
  else
    Level2FromChunks(c, kind, g);
  for (int32_t l = 2; l + 1 < kind.levels; ++l)
    for (int k = 0; k < 3; ++k) ReduceLevel(c, g[k][l], g[k][l + 1], ReduceRowI16);
}

void WeightPyramids(Context &c, Kind &kind) {
  // Level 2: luma takes the base weights as they are; 4:2:2 chroma pairs
  // columns (an odd last column pairs with itself); 4:2:0 chroma has the
  // grid's size at level 1 and reduces it.
  for (int p = 0; p < 2; ++p) {
    if (!kind.chroma) {
      kind.wt[p][2] = c.wb[p];
    } else if (kind.rows_shift != 0) {
      kind.wt[p][2] = Plane<uint16_t>{c.cw[p][2].p, kind.w[2], kind.h[2]};
      ReduceLevel(c, c.wb[p], kind.wt[p][2], ReduceRowU16);
    } else {
      kind.wt[p][2] = Plane<uint16_t>{c.cw[p][2].p, kind.w[2], kind.h[2]};
      const Plane<uint16_t> &wb = c.wb[p], &o = kind.wt[p][2];
      // Whole pairs first (a loop the compiler vectorises), then the odd
      // last column with itself.
      const int32_t pairs = wb.w / 2;
      ForBands(o.h, c.workers, 1, [&](int32_t a, int32_t b, int32_t) {
        for (int32_t i = a; i < b; ++i) {
          const uint16_t *__restrict s = wb.row(i);
          uint16_t *__restrict d = o.row(i);
          for (int32_t j = 0; j < pairs; ++j)
            d[j] = static_cast<uint16_t>((s[2 * j] + s[2 * j + 1] + 1) >> 1);
          if (pairs < o.w) d[pairs] = s[wb.w - 1];
        }
      });
    }
    for (int32_t l = 3; l < kind.levels; ++l) {
      Plane<uint16_t> *store = kind.chroma ? c.cw[p] : c.lw[p];
      kind.wt[p][l] = Plane<uint16_t>{store[l].p, kind.w[l], kind.h[l]};
    }
  }
  for (int32_t l = 2; l + 1 < kind.levels; ++l)
    for (int p = 0; p < 2; ++p) ReduceLevel(c, kind.wt[p][l], kind.wt[p][l + 1], ReduceRowU16);
  // Luma level 2 itself blends with the structure weights; the base weights
  // only seed the coarser levels.
  if (!kind.chroma)
    for (int p = 0; p < 2; ++p) kind.wt[p][2] = c.sa[p];
  if (!kind.chroma) MixStructureWeights(c, kind);
}

}  // namespace fine
}  // namespace tarvex
