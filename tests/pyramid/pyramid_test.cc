// Pyramid storage, the 1-D kernels and the in-place 2-D halving/doubling.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "pyramid/reduce_expand_internal.h"
#include "tarvex.h"

namespace {

TEST(PyramidStorage, OneLevelIsZeroFilledAndSized) {
  int32_t **pyr = nullptr;
  ASSERT_EQ(InitializePyramid(&pyr, 1, 3, 5), 0);
  ASSERT_NE(pyr, nullptr);
  ASSERT_NE(pyr[0], nullptr);
  for (int i = 0; i < 35; ++i) EXPECT_EQ(pyr[0][i], 0) << i;
  // The level really holds 35 samples (ASan would flag a smaller block).
  pyr[0][34] = 7;
  ReleasePyramid(pyr, 1);
}

TEST(PyramidStorage, LevelSizesFollowTheMarginRule) {
  // Levels for 100 x 60, 52 x 32 and 28 x 18 (height x width): the last
  // sample of each level, (w + 2) * (h + 2) - 1, is writable.
  int32_t **pyr = nullptr;
  ASSERT_EQ(InitializePyramid(&pyr, 3, 100, 60), 0);
  const int sizes[3] = {102 * 62, 54 * 34, 30 * 20};
  for (int l = 0; l < 3; ++l) {
    ASSERT_NE(pyr[l], nullptr);
    EXPECT_EQ(pyr[l][sizes[l] - 1], 0);
    pyr[l][sizes[l] - 1] = l;
  }
  ReleasePyramid(pyr, 3);
}

TEST(PyramidStorage, ZeroLevelsAndNullRelease) {
  int32_t **pyr = nullptr;
  ASSERT_EQ(InitializePyramid(&pyr, 0, 10, 10), 0);
  ASSERT_NE(pyr, nullptr);
  ReleasePyramid(pyr, 0);    // frees only the array
  ReleasePyramid(nullptr, 4);  // nothing to do
}

TEST(PyramidStorage, AllocationFailureLeavesNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers abort on impossible allocations instead of failing them";
#endif
  int32_t **pyr = reinterpret_cast<int32_t **>(0x1);
  // A level far beyond any address space fails; the array is released and
  // the handle cleared.
  EXPECT_EQ(InitializePyramid(&pyr, 2, 0x7fffff00, 0x7fffff00), QX_STATUS_ALLOC);
  EXPECT_EQ(pyr, nullptr);
}

TEST(PyramidAccessors, RowsAndColumns) {
  std::vector<int32_t> plane(12);
  for (int i = 0; i < 12; ++i) plane[i] = i;
  int32_t line[4] = {-1, -1, -1, -1};
  GetColumn(plane.data(), 4, 0, 1, line, 3);
  EXPECT_EQ(line[0], 1);
  EXPECT_EQ(line[1], 5);
  EXPECT_EQ(line[2], 9);
  EXPECT_EQ(line[3], -1);
  GetRow(plane.data(), 4, 0, 2, line, 4);
  EXPECT_EQ(line[0], 8);
  EXPECT_EQ(line[3], 11);
  const int32_t put[3] = {100, 101, 102};
  PutColumn(plane.data(), 4, 0, 3, put, 3);
  EXPECT_EQ(plane[3], 100);
  EXPECT_EQ(plane[7], 101);
  EXPECT_EQ(plane[11], 102);
  PutRow(plane.data(), 4, 0, 0, put, 2);
  EXPECT_EQ(plane[0], 100);
  EXPECT_EQ(plane[1], 101);
  EXPECT_EQ(plane[2], 2);
  // count <= 0 touches nothing (a NULL line is never dereferenced).
  GetRow(plane.data(), 4, 0, 0, nullptr, 0);
  PutColumn(plane.data(), 4, 0, 0, nullptr, -3);
}

TEST(Reduce1D, PairMeansRoundAndTruncateTowardZero) {
  struct Case {
    std::vector<int32_t> in;
    std::vector<int32_t> out;
  } cases[] = {
      {{10, 11, 20, 21, 30}, {11, 21, 30}},
      {{-3, -2}, {-2}},
      {{-3, -3}, {-2}},
      {{7}, {7}},
      {{1, 2, 3, 4}, {2, 4}},
  };
  for (const Case &c : cases) {
    std::vector<int32_t> out(c.out.size() + 1, 12345);
    Reduce1D(c.in.data(), static_cast<int32_t>(c.in.size()), out.data(), nullptr, 0);
    for (size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(out[i], c.out[i]) << i;
    EXPECT_EQ(out[c.out.size()], 12345) << "wrote past ceil(n/2)";
  }
}

TEST(Reduce1D, VectorFormMatchesScalarOnRandomLines) {
  std::mt19937 rng(77);
  for (int n = 1; n <= 67; ++n) {
    std::vector<int32_t> in(n);
    for (auto &v : in) v = static_cast<int32_t>(rng());  // full range: wraps too
    if (n > 3) {
      in[0] = INT32_MAX;
      in[1] = INT32_MAX;
      in[2] = INT32_MIN;
      in[3] = INT32_MIN;
    }
    const int m = (n + 1) / 2;
    std::vector<int32_t> a(m + 1, 99), b(m + 1, 99);
    tarvex::Reduce1DScalar(in.data(), n, a.data());
    tarvex::Reduce1DFast(in.data(), n, b.data());
    EXPECT_EQ(a, b) << n;
    EXPECT_EQ(b[m], 99) << n;
  }
}

TEST(Expand1D, VectorFormMatchesScalarOnRandomLines) {
  std::mt19937 rng(78);
  const int32_t filters[][2] = {{256, 126}, {255, 127}, {256, 128}, {-77, 300}};
  for (const auto &f : filters) {
    for (int n = 1; n <= 41; ++n) {
      for (int m = 2 * n - 1; m <= 2 * n + 1; ++m) {
        std::vector<int32_t> in(n);
        for (auto &v : in) v = static_cast<int32_t>(rng());  // wraps as designed
        std::vector<int32_t> a(m + 1, 99), b(m + 1, 99);
        tarvex::Expand1DScalar(in.data(), n, a.data(), f, 2, m);
        tarvex::Expand1DFast(in.data(), n, b.data(), f, 2, m);
        ASSERT_EQ(a, b) << n << " " << m;
      }
    }
  }
}

TEST(Expand1D, TwoTapClampsTheLastOddSample) {
  const int32_t f[2] = {256, 128};
  const int32_t in[2] = {0, 256};
  int32_t out[5] = {0, 0, 0, 0, -9};
  Expand1D(in, 2, out, f, 2, 4);
  // Before smoothing 0, 128, 256, 256; after 0, 64, 192, 256.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 64);
  EXPECT_EQ(out[2], 192);
  EXPECT_EQ(out[3], 256);
  EXPECT_EQ(out[4], -9);
}

TEST(Expand1D, OutputLengthsAroundTwiceN) {
  const int32_t f[2] = {256, 128};
  const int32_t in[3] = {0, 256, 512};
  // Unsmoothed: 0 128 256 384 512 512 ; smoothed backwards.
  {
    int32_t out[7] = {-9, -9, -9, -9, -9, -9, -9};
    Expand1D(in, 3, out, f, 2, 5);  // 2n - 1: last odd sample dropped
    const int32_t want[5] = {0, 64, 192, 320, 448};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], want[i]) << i;
    EXPECT_EQ(out[5], -9);
  }
  {
    int32_t out[8] = {-9, -9, -9, -9, -9, -9, -9, -9};
    Expand1D(in, 3, out, f, 2, 7);  // 2n + 1: the input's last sample closes
    const int32_t want[7] = {0, 64, 192, 320, 448, 512, 512};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(out[i], want[i]) << i;
    EXPECT_EQ(out[7], -9);
  }
}

