#include "fusion/hdr_memory_plan.h"

#include <cmath>

namespace tarvex {

int32_t PyramidDepth(int32_t H, int32_t W) {
  const int32_t m = H / 4 < W / 4 ? H / 4 : W / 4;
  if (m < 1) return 0;
  return static_cast<int32_t>(
      std::floor(std::log(static_cast<float>(m)) / 0.6931472f));
}

HdrBandPlan ComputeHdrBandPlan(int32_t H, int32_t W, int32_t n) {
  HdrBandPlan p;
  p.n = n == 4 ? 4 : 2;
  if (H < 1 || W < 4) return p;
  int32_t R = H / p.n;
  while (R % 4 != 0) ++R;
  p.R = R;
  for (int k = 0; k < p.n; ++k) {
    p.first[k] = k * R;
    p.rows[k] = k + 1 < p.n ? R : H - (p.n - 1) * R;
  }
  // Rounding R up can leave nothing for the last band of a very low frame.
  if (R < 4 || p.rows[p.n - 1] < 4) return p;
  p.Hq = H / 4;
  p.Wq = W / 4;
  p.L = PyramidDepth(H, W);
  const int32_t yf = 4;
  if (p.n == 2) {
    // Band 2 starts at frame row R, i.e. map row R / 4. Half of Hq rounded
    // up to a multiple of 4 lands one map row lower whenever H is not a
    // multiple of 16, which shifts the weights of the lower half by a block
    // and leaves its last block row with no weights at all.
    p.mapOffset[1] = (R / yf) * p.Wq;
  } else {
    for (int k = 1; k < 4; ++k) p.mapOffset[k] = k * (R / yf) * p.Wq;
    if (p.rows[3] > R)
      p.mapOffset[3] = (4 * (R / yf) - (p.rows[3] + 2) / yf) * p.Wq;
  }
  p.ok = true;
  return p;
}

}  // namespace tarvex
