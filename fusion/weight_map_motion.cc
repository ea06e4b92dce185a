// Motion survey of the HDR weight map (where the exposures disagree in the
// wrong direction, something moved) with the luma histograms, and the
// motion mask made from its blurred marks.
#include <cstddef>
#include <cstdint>

#include "core/workers.h"
#include "fusion/weight_map_internal.h"
#include "tarvex.h"

namespace tarvex {

namespace {

// One band of grid rows of the survey, with its own counts (added up after
// the join: sums do not depend on the order they are made in).
struct SurveyBand {
  int32_t *marks;
  const uint8_t *se, *ae, *le;
  int32_t W, wq, yf, xf, bpp, ystart;
  int32_t rowFirst, rowLast;
  int32_t inconsistent;
  int32_t hist[10], histH[10];
};

void *SurveyRows(void *record) {
  SurveyBand &b = *static_cast<SurveyBand *>(record);
  // Locals: the stores into the marks could alias the record's fields.
  const int32_t wq = b.wq;
  const size_t step = static_cast<size_t>(b.bpp) * static_cast<size_t>(b.xf);
  const uint8_t *const se = b.se, *const ae = b.ae, *const le = b.le;
  int32_t inconsistent = 0;
  int32_t hist[10] = {}, histH[10] = {};
  for (int32_t row = b.rowFirst; row < b.rowLast; ++row) {
    int32_t *const marks = b.marks + static_cast<ptrdiff_t>(row) * wq;
    marks[0] = 0;
    const size_t rowAt = static_cast<size_t>(b.ystart) +
                         static_cast<size_t>(b.bpp) *
                             (static_cast<size_t>(row) * static_cast<size_t>(b.yf) * b.W);
    for (int32_t col = 1; col < wq; ++col) {
      const size_t at = rowAt + step * static_cast<size_t>(col);
      const int32_t a = ae[at], s = se[at];
      if (a >= 11 && a <= 249) {
        // le darker than ae, or se brighter than ae.
        const bool moved = (le != nullptr && le[at] < a) || a < s;
        if (moved) {
          marks[col] = 1024;
          ++inconsistent;
        } else {
          marks[col] = 0;
          marks[col - 1] = 0;
        }
      }
      hist[(a >> 6) + 1] += 1;
      if (a > 240) hist[5] += 1;
      if (a < 20) hist[0] += 1;
      histH[(s >> 6) + 1] += 1;
      if (s > 180) histH[5] += 1;
    }
  }
  b.inconsistent = inconsistent;
  for (int k = 0; k < 10; ++k) {
    b.hist[k] = hist[k];
    b.histH[k] = histH[k];
  }
  return nullptr;
}

}  // namespace

int32_t MotionSurvey(int32_t *marks, const uint8_t *se, const uint8_t *ae,
                     const uint8_t *le, int32_t W, int32_t hq, int32_t wq, int32_t yf,
                     int32_t xf, int32_t bpp, int32_t ystart) {
  // Rows are surveyed independently (a consistent sample clears only its
  // left neighbour, in the same row), so bands of rows give the same marks.
  constexpr int32_t kBands = 4;
  SurveyBand bands[kBands];
  for (int32_t k = 0; k < kBands; ++k) {
    SurveyBand &b = bands[k];
    b = SurveyBand{};
    b.marks = marks;
    b.se = se;
    b.ae = ae;
    b.le = le;
    b.W = W;
    b.wq = wq;
    b.yf = yf;
    b.xf = xf;
    b.bpp = bpp;
    b.ystart = ystart;
    b.rowFirst = static_cast<int32_t>(static_cast<int64_t>(hq) * k / kBands);
    b.rowLast = static_cast<int32_t>(static_cast<int64_t>(hq) * (k + 1) / kBands);
  }
  RunBands(SurveyRows, bands, kBands, BandSchedule::kAllAtOnce);
  int32_t inconsistent = 0;
  for (const SurveyBand &b : bands) {
    inconsistent += b.inconsistent;
    for (int k = 0; k < 10; ++k) {
      asi_hist[k] += b.hist[k];
      asi_histH[k] += b.histH[k];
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
