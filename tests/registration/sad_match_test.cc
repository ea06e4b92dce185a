// SAD matching of profiles, its sentinels and window rule, and the
// translation estimates built on it.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/test_util.h"
#include "registration/imreg_internal.h"
#include "tarvex.h"

namespace {

// A non-repeating profile with plenty of edges.
std::vector<uint8_t> Profile(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(n);
  for (auto &v : p) v = static_cast<uint8_t>(rng() % 4 == 0 ? 50 + rng() % 200 : rng() % 8);
  return p;
}

// b[i + d] = a[i]: the feature at i is found at i + d.
std::vector<uint8_t> Shifted(const std::vector<uint8_t> &a, int d) {
  const int n = static_cast<int>(a.size());
  std::vector<uint8_t> b(n, 0);
  for (int i = 0; i < n; ++i)
    if (i + d >= 0 && i + d < n) b[i + d] = a[i];
  return b;
}

TEST(SadMatch, ShiftsAndSentinels) {
  const int n = 200, r = 10;
  const auto a = Profile(n, 1);
  EXPECT_EQ(si_findBestSADMatch(a.data(), a.data(), n, r), 0);
  for (int d : {3, -3, 9, -9}) {
    const auto b = Shifted(a, d);
    EXPECT_EQ(si_findBestSADMatch(a.data(), b.data(), n, r), d) << d;
  }
  // Best on the boundary of the range: 2 r.
  for (int d : {r, -r}) {
    const auto b = Shifted(a, d);
    EXPECT_EQ(si_findBestSADMatch(a.data(), b.data(), n, r), 2 * r) << d;
  }
  // Flat moving profile: r, whatever b holds.
  const std::vector<uint8_t> flat(n, 0);
  EXPECT_EQ(si_findBestSADMatch(flat.data(), a.data(), n, r), r);
  // Negative radius: no search.
  EXPECT_EQ(si_findBestSADMatch(a.data(), Shifted(a, 3).data(), n, -1), 0);
  // n <= 0: nothing read, 0.
  EXPECT_EQ(si_findBestSADMatch(nullptr, nullptr, 0, 5), 0);
}

TEST(SadMatch, FlatnessLimit) {
  // n = 100: T = 510. A sum of 509 is too flat, 510 is searched.
  std::vector<uint8_t> a(100, 5), b(100, 5);
  a[0] = 14;  // 99 * 5 + 14 = 509
  EXPECT_EQ(si_findBestSADMatch(a.data(), b.data(), 100, 7), 7);
  a[0] = 15;  // 510
  EXPECT_NE(si_findBestSADMatch(a.data(), b.data(), 100, 7), 7);
}

TEST(SadMatch, TiesKeepTheMostNegativeShift) {
  // Constant profiles score every shift alike: -r wins, a boundary -> 2 r.
  std::vector<uint8_t> a(64, 40), b(64, 40);
  EXPECT_EQ(si_findBestSADMatch(a.data(), b.data(), 64, 5), 10);
  // Two equal interior minima at -2 and +2.
  std::vector<uint8_t> p(40, 0), q(40, 0);
  p[20] = 255;
  p[21] = 255;
  q[18] = 255;
  q[19] = 255;
  q[22] = 255;
  q[23] = 255;
  EXPECT_EQ(si_findBestSADMatch(p.data(), q.data(), 40, 4), -2);
}

TEST(SadMatch, LastPositionOfAOneRemainderWindowIsLeftOut) {
  // n - 2r = 1: the only window position is not summed, every shift scores
  // 0 and -r wins (boundary, 2 r), though b[1] = a[1] would favour 0.
  const uint8_t a1[3] = {50, 50, 50}, b1[3] = {200, 50, 200};
  EXPECT_EQ(si_findBestSADMatch(a1, b1, 3, 1), 2);
  // n = 19, r = 1: 17 positions, 17 mod 16 = 1, position 17 not summed.
  // a equals b except there; summed, position 17 would make -1 the best.
  uint8_t a[19], b[19];
  for (int i = 0; i < 19; ++i) a[i] = b[i] = static_cast<uint8_t>(100 + i);
  b[17] = 17;
  a[17] = 118;
  EXPECT_EQ(si_findBestSADMatch(a, b, 19, 1), 0);
}

TEST(TranslationEstimate, RadiusByMode) {
  tarvex_test::ResetGlobals();
  g_si_mode = 3;
  EXPECT_EQ(tarvex::TranslationRadius(4608), 73);
  g_si_mode = 2;
  EXPECT_EQ(tarvex::TranslationRadius(4608), 184);
  g_si_mode = 3;
  const auto ax = Profile(640, 2), ay = Profile(480, 3);
  const auto bx = Shifted(ax, 4), by = Shifted(ay, -3);
  int32_t res[2] = {99, 99};
  si_globalXTranslationEstimate(ax.data(), bx.data(), 640, res);
  EXPECT_EQ(res[0], 4);
  EXPECT_EQ(res[1], 99);
  si_globalYTranslationEstimate(ay.data(), by.data(), 480, res);
  EXPECT_EQ(res[1], -3);
  int32_t both[2] = {0, 0}, threaded[2] = {0, 0};
  si_globalTranslationEstimate(ax.data(), ay.data(), bx.data(), by.data(), 640, 480, both);
  si_globalTranslationEstimate_thread(ax.data(), ay.data(), bx.data(), by.data(), 640, 480,
                                      threaded);
  EXPECT_EQ(both[0], 4);
  EXPECT_EQ(both[1], -3);
  EXPECT_EQ(threaded[0], 4);
  EXPECT_EQ(threaded[1], -3);
  tarvex_test::ResetGlobals();
}

}  // namespace
