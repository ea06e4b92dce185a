// Whole captures through QX_Run on the real brackets: every layout, mode,
// registration setting, output destination and worker count; what the
// result looks like; mode 2 and mode 4; contained faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "integration/capture_fixture.h"
#include "tarvex.h"

namespace {

using tarvex_test::Bracket;
using tarvex_test::ProgressLog;

struct Options {
  int32_t mode = QX_MODE_HDR;
  bool registration = true;
  int32_t cores = 4;
  int32_t outCode = QX_FMT_YUYV;
  bool scrap = false;
};

struct Outcome {
  int32_t status = -1;
  std::vector<uint8_t> result;  // out buffer, or the first frame in scrap mode
  std::vector<int32_t> progress;
  int32_t coresUsed = 0;
};

// One capture on a fresh copy of the bracket.
Outcome Capture(Bracket b, const Options &o) {
  tarvex_test::ResetGlobals();
  ProgressLog::Reset();
  Outcome r;
  std::vector<uint8_t> scrap;
  QX_Handle *h =
      tarvex_test::InitHandle(b.W, b.H, o.registration, o.mode, o.cores, o.outCode, o.scrap, &scrap);
  if (h == nullptr) return r;
  h->si_mode = o.mode;
  h->ui_registration = static_cast<uint8_t>(o.registration);
  h->si_outFormat = o.outCode;
  b.Reset();
  std::vector<uint8_t> out(o.scrap ? 0 : 2u * b.W * b.H, 0);
  QX_ImageBuffer outRec = {b.W, b.H, 0, 2 * b.W, o.outCode, out.data()};
  r.status = QX_Run(h, nullptr, b.ptrs, 3, o.scrap ? nullptr : &outRec, 0, ProgressLog::Callback,
                    1234);
  r.coresUsed = g_si_CorePreference;
  r.progress = ProgressLog::values;
  if (o.scrap)
    r.result.assign(b.data[0].begin(), b.data[0].begin() + tarvex_test::FrameSize(o.outCode, b.W, b.H));
  else
    r.result = out;
  QX_Release(h);
  tarvex_test::ResetGlobals();
  return r;
}

void ExpectProgressProtocol(const std::vector<int32_t> &v) {
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.front(), 0);
  EXPECT_EQ(v.back(), 100);
  for (size_t i = 1; i < v.size(); ++i) EXPECT_GE(v[i], v[i - 1]) << "step " << i;
  for (int32_t a : ProgressLog::appdata) EXPECT_EQ(a, 1234);
  for (int32_t s : ProgressLog::statuses) EXPECT_EQ(s, 0);
}

// Luma of a result in the caller's output layout.
std::vector<uint8_t> ResultLuma(const Outcome &r, int32_t outCode, int32_t W, int32_t H) {
  return tarvex_test::LumaOf(outCode, r.result.data(), W, H);
}

struct LumaStats {
  double clipped = 0, crushed = 0, borderStep = 0, innerStep = 0, mean = 0;
};

LumaStats Measure(const std::vector<uint8_t> &y, int32_t W, int32_t H) {
  LumaStats s;
  double border = 0, inner = 0;
  long nb = 0, ni = 0;
  for (int32_t r = 0; r < H; ++r) {
    for (int32_t x = 0; x < W; ++x) {
      const int v = y[r * W + x];
      s.mean += v;
      if (v >= 250) s.clipped += 1;
      if (v <= 5) s.crushed += 1;
      // Borders of the 4 x 4 weight blocks that are not also borders of
      // the 8 x 8 blocks the JPEG sources of the brackets were coded in.
      if (x + 1 < W) {
        const int d = std::abs(v - y[r * W + x + 1]);
        if (x % 8 == 3) {
          border += d;
          ++nb;
        } else if (x % 4 != 3) {
          inner += d;
          ++ni;
        }
      }
      if (r + 1 < H) {
        const int d = std::abs(v - y[(r + 1) * W + x]);
        if (r % 8 == 3) {
          border += d;
          ++nb;
        } else if (r % 4 != 3) {
          inner += d;
          ++ni;
        }
      }
    }
  }
  const double n = static_cast<double>(W) * H;
  s.clipped /= n;
  s.crushed /= n;
  s.mean /= n;
  s.borderStep = border / nb;
  s.innerStep = inner / ni;
  return s;
}

// No block edges: the luma steps across the weight-block borders are not
// larger, against the steps inside the blocks, than in the auto frame.
void ExpectNoBlockEdges(const LumaStats &s, const LumaStats &ae) {
  const double ratio = s.borderStep / s.innerStep;
  const double aeRatio = std::max(1.0, ae.borderStep / ae.innerStep);
  EXPECT_LT(ratio, aeRatio + 0.05) << "border " << s.borderStep << " inner " << s.innerStep;
}

