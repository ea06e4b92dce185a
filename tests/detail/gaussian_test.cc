// 5x5 Gaussian helpers: constants, an impulse, and a per-pixel reference.
#include <gtest/gtest.h>

#include <vector>

#include "common/test_util.h"
#include "tarvex.h"

namespace {

// The weights sum to 159, and 412 * 159 = 65508 falls just short of 65536, so scaling by 412 >> 16
// loses slightly on flat areas.
const int32_t kW[5][5] = {{2, 4, 5, 4, 2}, {4, 9, 12, 9, 4}, {5, 12, 15, 12, 5},
                          {4, 9, 12, 9, 4}, {2, 4, 5, 4, 2}};

// Reference for one pixel, truncating rather than rounding. It has no bounds checks, so y and x
// must lie at least two samples inside every edge.
template <typename T>
uint32_t Blur(const std::vector<T> &s, int32_t w, int32_t y, int32_t x) {
  uint64_t sum = 0;
  for (int32_t i = -2; i <= 2; ++i)
    for (int32_t j = -2; j <= 2; ++j) sum += uint64_t(kW[i + 2][j + 2]) * s[(y + i) * w + x + j];
  return static_cast<uint32_t>((412 * sum) >> 16);
}

TEST(Gaussian, ConstantImageLosesOneInsideKeepsBorder) {
  for (uint8_t g : {uint8_t(0), uint8_t(1), uint8_t(128), uint8_t(255)}) {
    const int32_t w = 9, h = 7;
    std::vector<uint8_t> src(w * h, g), dst(w * h + 8, 0x5A);
    v_ConvolveGaussian(src.data(), dst.data(), w, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool inner = y >= 2 && y < h - 2 && x >= 2 && x < w - 2;
        // Flat 128 gives (65508 * 128) >> 16 = 127; zero has nothing to lose and stays 0. Border
        // pixels are expected as plain copies.
        ASSERT_EQ(dst[y * w + x], inner && g ? g - 1 : g) << y << "," << x;
      }
    for (int32_t i = w * h; i < w * h + 8; ++i) ASSERT_EQ(dst[i], 0x5A);
  }
}

TEST(Gaussian, ImpulseSpreadsByTheKernel) {
  const int32_t w = 9, h = 9;
  std::vector<uint8_t> src(w * h, 0), dst(w * h);
  src[4 * w + 4] = 255;
  v_ConvolveGaussian(src.data(), dst.data(), w, h);
  EXPECT_EQ(dst[4 * w + 4], (412 * 15 * 255) >> 16);  // 24
  EXPECT_EQ(dst[3 * w + 4], (412 * 12 * 255) >> 16);  // 19
  // Two rows and two columns off the impulse, the corner weight 2 applies: 210120 >> 16 = 3.
  EXPECT_EQ(dst[2 * w + 2], (412 * 2 * 255) >> 16);   // 3
}

TEST(Gaussian, EightAndSixteenBitMatchReferenceOnOddSizes) {
  // Width 4 leaves no column with two neighbours on both sides, so 4x9 checks that nothing is
  // blurred.
  const int32_t sizes[][2] = {{5, 5}, {7, 11}, {13, 6}, {4, 9}, {31, 17}};
  uint32_t seed = 4;
  for (const auto &sz : sizes) {
    const int32_t w = sz[0], h = sz[1];
    std::vector<uint8_t> s8 = tarvex_test::RandomBytes(w * h, seed++), d8(w * h + 4, 0xC3);
    v_ConvolveGaussian(s8.data(), d8.data(), w, h);
    std::vector<uint8_t> raw = tarvex_test::RandomBytes(2 * w * h, seed++);
    std::vector<uint16_t> s16(w * h), d16(w * h + 4, 0xBEEF);
    for (int32_t i = 0; i < w * h; ++i) s16[i] = uint16_t(raw[2 * i] | raw[2 * i + 1] << 8);
    s16[0] = 65535;
    EXPECT_EQ(0, si_ConvolveGaussian(s16.data(), d16.data(), w, h));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool inner = y >= 2 && y < h - 2 && x >= 2 && x < w - 2;
        ASSERT_EQ(d8[y * w + x], inner ? Blur(s8, w, y, x) : s8[y * w + x]);
        // Unlike the 8-bit form, which copies the border, the 16-bit form must leave it unwritten,
        // so the 0xBEEF fill survives there.
        ASSERT_EQ(d16[y * w + x], inner ? Blur(s16, w, y, x) : 0xBEEF) << w << "x" << h;
      }
    for (int32_t i = 0; i < 4; ++i) {
      ASSERT_EQ(d8[w * h + i], 0xC3);
      ASSERT_EQ(d16[w * h + i], 0xBEEF);
    }
  }
}

TEST(Gaussian, SixteenBitIsExactForBrightSamples) {
  const int32_t w = 5, h = 5;
  std::vector<uint16_t> s(w * h, 65535), d(w * h, 0);
  si_ConvolveGaussian(s.data(), d.data(), w, h);
  // Index 12 is the only interior pixel of a 5x5 frame. The product 4293066780 fits unsigned 32
  // bits but not signed, hence the u suffixes.
  EXPECT_EQ(d[12], (412u * 159u * 65535u) >> 16);  // 65507, not a wrapped value
}

TEST(Gaussian, InPlaceBlurEqualsSeparateBuffers) {
  const int32_t w = 12, h = 10;
  std::vector<uint8_t> s = tarvex_test::RandomBytes(w * h, 77), d(w * h), in(s);
  v_ConvolveGaussian(s.data(), d.data(), w, h);
  // Later rows still need source samples that earlier output rows overwrite, so equality shows the
  // blur reads the original values.
  v_ConvolveGaussian(in.data(), in.data(), w, h);
  EXPECT_EQ(in, d);
}

}  // namespace
