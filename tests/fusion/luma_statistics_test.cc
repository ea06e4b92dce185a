// Range and mean of the fused luma; rescaling of a weight plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/test_util.h"
#include "fusion/luma_statistics_internal.h"
#include "tarvex.h"

namespace {

struct Stats {
  int32_t min = -1, max = -1, mean = -1, status = -1;
};

Stats FindStats(const std::vector<uint16_t> &v, int32_t count) {
  Stats s;
  s.status = si_FindMinMax(v.data(), &s.min, &s.max, &s.mean, count);
  return s;
}

class LumaStatistics : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    tarvex_test::ResetGlobals();
    g_si_CorePreference = GetParam();
  }
  void TearDown() override { tarvex_test::ResetGlobals(); }
};

TEST_P(LumaStatistics, FullFrameOfOneLevel) {
  const int32_t n = 4608 * 3456;
  std::vector<uint16_t> v(n, 128 * 256);
  const Stats s = FindStats(v, n);
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.min, 32768);
  EXPECT_EQ(s.max, 32768);
  EXPECT_EQ(s.mean, 32768);
}

TEST_P(LumaStatistics, AlternatingExtremes) {
  std::vector<uint16_t> v(4096);
  for (size_t i = 0; i < v.size(); ++i) v[i] = (i & 1) ? 65535 : 0;
  const Stats s = FindStats(v, 4096);
  EXPECT_EQ(s.max, 65535);
  EXPECT_EQ(s.min, 0);
  EXPECT_EQ(s.mean, 32640);  // (512 * 255) / 4 per quarter
}

TEST_P(LumaStatistics, AllMaximumReportsTheLaneStart) {
  std::vector<uint16_t> v(2048, 65535);
  const Stats s = FindStats(v, 2048);
  EXPECT_EQ(s.min, 65534);
  EXPECT_EQ(s.max, 65535);
}

TEST_P(LumaStatistics, LastSamplesOfNoQuarterAreNotExamined) {
  // count = 1027: q = 256, 32 full groups per quarter; the last three
  // samples (exact-size buffer, so an over-read shows under ASan) are out.
  std::vector<uint16_t> v(1027, 40000);
  v[1024] = 1;
  v[1025] = 65535;
  v[1026] = 2;
  const Stats s = FindStats(v, 1027);
  EXPECT_EQ(s.min, 40000);
  EXPECT_EQ(s.max, 40000);
  EXPECT_EQ(s.mean, (40000 >> 8) * 256);
}

TEST_P(LumaStatistics, PartialGroupReadsOnButStopsAtTheBufferEnd) {
  // q = 260: each quarter covers 33 groups = 264 samples, i.e. 4 samples of
  // the next quarter; the fourth quarter reaches sample 1043, one past the
  // buffer. Sample 1040 belongs to no quarter but is read by that group.
  const int32_t count = 4 * 260 + 3;
  std::vector<uint16_t> v(count, 30000);
  v[1040] = 77;
  v[520 + 3] = 60000;  // inside quarter 2, also in quarter 1's last group
  const Stats s = FindStats(v, count);
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.min, 77);
  EXPECT_EQ(s.max, 60000);
}

TEST_P(LumaStatistics, ShortQuartersHaveNoMean) {
  std::vector<uint16_t> v(100, 5000);
  v[3] = 4000;
  const Stats s = FindStats(v, 100);
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.mean, 0);
  EXPECT_EQ(s.min, 4000);
  EXPECT_EQ(s.max, 5000);
  // Four samples: quarters of one sample whose groups would run past the end.
  std::vector<uint16_t> tiny = {9, 8, 7, 6};
  const Stats t = FindStats(tiny, 4);
  EXPECT_EQ(t.min, 6);
  EXPECT_EQ(t.max, 9);
  EXPECT_EQ(t.mean, 0);
}

TEST_P(LumaStatistics, ArgumentChecksLeaveOutputsAlone) {
  int32_t a = 11, b = 12, c = 13;
  EXPECT_EQ(si_FindMinMax(nullptr, &a, &b, &c, 16), QX_STATUS_NULLPTR);
  std::vector<uint16_t> v(16, 1);
  EXPECT_EQ(si_FindMinMax(v.data(), &a, &b, &c, -1), QX_STATUS_BADPARAM);
  EXPECT_EQ(a, 11);
  EXPECT_EQ(b, 12);
  EXPECT_EQ(c, 13);
}

INSTANTIATE_TEST_SUITE_P(Cores, LumaStatistics, ::testing::Values(2, 4));

