// The vector forms of the SAD window and of binarisation, and the pair
// counting of edge histograms, give the bytes, sums and counts of their plain
// forms, on random data of awkward lengths.
#include <gtest/gtest.h>

#include <vector>

#include "common/test_util.h"
#include "registration/imreg_internal.h"

namespace {

TEST(SimdForms, WindowSadMatchesPlainSum) {
  for (int count : {0, 1, 15, 16, 17, 31, 33, 100, 4462, 4463}) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      auto a = tarvex_test::RandomBytes(count + 1, seed);
      auto b = tarvex_test::RandomBytes(count + 1, seed + 100);
      // Start one byte in: unaligned loads.
      EXPECT_EQ(tarvex::WindowSad(a.data() + 1, b.data() + 1, count),
                tarvex::WindowSadScalar(a.data() + 1, b.data() + 1, count))
          << count;
    }
  }
  // Extremes: all 255 against all 0.
  std::vector<uint8_t> hi(4608, 255), lo(4608, 0);
  EXPECT_EQ(tarvex::WindowSad(hi.data(), lo.data(), 4608), 255 * 4608);
  EXPECT_EQ(tarvex::WindowSad(lo.data(), hi.data(), 4607), 255 * 4607);
}

TEST(SimdForms, BinarizeMatchesPlainAndStopsAtTheEnd) {
  for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(255),
                   size_t(4099)}) {
    for (int t : {0, 1, 127, 254, 255}) {
      auto src = tarvex_test::RandomBytes(n + 16, static_cast<uint32_t>(n + t));
      auto a = src, b = src;
      tarvex::Binarize(a.data() + 1, n, static_cast<uint8_t>(t));
      tarvex::BinarizeScalar(b.data() + 1, n, static_cast<uint8_t>(t));
      ASSERT_EQ(a, b) << n << " " << t;
      EXPECT_EQ(a[0], src[0]);
      for (size_t i = n + 1; i < src.size(); ++i) ASSERT_EQ(a[i], src[i]);
    }
  }
}

// Rows of odd and even lengths and offsets counted into one band's
// histogram, pair table or byte by byte, added onto bins already counted;
// runs of one value (pairs of equal bytes) and the extremes 0 and 255.
TEST(SimdForms, EdgeHistogramMatchesPlainCount) {
  const auto noise = tarvex_test::RandomBytes(70000, 7);
  std::vector<uint8_t> flat(5000, 0);
  for (size_t i = 2500; i < flat.size(); ++i) flat[i] = 255;
  uint8_t scrap[16];
  for (int form = 0; form < 3; ++form) {
    // Small band; large band; large band in scrap-memory processing.
    const int64_t expected = form == 0 ? 0 : int64_t{1} << 30;
    g_pub_MemoryBlock = form == 2 ? scrap : nullptr;
    tarvex::EdgeHistogram h(expected);
    g_pub_MemoryBlock = nullptr;
    EXPECT_EQ(h.countsPairs(), form == 1);
    uint32_t got[256], want[256];
    for (int k = 0; k < 256; ++k) got[k] = want[k] = static_cast<uint32_t>(k * 3);
    size_t at = 0;
    for (int32_t n : {0, 1, 2, 3, 5, 8, 4607, 4608, 33, 60000}) {
      h.Count(noise.data() + at, n);
      tarvex::CountBytesScalar(noise.data() + at, n, want);
      at = (at + static_cast<size_t>(n) + 1) % 7;
    }
    h.Count(flat.data() + 1, 4999);
    tarvex::CountBytesScalar(flat.data() + 1, 4999, want);
    h.AddTo(got);
    for (int k = 0; k < 256; ++k) ASSERT_EQ(got[k], want[k]) << "form " << form << " bin " << k;
  }
}

// The gradient row chosen for this processor (AVX2 on x86 where present,
// NEON on ARM) against the plain row: planar and packed rows exactly as long
// as a frame row, widths around the 32-column blocks, every scale (the
// darkest frames' scale of 65536, stretched, plain) and extreme samples.
TEST(SimdForms, SobelRowMatchesPlainRow) {
  for (int step : {1, 2}) {
    for (int W : {6, 7, 8, 9, 36, 37, 38, 39, 40, 41, 70, 71, 72, 100, 257, 1000, 4608}) {
      for (int32_t mean : {0, 30, 60, 102, 103, 200}) {
        for (bool extremes : {false, true}) {
          const tarvex::SobelScale scale = tarvex::MakeSobelScale(mean);
          const uint32_t seed = static_cast<uint32_t>(W * 131 + mean * 7 + step + extremes);
          const size_t rl = static_cast<size_t>(step) * W;
          std::vector<uint8_t> p[3];
          for (int k = 0; k < 3; ++k) {
            p[k] = tarvex_test::RandomBytes(rl, seed + k);
            if (extremes)
              for (auto &b : p[k]) b = (b & 1) ? 255 : 0;
          }
          std::vector<uint8_t> a = tarvex_test::RandomBytes(W + 32, seed + 3), b = a;
          tarvex::SobelRow(p[0].data(), p[1].data(), p[2].data(), step, a.data(), W, scale);
          tarvex::SobelRowScalar(p[0].data(), p[1].data(), p[2].data(), step, b.data(), W, scale);
          ASSERT_EQ(a, b) << "step " << step << " W " << W << " mean " << mean
                          << " extremes " << extremes;
        }
      }
    }
  }
}

// The filled row chosen for this processor against the plain row, odd
// widths and offsets; nothing after the row is written.
TEST(SimdForms, FillRowMatchesPlainRow) {
  for (int W : {0, 1, 7, 8, 9, 31, 32, 33, 63, 65, 4607}) {
    const uint32_t seed = static_cast<uint32_t>(W + 900);
    const auto above = tarvex_test::RandomBytes(W + 1, seed), below = tarvex_test::RandomBytes(W + 1, seed + 1);
    std::vector<uint8_t> a = tarvex_test::RandomBytes(W + 33, seed + 2), b = a;
    tarvex::FillRow(above.data() + 1, below.data() + 1, a.data() + 1, W);
    tarvex::FillRowScalar(above.data() + 1, below.data() + 1, b.data() + 1, W);
    ASSERT_EQ(a, b) << W;
  }
  // Extremes: 255 beside 0 and 255 beside 254 (odd sums round down).
  std::vector<uint8_t> hi(64, 255), lo(64, 0), near(64, 254), a(64), b(64);
  tarvex::FillRow(hi.data(), lo.data(), a.data(), 64);
  tarvex::FillRow(hi.data(), near.data(), b.data(), 64);
  EXPECT_EQ(a, std::vector<uint8_t>(64, 127));
  EXPECT_EQ(b, std::vector<uint8_t>(64, 254));
}

}  // namespace
