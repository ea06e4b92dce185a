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

// Chroma of destination row i of the layouts with chroma on every row
// (packed, semi-planar and planar 4:2:2): one pair per two columns, taken
// from a coarsened source position near the edges and from the shifted
// position, its column rounded down to 8 bytes, in the middle.
struct ChromaRow {
  uint8_t *dst;       // the band's first byte
  const uint8_t *src; // the source band's first byte
  ClipView cv;
  ptrdiff_t rb;       // bytes per luma row
  int32_t s;          // 1 for packed rows
  int32_t cs;         // 1 for planar chroma at half the luma row
  int32_t us, vs;     // offsets of the two chroma samples
  int32_t margin;
  int32_t i, dxi;
  bool edgeRow;       // within margin rows of the band's top or bottom
  const int32_t *dy;
};
void CompensateChromaPair(const ChromaRow &r, int32_t x);
// Blocks of groups of a run: n blocks of 16 destination bytes, block k
// from the 16 source bytes at s + 16 k into d + 16 k. Semi-planar groups of
// 4 or 8 columns take the pair at the group's first byte over the group;
// packed rows take the chroma of source macro pixels 0 and 2 of each block
// over two destination macro pixels each, beside their luma (chroma at the
// odd bytes, or at the even ones). ChromaBlocks() has the vector forms
// chosen for this processor (members null where there are none).
using ChromaBlockFn = void (*)(uint8_t *d, const uint8_t *s, int32_t n);
struct ChromaBlockForms {
  ChromaBlockFn semi4, semi8, packedOdd, packedEven;
};
const ChromaBlockForms &ChromaBlocksScalar();
const ChromaBlockForms &ChromaBlocks();
void CompensateChromaRowScalar(const ChromaRow &r);
// The same bytes, a run of one vertical shift at a time with its source
// rows looked up once and no column clamp where none applies (same table
// condition as the luma runs).
void CompensateChromaRowRuns(const ChromaRow &r, const int32_t *runEnd);

// Chroma row i / 2 of the 4:2:0 layouts (written with luma row i, i even):
// pairs from luma row i's shifted position, halved; in the middle its row
// is first taken to an even row and its column rounded down to 4.
struct Chroma420Row {
  uint8_t *dst;        // the band's first byte
  const uint8_t *src;  // the source band's first byte
  ClipView cv;
  ptrdiff_t us, vs;    // offsets of the two chroma samples of the band
  int32_t margin;
  int32_t i, dxi;
  const int32_t *dy;
};
void CompensateChroma420Pair(const Chroma420Row &r, int32_t x);
void CompensateChroma420RowScalar(const Chroma420Row &r);
void CompensateChroma420RowRuns(const Chroma420Row &r, const int32_t *runEnd);

}  // namespace tarvex

#endif
