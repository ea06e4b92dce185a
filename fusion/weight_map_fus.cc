// Two-frame weight map (the first frame against the second, from one
// exposure curve, smoothed through a pyramid) and the entry taken when no
// third frame is given.
#include "fusion/weight_map_fus.h"

#include <cmath>

#include "tarvex.h"

namespace tarvex {
namespace {
constexpr int32_t kMaxLevels = 32;
}

int32_t CreateWeightMapFus(int32_t **A, uint8_t *out, const uint8_t *first,
                           const uint8_t *second, int32_t W, int32_t H,
                           int32_t depth, size_t frameBytes) {
  const int32_t yf = g_si_yfactor;
  const int32_t xf = g_si_xfactor;
  if (A == nullptr || A[0] == nullptr || first == nullptr || second == nullptr ||
      yf <= 0 || xf <= 0 || W < 1 || H < 1)
    return QX_STATUS_OK;
  int32_t *map = A[0];
  const int32_t *alt = QX_LUT_ExpMap_Int_Alt;
  // Frames are sampled as packed: the luma of pixel x sits at byte 2x of its
  // row, whatever the frame's format.
  int32_t j = 0;
  for (int32_t y = 0; y < H; y += yf) {
    for (int32_t x = 0; x < W; x += xf) {
      const size_t at = 2 * static_cast<size_t>(x) + 2 * static_cast<size_t>(W) * y;
      if (at >= frameBytes) {
        ++j;
        continue;
      }
      const int32_t p = alt[first[at]];
      const int32_t q = alt[second[at]];
      map[j] = (p * 1024) / (p + q + 1);
      // A zero also clears its left neighbour; the very first entry has none.
      if (map[j] == 0 && j > 0) map[j - 1] = 0;
      ++j;
    }
  }

  if (out == nullptr) return QX_STATUS_OK;
  int32_t rows[kMaxLevels], cols[kMaxLevels];
  rows[0] = H / yf;
  cols[0] = W / xf;
  const int32_t reduceFilter[3] = {102, 64, 13};
  const int32_t expandFilter[2] = {255, 127};
  int32_t *temp = reinterpret_cast<int32_t *>(out);
  // Depths below 3 (frames under 32 pixels) get no smoothing, like depth 3.
  int32_t last = depth - 3;
  if (last > kMaxLevels - 1) last = kMaxLevels - 1;
  // A pass that cannot get its line buffers stops the smoothing (and what
  // the temporary plane, the caller's out, is left holding) part way.
  for (int32_t i = 0; i < last; ++i) {
    const int32_t r = Reduce2DBy2(map, cols[i], rows[i], temp, reduceFilter, 3, 0, cols[0], 0);
    if (r != QX_STATUS_OK) return r;
    rows[i + 1] = rows[i] >> 1;
    cols[i + 1] = cols[i] >> 1;
  }
  for (int32_t k = last; k >= 1; --k) {
    const int32_t r = Expand2DBy2(map, cols[k], rows[k], temp, expandFilter, 2, cols[k - 1],
                                  rows[k - 1], cols[0], 0);
    if (r != QX_STATUS_OK) return r;
  }
  return QX_STATUS_OK;
}

}  // namespace tarvex

extern "C" QX_API int32_t v_CreateWeightMap_fus(int32_t **A, uint8_t *out,
                                                uint8_t *first, uint8_t *second,
                                                uint8_t * /*third*/, int32_t W,
                                                int32_t H, int32_t depth,
                                                int32_t /*low*/, int32_t /*mid*/,
                                                int32_t /*high*/) {
  // Without a size the frames are taken as packed (2WH bytes).
  return tarvex::CreateWeightMapFus(A, out, first, second, W, H, depth, SIZE_MAX);
}

extern "C" QX_API int32_t QXFUS_FNF_Run(uint8_t * /*out*/, uint8_t * /*first*/,
                                        uint8_t * /*second*/, int32_t H,
                                        int32_t W) {
  const int32_t m = H < W ? H : W;
  // log of a size below 1 has no level count.
  if (m < 1) return QX_STATUS_BADPARAM;
  const int32_t levels =
      static_cast<int32_t>(std::floor(std::log(static_cast<float>(m)) / 0.6931472f));
  int32_t **pyramid = nullptr;
  const int32_t status = InitializePyramid(&pyramid, levels, H / 2, W / 2);
  if (status != QX_STATUS_OK) return status;
  ReleasePyramid(pyramid, levels);
  return QX_STATUS_OK;
}
