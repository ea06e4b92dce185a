// Byte-pair swaps: YUYV <-> UYVY and NV16 <-> NV61.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/test_util.h"
#include "convert/convert_test_util.h"
#include "tarvex.h"

namespace {

using convert_test::Guarded;
using convert_test::GuardIntact;
using convert_test::Size;

// Works on a copy and leaves everything outside the range from .. from + bytes as it was, so
// comparing whole vectors also covers the bytes around it. With from = 4 and bytes = 4 it
// exchanges 4 with 5 and 6 with 7; an unpaired last byte would stay in place.
std::vector<uint8_t> PairSwapped(const std::vector<uint8_t> &v, size_t from, size_t bytes) {
  std::vector<uint8_t> r = v;
  for (size_t i = from; i + 1 < from + bytes; i += 2) std::swap(r[i], r[i + 1]);
  return r;
}

// Byte counts that are and are not multiples of 16; heights below 4, not a
// multiple of 4, and the H = 6 split (bands 1, 1, 1, 3).
const Size kSizes[] = {{2, 1}, {4, 2}, {2, 3}, {6, 6}, {10, 10}, {14, 5},
                       {16, 4}, {18, 7}, {130, 9}, {64, 64}};

class SwapTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    tarvex_test::ResetGlobals();
    // Set after the reset, which could otherwise overwrite it.
    g_si_CorePreference = GetParam();
  }
  void TearDown() override { tarvex_test::ResetGlobals(); }
};

TEST_P(SwapTest, UyvyYuyvSwapsEveryPairOfEachBufferExactly) {
  for (const Size &s : kSizes) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    const size_t n = 2u * s.w * s.h;
    std::vector<uint8_t> b[3] = {Guarded(n, 1), Guarded(n, 2), Guarded(n, 3)};
    // The conversion works in place, so the expected bytes must come from copies taken before the
    // call.
    const std::vector<uint8_t> orig[3] = {b[0], b[1], b[2]};
    EXPECT_EQ(si_ConvertUYVYvsYUYV(b[0].data(), b[1].data(), b[2].data(), s.h, s.w, 2), 0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(b[i], PairSwapped(orig[i], 0, n));
      EXPECT_TRUE(GuardIntact(b[i], n));
    }
    // Its own inverse.
    EXPECT_EQ(si_ConvertUYVYvsYUYV(b[0].data(), nullptr, b[2].data(), s.h, s.w, 2), 0);
    // The second call got null for the middle buffer, so b[0] and b[2] are swapped back while b[1]
    // must keep its single swap.
    EXPECT_EQ(b[0], orig[0]);
    EXPECT_EQ(b[1], PairSwapped(orig[1], 0, n));
    EXPECT_EQ(b[2], orig[2]);
  }
}

TEST_P(SwapTest, UyvyYuyvWorkedExampleAndNullBuffers) {
  std::vector<uint8_t> yuyv = {10, 20, 11, 30, 12, 21, 13, 31};  // Y0 U Y1 V x2
  // Height comes before width: one row of 4 pixels is 8 bytes, or four pairs.
  EXPECT_EQ(si_ConvertUYVYvsYUYV(nullptr, yuyv.data(), nullptr, 1, 4, 2), 0);
  EXPECT_EQ(yuyv, (std::vector<uint8_t>{20, 10, 30, 11, 21, 12, 31, 13}));
  EXPECT_EQ(si_ConvertUYVYvsYUYV(nullptr, nullptr, nullptr, 4, 4, 2), 0);
  // Degenerate sizes touch nothing.
  std::vector<uint8_t> g = Guarded(0, 9);
  EXPECT_EQ(si_ConvertUYVYvsYUYV(g.data(), nullptr, nullptr, 0, 4, 2), 0);
  EXPECT_EQ(si_ConvertUYVYvsYUYV(g.data(), nullptr, nullptr, -4, 4, 2), 0);
  EXPECT_TRUE(GuardIntact(g, 0));
}

TEST_P(SwapTest, Nv61Nv16SwapsChromaOnly) {
  for (const Size &s : kSizes) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
    const size_t y = static_cast<size_t>(s.w) * s.h;
    const size_t n = 2 * y;
    std::vector<uint8_t> f = Guarded(n, 7);
    const std::vector<uint8_t> orig = f;
    EXPECT_EQ(si_ConvertNV61vsNV16(f.data(), s.h, s.w), 0);
    // Every listed width is even, so y is even and each chroma byte has a partner. At 6x6 the
    // pairs start at byte 36 and end at 71.
    EXPECT_EQ(f, PairSwapped(orig, y, y));  // Y plane unchanged
    EXPECT_TRUE(GuardIntact(f, n));
    EXPECT_EQ(si_ConvertNV61vsNV16(f.data(), s.h, s.w), 0);
    EXPECT_EQ(f, orig);
  }
}

TEST_P(SwapTest, Nv61Nv16WorkedExample) {
  // W = 4, H = 1: Y 1 2 3 4, chroma V U V U -> U V U V.
  std::vector<uint8_t> f = {1, 2, 3, 4, 50, 60, 51, 61};
  EXPECT_EQ(si_ConvertNV61vsNV16(f.data(), 1, 4), 0);
  EXPECT_EQ(f, (std::vector<uint8_t>{1, 2, 3, 4, 60, 50, 61, 51}));
}

// PreferredSchedule picks kAllAtOnce for 4 and kTwoThenTwo for 2, so each case runs under both
// settings.
INSTANTIATE_TEST_SUITE_P(CorePreference, SwapTest, ::testing::Values(4, 2));

}  // namespace
