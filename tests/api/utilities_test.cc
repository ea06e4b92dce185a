#include <gtest/gtest.h>

#include <vector>

#include "tarvex.h"

TEST(Utilities, IsFailed) {
  EXPECT_EQ(IsFailed(0), 0);
  EXPECT_EQ(IsFailed(21), 1);
  EXPECT_EQ(IsFailed(-1), 1);
}

TEST(Utilities, Interpolate1D) {
  const struct {
    std::vector<int32_t> in;
    int32_t m;
    std::vector<int32_t> want;
  } kCases[] = {
      {{0, 100}, 3, {0, 50, 100}},
      {{0, 10, 20, 30}, 2, {5, 25}},
      {{7}, 1, {7}},
      {{7}, 3, {7, 7, 7}},
      {{-8, 8}, 5, {-8, -4, 0, 4, 8}},
      // m == n starts half a sample in; the last position must not read past
      // the input, it reuses the last sample.
      {{0, 10, 20}, 3, {5, 15, 20}},
  };
  for (const auto &c : kCases) {
    std::vector<int32_t> out(c.m, -999);
    EXPECT_EQ(si_Interpolate1D(c.in.data(), static_cast<int32_t>(c.in.size()), c.m, out.data()), 0);
    EXPECT_EQ(out, c.want);
  }
  int32_t untouched = 5;
  EXPECT_EQ(si_Interpolate1D(nullptr, 0, 1, &untouched), 0);
  EXPECT_EQ(untouched, 5);
}

TEST(Utilities, RectangleCopies) {
  // A 4 x 3 source of three-byte pixels; copy a 2 x 2 rectangle.
  std::vector<uint8_t> src(4 * 3 * 3);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> packed(2 * 2 * 3, 0);
  v_CopyToBuffer(packed.data(), src.data(), 0, 4, 2, 2);
  const std::vector<uint8_t> want = {0, 1, 2, 3, 4, 5, 12, 13, 14, 15, 16, 17};
  EXPECT_EQ(packed, want);

  std::vector<uint8_t> image(3 * 2 * 3, 0);
  v_CopyToImage(image.data(), packed.data(), 0, 3, 2, 2, 2);
  const std::vector<uint8_t> want_image = {0, 1, 2, 3, 4, 5, 0, 0, 0, 12, 13, 14, 15, 16, 17, 0, 0, 0};
  EXPECT_EQ(image, want_image);

  v_CopyToBuffer(packed.data(), src.data(), 0, 4, 0, 2);  // no rows: nothing
  EXPECT_EQ(packed, want);
}
