// The fusion driver: band geometry, its failure table and clean-up, the
// progress it reports, and the agreement of its memory plans.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/alloc_failure.h"
#include "common/test_util.h"
#include "core/frame.h"
#include "fusion/capture_plan.h"
#include "integration/capture_fixture.h"
#include "tarvex.h"
#include "tonemap/tone_internal.h"

namespace {

using tarvex_test::Bracket;

TEST(CapturePlan, GeometryOfTheBandsAndTheirMapRows) {
  const struct {
    int32_t H, W, n, R, last, L, mapRowOfLast;
  } kCases[] = {
      {3456, 4608, 4, 864, 864, 9, 648},
      {1944, 2592, 4, 488, 480, 8, 366},
      {1944, 2592, 2, 972, 972, 8, 243},  // band 2's weights start at its own map row
      {852, 1280, 2, 428, 424, 7, 107},
      {3458, 4608, 4, 864, 866, 9, 647},  // taller last band ends on the last map row
      {1024, 1024, 4, 256, 256, 8, 192},
      {128, 128, 4, 32, 32, 5, 24},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " n=" << c.n);
    const tarvex::CapturePlan p =
        tarvex::MakeCapturePlan(QX_FMT_YUYV, QX_FMT_YUYV, c.H, c.W, c.n, false);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.R, c.R);
    EXPECT_EQ(p.rows[c.n - 1], c.last);
    EXPECT_EQ(p.first[c.n - 1], (c.n - 1) * c.R);
    EXPECT_EQ(p.L, c.L);
    EXPECT_EQ(p.Hq, c.H / 4);
    EXPECT_EQ(p.Wq, c.W / 4);
    EXPECT_EQ(p.mapOffset[0], 0);
    EXPECT_EQ(p.mapOffset[c.n - 1], c.mapRowOfLast * (c.W / 4));
  }
  // Rounding R up to a multiple of 4 must leave rows for the last band.
  EXPECT_FALSE(tarvex::MakeCapturePlan(QX_FMT_YUYV, QX_FMT_YUYV, 13, 64, 4, false).ok);
  EXPECT_FALSE(tarvex::MakeCapturePlan(QX_FMT_YUYV, QX_FMT_YUYV, 0, 64, 4, false).ok);
}

TEST(CapturePlan, WorkersFindTheirBandsChromaAndLastRowsWhereThePlanPutsThem) {
  // The step workers know only their record and the process-wide offsets;
  // what they derive must be the plan's bands.
  for (int32_t code : {QX_FMT_YU16, QX_FMT_SP420, QX_FMT_SP420_ALT}) {
    for (int32_t n : {2, 4}) {
      for (auto hw : {std::pair<int32_t, int32_t>{1944, 2592}, {3458, 4608}, {852, 1280},
                      {130, 132}}) {
        const int32_t H = hw.first, W = hw.second;
        SCOPED_TRACE(testing::Message() << code << " " << W << "x" << H << " n=" << n);
        tarvex_test::ResetGlobals();
        g_si_CorePreference = n;
        tarvex::DerivePlaneOffsets(code, W, H);
        const tarvex::CapturePlan p = tarvex::MakeCapturePlan(code, code, H, W, n, false);
        ASSERT_TRUE(p.ok);
        for (int k = 0; k < n; ++k) {
          EXPECT_EQ(tarvex::BandChromaStart(k + 1, W), p.chromaStart[k]) << "band " << k;
          // Band k's first chroma row, half a row of bytes per frame row.
          EXPECT_EQ(static_cast<ptrdiff_t>(p.bandOffset[k]) + p.chromaStart[k],
                    static_cast<ptrdiff_t>(W) * H + static_cast<ptrdiff_t>(p.first[k]) * W / 2);
        }
        EXPECT_LE(tarvex::LeastLastBandRows(p.R, n), p.rows[n - 1]);
      }
    }
  }
}

class FusionDriver : public testing::Test {
 protected:
  void SetUp() override {
    tarvex_test::ResetGlobals();
    tarvex_test::ProgressLog::Reset();
  }
  void TearDown() override {
    tarvex_test::AllocFailure::Disarm();
    tarvex_test::ResetGlobals();
  }

  // The state a capture leaves for the driver: offsets, means, mode, cores.
  void Prepare(Bracket *b, int32_t cores, int32_t mode = 3) {
    g_si_CorePreference = cores;
    g_si_mode = mode;
    tarvex::DerivePlaneOffsets(b->code, b->W, b->H);
    QX_ImageBuffer *ordered[3];
    ASSERT_EQ(RearrangeExpBracketedYUVBuffer(b->ptrs, 3, ordered), 0);
    ASSERT_LT(g_asi_average[1], g_asi_average[0]);
    gf_progresscallback = tarvex_test::ProgressLog::Callback;
    g_progresscallback = 0;
  }
  int32_t Run(Bracket *b, uint8_t *out, int32_t outCode, bool withLe = true) {
    return QXFUS_HDR_Run(out, b->data[0].data(), b->data[1].data(),
                         withLe ? b->data[2].data() : nullptr, b->H, b->W, b->code, outCode);
  }
};

