// Rows of the alignment compensation shared with its tests: the plain
// per-pixel luma row and the row copied in runs, which gives the same bytes.
#ifndef TARVEX_FUSION_COMPENSATE_INTERNAL_H
#define TARVEX_FUSION_COMPENSATE_INTERNAL_H

#include <cstddef>
#include <cstdint>

namespace tarvex {

// The two clip tables of a band: wclip[u + margin] for u = -margin ..
// width + margin - 1, hclip[r + margin] for r = -margin .. rows + margin - 1.
// A lookup first pulls its index into the table's range.
struct ClipView {
  const int32_t *wclip;
  const int32_t *hclip;
  int32_t width, rows, margin;
  int32_t wc(int32_t u) const {
    if (u < -margin) u = -margin;
    if (u > width + margin - 1) u = width + margin - 1;
    return wclip[u + margin];
  }
  int32_t hc(int32_t r) const {
    if (r < -margin) r = -margin;
    if (r > rows + margin - 1) r = rows + margin - 1;
    return hclip[r + margin];
  }
};

// Luma of destination row i: for x = 0 .. width-1,
//   dst[x << s] = src[hc(i - dy[x]) * rb + (wc(x - dxi) << s)],
// with dst the row's sample of column 0 and src the band's sample of
// column 0, row 0 (rb bytes per row, samples 1 << s bytes apart).
void CompensateLumaRowScalar(uint8_t *dst, const uint8_t *src, const ClipView &cv,
                             ptrdiff_t rb, int32_t s, int32_t i, int32_t dxi,
                             const int32_t *dy);

// runEnd[x] = one past the last column of the run of equal dy[] from x.
void ShiftRuns(const int32_t *dy, int32_t width, int32_t *runEnd);

// The same bytes, a run of one vertical shift at a time: where the column
// clamp is the identity (wclip[u + margin] == u for 0 <= u < width, as the
// band's tables are built) the run is one block copy from one source row.
// dst must not overlap src.
void CompensateLumaRowRuns(uint8_t *dst, const uint8_t *src, const ClipView &cv,
                           ptrdiff_t rb, int32_t s, int32_t i, int32_t dxi,
                           const int32_t *dy, const int32_t *runEnd);

}  // namespace tarvex

#endif
