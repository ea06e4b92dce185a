// The strided copies of the layout conversions: every vector form writes the
// plain form's samples, keeps the bytes between them, and touches nothing
// past the last sample of either side (guards around both blocks), at every
// step pair the layouts use and lengths around the vector widths; the packed
// 4:2:2 rows likewise.
#include "fine/strided_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/cpu.h"

namespace {

using CopyFn = void (*)(uint8_t *, int32_t, const uint8_t *, int32_t, int32_t);

std::vector<CopyFn> Forms() {
  std::vector<CopyFn> v{tarvex::fine::CopyStrided};
#if defined(__ARM_NEON)
  v.push_back(tarvex::fine::CopyStridedNeon);
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (tarvex::Cpu().avx2) v.push_back(tarvex::fine::CopyStridedAvx2);
#endif
  return v;
}

TEST(FineStridedCopy, VectorFormsEqualPlainForm) {
  std::mt19937 g(3);
  const int32_t kGuard = 80;
  const int32_t steps[][2] = {{1, 1}, {1, 2}, {1, 4}, {2, 1}, {4, 1}, {2, 2}, {1, 3}};
  for (CopyFn form : Forms())
    for (const auto &st : steps)
      for (int32_t n : {0, 1, 2, 7, 8, 9, 15, 16, 17, 18, 31, 32, 33, 34, 63, 64, 65, 100, 2304}) {
        const int32_t dstep = st[0], sstep = st[1];
        // Each side spans exactly up to its last sample, guards around it.
        const size_t dspan = n ? static_cast<size_t>(n - 1) * dstep + 1 : 0;
        const size_t sspan = n ? static_cast<size_t>(n - 1) * sstep + 1 : 0;
        std::vector<uint8_t> src(sspan + 2 * kGuard), d1(dspan + 2 * kGuard);
        for (auto &v : src) v = static_cast<uint8_t>(g());
        for (auto &v : d1) v = static_cast<uint8_t>(g());
        std::vector<uint8_t> d2 = d1;
        const std::vector<uint8_t> src0 = src;
        tarvex::fine::CopyStridedPlain(d1.data() + kGuard, dstep, src.data() + kGuard, sstep, n);
        form(d2.data() + kGuard, dstep, src.data() + kGuard, sstep, n);
        ASSERT_EQ(d1, d2) << "steps " << dstep << "," << sstep << " n " << n;
        ASSERT_EQ(src, src0);
        for (int32_t i = 0; i < n; ++i)
          ASSERT_EQ(d1[kGuard + static_cast<size_t>(i) * dstep],
                    src[kGuard + static_cast<size_t>(i) * sstep]);
      }
}

// Chroma pairs split into two planes: the chosen form equals the plain one
// and writes nothing past either plane.
TEST(FineStridedCopy, SplitPairsEqualPlainForm) {
  std::mt19937 g(12);
  const int32_t kGuard = 32;
  for (int32_t n : {0, 1, 15, 16, 17, 31, 32, 33, 1152}) {
    std::vector<uint8_t> s(2 * n);
    for (auto &x : s) x = static_cast<uint8_t>(g());
    std::vector<uint8_t> a1(n + 2 * kGuard, 0x33), b1 = a1, a2 = a1, b2 = a1;
    tarvex::fine::SplitPairsPlain(s.data(), n, a1.data() + kGuard, b1.data() + kGuard);
    tarvex::fine::SplitPairs(s.data(), n, a2.data() + kGuard, b2.data() + kGuard);
    ASSERT_EQ(a1, a2) << n;
    ASSERT_EQ(b1, b2) << n;
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(a1[kGuard + i], s[2 * i]);
      ASSERT_EQ(b1[kGuard + i], s[2 * i + 1]);
    }
  }
}

// Packed 4:2:2 rows from planes and back: the chosen form equals the plain
// one for YUYV, UYVY and a quad order without a vector form, at pair counts
// around the vector widths, and writes nothing past the row (guards).
TEST(FineStridedCopy, PackedRowsEqualPlainForm) {
  std::mt19937 g(8);
  const int32_t kGuard = 64;
  const int32_t orders[][3] = {{0, 1, 3}, {1, 0, 2}, {1, 2, 0}};
  for (const auto &o : orders)
    for (int32_t pairs : {0, 1, 7, 8, 9, 15, 16, 17, 33, 2304}) {
      std::vector<uint8_t> y(2 * pairs), u(pairs), v(pairs);
      for (auto &x : y) x = static_cast<uint8_t>(g());
      for (auto &x : u) x = static_cast<uint8_t>(g());
      for (auto &x : v) x = static_cast<uint8_t>(g());
      std::vector<uint8_t> q1(4 * pairs + 2 * kGuard, 0xA5), q2 = q1;
      tarvex::fine::PackRow422Plain(y.data(), u.data(), v.data(), pairs, o[0], o[1], o[2],
                                    q1.data() + kGuard);
      tarvex::fine::PackRow422(y.data(), u.data(), v.data(), pairs, o[0], o[1], o[2],
                               q2.data() + kGuard);
      ASSERT_EQ(q1, q2) << "order " << o[0] << o[1] << o[2] << " pairs " << pairs;
      for (int32_t p = 0; p < pairs; ++p) {
        ASSERT_EQ(q1[kGuard + 4 * p + o[0]], y[2 * p]);
        ASSERT_EQ(q1[kGuard + 4 * p + o[0] + 2], y[2 * p + 1]);
        ASSERT_EQ(q1[kGuard + 4 * p + o[1]], u[p]);
        ASSERT_EQ(q1[kGuard + 4 * p + o[2]], v[p]);
      }
      // Back: the planes again, nothing written around them.
      std::vector<uint8_t> y2(2 * pairs + 2 * kGuard, 0x5A), u2(pairs + 2 * kGuard, 0x5A),
          v2(pairs + 2 * kGuard, 0x5A);
      tarvex::fine::UnpackRow422(q1.data() + kGuard, pairs, o[0], o[1], o[2], y2.data() + kGuard,
                                 u2.data() + kGuard, v2.data() + kGuard);
      ASSERT_TRUE(std::equal(y.begin(), y.end(), y2.begin() + kGuard));
      ASSERT_TRUE(std::equal(u.begin(), u.end(), u2.begin() + kGuard));
      ASSERT_TRUE(std::equal(v.begin(), v.end(), v2.begin() + kGuard));
      for (int32_t i = 0; i < kGuard; ++i) {
        ASSERT_EQ(y2[i], 0x5A);
        ASSERT_EQ(y2[kGuard + 2 * pairs + i], 0x5A);
        ASSERT_EQ(u2[kGuard + pairs + i], 0x5A);
        ASSERT_EQ(v2[kGuard + pairs + i], 0x5A);
      }
    }
}

}  // namespace
