// Per-cell figures of the ghost stage for one row of 4 x 4 cells: the lumas'
// sums of se, ae and le, the lowest and highest levels of se and le, whether
// a pixel of a frame pair is clipped, and from these and the intensity maps
// to ae's exposure, where se or le disagrees with ae. The plain forms are the
// definition; the vector and bounded forms give the same integers.
#ifndef TARVEX_FINE_GHOST_CELLS_H
#define TARVEX_FINE_GHOST_CELLS_H

#include <cstddef>
#include <cstdint>

namespace tarvex {
namespace fine {

struct GhostCellRowIn {
  const uint8_t *y[3];      // row 4 r of se, ae, le
  int32_t stride;           // of all three
  int32_t wq;               // cells in the row
  const uint8_t *to_ae[2];  // 256 levels each: se -> ae, le -> ae
  bool maps_rise;           // both maps non-decreasing (GhostMapsRise)
};
bool GhostMapsRise(const uint8_t *const to_ae[2]);
struct GhostCellRowOut {
  uint16_t *sum;   // 3 per cell: se, ae, le (at most 4080)
  uint8_t *range;  // 4 per cell: lowest and highest level of se, then of le
  uint8_t *clip;   // bit 0: se or ae clipped somewhere, bit 1: le or ae
};

// The sums, level ranges and clip bits of a row of cells. A level is clipped
// below 4 or above 251.
void GhostCellRow(const GhostCellRowIn &in, const GhostCellRowOut &out);
void GhostCellRowPlain(const GhostCellRowIn &in, const GhostCellRowOut &out, int32_t j0 = 0);
#if defined(__ARM_NEON)
void GhostCellRowNeon(const GhostCellRowIn &in, const GhostCellRowOut &out);
#endif
#if defined(__x86_64__) || defined(__i386__)
void GhostCellRowAvx2(const GhostCellRowIn &in, const GhostCellRowOut &out);
#endif

// Where a cell's mapped sum of se or le differs from ae's sum by at least
// strong (hard) or weak levels per pixel (x 16; strong > weak), the frame and ae unclipped
// there (se not at all when se_absent): per cell hard and weak, 0 or 1.
// Returns the cells set in hard. The plain form sums the mapped levels of
// every cell; the fast one first bounds each sum by 16 times the mapped
// lowest and highest levels (a non-decreasing map keeps the sum within) and
// sums only cells the bounds leave undecided; without maps_rise it sums
// every cell too.
int32_t GhostDisagreement(const GhostCellRowIn &in, const GhostCellRowOut &cells, bool se_absent,
                          int32_t strong, int32_t weak_levels, uint8_t *hard, uint8_t *weak);
int32_t GhostDisagreementPlain(const GhostCellRowIn &in, const GhostCellRowOut &cells,
                               bool se_absent, int32_t strong, int32_t weak_levels, uint8_t *hard,
                               uint8_t *weak);

// colsum of a cell: the sum of set over the (up to) five cells from 2 above
// to 2 below it (set: bytes of at most 51).
void GhostColumnSums5(const uint8_t *set, int32_t hq, int32_t wq, uint8_t *colsum);
// Cells of the grid (hq x wq, row-major bytes of 0 or 1) where at least
// `least` of their 5 x 5 neighbours (those inside the grid) are set and that
// are set themselves or, when `also` is given, nonzero in also: 1 there, 0
// elsewhere. Returns the count of such cells. colsum: hq * wq bytes.
int32_t GhostBoxAtLeast(const uint8_t *set, const uint8_t *also, int32_t hq, int32_t wq,
                        int32_t least, uint8_t *colsum, uint8_t *out);

}  // namespace fine
}  // namespace tarvex

#endif
