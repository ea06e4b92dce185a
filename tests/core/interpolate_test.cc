// 1-D resampling in 16.16 fixed point.
#include <gtest/gtest.h>

#include <vector>

#include "tarvex.h"

namespace {

std::vector<int32_t> Resample(const std::vector<int32_t> &in, int32_t m) {
  std::vector<int32_t> out(static_cast<size_t>(m) + 1, -7);  // one guard entry
  EXPECT_EQ(0, si_Interpolate1D(in.data(), static_cast<int32_t>(in.size()), m, out.data()));
  EXPECT_EQ(out.back(), -7) << "wrote past the output";
  out.pop_back();
  return out;
}

TEST(Interpolate1D, WorkedCases) {
  EXPECT_EQ(Resample({0, 100}, 3), (std::vector<int32_t>{0, 50, 100}));
  // Shrinking by two starts half a step in: the outputs are midpoints.
  EXPECT_EQ(Resample({0, 10, 20, 30}, 2), (std::vector<int32_t>{5, 25}));
  EXPECT_EQ(Resample({42}, 1), (std::vector<int32_t>{42}));
  // Negative samples shift arithmetically (rounding down).
  EXPECT_EQ(Resample({-1, -2}, 3), (std::vector<int32_t>{-1, -2, -2}));
}

// Same length: the step is one sample and the start half a sample, so the
// last output would need the sample after the end; it takes the last one.
TEST(Interpolate1D, SameLengthStaysInsideTheInput) {
  std::vector<int32_t> in(9);
  for (int32_t i = 0; i < 9; ++i) in[i] = 10 * i;
  const auto out = Resample(in, 9);
  for (int32_t j = 0; j < 8; ++j) EXPECT_EQ(out[j], 10 * j + 5) << j;
  EXPECT_EQ(out[8], 80);
}

TEST(Interpolate1D, NothingHappensWithoutSamples) {
  int32_t in[2] = {1, 2}, out[2] = {9, 9};
  EXPECT_EQ(0, si_Interpolate1D(in, 0, 2, out));
  EXPECT_EQ(0, si_Interpolate1D(in, 2, 0, out));
  EXPECT_EQ(0, si_Interpolate1D(nullptr, 2, 2, out));
  EXPECT_EQ(0, si_Interpolate1D(in, 2, 2, nullptr));
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(out[1], 9);
}

// A long sequence: positions pass 2^31 in 16.16, which must not overflow.
TEST(Interpolate1D, LongSequencesKeepTheirPositions) {
  const int32_t n = 100000, m = 50000;
  std::vector<int32_t> in(n);
  for (int32_t i = 0; i < n; ++i) in[i] = i % 1000;
  const auto out = Resample(in, m);
  for (int32_t j = 0; j < m; ++j) ASSERT_EQ(out[j], (2 * j) % 1000) << j;
}

}  // namespace
