#include "fusion/capture_plan.h"

#include <cmath>

namespace tarvex {

int32_t PyramidDepth(int32_t H, int32_t W) {
  const int32_t m = H / 4 < W / 4 ? H / 4 : W / 4;
  if (m < 1) return 0;
  return static_cast<int32_t>(std::floor(std::log(static_cast<float>(m)) / 0.6931472f));
}

WeightMapWork WeightMapWorkFor(int32_t W, int32_t H, int32_t hq, int32_t wq) {
  WeightMapWork w;
  w.flagPlane = static_cast<size_t>(hq + 1) * static_cast<size_t>(wq + 1);
  w.runList = 2 * static_cast<size_t>(W > H ? W : H);
  w.tempPlane = 4 * static_cast<size_t>(hq) * static_cast<size_t>((wq + 1) / 2);
  return w;
}

size_t DiffusionPlaneGap(int32_t W, int32_t H, int32_t hq, int32_t wq, size_t start) {
  const size_t t = WeightMapWorkFor(W, H, hq, wq).tempPlane;
  const size_t designed = (2 * static_cast<size_t>(wq) * wq + 3) & ~static_cast<size_t>(3);
  const size_t need = 2 * static_cast<size_t>(W) * static_cast<size_t>(H);
  if (designed >= t && start + designed + t <= need) return designed;
  return t;
}

size_t OutDiffusionPlaneOffset(int32_t W, int32_t H) {
  return (static_cast<size_t>(W) * H / 2 + 3) & ~static_cast<size_t>(3);
}

CapturePlan MakeCapturePlan(int32_t in, int32_t out, int32_t H, int32_t W, int32_t n, bool scrap) {
  CapturePlan p;
  p.n = n == 4 ? 4 : 2;
  p.W = W;
  p.H = H;
  p.in = in;
  p.out = out;
  p.layout = LayoutFor(in, W, H);
  if (H < 1 || W < 4) return p;
  const int32_t R = BandRows(H, p.n);
  p.R = R;
  const size_t lumaBytes = static_cast<size_t>(LumaBytes(in));
  const bool packedResult = IsPackedFormat(in) || out == QX_FMT_YUYV;
  p.detailStride = static_cast<size_t>(R) * W * (packedResult ? 2 : 1);
  for (int k = 0; k < p.n; ++k) {
    const bool last = k + 1 == p.n;
    p.first[k] = k * R;
    p.rows[k] = last ? H - (p.n - 1) * R : R;
    p.bandOffset[k] = static_cast<size_t>(p.first[k]) * W * lumaBytes;
    p.chromaStart[k] = BandChromaStart(p.layout.uoffset, W, R, k + 1);
    p.detailRows[k] = last ? p.rows[k] : R + 2;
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
    if (p.rows[3] > R) p.mapOffset[3] = (4 * (R / yf) - (p.rows[3] + 2) / yf) * p.Wq;
  }
  p.mapReserve = static_cast<size_t>(p.Hq) * (p.Wq + 1) * 4;
  p.mapBytes = static_cast<size_t>(p.Hq) * p.Wq * 4;
  p.scrapMapOffset[0] = 0;
  p.scrapMapOffset[1] = p.mapReserve;
  p.fusedBandBytes = 2 * static_cast<size_t>(R) * W;
  p.scrapFusedOffset = 2 * p.mapReserve;
  p.lumaPlaneOut = p.layout.planarLuma();
  const FrameClass c = p.layout.cls;
  p.gatherFused = scrap && (c == FrameClass::k420 || in == QX_FMT_NV16);
  p.ok = true;
  return p;
}

}  // namespace tarvex
