// The NEON rows of the 5x5 blur, and the column-folded 8-bit row, give the
// bytes of the plain rows, 8- and 16-bit, on random planes of awkward widths and on planes at full scale
// (the largest sums). Off ARM there is no NEON form to compare.
#include <gtest/gtest.h>

#include <vector>

#include "common/test_util.h"
#include "detail/gaussian.h"

namespace {

#if defined(__ARM_NEON)
constexpr bool kHaveNeon = true;
#else
constexpr bool kHaveNeon = false;
#endif

const int kWidths[] = {1, 4, 5, 6, 9, 11, 12, 13, 17, 18, 19, 20, 21, 33, 100, 515, 516, 517, 518, 1029, 4607};

// 0: random, 1: only 0 and the maximum, 2: all maximum.
template <typename T>
[[maybe_unused]] std::vector<T> Plane(size_t n, uint32_t seed, int kind) {
  const auto bytes = tarvex_test::RandomBytes(2 * n, seed);
  const T top = static_cast<T>(~T(0));
  std::vector<T> p(n);
  for (size_t i = 0; i < n; ++i) {
    const T v = static_cast<T>(sizeof(T) == 1 ? bytes[i] : bytes[2 * i] | bytes[2 * i + 1] << 8);
    p[i] = kind == 0 ? v : (kind == 1 ? ((v & 1) ? top : T(0)) : top);
  }
  return p;
}

template <typename T, typename Row>
[[maybe_unused]] void CompareRows(Row neon, Row plain) {
  for (int w : kWidths) {
    for (int kind : {0, 1, 2}) {
      const int h = 5 + (w & 3);
      const uint32_t seed = static_cast<uint32_t>(w * 10 + kind + sizeof(T));
      const auto src = Plane<T>(static_cast<size_t>(w) * h, seed, kind);
      for (int y = 2; y < h - 2; ++y) {
        // Output row with guards: nothing outside 2 .. w-3 may change.
        auto a = Plane<T>(static_cast<size_t>(w) + 16, seed + y, 0), b = a;
        neon(src.data(), w, y, a.data());
        plain(src.data(), w, y, b.data());
        ASSERT_EQ(a, b) << "w " << w << " kind " << kind << " row " << y;
      }
    }
  }
}

TEST(GaussianRows, Neon8MatchesPlain) {
  if (!kHaveNeon) GTEST_SKIP() << "no NEON form on this target";
#if defined(__ARM_NEON)
  CompareRows<uint8_t>(&tarvex::GaussRow8Neon, &tarvex::GaussRow8Scalar);
#endif
}

TEST(GaussianRows, FoldedMatchesPlain) {
  CompareRows<uint8_t>(&tarvex::GaussRow8Folded, &tarvex::GaussRow8Scalar);
}

TEST(GaussianRows, Neon16MatchesPlain) {
  if (!kHaveNeon) GTEST_SKIP() << "no NEON form on this target";
#if defined(__ARM_NEON)
  CompareRows<uint16_t>(&tarvex::GaussRow16Neon, &tarvex::GaussRow16Scalar);
#endif
}

}  // namespace