TEST_F(FusionDriver, ARecordThatCannotBeAllocatedGives21AndNothingElse) {
  Bracket b = tarvex_test::SyntheticBracket(256, 128, QX_FMT_YUYV);
  Prepare(&b, 4);
  const std::vector<uint8_t> se = b.data[0];
  std::vector<uint8_t> out(2 * 256 * 128, 0x33);
  tarvex_test::ThreadSafeLogCapture logs;
  tarvex_test::AllocFailure::Arm(1);  // the first band record
  EXPECT_EQ(Run(&b, out.data(), QX_FMT_YUYV), QX_STATUS_ALLOC);
  tarvex_test::AllocFailure::Disarm();
  EXPECT_TRUE(tarvex_test::AllocFailure::Fired());
  EXPECT_FALSE(logs.Contains("Tarvex", "Core HDR processing Ends"));
  EXPECT_TRUE(tarvex_test::ProgressLog::values.empty());
  EXPECT_EQ(b.data[0], se);
  for (uint8_t v : out) ASSERT_EQ(v, 0x33);
}

// Every allocation of the driver and its stages, in turn, fails: the driver
// returns an allocation status after its clean-up (the scrap cursor keeps
// only the designed remainder of the maps' pointer arrays: Hq * 4 bytes per
// map that was carved), or 0 with the frame an unfailed run gives.
TEST_F(FusionDriver, EveryAllocationFailureIsReportedAfterTheCleanUp) {
  const int32_t W = 256, H = 128, Hq = H / 4;
  for (bool scrap : {false, true}) {
    SCOPED_TRACE(scrap ? "scrap" : "out");
    auto capture = [&](int64_t nth, int32_t *status, int32_t *memCount) {
      Bracket b = tarvex_test::SyntheticBracket(W, H, QX_FMT_YUYV);
      Prepare(&b, 4);
      std::vector<uint8_t> scrapMem(2 * W * H, 0);
      std::vector<uint8_t> out(2 * W * H, 0);
      if (scrap) g_pub_MemoryBlock = scrapMem.data();
      testing::internal::CaptureStdout();
      if (nth != 0) tarvex_test::AllocFailure::Arm(nth);
      *status = Run(&b, scrap ? nullptr : out.data(), QX_FMT_YUYV);
      tarvex_test::AllocFailure::Disarm();
      testing::internal::GetCapturedStdout();
      *memCount = g_si_MemCount;
      g_pub_MemoryBlock = nullptr;
      return scrap ? b.data[0] : out;
    };
    int32_t status = -1, memCount = -1;
    const std::vector<uint8_t> want = capture(0, &status, &memCount);
    ASSERT_EQ(status, 0);
    int64_t nth = 1;
    for (;; ++nth) {
      SCOPED_TRACE(testing::Message() << "allocation " << nth);
      const std::vector<uint8_t> got = capture(nth, &status, &memCount);
      if (!tarvex_test::AllocFailure::Fired()) break;
      if (status == 0) {
        ASSERT_EQ(got, want);
        continue;
      }
      EXPECT_TRUE(status == QX_STATUS_NOMEM || status == QX_STATUS_ALLOC) << status;
      if (scrap) {
        EXPECT_TRUE(memCount == 0 || memCount == Hq * 4 || memCount == 2 * Hq * 4) << memCount;
      }
    }
    EXPECT_GT(nth, 4);
  }
}

// A progress callback that counts its calls and throws on the n-th.
int g_throwAt = 0;
int g_progressCalls = 0;
int32_t ThrowingProgress(int32_t, int32_t, int32_t) {
  if (++g_progressCalls == g_throwAt) throw std::runtime_error("progress");
  return 0;
}