TEST(Expand1D, FiveTapMirrorsEvenAndClampsOddTaps) {
  // f[0] + 2 f[2] + 2 f[4] = 256 and 2 (f[1] + f[3]) = 256.
  const int32_t f[5] = {128, 100, 48, 28, 16};
  const int32_t in[3] = {1000, 0, 0};
  int32_t out[6];
  Expand1D(in, 3, out, f, 5, 6);
  // Unsmoothed by hand (mirror: -1 -> 0, -2 -> 1, 3 -> 2, 4 -> 1):
  // i=0: e = 128*1000 + 48*(in[0]+in[1]) + 16*(in[1]+in[1]) = 176000 >> 8 = 687
  //      o = 28*in[0](q=-1 clamped) + 100*in[0] + 100*in[1] + 28*in[2] = 128000 >> 8 = 500
  // i=1: e = 48*(in[0]+in[2]) + 16*(in[1](L=-1->0)... )
  //      L = 1-2 = -1 -> 0, R = 3 -> 2: 16*(1000+0) = 16000; total 64000 >> 8 = 250
  //      o = 28*in[0] + 100*in[1] + 100*in[2] + 28*in[2] = 28000 >> 8 = 109
  // i=2: e = 48*(in[1]+in[2](3->2)) + 16*(in[0]+in[1](4->1)) = 16000 >> 8 = 62
  //      o = 28*in[1] + 100*in[2] + 100*in[2] + 28*in[2] = 0
  // Smoothed: 687, (500+687+1)/2=594, (250+500+1)/2=375, (109+250+1)/2=180,
  //           (62+109+1)/2=86, (0+62+1)/2=31
  const int32_t want[6] = {687, 594, 375, 180, 86, 31};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]) << i;
}

