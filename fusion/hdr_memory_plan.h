// Band geometry of the fusion driver and a seam that lets tests make a stage
// report a failure at a chosen point.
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

// Places where a test can force a failure code; 0 lets the run go on.
enum FaultSite : int32_t {
  kFaultRecords = 1,       // band records of the fusion driver
  kFaultMapA = 2,          // map A storage
  kFaultMapB = 3,          // map B storage
  kFaultWeightMap = 4,     // the HDR weight-map stage
  kFaultRegistration = 5,  // registration in the capture path
};
using FaultHook = int32_t (*)(int32_t site);
void SetFaultHook(FaultHook hook);
int32_t InjectedFault(int32_t site);

}  // namespace tarvex

#endif
