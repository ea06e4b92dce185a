// Offset-index fit: median, line points, the monotone passes, the stretch
// over the table and its smoothing; the matching workers around it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/test_util.h"
#include "registration_test_util.h"
#include "tarvex.h"

namespace {

class OffsetFit : public ::testing::Test {
 protected:
  void SetUp() override { tarvex_test::ResetGlobals(); }
  void TearDown() override { tarvex_test::ResetGlobals(); }
  std::vector<int32_t> Fit(std::vector<int32_t> list, int out_n) {
    std::vector<int32_t> table(out_n + 2, 777);
    list.resize(list.size() < 2 ? 2 : list.size());  // room as the workers give
    si_fitoffsetindex(list.data(), static_cast<int32_t>(n_ ? n_ : list.size()), out_n,
                      table.data());
    EXPECT_EQ(table[out_n], 777);
    EXPECT_EQ(table[out_n + 1], 777);
    table.resize(out_n);
    return table;
  }
  int n_ = 0;
};

TEST_F(OffsetFit, MedianIsTheLowerMiddle) {
  std::vector<int32_t> v = {5, -3, 9, 0, 2, 2};
  EXPECT_EQ(si_findMedian(v.data(), 6), 2);
  std::vector<int32_t> w = {4, -7, 1};
  EXPECT_EQ(si_findMedian(w.data(), 3), 1);
  std::vector<int32_t> u = {-1, -2};
  EXPECT_EQ(si_findMedian(u.data(), 2), -2);
  std::vector<int32_t> s = {1, 2, 3};
  si_submedian(s.data(), 3, 2);
  EXPECT_EQ(s, (std::vector<int32_t>{-1, 0, 1}));
  EXPECT_NEAR(rl_findlineangle(0, 10, 0, 10), 45.0f, 1e-4);
  EXPECT_NEAR(rl_findlineangle(0, 0, 0, 5), 90.0f, 1e-4);
}

TEST_F(OffsetFit, LinePoints) {
  int32_t A = 9, B = 9;
  const int32_t fives[5] = {5, 5, 5, 6, 6};
  si_findlinepts(fives, 5, &A, &B, 5);  // eq 3 >= need 3
  EXPECT_EQ(A, 5);
  EXPECT_EQ(B, 5);
  const int32_t ramp[6] = {1, 1, 2, 3, 3, 3};
  si_findlinepts(ramp, 6, &A, &B, 2);  // pairs at 0 and 3
  EXPECT_EQ(A, 1);
  EXPECT_EQ(B, 3);
  const int32_t nopair[4] = {1, 2, 3, 4};
  si_findlinepts(nopair, 4, &A, &B, 2);
  EXPECT_EQ(A, 0);
  EXPECT_EQ(B, 0);
  si_findlinepts(nullptr, 0, &A, &B, 7);
  EXPECT_EQ(A, 0);
  EXPECT_EQ(B, 0);
  // A full list (share >= 70) needs only half of it at the median.
  std::vector<int32_t> many(61, 4);
  for (int i = 0; i < 30; ++i) many[i] = 2 + (i % 2) * 5;
  si_findlinepts(many.data(), 61, &A, &B, 4);  // eq 31 >= 30
  EXPECT_EQ(A, 4);
  EXPECT_EQ(B, 4);
}

TEST_F(OffsetFit, TableCases) {
  struct Case {
    std::vector<int32_t> list;
    int out_n;
    std::vector<int32_t> want;  // empty: all equal want_all
    int32_t want_all;
    const char *range;
  } cases[] = {
      {{0}, 40, {}, 0, "Range: [0 0]\n"},
      {{3, 3, 3, 3}, 50, {}, 3, "Range: [3 3]\n"},
      {{5, 5, 5, 6, 6}, 30, {}, 5, "Range: [5 5]\n"},
      {{0, 5}, 20, {}, 0, "Range: [0 0]\n"},
      {{1, 1, 2, 3, 3, 3}, 12, {1, 1, 1, 1, 1, 2, 2, 3, 3, 3, 3, 3}, 0, "Range: [1 3]\n"},
      // 40 lies outside the band of 20 around the median and is dropped.
      {{0, 0, 40, 0, 0}, 25, {}, 0, "Range: [0 0]\n"},
      // More strips than table entries.
      {{2, 2, 2, 2, 2, 2, 2, 2}, 3, {}, 2, "Range: [2 2]\n"},
  };
  for (const auto &c : cases) {
    reg_test::SafeLog log;
    const auto t = Fit(c.list, c.out_n);
    if (c.want.empty()) {
      for (int j = 0; j < c.out_n; ++j) ASSERT_EQ(t[j], c.want_all) << c.range << j;
    } else {
      EXPECT_EQ(t, c.want);
    }
    EXPECT_EQ(log.Count(c.range), 1) << c.range;
  }
}

TEST_F(OffsetFit, EmptyListIsZero) {
  n_ = -1;
  const auto t = Fit({}, 16);
  for (int32_t v : t) EXPECT_EQ(v, 0);
  // A count of 0 on a one-entry list must not write past it.
  int32_t one[1] = {55};
  int32_t table[4] = {9, 9, 9, 9};
  si_fitoffsetindex(one, 0, 3, table);
  EXPECT_EQ(one[0], 55);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[2], 0);
  EXPECT_EQ(table[3], 9);
}