// Reference of the separable operations, one line at a time.
std::vector<int32_t> ReferenceReduce(const std::vector<int32_t> &plane, int w, int h, int s) {
  const int w2 = (w + 1) / 2, h2 = (h + 1) / 2;
  std::vector<int32_t> rows(static_cast<size_t>(h) * w2);
  for (int y = 0; y < h; ++y) Reduce1D(&plane[y * s], w, &rows[y * w2], nullptr, 0);
  std::vector<int32_t> res = plane;
  std::vector<int32_t> col(h), outc(h2);
  for (int x = 0; x < w2; ++x) {
    for (int y = 0; y < h; ++y) col[y] = rows[y * w2 + x];
    Reduce1D(col.data(), h, outc.data(), nullptr, 0);
    for (int y = 0; y < h2; ++y) res[y * s + x] = outc[y];
  }
  return res;
}

std::vector<int32_t> ReferenceExpand(const std::vector<int32_t> &plane, int w, int h, int w2,
                                     int h2, int s, const int32_t *f, int taps) {
  std::vector<int32_t> rows(static_cast<size_t>(h) * w2);
  for (int y = 0; y < h; ++y) Expand1D(&plane[y * s], w, &rows[y * w2], f, taps, w2);
  std::vector<int32_t> res = plane;
  std::vector<int32_t> col(h), outc(h2);
  for (int x = 0; x < w2; ++x) {
    for (int y = 0; y < h; ++y) col[y] = rows[y * w2 + x];
    Expand1D(col.data(), h, outc.data(), f, taps, h2);
    for (int y = 0; y < h2; ++y) res[y * s + x] = outc[y];
  }
  return res;
}

TEST(Reduce2DBy2, FiveByThreeKeepsTheRestOfThePlane) {
  const int s = 6;
  std::vector<int32_t> plane(s * 3);
  for (int i = 0; i < s * 3; ++i) plane[i] = 10 * i;
  const std::vector<int32_t> want = ReferenceReduce(plane, 5, 3, s);
  std::vector<int32_t> temp(3 * ((s + 1) / 2));
  ASSERT_EQ(Reduce2DBy2(plane.data(), 5, 3, temp.data(), nullptr, 3, 0, s, 0), 0);
  EXPECT_EQ(plane, want);
  // By hand: row 0 = 0 10 20 30 40 50 -> 5, 25, 40; row 1 -> 65, 85, 100;
  // row 2 -> 125, 145, 160. Columns: (5+65+1)/2 = 35, then 125 carried.
  EXPECT_EQ(plane[0], 35);
  EXPECT_EQ(plane[1], 55);
  EXPECT_EQ(plane[2], 70);
  EXPECT_EQ(plane[s + 0], 125);
  EXPECT_EQ(plane[s + 2], 160);
  EXPECT_EQ(plane[3], 30);       // outside 3 x 2: unchanged
  EXPECT_EQ(plane[2 * s], 120);  // row 2 unchanged
}

