// Vector kernels against their scalar reference forms: bit-identical on
// random data, for every length around the 16-byte steps and unaligned
// starts. (On a machine without NEON both names run the scalar form.)
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/test_util.h"
#include "convert/convert_test_util.h"

namespace tarvex {
// Declared here by hand, so each signature has to match its definition or the program does not
// link. The length is in bytes for this pair, but in luma samples or pixel pairs for the others.
void SwapBytePairsScalar(uint8_t *p, uint32_t bytes);
void SwapBytePairs(uint8_t *p, uint32_t bytes);
void InterleaveBackwardScalar(const uint8_t *y, const uint8_t *c, uint8_t *out, uint32_t n);
void InterleaveBackward(const uint8_t *y, const uint8_t *c, uint8_t *out, uint32_t n);
void PackYu16PairsScalar(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *out,
                         uint32_t pairs);
void PackYu16Pairs(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *out,
                   uint32_t pairs);
void UnpackYuy2PairsScalar(const uint8_t *in, uint8_t *y, uint8_t *u, uint8_t *v, uint32_t pairs);
void UnpackYuy2Pairs(const uint8_t *in, uint8_t *y, uint8_t *u, uint8_t *v, uint32_t pairs);
}  // namespace tarvex

namespace {

using convert_test::Guarded;
using convert_test::GuardIntact;

// 100 is six 16-byte steps plus a tail of 4, so lengths from 0 up to here cover each possible tail
// after several full steps.
constexpr uint32_t kMaxLen = 100;

TEST(ConvertKernels, SwapBytePairsMatchesScalar) {
  for (uint32_t n = 0; n <= kMaxLen; ++n) {
    for (uint32_t off = 0; off < 3; ++off) {
      // The random data includes the off bytes before the start, so comparing whole vectors also
      // shows a stray write there by one form.
      std::vector<uint8_t> a = Guarded(off + n, n * 7 + off);
      std::vector<uint8_t> b = a;
      tarvex::SwapBytePairs(a.data() + off, n);
      tarvex::SwapBytePairsScalar(b.data() + off, n);
      ASSERT_EQ(a, b) << "n " << n << " off " << off;
      // Needed besides the comparison: an overrun made alike by both forms would leave a and b
      // equal.
      ASSERT_TRUE(GuardIntact(a, off + n));
    }
  }
}

TEST(ConvertKernels, InterleaveBackwardMatchesScalarInPlaceAndApart) {
  for (uint32_t n = 0; n <= kMaxLen; ++n) {
    for (uint32_t off = 0; off < 3; ++off) {
      // Chroma and luma use different seeds, so mixing up the two inputs changes the result. With
      // n and off both 0 the pointer may be null, so a zero length must not read from it.
      const std::vector<uint8_t> chroma = tarvex_test::RandomBytes(n + off, n + 1000);
      // In place: the luma run sits at the start of its 2n-byte output.
      std::vector<uint8_t> a = Guarded(off + 2 * n, n * 3 + off);
      std::vector<uint8_t> b = a;
      // Output and luma overlap, which is why the work runs from the end. With n = 3, the last
      // sample fills bytes 4 and 5, then 2 and 3, then 0 and 1; going forward, the first pair
      // would overwrite byte 1 before luma sample 1 was read.
      tarvex::InterleaveBackward(a.data() + off, chroma.data() + off, a.data() + off, n);
      tarvex::InterleaveBackwardScalar(b.data() + off, chroma.data() + off, b.data() + off, n);
      ASSERT_EQ(a, b) << "n " << n << " off " << off;
      ASSERT_TRUE(GuardIntact(a, off + 2 * n));
      // Separate output.
      const std::vector<uint8_t> y = tarvex_test::RandomBytes(n + off, n + 2000);
      // Both outputs start with the same random bytes, so a position that only one form skips
      // shows up as a difference.
      std::vector<uint8_t> o1 = Guarded(2 * n, 1), o2 = Guarded(2 * n, 1);
      tarvex::InterleaveBackward(y.data() + off, chroma.data() + off, o1.data(), n);
      tarvex::InterleaveBackwardScalar(y.data() + off, chroma.data() + off, o2.data(), n);
      ASSERT_EQ(o1, o2);
    }
  }
}

TEST(ConvertKernels, Yu16PackAndUnpackMatchScalar) {
  for (uint32_t pairs = 0; pairs <= kMaxLen; ++pairs) {
    // One offset per length, cycling with it: 16 pairs start at 1, 17 at 2 and 18 at 0. A pair
    // takes two luma bytes and one each of u and v, giving four packed bytes.
    const uint32_t off = pairs % 3;
    const std::vector<uint8_t> y = tarvex_test::RandomBytes(off + 2 * pairs, pairs + 1);
    const std::vector<uint8_t> u = tarvex_test::RandomBytes(off + pairs, pairs + 2);
    const std::vector<uint8_t> v = tarvex_test::RandomBytes(off + pairs, pairs + 3);
    std::vector<uint8_t> o1 = Guarded(off + 4 * pairs, 4), o2 = o1;
    tarvex::PackYu16Pairs(y.data() + off, u.data() + off, v.data() + off, o1.data() + off, pairs);
    tarvex::PackYu16PairsScalar(y.data() + off, u.data() + off, v.data() + off, o2.data() + off, pairs);
    ASSERT_EQ(o1, o2) << pairs;
    ASSERT_TRUE(GuardIntact(o1, off + 4 * pairs));

    std::vector<uint8_t> y1 = Guarded(2 * pairs, 5), u1 = Guarded(pairs, 6), v1 = Guarded(pairs, 7);
    std::vector<uint8_t> y2 = y1, u2 = u1, v2 = v1;
    // Unpacks what the vector packer just wrote, so the two kernels are also tested as a round
    // trip.
    tarvex::UnpackYuy2Pairs(o1.data() + off, y1.data(), u1.data(), v1.data(), pairs);
    tarvex::UnpackYuy2PairsScalar(o1.data() + off, y2.data(), u2.data(), v2.data(), pairs);
    ASSERT_EQ(y1, y2);
    ASSERT_EQ(u1, u2);
    ASSERT_EQ(v1, v2);
    ASSERT_TRUE(GuardIntact(y1, 2 * pairs));
    ASSERT_TRUE(GuardIntact(u1, pairs));
    ASSERT_TRUE(GuardIntact(v1, pairs));
    // Checks against the source luma rather than the scalar form, which catches a luma error that
    // both forms share.
    ASSERT_TRUE(std::equal(y1.begin(), y1.begin() + 2 * pairs, y.begin() + off));
  }
}

}  // namespace
