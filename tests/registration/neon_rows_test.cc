// The NEON rows of the gradient pass and of the strip profiles (and the x86
// word and AVX2 x-profiles) give the bytes of their plain rows, on random
// data, awkward widths and both luma layouts.
#include <gtest/gtest.h>

#include <vector>

#include "common/test_util.h"
#include "core/cpu.h"
#include "registration/imreg_internal.h"

namespace {

#if defined(__ARM_NEON)
constexpr bool kHaveNeon = true;
#else
constexpr bool kHaveNeon = false;
#endif

const int kWidths[] = {0, 1, 6, 7, 8, 9, 16, 17, 18, 19, 20, 21, 22, 23, 33, 34, 35,
                       36, 37, 63, 64, 65, 100, 257, 4607, 4608};

// Random luma, or only the extremes 0 and 255 (largest magnitudes, the
// saturating end of every normalisation).
[[maybe_unused]] std::vector<uint8_t> Luma(size_t n, uint32_t seed, bool extremes) {
  std::vector<uint8_t> v = tarvex_test::RandomBytes(n, seed);
  if (extremes)
    for (auto &b : v) b = (b & 1) ? 255 : 0;
  return v;
}

TEST(NeonRows, SobelRowMatchesPlainRow) {
  if (!kHaveNeon) GTEST_SKIP() << "no NEON form on this target";
#if defined(__ARM_NEON)
  for (int step : {1, 2}) {
    for (int W : kWidths) {
      for (int32_t mean : {0, 30, 60, 102, 103, 200}) {
        for (bool extremes : {false, true}) {
          const tarvex::SobelScale scale = tarvex::MakeSobelScale(mean);
          const uint32_t seed = static_cast<uint32_t>(W * 131 + mean * 7 + step + extremes);
          // Rows exactly as long as a frame row.
          const size_t rl = static_cast<size_t>(step) * W;
          auto p0 = Luma(rl, seed, extremes), p1 = Luma(rl, seed + 1, extremes),
               p2 = Luma(rl, seed + 2, extremes);
          // Output with guard bytes after the row; er[1] is a live input.
          std::vector<uint8_t> a = tarvex_test::RandomBytes(W + 32, seed + 3);
          std::vector<uint8_t> b = a;
          tarvex::SobelRowNeon(p0.data(), p1.data(), p2.data(), step, a.data(), W, scale);
          tarvex::SobelRowScalar(p0.data(), p1.data(), p2.data(), step, b.data(), W, scale);
          ASSERT_EQ(a, b) << "step " << step << " W " << W << " mean " << mean
                          << " extremes " << extremes;
        }
      }
    }
  }
#endif
}

TEST(NeonRows, FillRowMatchesPlainRowAndStopsAtW) {
  if (!kHaveNeon) GTEST_SKIP() << "no NEON form on this target";
#if defined(__ARM_NEON)
  for (int W : kWidths) {
    for (bool extremes : {false, true}) {
      const uint32_t seed = static_cast<uint32_t>(W * 17 + extremes);
      auto above = Luma(W + 1, seed, extremes), below = Luma(W + 1, seed + 1, extremes);
      std::vector<uint8_t> a = tarvex_test::RandomBytes(W + 33, seed + 2), b = a;
      // One byte in: unaligned rows.
      tarvex::FillRowNeon(above.data() + 1, below.data() + 1, a.data() + 1, W);
      tarvex::FillRowScalar(above.data() + 1, below.data() + 1, b.data() + 1, W);
      ASSERT_EQ(a, b) << W;
    }
  }
#endif
}

// Both faster x-profile forms against the plain one.
template <typename Form>
[[maybe_unused]] void CompareXProfiles(Form form) {
  // Row counts around the 16-bit run of 257 rows and the 2^23 reciprocal;
  // column counts around the 8-, 16- and 512-column blocks.
  for (int columns : {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 100, 511, 512, 513, 520, 4607}) {
    for (int rows : {0, 1, 3, 30, 32, 41, 256, 257, 258, 600}) {
      for (bool extremes : {false, true}) {
        const int stride = columns + 3;
        const uint32_t seed = static_cast<uint32_t>(columns * 1000 + rows * 2 + extremes);
        auto src = Luma(static_cast<size_t>(stride) * rows + 1, seed, extremes);
        if (extremes)  // all-255 columns: the largest sums
          for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns && x < 9; ++x) src[1 + static_cast<size_t>(y) * stride + x] = 255;
        std::vector<uint8_t> a = tarvex_test::RandomBytes(columns + 32, seed + 1), b = a;
        form(a.data() + 1, src.data() + 1, columns, rows, stride);
        tarvex::XProfileScalar(b.data() + 1, src.data() + 1, columns, rows, stride);
        ASSERT_EQ(a, b) << columns << " x " << rows << " extremes " << extremes;
      }
    }
  }
}

TEST(NeonRows, XProfileMatchesPlainMeans) {
  if (!kHaveNeon) GTEST_SKIP() << "no NEON form on this target";
#if defined(__ARM_NEON)
  CompareXProfiles(&tarvex::XProfileNeon);
#endif
}

TEST(NeonRows, XProfileAvx2MatchesPlainMeans) {
#if defined(__x86_64__)
  if (!tarvex::Cpu().avx2) GTEST_SKIP() << "no AVX2 on this processor";
  CompareXProfiles(&tarvex::XProfileAvx2);
#else
  GTEST_SKIP() << "no AVX2 form on this target";
#endif
}

TEST(NeonRows, XProfileWordsMatchPlainMeans) {
#if TARVEX_XPROFILE_WORDS
  CompareXProfiles(&tarvex::XProfileWords);
#else
  GTEST_SKIP() << "no word form on this target";
#endif
}

template <typename Form>
[[maybe_unused]] void CompareByteSums(Form form) {
  for (int n : {0, 1, 7, 8, 9, 15, 16, 17, 41, 82, 4607, 4608}) {
    auto v = tarvex_test::RandomBytes(n + 1, static_cast<uint32_t>(n + 5));
    EXPECT_EQ(form(v.data() + 1, n), tarvex::ByteSumScalar(v.data() + 1, n)) << n;
  }
  // More than 2^16 blocks of 255: past the exact range of one 32-bit run.
  const int big = 16 * 65536 * 2 + 21;
  std::vector<uint8_t> full(big, 255);
  EXPECT_EQ(form(full.data(), big), 255ull * big);
  EXPECT_EQ(tarvex::ByteSumScalar(full.data(), big), 255ull * big);
}

TEST(NeonRows, ByteSumMatchesPlainSum) {
  if (!kHaveNeon) GTEST_SKIP() << "no NEON form on this target";
#if defined(__ARM_NEON)
  CompareByteSums(&tarvex::ByteSumNeon);
#endif
}

TEST(NeonRows, ByteSumWordsMatchPlainSum) {
#if TARVEX_XPROFILE_WORDS
  CompareByteSums(&tarvex::ByteSumWords);
#else
  GTEST_SKIP() << "no word form on this target";
#endif
}

}  // namespace
