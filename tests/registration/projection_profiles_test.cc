// Threshold, binarisation and strip profiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/test_util.h"
#include "registration/imreg_internal.h"
#include "tarvex.h"

namespace {

TEST(Threshold, KeepsTheStrongestTwentieth) {
  uint32_t hist[256] = {};
  EXPECT_EQ(tarvex::ThresholdFromHistogram(hist), 0);  // empty
  hist[0] = 1000;
  EXPECT_EQ(tarvex::ThresholdFromHistogram(hist), 0);  // only zeros
  hist[1] = 40;  // every non-zero value is 1: T = 2, reached at k = 1
  EXPECT_EQ(tarvex::ThresholdFromHistogram(hist), 1);
  // 100 non-zero values: T = 5; 5 at 200 do not exceed it, one more at 150 does.
  std::memset(hist, 0, sizeof hist);
  hist[0] = 7;
  hist[10] = 94;
  hist[150] = 1;
  hist[200] = 5;
  EXPECT_EQ(tarvex::ThresholdFromHistogram(hist), 150);
}

TEST(Binarize, ExactBandAndLowByteOfThreshold) {
  const int W = 19, rows = 3;
  auto data = tarvex_test::RandomBytes(W * rows + 32, 4);
  const std::vector<uint8_t> orig = data;
  struct Case {
    int32_t threshold;
  } cases[] = {{0}, {255}, {100}, {256 + 100}};
  for (const auto &c : cases) {
    data = orig;
    ImregBandJob job{};
    job.si_rows = rows;
    job.si_width = W;
    job.pub_grad = data.data();
    job.si_threshold = c.threshold;
    v_run_Binarize(&job);
    const int t = c.threshold & 0xFF;
    for (int i = 0; i < W * rows; ++i)
      ASSERT_EQ(data[i], orig[i] > t ? 255 : 0) << c.threshold << " @" << i;
    for (size_t i = W * rows; i < data.size(); ++i) ASSERT_EQ(data[i], orig[i]);
  }
}

TEST(PlainProjection, ReciprocalMeanAndExactLength) {
  // 30 rows of 255: 7650 * 279620 >> 23 = 254; 32 rows: exactly 255.
  for (int rows : {30, 32}) {
    const int cols = 13, stride = 16;
    std::vector<uint8_t> src(stride * rows, 255);
    std::vector<uint8_t> out(cols + 8, 0xEE);
    ASSERT_EQ(si_xProjectionPlain(out.data(), src.data(), cols, rows, stride), 0);
    for (int x = 0; x < cols; ++x) ASSERT_EQ(out[x], rows == 30 ? 254 : 255);
    for (size_t x = cols; x < out.size(); ++x) ASSERT_EQ(out[x], 0xEE);
  }
  // y-profile: mean of each row over the columns, stride honoured.
  const int cols = 5, rows = 3, stride = 9;
  const uint8_t src[27] = {10, 20, 30, 40, 50, 9, 9, 9, 9,   //
                           0,  0,  0,  0,  5,  9, 9, 9, 9,   //
                           255, 255, 255, 255, 255, 9, 9, 9, 9};
  uint8_t out[rows + 2];
  std::memset(out, 0xEE, sizeof out);
  si_yProjectionPlain(out, src, cols, rows, stride);
  // 2^23 / 5 = 1677721: 150 -> 29 (one below the exact 30), 5 -> 0, 1275 -> 254.
  EXPECT_EQ(out[0], 29);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 254);
  EXPECT_EQ(out[3], 0xEE);
  // Empty strips give zero profiles instead of dividing by zero.
  uint8_t z[4] = {1, 1, 1, 1};
  si_xProjectionPlain(z, src, 4, 0, stride);
  for (uint8_t v : z) EXPECT_EQ(v, 0);
}

