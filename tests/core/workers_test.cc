#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/test_util.h"
#include "core/frame.h"
#include "core/workers.h"

namespace {

struct CountRecord {
  int band;
  int ran;
};

std::atomic<int> g_alive{0};
std::atomic<int> g_peak{0};

void *CountingWorker(void *arg) {
  const int now = ++g_alive;
  int peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  static_cast<CountRecord *>(arg)->ran = 1;
  --g_alive;
  return nullptr;
}

}  // namespace

TEST(Workers, FourBandSplit) {
  const struct {
    int h;
    tarvex::Band want[4];
  } kCases[] = {{10, {{0, 2}, {2, 2}, {4, 2}, {6, 4}}},
                {6, {{0, 1}, {1, 1}, {2, 1}, {3, 3}}},
                {3456, {{0, 864}, {864, 864}, {1728, 864}, {2592, 864}}},
                {3, {{0, 0}, {0, 0}, {0, 0}, {0, 3}}}};
  for (const auto &c : kCases) {
    tarvex::Band b[4];
    tarvex::SplitFourBands(c.h, b);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(b[k].start, c.want[k].start) << c.h << " band " << k;
      EXPECT_EQ(b[k].rows, c.want[k].rows) << c.h << " band " << k;
    }
  }
}

TEST(Workers, DualCoreNeverRunsMoreThanTwo) {
  CountRecord r[4] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}};
  g_si_CorePreference = 2;
  g_peak = 0;
  tarvex::RunFourByPreference(CountingWorker, r);
  for (const auto &x : r) EXPECT_EQ(x.ran, 1);
  EXPECT_LE(g_peak.load(), 2);

  CountRecord q[4] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}};
  g_si_CorePreference = 4;
  g_peak = 0;
  tarvex::RunFourByPreference(CountingWorker, q);
  for (const auto &x : q) EXPECT_EQ(x.ran, 1);
  EXPECT_GE(g_peak.load(), 1);
  EXPECT_LE(g_peak.load(), 4);
}

TEST(Frame, PlaneOffsets) {
  tarvex_test::ResetGlobals();
  const struct {
    int code, w, h, ys, yo, uo, vo;
  } kCases[] = {{1, 8, 2, 0, 2, 1, 3},   {6, 8, 2, 1, 3, 0, 2},   {5, 8, 2, 0, 1, 16, 17},
                {7, 8, 2, 0, 1, 16, 17}, {4, 8, 2, 0, 1, 16, 17}, {9, 8, 2, 0, 1, 16, 17},
                {8, 8, 2, 0, 1, 16, 24}};
  for (const auto &c : kCases) {
    tarvex::DerivePlaneOffsets(c.code, c.w, c.h);
    EXPECT_EQ(g_si_Ystart, c.ys) << c.code;
    EXPECT_EQ(g_si_Yoffset, c.yo) << c.code;
    EXPECT_EQ(g_si_Uoffset, c.uo) << c.code;
    EXPECT_EQ(g_si_Voffset, c.vo) << c.code;
  }
  // An unlisted code leaves the previous values alone.
  tarvex::DerivePlaneOffsets(3, 100, 100);
  EXPECT_EQ(g_si_Uoffset, 16);
  EXPECT_EQ(g_si_Voffset, 24);
  EXPECT_EQ(tarvex::FrameBytes(4, 8, 2), 24u);
  EXPECT_EQ(tarvex::FrameBytes(5, 8, 2), 32u);
}

TEST(Timer, ElapsedIsSmallAndNonNegative) {
  const uint32_t t0 = ui_GetTimeTicks();
  EXPECT_LT(ui_ElapsedTicks(t0), 10000u);
}