TEST_F(FusionDriver, AnExceptionFromTheCallbackEndsTheRunWithAStatus) {
  // At every progress report of a three-frame capture with detail, with an
  // output buffer and in scrap memory: the exception does not leave the
  // driver, what the run held is given back (the sanitizer builds see any
  // leak), and the next capture fuses exactly as one that never saw it.
  const int32_t W = 256, H = 128;
  for (bool scrap : {false, true}) {
    SCOPED_TRACE(scrap ? "scrap" : "out buffer");
    std::vector<uint8_t> scrapMemory(2 * W * H, 0);
    std::vector<uint8_t> out(2 * W * H, 0);
    auto capture = [&](Bracket *b, int throwAt) {
      Prepare(b, 4);
      g_si_hdrstrong1 = 1;
      g_pub_MemoryBlock = scrap ? scrapMemory.data() : nullptr;
      gf_progresscallback = &ThrowingProgress;
      g_throwAt = throwAt;
      g_progressCalls = 0;
      return Run(b, scrap ? nullptr : out.data(), QX_FMT_YUYV);
    };
    Bracket first = tarvex_test::SyntheticBracket(W, H, QX_FMT_YUYV);
    ASSERT_EQ(capture(&first, 0), 0);
    const int calls = g_progressCalls;
    ASSERT_GE(calls, 5);  // compensation twice, the weight map, step 1, detail
    const std::vector<uint8_t> want = scrap ? first.data[0] : out;
    for (int n = 1; n <= calls; ++n) {
      SCOPED_TRACE(n);
      Bracket b = tarvex_test::SyntheticBracket(W, H, QX_FMT_YUYV);
      EXPECT_EQ(capture(&b, n), QX_STATUS_NOMEM);
      Bracket again = tarvex_test::SyntheticBracket(W, H, QX_FMT_YUYV);
      ASSERT_EQ(capture(&again, 0), 0);
      EXPECT_EQ(scrap ? again.data[0] : out, want);
    }
  }
}

TEST_F(FusionDriver, OneWeightMapEndsWith4) {
  const int32_t W = 256, H = 128;
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    Bracket b = tarvex_test::SyntheticBracket(W, H, QX_FMT_NV16);
    Prepare(&b, 2, variant == 0 ? 2 : 3);
    if (variant == 2) g_asi_average[1] = g_asi_average[0];  // mid >= high
    std::vector<uint8_t> out(2 * W * H, 0);
    tarvex_test::ProgressLog::Reset();
    tarvex_test::ThreadSafeLogCapture logs;
    EXPECT_EQ(Run(&b, out.data(), QX_FMT_NV16, /*withLe=*/variant != 1), QX_STATUS_NULLPTR);
    // le is compensated only in mode 3 with a third frame (+5); the HDR
    // weight map of mode 3 adds its +38, the two-frame map of mode 2 nothing.
    const std::vector<int32_t> &v = tarvex_test::ProgressLog::values;
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.front(), 10);
    EXPECT_EQ(v.back(), variant == 0 ? 10 : variant == 1 ? 10 + 38 : 15 + 38);
    // This ending is not the clean-up: no closing log.
    EXPECT_FALSE(logs.Contains("Tarvex", "Core HDR processing Ends"));
    EXPECT_FALSE(logs.Contains("Tarvex", "HDR Step 1: start"));
  }
}

// NV16 frames fused into YUYV on four workers end step 2 with the re-lay:
// no copies into out and none of the step's closing logs.
TEST_F(FusionDriver, ReLayAsYuyvEndsTheToneStep) {
  const int32_t W = 256, H = 128;
  for (int32_t outCode : {QX_FMT_YUYV, QX_FMT_NV16}) {
    SCOPED_TRACE(outCode);
    Bracket b = tarvex_test::SyntheticBracket(W, H, QX_FMT_NV16);
    Prepare(&b, 4);
    std::vector<uint8_t> out(2 * W * H, 0);
    tarvex_test::ThreadSafeLogCapture logs;
    ASSERT_EQ(Run(&b, out.data(), outCode), 0);
    const bool relaid = outCode == QX_FMT_YUYV;
    EXPECT_EQ(logs.Contains("Tarvex", "HDR Step 2: ends"), !relaid);
    EXPECT_TRUE(logs.Contains("Tarvex", "Core HDR processing Ends"));
  }
}

TEST_F(FusionDriver, ArgumentsTheCaptureDriverWouldNeverPass) {
  Bracket b = tarvex_test::SyntheticBracket(256, 128, QX_FMT_YUYV);
  Prepare(&b, 2);
  std::vector<uint8_t> out(2 * 256 * 128), scrap(2 * 256 * 128);
  // Scrap mode without scrap memory, and with two workers.
  EXPECT_EQ(Run(&b, nullptr, QX_FMT_YUYV), QX_STATUS_NULLPTR);
  g_pub_MemoryBlock = scrap.data();
  EXPECT_EQ(Run(&b, nullptr, QX_FMT_YUYV), QX_STATUS_BADPARAM);
  g_pub_MemoryBlock = nullptr;
  EXPECT_EQ(QXFUS_HDR_Run(out.data(), nullptr, b.data[1].data(), b.data[2].data(), 128, 256, 1, 1),
            QX_STATUS_NULLPTR);
  EXPECT_EQ(QXFUS_HDR_Run(out.data(), b.data[0].data(), b.data[1].data(), b.data[2].data(), 128,
                          256, 2, 1),
            QX_STATUS_BADPARAM);
  EXPECT_EQ(QXFUS_HDR_Run(out.data(), b.data[0].data(), b.data[1].data(), b.data[2].data(), 10,
                          256, 1, 1),
            QX_STATUS_BADPARAM);
  EXPECT_TRUE(tarvex_test::ProgressLog::values.empty());
}

