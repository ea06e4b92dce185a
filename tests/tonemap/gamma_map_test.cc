// Gamma map of a packed band: table luma, saturated chroma, neutral kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <vector>

#include "common/test_util.h"
#include "core/frame.h"
#include "tarvex.h"

namespace {

// Runs v_run_GammaMap over small bands and compares the result with the blend formula, with the
// unchanged input and with guard bytes behind the output. The job record looks the same for both
// packed layouts, so DerivePlaneOffsets has to run before the worker to say which byte of a pair
// is luma. The fixture resets the globals around each test so that one layout does not leak into
// the next.
class GammaMap : public ::testing::Test {
 protected:
  void SetUp() override { tarvex_test::ResetGlobals(); }
  void TearDown() override { tarvex_test::ResetGlobals(); }
};

TEST_F(GammaMap, MatchesFormulaForBothPackedLayouts) {
  std::vector<int32_t> gamma(256);
  // The entries exceed a byte: entry 0 is 1000 and is stored as 232, entry 8 is 1024 and is stored
  // as 0.
  for (int32_t i = 0; i < 256; ++i) gamma[i] = 1000 + 3 * i;  // low byte stored
  for (int32_t fmt : {QX_FMT_YUYV, QX_FMT_UYVY}) {
    tarvex::DerivePlaneOffsets(fmt, 16, 4);
    const int32_t pixels = 37;  // odd count
    const std::vector<uint8_t> src = tarvex_test::RandomBytes(2 * pixels, 17);
    std::vector<uint8_t> dst(2 * pixels + 8, 0x3C);
    GammaMapJob job{const_cast<uint8_t *>(src.data()), dst.data(), gamma.data(), 0, pixels};
    v_run_GammaMap(&job);
    const int32_t ys = fmt == QX_FMT_YUYV ? 0 : 1, us = 1 - ys;
    for (int32_t i = 0; i < 2 * pixels; i += 2) {
      ASSERT_EQ(dst[i + ys], uint8_t(gamma[src[i + ys]]));
      // The distance from neutral weights the table against q itself. At q = 128, a is 0 and 4 *
      // 128 * 128 >> 9 gives 128, whatever the table holds.
      const int32_t q = src[i + us], a = std::abs(128 - q);
      ASSERT_EQ(dst[i + us], (4 * q * (128 - a) + LUT_GAMMA_SAT_UV[4 * q] * a) >> 9);
    }
    for (int32_t i = 0; i < 8; ++i) ASSERT_EQ(dst[2 * pixels + i], 0x3C);
  }
}

TEST_F(GammaMap, NeutralChromaAndIdentityTableKeepTheBand) {
  std::vector<int32_t> identity(256);
  std::iota(identity.begin(), identity.end(), 0);
  tarvex::DerivePlaneOffsets(QX_FMT_YUYV, 8, 2);
  std::vector<uint8_t> band = tarvex_test::RandomBytes(2 * 64, 3);
  for (size_t i = 1; i < band.size(); i += 2) band[i] = 128;
  const std::vector<uint8_t> before(band);
  GammaMapJob job{band.data(), band.data(), identity.data(), 0, 64};
  v_run_GammaMap(&job);  // in place
  EXPECT_EQ(band, before);
  // Chroma moves away from neutral, monotonically.
  std::vector<uint8_t> c = {0, 100, 0, 129, 0, 160, 0, 255};
  job = GammaMapJob{c.data(), c.data(), identity.data(), 0, 4};
  v_run_GammaMap(&job);
  EXPECT_LT(c[1], 100);
  EXPECT_GE(c[3], 129);
  EXPECT_GT(c[5], 160);
  EXPECT_LE(c[7], 255);
}

TEST_F(GammaMap, PlanarOffsetsDoNotReachOutsideTheBand) {
  std::vector<int32_t> identity(256);
  std::iota(identity.begin(), identity.end(), 0);
  // The third offset is 640 * 480 = 307200, far beyond this 20-byte band, so using it would miss
  // both buffers.
  tarvex::DerivePlaneOffsets(QX_FMT_NV16, 640, 480);  // offsets 0, 1, W*H, ...
  std::vector<uint8_t> band(2 * 10, 128), dst(2 * 10 + 4, 0x11);
  for (size_t i = 0; i < band.size(); i += 2) band[i] = uint8_t(i);
  GammaMapJob job{band.data(), dst.data(), identity.data(), 0, 10};
  v_run_GammaMap(&job);
  for (size_t i = 0; i < band.size(); ++i) EXPECT_EQ(dst[i], band[i]);
  for (size_t i = band.size(); i < dst.size(); ++i) EXPECT_EQ(dst[i], 0x11);
}

}  // namespace