TEST_F(OffsetFit, OutlierBandFollowsMode) {
  // Three 18s, 17 from the median 1: kept with the band of 20 (their pair
  // sets the line), dropped with 17 (no pair left: zero).
  std::vector<int32_t> list = {-1, 0, 1, 18, 18, 18, -2};
  std::vector<int32_t> t20(8), t17(8);
  std::vector<int32_t> l = list;
  si_fitoffsetindex(l.data(), 7, 8, t20.data());
  g_si_mode = 3;
  si_IMREG_MEDIAN_VARIANCE_HDR = 17;
  l = list;
  si_fitoffsetindex(l.data(), 7, 8, t17.data());
  for (int32_t v : t17) EXPECT_EQ(v, 0);
  for (int32_t v : t20) EXPECT_EQ(v, 18);
}

TEST_F(OffsetFit, SmoothingLimitsSteps) {
  // Line points 0 and 8; the monotone pass pulls each entry halfway to its
  // predecessor when it jumps: 0, 0, 1, 2, 4, 6, 7, then stretched and
  // smoothed into a ramp without steps above 1.
  std::vector<int32_t> list = {0, 0, 2, 4, 6, 8, 8};
  std::vector<int32_t> table(100);
  si_fitoffsetindex(list.data(), 7, 100, table.data());
  for (int j = 1; j < 100; ++j) {
    EXPECT_GE(table[j], table[j - 1]);
    EXPECT_LE(table[j] - table[j - 1], 1) << j;
  }
  EXPECT_EQ(list, (std::vector<int32_t>{0, 0, 1, 2, 4, 6, 7}));
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[99], 6);
}

TEST_F(OffsetFit, MatchWorkersWriteTheirHalves) {
  // Two strips' worth of profiles shifted by +2 (x) and -1 (y), for pair 1.
  si_IMREG_SEGMENT = 8;
  const int W = 400, H = 300;
  std::vector<std::vector<uint8_t>> mx(8), my(8), rx(8), ry(8);
  uint8_t *pmx[8], *pmy[8], *prx[8], *pry[8];
  for (int k = 0; k < 8; ++k) {
    rx[k] = tarvex_test::RandomBytes(W, 100 + k);
    ry[k] = tarvex_test::RandomBytes(H, 200 + k);
    mx[k].assign(W, 0);
    my[k].assign(H, 0);
    for (int i = 0; i < W; ++i) mx[k][i] = rx[k][(i + 2) % W];
    for (int i = 0; i < H; ++i) my[k][i] = ry[k][(i - 1 + H) % H];
    pmx[k] = mx[k].data();
    pmy[k] = my[k].data();
    prx[k] = rx[k].data();
    pry[k] = ry[k].data();
  }
  for (int i = 0; i < QX_OFFSET_TABLE; ++i) asi_offsetindex_w[i] = asi_offsetindex_h[i] = 50;
  std::vector<int32_t> lx(4096), ly(4096);
  ImregMatchJob job{1, H, W, pmy, pmx, pry, prx, lx.data(), ly.data(), 1.0f};
  v_run_Match_xProjection(&job);
  v_run_Match_yProjection(&job);
  for (int y = 0; y < H; ++y) ASSERT_EQ(asi_offsetindex_w[QX_OFFSET_HALF + y], 2);
  for (int x = 0; x < W; ++x) ASSERT_EQ(asi_offsetindex_h[QX_OFFSET_HALF + x], -1);
  EXPECT_EQ(asi_offsetindex_w[QX_OFFSET_HALF + H], 50);
  EXPECT_EQ(asi_offsetindex_h[QX_OFFSET_HALF + W], 50);
  EXPECT_EQ(asi_offsetindex_w[0], 50);
  EXPECT_EQ(asi_offsetindex_h[0], 50);
  // Strips 1 .. SEG-2 only: six shifts each.
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(lx[k], 2);
    EXPECT_EQ(ly[k], -1);
  }
  // A shift at the acceptance limit (1 % of 300 = 3 rows) is not kept.
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < H; ++i) my[k][i] = ry[k][(i + 3) % H];
  v_run_Match_yProjection(&job);
  for (int x = 0; x < W; ++x) ASSERT_EQ(asi_offsetindex_h[QX_OFFSET_HALF + x], 0);
}

}  // namespace