TEST_F(FusionDriver, ThreeFramesOnTwoWorkersWithDetailReportTheirSteps) {
  Bracket b = tarvex_test::SyntheticBracket(256, 128, QX_FMT_YUYV);
  Prepare(&b, 2);
  g_si_hdrstrong1 = 1;
  std::vector<uint8_t> out(2 * 256 * 128, 0);
  tarvex_test::ThreadSafeLogCapture logs;
  ASSERT_EQ(Run(&b, out.data(), QX_FMT_YUYV), 0);
  // +10, +5 compensation, +38 weight map, +5, +5 step 1, then 95 without
  // changing the running value.
  const std::vector<int32_t> &v = tarvex_test::ProgressLog::values;
  ASSERT_GE(v.size(), 6u);
  EXPECT_EQ(std::vector<int32_t>(v.begin(), v.begin() + 2), (std::vector<int32_t>{10, 15}));
  EXPECT_EQ(std::vector<int32_t>(v.end() - 4, v.end()), (std::vector<int32_t>{53, 58, 63, 95}));
  EXPECT_EQ(g_progresscallback, 63);
  EXPECT_EQ(g_si_xfactor, 4);
  EXPECT_EQ(g_si_yfactor, 4);
  // Stage order as the logs show it.
  const char *order[] = {"Core HDR processing Starts", "HDR Align Compensate: start",
                         "Memcpy start 1\n", "Memcpy end 2\n", "HDR Weight Map: start",
                         "HDR Step 1: start", "HDR Step 2: start", "Detail: start",
                         "Detail: ends", "Core HDR processing Ends"};
  int last = -1;
  for (const char *m : order) {
    const int at = logs.IndexOf("Tarvex", m);
    EXPECT_GT(at, last) << m;
    last = at;
  }
  EXPECT_TRUE(logs.Contains("Tarvex", "\tformat 1, cores = 2\n"));
}

TEST_F(FusionDriver, LightModeSkipsTheDetailStageButLogsItsEnd) {
  Bracket b = tarvex_test::SyntheticBracket(256, 128, QX_FMT_NV16);
  Prepare(&b, 4);
  g_si_hdrlight = 1;
  std::vector<uint8_t> out(2 * 256 * 128, 0);
  tarvex_test::ThreadSafeLogCapture logs;
  ASSERT_EQ(Run(&b, out.data(), QX_FMT_NV16), 0);
  EXPECT_EQ(tarvex_test::ProgressLog::values.back(), 63);
  EXPECT_FALSE(logs.Contains("Tarvex", "Detail: start"));
  EXPECT_TRUE(logs.Contains("Tarvex", "Detail: ends"));
}

// With zero offset tables the scrap plan (fused luma over consumed frame
// rows, gathering copy, re-lay) must give the same frame as the out-buffer
// plan, for each format pair that scrap processing accepts.
TEST_F(FusionDriver, ScrapAndOutBufferPlansGiveTheSameFrame) {
  const int32_t W = 320, H = 200;
  const struct {
    int32_t in, out;
  } kPairs[] = {{QX_FMT_NV16, QX_FMT_YUYV}, {QX_FMT_YUYV, QX_FMT_YUYV},
                {QX_FMT_SP420, QX_FMT_SP420}, {QX_FMT_SP420_ALT, QX_FMT_SP420_ALT}};
  for (int strong = 0; strong < 2; ++strong) {
    for (const auto &p : kPairs) {
      SCOPED_TRACE(testing::Message() << p.in << "->" << p.out << " strong " << strong);
      const size_t resultBytes = tarvex_test::FrameSize(p.out, W, H);
      Bracket a = tarvex_test::SyntheticBracket(W, H, p.in);
      Prepare(&a, 4);
      g_si_hdrstrong1 = strong;
      std::vector<uint8_t> out(2 * W * H + 64, 0xCD);
      ASSERT_EQ(Run(&a, out.data(), p.out), 0);
      for (size_t i = 2 * W * H; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCD) << "past out";

      Bracket s = tarvex_test::SyntheticBracket(W, H, p.in);
      Prepare(&s, 4);
      g_si_hdrstrong1 = strong;
      std::vector<uint8_t> scrap(2 * W * H, 0);
      g_pub_MemoryBlock = scrap.data();
      ASSERT_EQ(Run(&s, nullptr, p.out), 0);
      g_pub_MemoryBlock = nullptr;
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + resultBytes, s.data[0].begin()));
      // The ae frame is only read.
      EXPECT_EQ(s.data[1], tarvex_test::SyntheticBracket(W, H, p.in).data[1]);
    }
  }
}

}  // namespace
