// Weight diffusion: levels, masks, flags, blend, threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "fusion/diffusion_internal.h"
#include "fusion/weight_map_internal.h"
#include "tarvex.h"

namespace {

// A map of hq x wq weights with its level sizes and work planes, laid out as
// the HDR weight map lays them (E = (hq + 1) * (wq + 1) flag and mask bytes).
struct Fixture {
  int32_t hq, wq;
  std::vector<int32_t> rows, cols, map, temp;
  std::vector<uint8_t> flags, motion;
  int32_t *mapPtr;
  Fixture(int32_t h, int32_t w, int32_t depth, uint32_t seed) : hq(h), wq(w) {
    rows.resize(depth);
    cols.resize(depth);
    rows[0] = h;
    cols[0] = w;
    if (depth > 1) {
      rows[1] = h >> 1;
      cols[1] = w >> 1;
    }
    for (int l = 2; l < depth; ++l) {
      rows[l] = (rows[l - 1] + 1) >> 1;
      cols[l] = (cols[l - 1] + 1) >> 1;
    }
    map.resize(static_cast<size_t>(h + 1) * (w + 1));
    std::mt19937 rng(seed);
    for (int i = 0; i < h * w; ++i) map[i] = static_cast<int32_t>(rng() % 1025);
    temp.resize(static_cast<size_t>(h) * ((w + 1) / 2) + 4);
    flags.assign(static_cast<size_t>(h + 1) * (w + 1), 1);
    motion.assign(static_cast<size_t>(h + 1) * (w + 1), 0);
    mapPtr = map.data();
  }
  DiffusionJob Job(int32_t levels, int32_t depth, int32_t own, int32_t o1, int32_t o2,
                   int32_t maskCount) {
    return tarvex::WeightDiffusionJob(&mapPtr, cols.data(), rows.data(),
                                      reinterpret_cast<uint8_t *>(temp.data()), flags.data(),
                                      motion.data(), levels, depth, own, o1, o2, maskCount);
  }
  std::vector<int32_t> Level0() const {
    std::vector<int32_t> out(static_cast<size_t>(hq) * wq);
    for (int i = 0; i < hq * wq; ++i) out[i] = map[i];
    return out;
  }
};

class Diffusion : public ::testing::Test {
 protected:
  void SetUp() override { tarvex_test::ResetGlobals(); }
  void TearDown() override { tarvex_test::ResetGlobals(); }
};

std::vector<int32_t> Diffuse(int32_t levels, int32_t own, int32_t o1, int32_t o2,
                             int32_t maskCount, uint8_t maskValue, uint8_t flagValue = 1) {
  Fixture f(128, 96, 8, 3);
  std::fill(f.motion.begin(), f.motion.end(), maskValue);
  std::fill(f.flags.begin(), f.flags.end(), flagValue);
  DiffusionJob j = f.Job(levels, 8, own, o1, o2, maskCount);
  v_performDiffusion(&j);
  return f.Level0();
}

TEST_F(Diffusion, OneLevelLeavesTheMapAlone) {
  for (int32_t own : {1, 2, 7}) {
    Fixture f(16, 24, 4, 1);
    const std::vector<int32_t> before = f.map;
    DiffusionJob j = f.Job(1, 4, own, 0, 0, 5);
    v_performDiffusion(&j);
    EXPECT_EQ(f.map, before) << own;
  }
  // No map: nothing happens, nothing crashes.
  DiffusionJob none{};
  v_performDiffusion(&none);
  v_performDiffusion(nullptr);
}

TEST_F(Diffusion, SmoothsTheMap) {
  const std::vector<int32_t> out = Diffuse(6, 2, 1, 3, 0, 0);
  Fixture f(128, 96, 8, 3);
  // Neighbouring entries of random weights differ by hundreds; after six
  // levels they differ by a few units at most.
  int32_t worstIn = 0, worstOut = 0;
  for (int y = 1; y < 127; ++y)
    for (int x = 1; x < 95; ++x) {
      worstIn = std::max(worstIn, std::abs(f.map[y * 96 + x] - f.map[y * 96 + x - 1]));
      worstOut = std::max(worstOut, std::abs(out[y * 96 + x] - out[y * 96 + x - 1]));
    }
  EXPECT_GT(worstIn, 500);
  EXPECT_LT(worstOut, 40);
}

TEST_F(Diffusion, MaskCountZeroIgnoresTheMask) {
  EXPECT_EQ(Diffuse(7, 2, 1, 3, 0, 1), Diffuse(7, 2, 1, 3, 0, 0));
  EXPECT_EQ(Diffuse(7, 2, 1, 3, 0, 2), Diffuse(7, 2, 1, 3, 0, 0));
}

TEST_F(Diffusion, OtherExposuresRegionsLoseWeightOwnRegionsGain) {
  // Depth 8 (h = 4), seven levels: quantisation at k = 4..6, the boost of
  // 2^6 at k = 6 only.
  const std::vector<int32_t> plain = Diffuse(7, 2, 1, 3, 1, 0);
  const std::vector<int32_t> other = Diffuse(7, 2, 1, 3, 1, 3);
  const std::vector<int32_t> own = Diffuse(7, 2, 1, 3, 1, 2);
  int lower = 0, higher = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    ASSERT_LE(other[i], plain[i]) << i;
    ASSERT_GE(own[i], plain[i]) << i;
    lower += other[i] < plain[i];
    higher += own[i] > plain[i];
  }
  EXPECT_GT(lower, static_cast<int>(plain.size()) / 2);
  EXPECT_GT(higher, static_cast<int>(plain.size()) / 2);
  // Up to level h + 1 there is no boost: with five levels only quantisation
  // could act, and the map's own value changes nothing.
  EXPECT_EQ(Diffuse(5, 2, 1, 3, 1, 2), Diffuse(5, 2, 1, 3, 1, 0));
  // Below k = 4 neither acts.
  EXPECT_EQ(Diffuse(4, 2, 1, 3, 1, 3), Diffuse(4, 2, 1, 3, 1, 0));
}