TEST(Reduce2DBy2, MatchesLineReferenceOnRandomOddSizes) {
  std::mt19937 rng(5);
  const int sizes[][3] = {{1, 1, 1}, {1, 7, 3}, {9, 1, 9}, {13, 11, 17}, {64, 37, 64}, {31, 30, 40},
                          {101, 45, 103}, {150, 8, 150}};
  for (const auto &sz : sizes) {
    const int w = sz[0], h = sz[1], s = sz[2];
    std::vector<int32_t> plane(static_cast<size_t>(s) * h + 8);
    for (auto &v : plane) v = static_cast<int32_t>(rng() % 4097) - 1024;
    const std::vector<int32_t> want = ReferenceReduce(plane, w, h, s);
    // Exactly the documented temporary size, with a canary after it.
    const size_t tn = static_cast<size_t>(h) * ((s + 1) / 2);
    std::vector<int32_t> temp(tn + 4, 0x5a5a5a5a);
    ASSERT_EQ(Reduce2DBy2(plane.data(), w, h, temp.data(), nullptr, 3, 0, s, 1), 0);
    EXPECT_EQ(plane, want) << w << "x" << h;
    for (size_t i = tn; i < tn + 4; ++i) EXPECT_EQ(temp[i], 0x5a5a5a5a);
  }
}

TEST(Expand2DBy2, MatchesLineReferenceAndWritesExactlyTheFinerLevel) {
  std::mt19937 rng(9);
  const int32_t f2[2] = {256, 126};
  const int32_t f5[5] = {128, 100, 48, 28, 16};
  struct Case {
    int w, h, w2, h2, s;
    const int32_t *f;
    int taps;
  } cases[] = {
      {3, 2, 5, 4, 8, f2, 2},  {3, 2, 6, 3, 8, f2, 2},   {4, 4, 9, 9, 9, f2, 2},
      {1, 1, 2, 1, 2, f2, 2},  {7, 5, 13, 10, 16, f5, 5}, {10, 9, 21, 17, 21, f2, 2},
      // Wider than the column passes' blocks of 16, with partial blocks.
      {40, 30, 79, 60, 80, f2, 2}, {37, 20, 74, 41, 75, f2, 2}, {25, 12, 49, 24, 50, f5, 5},
  };
  // Map values, and values of either sign (halving rounds toward zero).
  for (const int32_t low : {0, -1024}) {
    for (const Case &c : cases) {
      std::vector<int32_t> plane(static_cast<size_t>(c.s) * (c.h2 + 1));
      for (auto &v : plane) v = static_cast<int32_t>(rng() % 2049) + low;
      const std::vector<int32_t> want =
          ReferenceExpand(plane, c.w, c.h, c.w2, c.h2, c.s, c.f, c.taps);
      const size_t tn = static_cast<size_t>(c.h) * c.s;
      std::vector<int32_t> temp(tn + 4, 0x5a5a5a5a);
      ASSERT_EQ(Expand2DBy2(plane.data(), c.w, c.h, temp.data(), c.f, c.taps, c.w2, c.h2, c.s, 0), 0);
      EXPECT_EQ(plane, want) << c.w << "x" << c.h << " -> " << c.w2 << "x" << c.h2 << " from "
                             << low;
      for (size_t i = tn; i < tn + 4; ++i) EXPECT_EQ(temp[i], 0x5a5a5a5a);
    }
  }
}

TEST(Expand2DBy2, ConstantMapLosesTheOddTapShortfall) {
  // [256, 126]: odd samples get 252/256 of their neighbours, so one line of
  // a constant 1024 comes back as 1016 past its first sample, and the two
  // passes of the plane give 1016 along the first row and column and 1008
  // inside.
  {
    const int32_t f[2] = {256, 126};
    const int32_t in[4] = {1024, 1024, 1024, 1024};
    int32_t out[8];
    Expand1D(in, 4, out, f, 2, 8);
    EXPECT_EQ(out[0], 1024);
    for (int i = 1; i < 8; ++i) EXPECT_EQ(out[i], 1016) << i;
  }
  const int s = 8;
  std::vector<int32_t> plane(static_cast<size_t>(s) * 8, 1024);
  std::vector<int32_t> temp(static_cast<size_t>(s) * 4);
  const int32_t f[2] = {256, 126};
  ASSERT_EQ(Expand2DBy2(plane.data(), 4, 4, temp.data(), f, 2, 8, 8, s, 0), 0);
  EXPECT_EQ(plane[0], 1024);
  EXPECT_EQ(plane[3], 1016);
  EXPECT_EQ(plane[s * 3], 1016);
  EXPECT_EQ(plane[s * 3 + 3], 1008);
  EXPECT_EQ(plane[s * 5 + 4], 1008);
}

}  // namespace
