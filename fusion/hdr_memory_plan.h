// Band geometry of the fusion driver.
#ifndef TARVEX_FUSION_HDR_MEMORY_PLAN_H
#define TARVEX_FUSION_HDR_MEMORY_PLAN_H

#include <cstdint>

namespace tarvex {

struct HdrBandPlan {
  bool ok = false;        // false: the bands cannot be laid out
  int32_t n = 0;          // workers, 2 or 4
  int32_t R = 0;          // nominal band height, a multiple of 4
  int32_t first[4] = {};  // first frame row of band k
  int32_t rows[4] = {};   // rows of band k
  int32_t Hq = 0, Wq = 0; // weight-map rows and entries per row
  int32_t L = 0;          // pyramid depth
  int32_t mapOffset[4] = {};  // first map entry of band k's weights (P_k)
};

// R = H / n rounded up to a multiple of 4; the last band takes the rest.
// Map offsets follow the 4 x 4 grid (yfactor = xfactor = 4).
HdrBandPlan ComputeHdrBandPlan(int32_t H, int32_t W, int32_t n);

// floor(ln(m) / ln 2) in single precision, m = min(H / 4, W / 4); 0 for m < 1.
int32_t PyramidDepth(int32_t H, int32_t W);

}  // namespace tarvex

#endif