TEST(ThresholdedProjection, ShareAboveThreshold) {
  // Column with 3 of 4 above: 765 / 4 = 191; comparison is strict.
  const uint8_t src[8] = {200, 10, 101, 10, 100, 10, 255, 10};  // 4 rows of 2
  uint8_t out[3] = {0, 0, 0xEE};
  si_xProjectionThresholded(out, src, 2, 4, 2, 100);
  EXPECT_EQ(out[0], 191);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0xEE);
  uint8_t yout[5] = {0, 0, 0, 0, 0xEE};
  si_yProjectionThresholded(yout, src, 2, 4, 2, 100);
  EXPECT_EQ(yout[0], 127);  // 255 / 2
  EXPECT_EQ(yout[1], 127);
  EXPECT_EQ(yout[2], 0);
  EXPECT_EQ(yout[3], 127);
  EXPECT_EQ(yout[4], 0xEE);
}

// The two projection workers fill their own slots of the strip layout and
// stop at the profile's length: the neighbouring slot keeps its bytes.
TEST(ProjectionWorkers, StripsAndSlotBounds) {
  struct Case {
    int W, H, SEG;
  } cases[] = {{300, 260, 64}, {2200, 301, 56}, {4608, 130, 64}, {4096, 300, 1},
               {4094, 300, 1}, {5000, 12, 1}};
  // strips of 2, 19, 36, 2048, 2047 and 2500 columns (around the short
  // sums' limit of 2048)
  for (const auto &c : cases) {
    tarvex_test::ResetGlobals();
    si_IMREG_SEGMENT = c.SEG;
    const int W = c.W, H = c.H, SEG = c.SEG;
    const int L = (W > H ? W : H) + 3;
    auto edge = tarvex_test::RandomBytes(W * H, 12);
    std::vector<uint8_t> store(static_cast<size_t>(SEG) * 6 * L, 0xEE);
    uint8_t *xs[64], *ys[64];
    for (int k = 0; k < SEG; ++k) {
      xs[k] = store.data() + 6 * L * k;
      ys[k] = xs[k] + L;
    }
    ImregBandJob job{};
    job.si_rows = H;
    job.si_width = W;
    job.pub_grad = edge.data();
    job.ppub_xprofile = xs;
    job.ppub_yprofile = ys;
    v_run_xProjection(&job);
    v_run_yProjection(&job);
    const int sH = H / (2 * SEG), sW = W / (2 * SEG);
    std::vector<uint8_t> want(L);
    for (int k = 0; k < SEG; ++k) {
      // Column means by definition: floor(S * floor(2^23 / n) / 2^23).
      for (int x = 0; x < W; ++x) {
        uint64_t s = 0;
        for (int y = 0; y < sH; ++y) s += edge[(2 * k * sH + y) * W + x];
        ASSERT_EQ(xs[k][x], (s * ((1u << 23) / sH)) >> 23) << k << "," << x;
      }
      si_yProjectionPlain(want.data(), edge.data() + 2 * k * sW, sW, H, W);
      ASSERT_EQ(0, std::memcmp(ys[k], want.data(), H)) << k;
      for (int y = 0; y < H; ++y) {
        uint64_t s = 0;
        for (int x = 0; x < sW; ++x) s += edge[y * W + 2 * k * sW + x];
        ASSERT_EQ(ys[k][y], (s * ((1u << 23) / sW)) >> 23) << k << "," << y;
      }
      for (int i = W; i < L; ++i) ASSERT_EQ(xs[k][i], 0xEE);
      for (int i = H; i < L; ++i) ASSERT_EQ(ys[k][i], 0xEE);
      for (int i = 0; i < 4 * L; ++i) ASSERT_EQ(ys[k][L + i], 0xEE);
    }
    // The driver's fan-out (halves of strips and rows on four workers, or
    // the two workers) fills the same slots and nothing else.
    for (int32_t pref : {4, 2}) {
      const std::vector<uint8_t> workers = store;
      std::fill(store.begin(), store.end(), 0xEE);
      g_si_CorePreference = pref;
      tarvex::RunProjections(job);
      ASSERT_EQ(store, workers) << "core preference " << pref;
    }
  }
  tarvex_test::ResetGlobals();
}

}  // namespace