TEST(LumaStatisticsWorker, RecordInterface) {
  std::vector<uint16_t> v(512, 1000);
  v[17] = 65000;
  MinMaxJob job{512, v.data(), 0, 0x40000000, 2, 0};
  v_run_FindMinMax(&job);
  EXPECT_EQ(job.si_max, 65000);
  EXPECT_EQ(job.si_min, 1000);
  EXPECT_EQ(job.si_index, 2);
  // sum of s >> 8: 511 * 3 + 253 = 1786, / (512 >> 8) = 893
  EXPECT_EQ(job.si_mean, 893);
}

// The plain form against the rule written sample by sample: the groups of
// eight read on to the buffer's end at most; lanes start at 65534 and 0.
TEST(LumaStatisticsWorker, ScalarFormMatchesSampleBySampleRule) {
  std::mt19937 rng(5);
  for (int32_t n : {0, 1, 7, 8, 9, 255, 256, 257, 263, 1000, 4099, 65541}) {
    for (int64_t slack : {0, 3, 16}) {
      std::vector<uint16_t> v(static_cast<size_t>(n) + slack);
      for (auto &x : v) x = static_cast<uint16_t>(rng());
      const int64_t end = std::min<int64_t>((n + 7) / 8 * 8, static_cast<int64_t>(v.size()));
      int32_t mn = 65534, mx = 0;
      uint32_t sum = 0;
      for (int64_t i = 0; i < end; ++i) {
        mn = std::min<int32_t>(mn, v[i]);
        mx = std::max<int32_t>(mx, v[i]);
        sum += v[i] >> 8;
      }
      MinMaxJob a{n, v.data(), 0, 0x40000000, 0, 0};
      tarvex::MinMaxQuarterScalar(&a, static_cast<int64_t>(v.size()));
      EXPECT_EQ(a.si_min, mn) << n << " " << slack;
      EXPECT_EQ(a.si_max, mx) << n << " " << slack;
      EXPECT_EQ(a.si_mean, (n >> 8) != 0 ? static_cast<int32_t>(sum) / (n >> 8) : 0)
          << n << " " << slack;
    }
  }
}

TEST(LumaStatisticsWorker, VectorFormMatchesScalar) {
  std::mt19937 rng(21);
  for (int32_t n : {0, 1, 7, 8, 9, 255, 256, 257, 263, 1000, 4099}) {
    for (int64_t slack : {0, 3, 16}) {
      std::vector<uint16_t> v(static_cast<size_t>(n) + slack);
      for (auto &x : v) x = static_cast<uint16_t>(rng());
      if (!v.empty()) v[v.size() / 2] = 65535;
      MinMaxJob a{n, v.data(), 0, 0x40000000, 0, 0};
      MinMaxJob b = a;
      tarvex::MinMaxQuarterScalar(&a, static_cast<int64_t>(v.size()));
      tarvex::MinMaxQuarter(&b, static_cast<int64_t>(v.size()));
      EXPECT_EQ(a.si_min, b.si_min) << n << " " << slack;
      EXPECT_EQ(a.si_max, b.si_max) << n << " " << slack;
      EXPECT_EQ(a.si_mean, b.si_mean) << n << " " << slack;
    }
  }
}

TEST(Normalize2D, FirstSampleIsNotExamined) {
  std::vector<int32_t> p = {-100, 0, 100, 300};
  v_Normalize2D(p.data(), 2, 2);
  // mn = 0, mx = 300, scale = 6990.
  EXPECT_EQ(p[0], (-100 * 6990) >> 13);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], (100 * 6990) >> 13);
  EXPECT_EQ(p[3], 255);
}

TEST(Normalize2D, PositiveMinimumIsAddedAndOddSizesStayInside) {
  std::vector<int32_t> p = {0, 10, 20, 30, 40};  // exact size: n = 5
  v_Normalize2D(p.data(), 5, 1);
  // mn = 10 -> off = 10, range = 50, scale = 41943.
  const int32_t scale = static_cast<int32_t>((1.0f / 50.0f) * 2097152.0f);
  ASSERT_EQ(scale, 41943);
  EXPECT_EQ(p[1], (20 * scale) >> 13);
  EXPECT_EQ(p[4], (50 * scale) >> 13);
}

TEST(Normalize2D, NoRangeGivesZero) {
  std::vector<int32_t> p = {5, 0, 0, 0};
  v_Normalize2D(p.data(), 4, 1);
  for (int32_t v : p) EXPECT_EQ(v, 0);
  std::vector<int32_t> one = {42};
  v_Normalize2D(one.data(), 1, 1);
  EXPECT_EQ(one[0], 0);
}

}  // namespace