// Differing bytes, with the first few places printed.
size_t CountDiffs(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && n++ < 5) printf("  byte %zu: %d vs %d\n", i, a[i], b[i]);
  return n;
}

double MeanAbsDiff(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) d += std::abs(a[i] - b[i]);
  return d / a.size();
}

class RealCapture : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    yuyvOk_ = tarvex_test::RealYuyv("indoor-window", yuyv_, &W_, &H_);
  }
  void SetUp() override {
    if (!yuyvOk_) GTEST_SKIP() << "real brackets not found in " << tarvex_test::BracketsDir();
  }
  static Bracket In(int32_t code) { return tarvex_test::MakeBracket(yuyv_, W_, H_, code); }
  static std::vector<uint8_t> AeLuma() { return tarvex_test::LumaOf(1, yuyv_[1].data(), W_, H_); }

  static std::vector<uint8_t> yuyv_[3];
  static int32_t W_, H_;
  static bool yuyvOk_;
};
std::vector<uint8_t> RealCapture::yuyv_[3];
int32_t RealCapture::W_ = 0, RealCapture::H_ = 0;
bool RealCapture::yuyvOk_ = false;

// Every accepted input layout with the output layouts a camera would ask
// for, each mode, registration on and off.
TEST_F(RealCapture, EveryLayoutModeAndRegistrationSettingFuses) {
  const struct {
    int32_t in, out, cores;
  } kLayouts[] = {
      {QX_FMT_NV16, QX_FMT_NV16, 2},  {QX_FMT_NV16, QX_FMT_YUYV, 4},
      {QX_FMT_NV61, QX_FMT_NV16, 2},  {QX_FMT_YUYV, QX_FMT_YUYV, 2},
      {QX_FMT_UYVY, QX_FMT_YUYV, 4},  {QX_FMT_YU16, QX_FMT_YUYV, 4},
      {QX_FMT_YU16, QX_FMT_SP420_ALT, 4}, {QX_FMT_SP420, QX_FMT_SP420, 4},
      {QX_FMT_SP420_ALT, QX_FMT_SP420_ALT, 4},
  };
  const LumaStats ae = Measure(AeLuma(), W_, H_);
  for (const auto &l : kLayouts) {
    for (int32_t mode : {3, 5, 6, 7}) {
      for (bool reg : {true, false}) {
        SCOPED_TRACE(testing::Message() << "in " << l.in << " out " << l.out << " mode " << mode
                                        << " registration " << reg);
        Options o;
        o.mode = mode;
        o.registration = reg;
        o.cores = l.cores;
        o.outCode = l.out;
        const Outcome r = Capture(In(l.in), o);
        ASSERT_EQ(r.status, 0);
        ExpectProgressProtocol(r.progress);
        const LumaStats s = Measure(ResultLuma(r, l.out, W_, H_), W_, H_);
        EXPECT_LT(s.clipped, ae.clipped);
        if (mode == 5) {
          EXPECT_LT(s.crushed, ae.crushed + 1e-9);
        }
        ExpectNoBlockEdges(s, ae);
      }
    }
  }
}

// Scrap-memory processing for the three pairs it accepts; the result in the
// first frame agrees with the out-buffer result (exactly without
// registration, where both plans see the same zero offsets).
TEST_F(RealCapture, ScrapModeAgreesWithOutBufferMode) {
  const struct {
    int32_t in, out;
  } kPairs[] = {{QX_FMT_NV16, QX_FMT_YUYV}, {QX_FMT_YUYV, QX_FMT_YUYV}, {QX_FMT_SP420, QX_FMT_SP420}};
  for (const auto &p : kPairs) {
    for (int32_t mode : {3, 5}) {
      for (bool reg : {false, true}) {
        SCOPED_TRACE(testing::Message() << p.in << "->" << p.out << " mode " << mode << " reg "
                                        << reg);
        Options o;
        o.mode = mode;
        o.registration = reg;
        o.outCode = p.out;
        o.cores = 4;  // as scrap processing forces
        Options s = o;
        s.scrap = true;
        const Outcome a = Capture(In(p.in), o);
        const Outcome b = Capture(In(p.in), s);
        ASSERT_EQ(a.status, 0);
        ASSERT_EQ(b.status, 0);
        EXPECT_EQ(b.coresUsed, 4);
        ExpectProgressProtocol(b.progress);
        const size_t n = tarvex_test::FrameSize(p.out, W_, H_);
        if (!reg) {
          EXPECT_EQ(CountDiffs(std::vector<uint8_t>(a.result.begin(), a.result.begin() + n),
                               b.result),
                    0u);
        } else {
          EXPECT_LT(MeanAbsDiff(ResultLuma(a, p.out, W_, H_), ResultLuma(b, p.out, W_, H_)), 1.0);
        }
      }
    }
  }
}