TEST_F(Diffusion, ZeroFlagsHoldTheMapDown) {
  const std::vector<int32_t> kept = Diffuse(6, 1, 2, 3, 0, 0, 1);
  const std::vector<int32_t> held = Diffuse(6, 1, 2, 3, 0, 0, 0);
  int64_t a = 0, b = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    a += kept[i];
    b += held[i];
  }
  EXPECT_LT(b * 2, a);
}

TEST_F(Diffusion, BlendDependsOnTheStrengthMode) {
  // Depth 8, h = 4: with seven levels map A keeps a copy of level 5 and
  // blends it after the expansion from level 6.
  const std::vector<int32_t> normal = Diffuse(7, 2, 1, 3, 0, 0);
  g_si_hdrmedium = 1;
  const std::vector<int32_t> medium = Diffuse(7, 2, 1, 3, 0, 0);
  g_si_hdrmedium = 0;
  g_si_hdrstrong1 = 1;
  const std::vector<int32_t> strong = Diffuse(7, 2, 1, 3, 0, 0);
  g_si_hdrstrong1 = 0;
  EXPECT_NE(normal, medium);
  EXPECT_NE(medium, strong);
  // With six levels the up pass starts at level 5 and never produces it:
  // no blend, so the modes agree.
  const std::vector<int32_t> n6 = Diffuse(6, 2, 1, 3, 0, 0);
  g_si_hdrstrong1 = 1;
  EXPECT_EQ(Diffuse(6, 2, 1, 3, 0, 0), n6);
  g_si_hdrstrong1 = 0;
  // Map S (own mode 1) never blends.
  const std::vector<int32_t> s = Diffuse(7, 1, 2, 3, 0, 0);
  g_si_hdrstrong1 = 1;
  EXPECT_EQ(Diffuse(7, 1, 2, 3, 0, 0), s);
}

