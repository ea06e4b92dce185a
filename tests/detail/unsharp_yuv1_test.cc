// Older separable unsharp mask: flat frames, worked strengths, a reference
// for the line buffer, and the layouts it leaves alone.
#include <gtest/gtest.h>

#include <vector>

#include "common/test_util.h"
#include "tarvex.h"

namespace {

// Blur of sample m in row y with the 2 x (1 2 3 2 1) x (1 2 3 2 1) kernel;
// past the first blurred sample the sum is one lower when the leftmost
// column sum is not zero.
int32_t RefBlur(const std::vector<uint8_t> &f, int32_t S, int32_t P, int32_t y, int32_t m) {
  const int32_t t[5] = {1, 2, 3, 2, 1};
  int32_t sum = 0, left = 0;
  for (int32_t j = -2; j <= 2; ++j) {
    int32_t col = 0;
    for (int32_t i = -2; i <= 2; ++i) col += t[i + 2] * f[(y + i) * S + (m + j) * P];
    if (j == -2) left = col;
    sum += 2 * t[j + 2] * col;
  }
  if (m >= 4 && left) --sum;
  return (404 * sum) >> 16;
}

std::vector<uint8_t> Reference(const std::vector<uint8_t> &src, std::vector<uint8_t> dst,
                               int32_t w, int32_t h, int32_t k, bool packed) {
  const int32_t S = packed ? 2 * w : w, P = packed ? 2 : 1, n = w, K = k * 256 / 100;
  for (int32_t y = 2; y < h - 2; ++y) {
    std::vector<int32_t> e(n, 0);
    for (int32_t m = 2; m < n - 2; m += 2) e[m] = RefBlur(src, S, P, y, m);
    for (int32_t m = 3; m < n - 2; m += 2)
      if (m + 1 < n - 2) e[m] = (e[m - 1] + e[m + 1]) >> 1;
    for (int32_t m = 4; m <= n - 5; ++m) {
      const int32_t s = src[y * S + m * P];
      int32_t o = s + (((s - e[m]) * K) >> 7);
      dst[y * S + m * P] = uint8_t(o < 0 ? 0 : (o > 255 ? 255 : o));
      if (packed) dst[y * S + m * P + 1] = src[y * S + m * P + 1];
    }
  }
  return dst;
}

class UnsharpYUV1 : public ::testing::Test {
 protected:
  void SetUp() override { tarvex_test::ResetGlobals(); }
};

TEST_F(UnsharpYUV1, FlatFrameMovesByStrength) {
  struct Case { int32_t k, add; };
  const Case cases[] = {{0, 0}, {49, 0}, {50, 1}, {99, 1}, {100, 2}};
  for (const Case &c : cases) {
    const int32_t w = 16, h = 9;
    std::vector<uint8_t> src(2 * w * h, 77), dst(2 * w * h, 0);
    v_UnsharpYUV1(src.data(), dst.data(), w, h, c.k, QX_FMT_NV16);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool done = y >= 2 && y <= h - 3 && x >= 4 && x <= w - 5;
        ASSERT_EQ(dst[y * w + x], done ? 77 + c.add : 0) << "k " << c.k << " " << y << "," << x;
      }
    for (size_t i = w * h; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0) << "chroma untouched";
  }
}

TEST_F(UnsharpYUV1, MatchesReferenceForPlanarAndPacked) {
  struct Case { int32_t fmt, w, h, k; };
  const Case cases[] = {{5, 16, 9, 50}, {7, 23, 8, 100}, {8, 9, 5, 27}, {1, 12, 7, 80},
                        {1, 31, 10, 150}, {5, 64, 12, 70}};
  uint32_t seed = 12;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "fmt " << c.fmt << " " << c.w << "x" << c.h);
    const bool packed = c.fmt == 1;
    const size_t bytes = 2u * c.w * c.h;
    std::vector<uint8_t> src = tarvex_test::RandomBytes(bytes, seed++);
    std::vector<uint8_t> dst = tarvex_test::RandomBytes(bytes + 16, seed++);
    const std::vector<uint8_t> before(dst);
    v_UnsharpYUV1(src.data(), dst.data(), c.w, c.h, c.k, c.fmt);
    std::vector<uint8_t> head(before.begin(), before.begin() + bytes);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + bytes),
              Reference(src, head, c.w, c.h, c.k, packed));
    EXPECT_TRUE(std::equal(dst.begin() + bytes, dst.end(), before.begin() + bytes));
  }
}

TEST_F(UnsharpYUV1, WorkedSamples) {
  // A sample of 100 over a blur of 90 with k = 50 gives 110; 250 over 200
  // with k = 100 gives 350, clamped to 255. Flat 91 / 201 surroundings have
  // blur 90 / 200 (one below).
  struct Case { uint8_t around, centre; int32_t k; uint8_t expect; };
  const Case cases[] = {{91, 100, 50, 110}, {201, 250, 100, 255}};
  for (const Case &c : cases) {
    const int32_t w = 9, h = 5;
    std::vector<uint8_t> src(2 * w * h, c.around), dst(2 * w * h, 0);
    // Change only the centre: its own blur moves by weight 30 / 162, so
    // compute the expectation from the reference instead of assuming 90.
    src[2 * w + 4] = c.centre;
    v_UnsharpYUV1(src.data(), dst.data(), w, h, c.k, QX_FMT_NV16);
    std::vector<uint8_t> ref = Reference(src, std::vector<uint8_t>(2 * w * h, 0), w, h, c.k, false);
    EXPECT_EQ(dst[2 * w + 4], ref[2 * w + 4]);
    // With a flat source the formula itself: s + ((s - b) * K >> 7).
    const int32_t K = c.k * 256 / 100, b = c.around - 1;
    int32_t o = c.centre + (((c.centre - b) * K) >> 7);
    EXPECT_EQ(o > 255 ? 255 : o, c.expect);
  }
}

TEST_F(UnsharpYUV1, OtherLayoutsChangeNothingButLog) {
  for (int32_t fmt : {4, 9, 6, 2}) {
    tarvex_test::LogCapture logs;
    std::vector<uint8_t> src = tarvex_test::RandomBytes(2 * 16 * 9, 1), dst(2 * 16 * 9, 3);
    v_UnsharpYUV1(src.data(), dst.data(), 16, 9, 60, fmt);
    EXPECT_EQ(dst, std::vector<uint8_t>(2 * 16 * 9, 3)) << fmt;
    EXPECT_TRUE(logs.Contains("Tarvex", "IMREG Gauss (c) - start \n"));
    EXPECT_TRUE(logs.Contains("Tarvex", "IMREG Gauss (c) - end \n"));
  }
}

TEST_F(UnsharpYUV1, RowsLongerThanTheUsualLineBuffer) {
  const int32_t w = 6000, h = 5;  // 12000 packed bytes per row
  std::vector<uint8_t> src = tarvex_test::RandomBytes(2 * w * h, 6), dst(2 * w * h, 0);
  v_UnsharpYUV1(src.data(), dst.data(), w, h, 40, QX_FMT_YUYV);
  EXPECT_EQ(dst, Reference(src, std::vector<uint8_t>(2 * w * h, 0), w, h, 40, true));
}

}  // namespace