TEST_F(RealCapture, YuyvAndNv16InputsOfOneSceneAgreeInLuma) {
  for (int32_t mode : {3, 5}) {
    Options o;
    o.mode = mode;
    o.outCode = QX_FMT_YUYV;
    const Outcome a = Capture(In(QX_FMT_YUYV), o);
    const Outcome b = Capture(In(QX_FMT_NV16), o);
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    EXPECT_LT(MeanAbsDiff(ResultLuma(a, 1, W_, H_), ResultLuma(b, 1, W_, H_)), 1.5) << mode;
  }
}

TEST_F(RealCapture, FusionIsARealHdrFusionOnEveryScene) {
  for (const char *scene : {"indoor-window", "dusk-monument", "sunset-beach", "old-house",
                            "night-garden"}) {
    SCOPED_TRACE(scene);
    std::vector<uint8_t> f[3];
    int32_t W = 0, H = 0;
    if (!tarvex_test::RealYuyv(scene, f, &W, &H)) continue;
    Options o;
    o.mode = QX_MODE_HDR_STRONG;
    const Outcome r = Capture(tarvex_test::MakeBracket(f, W, H, QX_FMT_YUYV), o);
    ASSERT_EQ(r.status, 0);
    const LumaStats ae = Measure(tarvex_test::LumaOf(1, f[1].data(), W, H), W, H);
    const LumaStats s = Measure(ResultLuma(r, 1, W, H), W, H);
    // Where the auto frame loses highlights or shadows, the fusion keeps
    // more of them.
    if (ae.clipped >= 0.01) {
      EXPECT_LT(s.clipped, ae.clipped);
    }
    if (ae.crushed >= 0.001) {
      EXPECT_LT(s.crushed, ae.crushed);
    }
    ExpectNoBlockEdges(s, ae);
  }
}

// The band borders differ (the last four rows of a band keep their own
// weight row), so the frames differ slightly, but only there.
TEST_F(RealCapture, TwoAndFourWorkersAgree) {
  // 852 rows: the bands are not whole multiples of 16 rows for either count.
  for (int32_t code : {QX_FMT_YUYV, QX_FMT_NV16, QX_FMT_SP420}) {
    for (bool reg : {false, true}) {
      SCOPED_TRACE(testing::Message() << code << " reg " << reg);
      Options o;
      o.mode = QX_MODE_HDR_MEDIUM;
      o.registration = reg;
      o.outCode = code;
      o.cores = 2;
      const Outcome a = Capture(In(code), o);
      o.cores = 4;
      const Outcome b = Capture(In(code), o);
      ASSERT_EQ(a.status, 0);
      ASSERT_EQ(b.status, 0);
      EXPECT_EQ(a.coresUsed, code == QX_FMT_SP420 ? 4 : 2);
      EXPECT_LT(MeanAbsDiff(ResultLuma(a, code, W_, H_), ResultLuma(b, code, W_, H_)), 0.3);
    }
  }
}

TEST_F(RealCapture, TwoFrameModeEndsWith4AfterRegistrationAndCopiesNothing) {
  Options o;
  o.mode = QX_MODE_2FRAME;
  o.outCode = QX_FMT_NV16;
  const Bracket b = In(QX_FMT_NV16);
  const Outcome r = Capture(b, o);
  EXPECT_EQ(r.status, QX_STATUS_NULLPTR);
  // Ordering, four registration ticks, the compensation, then the end.
  EXPECT_EQ(r.progress, (std::vector<int32_t>{0, 5, 10, 15, 20, 25, 35, 100}));
  EXPECT_NE(r.result, b.data[1]);
}

TEST_F(RealCapture, ModeWithoutProcessingReturns0AfterProgress0_5_100) {
  for (bool reg : {true, false}) {
    Options o;
    o.mode = 4;
    o.registration = reg;
    o.outCode = QX_FMT_NV16;
    const Outcome r = Capture(In(QX_FMT_NV16), o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.progress, (std::vector<int32_t>{0, 5, 100}));
    for (uint8_t v : r.result) ASSERT_EQ(v, 0) << "output touched";
  }
}

}  // namespace