TEST(DiffusionMaskPass, QuantiseAndBoostByHand) {
  // Level of 3 x 3 in a plane of stride 8 over an 8-row level 0: fr = fc = 3,
  // so sample (y, x) reads the mask at 3x + 8 * 3y. Row 0 and column 0 are
  // never touched.
  const int32_t s = 8;
  auto run = [&](int32_t k, int32_t boost, bool boostOn, std::vector<uint8_t> motionAt) {
    std::vector<int32_t> map(static_cast<size_t>(s) * 3, 0);
    map[0] = 1000;
    map[1] = 1000;
    map[s] = 1000;
    map[s + 1] = 1024;  // (1, 1)
    map[s + 2] = 1000;  // (1, 2)
    map[2 * s + 1] = 500;  // (2, 1)
    map[2 * s + 2] = 1000;  // (2, 2)
    std::vector<uint8_t> motion(100, 0);
    motion[3 + 24] = motionAt[0];
    motion[6 + 24] = motionAt[1];
    motion[3 + 48] = motionAt[2];
    motion[6 + 48] = motionAt[3];
    tarvex::MaskLevel(map.data(), s, 3, 3, 8, motion.data(), k, 2, 1, 3, boost, boostOn);
    return map;
  };
  // Another exposure's region (1 or 3): at k = 10, 1024 stays and 1000 and
  // 500 go to 0; at k = 11 everything below 2048 goes.
  std::vector<int32_t> m10 = run(10, 512, true, {1, 3, 1, 3});
  EXPECT_EQ(m10[s + 1], 1024);
  EXPECT_EQ(m10[s + 2], 0);
  EXPECT_EQ(m10[2 * s + 1], 0);
  EXPECT_EQ(m10[2 * s + 2], 0);
  EXPECT_EQ(m10[0], 1000);
  EXPECT_EQ(m10[1], 1000);
  EXPECT_EQ(m10[s], 1000);
  std::vector<int32_t> m11 = run(11, 512, true, {1, 3, 1, 3});
  EXPECT_EQ(m11[s + 1], 0);
  // At k = 4 multiples of 16 remain: 1000 -> 992.
  EXPECT_EQ(run(4, 8, true, {1, 1, 1, 1})[s + 2], 992);
  // The map's own region (2) gains the boost up to 1024; unmarked (0)
  // samples keep their value.
  std::vector<int32_t> own = run(6, 64, true, {2, 2, 2, 0});
  EXPECT_EQ(own[s + 1], 1024);
  EXPECT_EQ(own[s + 2], 1024);
  EXPECT_EQ(own[2 * s + 1], 564);
  EXPECT_EQ(own[2 * s + 2], 1000);
  // Without the boost (levels up to h + 1) only quantisation acts.
  EXPECT_EQ(run(6, 64, false, {2, 2, 2, 0})[2 * s + 1], 500);
}

TEST_F(Diffusion, TwoAtOnceOnTheirOwnPlanesMatchOneAfterTheOther) {
  Fixture a(96, 128, 8, 11), b(96, 128, 8, 12);
  Fixture a2(96, 128, 8, 11), b2(96, 128, 8, 12);
  for (Fixture *f : {&a, &b, &a2, &b2})
    for (size_t i = 0; i < f->motion.size(); ++i) f->motion[i] = static_cast<uint8_t>(i % 4);
  DiffusionJob ja = a.Job(6, 8, 2, 1, 3, 1), jb = b.Job(7, 8, 1, 2, 3, 1);
  v_performDiffusion(&ja);
  v_performDiffusion(&jb);
  DiffusionJob ja2 = a2.Job(6, 8, 2, 1, 3, 1), jb2 = b2.Job(7, 8, 1, 2, 3, 1);
  ja2.si_exitThread = 1;
  jb2.si_exitThread = 1;
  std::thread t1(v_performDiffusion, &ja2), t2(v_performDiffusion, &jb2);
  t1.join();
  t2.join();
  EXPECT_EQ(a.map, a2.map);
  EXPECT_EQ(b.map, b2.map);
}

}  // namespace
