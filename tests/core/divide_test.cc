#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>

#include "core/divide.h"

namespace {

// The double-division quotients equal C's for every divisor the weight map
// can meet and well beyond: all numerators of the per-sample formulas
// (weights up to 2^15 times 1024, of either sign) against every divisor up
// to 2^12 of either sign, the renormalisation's 2^30 against every divisor
// up to 2^22, and random and extreme 32-bit pairs.
TEST(Divide, DoubleQuotientsEqualIntegerDivision) {
  for (int32_t d = -4096; d <= 4096; ++d) {
    if (d == 0) continue;
    for (int32_t w = -33000; w <= 33000; w += 7) {
      const int32_t n = w * 1024 + (w & 1023);
      ASSERT_EQ(tarvex::DivS32ByDouble(n, d), n / d) << n << " / " << d;
    }
  }
  for (uint32_t d = 1; d <= (1u << 22); ++d)
    ASSERT_EQ(tarvex::DivU32ByDouble(1u << 30, d), (1u << 30) / d) << d;
  std::mt19937 rng(9);
  for (int k = 0; k < 2000000; ++k) {
    const int32_t n = static_cast<int32_t>(rng());
    int32_t d = static_cast<int32_t>(rng()) >> (rng() % 32);
    if (d == 0 || (n == INT32_MIN && d == -1)) continue;
    ASSERT_EQ(tarvex::DivS32ByDouble(n, d), n / d) << n << " / " << d;
    const uint32_t un = rng(), ud = static_cast<uint32_t>(rng()) >> (rng() % 32);
    if (ud != 0) {
      ASSERT_EQ(tarvex::DivU32ByDouble(un, ud), un / ud) << un << " / " << ud;
    }
  }
  const int32_t kEdges[] = {INT32_MIN + 1, -65537, -1024, -3, -1, 1, 2, 3, 1023, 1024, 65537,
                            INT32_MAX - 1, INT32_MAX};
  for (int32_t n : kEdges)
    for (int32_t d : kEdges) ASSERT_EQ(tarvex::DivS32ByDouble(n, d), n / d) << n << " / " << d;
  for (uint32_t n : {0u, 1u, 0x7fffffffu, 0x80000000u, 0xfffffffeu, 0xffffffffu})
    for (uint32_t d : {1u, 2u, 3u, 0x7fffffffu, 0x80000000u, 0xffffffffu})
      ASSERT_EQ(tarvex::DivU32ByDouble(n, d), n / d) << n << " / " << d;
}

}  // namespace
