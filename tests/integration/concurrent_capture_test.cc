// Captures from several threads at once (two cameras in one process): each
// thread's capture, on its own handle with its own size, layout, mode and
// destination, equals the same capture run alone. Runs in the TSan stage of
// scripts/test as well, where any race on process-wide state is a fault.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "integration/capture_fixture.h"
#include "tarvex.h"

namespace {

struct Spec {
  int32_t W, H, inCode, outCode, mode, cores;
  bool scrap, registration;
};

struct Outcome {
  int32_t status = -1;
  std::vector<uint8_t> dest;  // out, or frames[0] in scrap mode
};

// One camera: its own handle, initialised once, and `captures` captures on
// fresh frames.
std::vector<Outcome> RunCamera(const Spec &s, int captures) {
  std::vector<Outcome> r;
  std::vector<uint8_t> scrap;
  QX_Handle *h =
      tarvex_test::InitHandle(s.W, s.H, s.registration, s.mode, s.cores, s.outCode, s.scrap, &scrap);
  if (h == nullptr) return r;
  for (int i = 0; i < captures; ++i) {
    tarvex_test::Bracket b = tarvex_test::SyntheticBracket(s.W, s.H, s.inCode);
    std::vector<uint8_t> out(s.scrap ? 0 : 2u * s.W * s.H, 0);
    QX_ImageBuffer rec = {s.W, s.H, 0, 2 * s.W, s.outCode, out.data()};
    Outcome o;
    o.status = QX_Run(h, nullptr, b.ptrs, 3, s.scrap ? nullptr : &rec, 0, nullptr, 0);
    o.dest = s.scrap ? b.data[0] : out;
    r.push_back(o);
  }
  QX_Release(h);
  return r;
}

class ConcurrentCaptures : public testing::Test {
 protected:
  void SetUp() override { tarvex_test::ResetGlobals(); }
  void TearDown() override { tarvex_test::ResetGlobals(); }
};

TEST_F(ConcurrentCaptures, EachThreadGetsItsSingleThreadedResult) {
  const Spec kSpecs[] = {
      {256, 128, QX_FMT_YUYV, QX_FMT_YUYV, QX_MODE_HDR, 4, false, true},
      {332, 244, QX_FMT_NV16, QX_FMT_YUYV, QX_MODE_HDR_STRONG, 4, true, true},
      {192, 160, QX_FMT_SP420, QX_FMT_SP420, QX_MODE_HDR_MEDIUM, 2, false, true},
      {128, 256, QX_FMT_YU16, QX_FMT_YUYV, QX_MODE_HDR_LIGHT, 2, false, false},
  };
  constexpr int kCaptures = 2;
  std::vector<std::vector<Outcome>> alone;
  for (const Spec &s : kSpecs) {
    alone.push_back(RunCamera(s, kCaptures));
    ASSERT_EQ(alone.back().size(), static_cast<size_t>(kCaptures));
    for (const Outcome &o : alone.back()) ASSERT_EQ(o.status, 0);
  }
  for (int threads : {2, 4}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    std::vector<std::vector<Outcome>> got(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] { got[t] = RunCamera(kSpecs[t], kCaptures); });
    for (std::thread &t : pool) t.join();
    for (int t = 0; t < threads; ++t) {
      SCOPED_TRACE(testing::Message() << "camera " << t);
      ASSERT_EQ(got[t].size(), alone[t].size());
      for (size_t i = 0; i < got[t].size(); ++i) {
        EXPECT_EQ(got[t][i].status, alone[t][i].status);
        EXPECT_TRUE(got[t][i].dest == alone[t][i].dest) << "capture " << i;
      }
    }
  }
}

// A handle initialised once in a strong, light or medium mode keeps it: its
// second capture is the same capture again, not a plain mode 3 one.
TEST_F(ConcurrentCaptures, SecondCaptureOnOneHandleKeepsTheMode) {
  for (int32_t mode : {QX_MODE_HDR_STRONG, QX_MODE_HDR_LIGHT, QX_MODE_HDR_MEDIUM}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    const Spec s = {256, 128, QX_FMT_YUYV, QX_FMT_YUYV, mode, 4, false, true};
    const std::vector<Outcome> r = RunCamera(s, 2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].status, 0);
    EXPECT_EQ(r[1].status, 0);
    EXPECT_TRUE(r[0].dest == r[1].dest);
    const std::vector<Outcome> plain =
        RunCamera({256, 128, QX_FMT_YUYV, QX_FMT_YUYV, QX_MODE_HDR, 4, false, true}, 1);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_FALSE(plain[0].dest == r[1].dest);
  }
}

}  // namespace
