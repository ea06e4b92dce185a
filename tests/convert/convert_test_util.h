// Guarded buffers for the conversion tests: data followed by canary bytes,
// so a conversion that writes past its frame is caught.
#ifndef TARVEX_TESTS_CONVERT_CONVERT_TEST_UTIL_H
#define TARVEX_TESTS_CONVERT_CONVERT_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/test_util.h"

namespace convert_test {

constexpr size_t kGuard = 32;
constexpr uint8_t kCanary = 0xA5;

inline std::vector<uint8_t> Guarded(size_t n, uint32_t seed) {
  std::vector<uint8_t> v = tarvex_test::RandomBytes(n, seed);
  v.resize(n + kGuard, kCanary);
  return v;
}

inline ::testing::AssertionResult GuardIntact(const std::vector<uint8_t> &v, size_t n) {
  for (size_t i = n; i < v.size(); ++i)
    if (v[i] != kCanary)
      return ::testing::AssertionFailure() << "byte " << i - n << " past the end was written";
  return ::testing::AssertionSuccess();
}

struct Size {
  int32_t w, h;
};

}  // namespace convert_test

#endif
