// The capture plan of the fusion driver: every band, map and scrap offset
// of one capture, computed once from the format codes, size and worker
// count. The driver and the stages read it; the exported workers, which get
// only a record, rebuild the part they need through the pure functions
// below from the process-wide variables at their edge.
#ifndef TARVEX_FUSION_CAPTURE_PLAN_H
#define TARVEX_FUSION_CAPTURE_PLAN_H

#include <cstddef>
#include <cstdint>

#include "core/frame.h"

namespace tarvex {

// Band height R: H / n rounded up to a multiple of 4, so band borders fall
// on weight-map rows.
inline int32_t BandRows(int32_t H, int32_t n) {
  int32_t R = H / n;
  while (R % 4 != 0) ++R;
  return R;
}

// The fewest rows the last of n bands of height R can have (H is at least
// n * (R - 3)); for workers that know R but not H.
inline int32_t LeastLastBandRows(int32_t R, int32_t n) { return R - 3 * n; }

// First chroma byte of band k (1-based) relative to the band's first luma
// byte, for layouts whose chroma sits in planes after the luma (half a row
// of chroma bytes per band row in the planar and 4:2:0 layouts).
inline ptrdiff_t BandChromaStart(int64_t uoffset, int32_t W, int32_t R, int32_t k) {
  return static_cast<ptrdiff_t>(uoffset - (static_cast<int64_t>(k - 1) * W * R) / 2);
}

// floor(ln(m) / ln 2) in single precision, m = min(H / 4, W / 4); 0 for m < 1.
int32_t PyramidDepth(int32_t H, int32_t W);

// Work memory of the HDR weight map on an hq x wq grid.
struct WeightMapWork {
  size_t flagPlane = 0;  // (hq + 1) * (wq + 1) bytes: one flag, mask or share per entry
  size_t runList = 0;    // 2 * max(W, H) bytes: the column and the row run lists
  size_t tempPlane = 0;  // bytes of one reduce/expand temporary plane
};
WeightMapWork WeightMapWorkFor(int32_t W, int32_t H, int32_t hq, int32_t wq);

// Offset in bytes between the temporary planes of the S diffusion and of
// the A and B diffusions in scrap memory. The designed 2 * wq * wq (rounded
// up to keep the planes' alignment) is kept when the planes do not overlap
// and the second one still ends inside the 2 * W * H bytes a capture needs
// (`start` = offset of the first plane from the scrap start); otherwise the
// planes are placed back to back.
size_t DiffusionPlaneGap(int32_t W, int32_t H, int32_t hq, int32_t wq, size_t start);

// Without scrap memory both diffusion planes live in out: S at its start,
// A and B at this offset (half the luma plane, kept 4-byte aligned).
size_t OutDiffusionPlaneOffset(int32_t W, int32_t H);

struct CapturePlan {
  bool ok = false;  // false: the bands cannot be laid out
  int32_t n = 0;    // workers, 2 or 4
  int32_t W = 0, H = 0;
  int32_t in = 0, out = 0;        // format codes I and O
  FrameLayout layout;             // of I at W x H
  int32_t R = 0;                  // nominal band height, a multiple of 4
  int32_t first[4] = {};          // first frame row of band k
  int32_t rows[4] = {};           // rows of band k
  size_t bandOffset[4] = {};      // bytes of band k's first row in a frame's first plane
  ptrdiff_t chromaStart[4] = {};  // BandChromaStart of band k (planar chroma only)
  int32_t Hq = 0, Wq = 0;         // weight-map rows and entries per row
  int32_t L = 0;                  // pyramid depth
  int32_t mapOffset[4] = {};      // first map entry of band k's weights
  // Scrap memory: the maps one after the other from the start, each taking
  // mapReserve bytes of which the first mapBytes are the entries.
  size_t mapReserve = 0;
  size_t mapBytes = 0;
  size_t scrapMapOffset[2] = {};  // map A, map B
  // Fused luma: 2 bytes per pixel, band k's nominal part fusedBandBytes.
  size_t fusedBandBytes = 0;
  // Scrap mode, codes whose step-1 output goes through the gathering: bands
  // 1 and 2 just after the two maps (over the weight map's work buffers).
  size_t scrapFusedOffset = 0;
  bool gatherFused = false;   // codes 4, 9, 5 in scrap mode
  bool lumaPlaneOut = false;  // codes whose step 1 writes an 8-bit band (pub_out)
  // Detail stage: band k starts k * detailStride bytes into the fused frame
  // and covers detailRows[k] rows (two into the next band but for the last).
  size_t detailStride = 0;
  int32_t detailRows[4] = {};
};

// Map offsets follow the 4 x 4 grid (yfactor = xfactor = 4). scrap selects
// the placement of the fused luma.
CapturePlan MakeCapturePlan(int32_t in, int32_t out, int32_t H, int32_t W, int32_t n, bool scrap);

}  // namespace tarvex

#endif
