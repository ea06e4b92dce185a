// Motion survey of the HDR weight map (where the exposures disagree in the
// wrong direction, something moved) with the luma histograms, and the
// motion mask made from its blurred marks.
#include <cstddef>
#include <cstdint>

#include "fusion/weight_map_internal.h"
#include "tarvex.h"

namespace tarvex {

int32_t MotionSurvey(int32_t *marks, const uint8_t *se, const uint8_t *ae,
                     const uint8_t *le, int32_t W, int32_t hq, int32_t wq, int32_t yf,
                     int32_t xf, int32_t bpp, int32_t ystart) {
  int32_t inconsistent = 0;
  for (int32_t row = 0; row < hq; ++row) {
    const int32_t y = row * yf;
    marks[row * wq] = 0;
    for (int32_t col = 1; col < wq; ++col) {
      const int32_t x = col * xf;
      const int32_t e = row * wq + col;
      const size_t at = static_cast<size_t>(ystart) +
                        static_cast<size_t>(bpp) * (static_cast<size_t>(y) * W + x);
      const int32_t a = ae[at], s = se[at];
      if (a >= 11 && a <= 249) {
        // le darker than ae, or se brighter than ae.
        const bool moved = (le != nullptr && le[at] < a) || a < s;
        if (moved) {
          marks[e] = 1024;
          ++inconsistent;
        } else {
          marks[e] = 0;
          marks[e - 1] = 0;
        }
      }
      asi_hist[(a >> 6) + 1] += 1;
      if (a > 240) asi_hist[5] += 1;
      if (a < 20) asi_hist[0] += 1;
      asi_histH[(s >> 6) + 1] += 1;
      if (s > 180) asi_histH[5] += 1;
    }
  }
  return inconsistent;
}

int32_t BuildMotionMask(int32_t *marks, uint8_t *mask, int32_t *temp, const int32_t *rows,
                        const int32_t *cols, int32_t lv, int32_t threshold, int32_t *count_out) {
  const int32_t wq = cols[0];
  // A pass without its line buffers leaves the marks half blurred.
  for (int32_t l = 0; l <= lv - 2; ++l) {
    const int32_t r = Reduce2DBy2(marks, cols[l], rows[l], temp, kWeightReduceFilter, 3, 0, wq, 1);
    if (r != QX_STATUS_OK) return r;
  }
  for (int32_t l = lv - 1; l >= 1; --l) {
    const int32_t r = Expand2DBy2(marks, cols[l], rows[l], temp, kWeightExpandFilter, 2,
                                  cols[l - 1], rows[l - 1], wq, 1);
    if (r != QX_STATUS_OK) return r;
  }
  int32_t count = 0;
  const size_t n = static_cast<size_t>(rows[0]) * static_cast<size_t>(wq);
  for (size_t e = 0; e < n; ++e) {
    if (marks[e] > threshold) {
      mask[e] = 1;
      ++count;
    } else {
      mask[e] = 0;
    }
    marks[e] = 0;
  }
  *count_out = count;
  return QX_STATUS_OK;
}

}  // namespace tarvex
