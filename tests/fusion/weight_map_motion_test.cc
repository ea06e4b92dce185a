// Motion survey of the HDR weight map against a plain one-pass reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "fusion/weight_map_internal.h"
#include "tarvex.h"

namespace {

struct Survey {
  std::vector<int32_t> marks;
  int32_t hist[10], histH[10];
  int32_t inconsistent;
};

// The survey as designed: one pass over the grid, row by row.
Survey Reference(const uint8_t *se, const uint8_t *ae, const uint8_t *le, int32_t W, int32_t hq,
                 int32_t wq, int32_t yf, int32_t xf, int32_t bpp, int32_t ystart,
                 const std::vector<int32_t> &marks0) {
  Survey r{marks0, {}, {}, 0};
  for (int32_t row = 0; row < hq; ++row) {
    r.marks[row * wq] = 0;
    for (int32_t col = 1; col < wq; ++col) {
      const size_t at = ystart + static_cast<size_t>(bpp) * (static_cast<size_t>(row * yf) * W + col * xf);
      const int32_t a = ae[at], s = se[at];
      if (a >= 11 && a <= 249) {
        if ((le != nullptr && le[at] < a) || a < s) {
          r.marks[row * wq + col] = 1024;
          ++r.inconsistent;
        } else {
          r.marks[row * wq + col] = 0;
          r.marks[row * wq + col - 1] = 0;
        }
      }
      ++r.hist[(a >> 6) + 1];
      r.hist[5] += a > 240;
      r.hist[0] += a < 20;
      ++r.histH[(s >> 6) + 1];
      r.histH[5] += s > 180;
    }
  }
  return r;
}

// Banded over the workers, the survey gives the one-pass marks, counts and
// histograms: grid heights that do not split evenly (and fewer rows than
// bands), packed and planar luma, with and without le, marks that start
// with leftovers.
TEST(MotionSurvey, MatchesOnePassReference) {
  const struct {
    int32_t W, H, bpp, ystart;
    bool le;
  } kCases[] = {{64, 40, 2, 0, true}, {64, 40, 1, 0, false}, {52, 12, 2, 1, true},
                {36, 8, 1, 0, true},  {100, 4, 2, 0, false}, {132, 100, 1, 0, true}};
  uint32_t seed = 3;
  for (const auto &c : kCases) {
    const int32_t hq = c.H / 4, wq = c.W / 4;
    const size_t bytes = static_cast<size_t>(c.bpp) * c.W * c.H + 1;
    const std::vector<uint8_t> se = tarvex_test::RandomBytes(bytes, seed++);
    const std::vector<uint8_t> ae = tarvex_test::RandomBytes(bytes, seed++);
    const std::vector<uint8_t> le = tarvex_test::RandomBytes(bytes, seed++);
    std::vector<int32_t> marks(static_cast<size_t>(hq) * wq);
    for (size_t i = 0; i < marks.size(); ++i) marks[i] = static_cast<int32_t>(i % 7) * 100;
    const Survey want = Reference(se.data(), ae.data(), c.le ? le.data() : nullptr, c.W, hq, wq,
                                  4, 4, c.bpp, c.ystart, marks);
    std::vector<int32_t> got = marks;
    std::memset(asi_hist, 0, sizeof(asi_hist));
    std::memset(asi_histH, 0, sizeof(asi_histH));
    const int32_t n =
        tarvex::MotionSurvey(got.data(), se.data(), ae.data(), c.le ? le.data() : nullptr, c.W,
                             hq, wq, 4, 4, c.bpp, c.ystart);
    const std::string what = std::to_string(c.W) + "x" + std::to_string(c.H);
    EXPECT_EQ(n, want.inconsistent) << what;
    EXPECT_EQ(got, want.marks) << what;
    for (int k = 0; k < 10; ++k) {
      EXPECT_EQ(asi_hist[k], want.hist[k]) << what << " hist " << k;
      EXPECT_EQ(asi_histH[k], want.histH[k]) << what << " histH " << k;
    }
  }
  tarvex_test::ResetGlobals();
}

}  // namespace
