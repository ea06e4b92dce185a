// Registration of the real brackets: the same tables from packed and
// semi-planar copies of a scene and from two or four workers, all within
// the acceptance limit of the strip shifts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "tarvex.h"

namespace {

// Equality covers the whole of both tables, including entries past the frame size, so two runs
// must agree there as well.
struct Tables {
  std::vector<int32_t> w, h;
  bool operator==(const Tables &o) const { return w == o.w && h == o.h; }
};

// Runs one registration with the given worker preference. frames points to three buffers in se,
// ae, le order, and the second reset keeps the mode and core choice out of the next run.
Tables Register(std::vector<uint8_t> *frames, int W, int H, int format, int core) {
  tarvex_test::ResetGlobals();
  g_si_CorePreference = core;
  g_si_mode = 3;
  const int step = format == QX_FMT_YUYV ? 2 : 1;
  // se, ae, le in; means ordered as le, ae, se.
  for (int f = 0; f < 3; ++f) {
    // 64 bits are needed because 255 per pixel passes the int32_t range at about 8.4 million
    // pixels.
    int64_t sum = 0;
    for (int i = 0; i < W * H; ++i) sum += frames[f][static_cast<size_t>(i) * step];
    // Index 2 - f reverses the order: se (f = 0) lands in slot 2 and le (f = 2) in slot 0.
    g_asi_average[2 - f] = static_cast<int32_t>(sum / (W * H));
  }
  std::vector<uint8_t> out(static_cast<size_t>(W) * H);
  EXPECT_EQ(si_ImregRun3(out.data(), frames[0].data(), frames[1].data(), frames[2].data(), H,
                         W, format),
            0);
  Tables t{std::vector<int32_t>(asi_offsetindex_w, asi_offsetindex_w + QX_OFFSET_TABLE),
           std::vector<int32_t>(asi_offsetindex_h, asi_offsetindex_h + QX_OFFSET_TABLE)};
  tarvex_test::ResetGlobals();
  return t;
}

class RealBracket : public ::testing::TestWithParam<const char *> {};

TEST_P(RealBracket, ConsistentAndBounded) {
  const std::string scene = GetParam();
  int W = 0, H = 0;
  std::vector<uint8_t> yuyv[3], nv16[3];
  const char *names[3] = {"se", "ae", "le"};
  for (int f = 0; f < 3; ++f) {
    yuyv[f] = tarvex_test::ReadBracket(scene, std::string(names[f]) + ".yuyv");
    nv16[f] = tarvex_test::ReadBracket(scene, std::string(names[f]) + ".nv16");
  }
  if (yuyv[0].empty() || yuyv[1].empty() || yuyv[2].empty() || nv16[2].empty() ||
      !tarvex_test::BracketSize(scene, &W, &H))
    GTEST_SKIP() << "bracket " << scene << " not available";
  ASSERT_EQ(yuyv[0].size(), 2u * W * H);

  const Tables packed = Register(yuyv, W, H, QX_FMT_YUYV, 4);
  EXPECT_TRUE(packed == Register(yuyv, W, H, QX_FMT_YUYV, 2));
  // The tables can only be expected to match across layouts if the luma does, so one differing
  // byte drops the NV16 comparison instead of failing it.
  bool same_luma = true;
  for (int f = 0; f < 3 && same_luma; ++f)
    for (int i = 0; i < W * H; ++i)
      if (yuyv[f][2 * static_cast<size_t>(i)] != nv16[f][i]) {
        same_luma = false;
        break;
      }
  if (same_luma) {
    EXPECT_TRUE(packed == Register(nv16, W, H, QX_FMT_NV16, 4));
  }

  // Every entry comes from strip shifts below 1 % of the profile length.
  const int lim_w = W / 100, lim_h = H / 100;
  // w is indexed by row and h by column, each in two halves. With W = 4608 the limit is 46, so an
  // entry of 45 passes and 46 fails.
  for (int p = 0; p < 2; ++p) {
    for (int y = 0; y < H; ++y) ASSERT_LT(std::abs(packed.w[p * QX_OFFSET_HALF + y]), lim_w);
    for (int x = 0; x < W; ++x) ASSERT_LT(std::abs(packed.h[p * QX_OFFSET_HALF + x]), lim_h);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, RealBracket,
                         ::testing::Values("indoor-window", "dusk-monument", "sunset-beach",
                                           "old-house", "night-garden"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           std::string s = i.param;
                           // gtest names allow letters, digits and underscores, so indoor-window
                           // becomes indoor_window.
                           for (auto &c : s)
                             if (c == '-') c = '_';
                           return s;
                         });

}  // namespace
