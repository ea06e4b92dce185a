// The vector forms of the SAD window and of binarisation give the bytes and
// sums of their plain forms, on random data of awkward lengths.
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

}  // namespace
