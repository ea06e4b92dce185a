// Registration driver: argument checks, tunables, progress, table halves and
// displacements recovered from synthetic brackets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "common/test_util.h"
#include "registration/imreg_internal.h"
#include "registration_test_util.h"
#include "tarvex.h"

namespace {

using Shift = std::function<int(int)>;

// A blocky scene of random rectangles and lines: many horizontal and
// vertical edges at every scale of the strips.
struct Scene {
  // The border is margin pixels wide on all four sides, so v holds (W + 2 * margin) * (H + 2 *
  // margin) values. Displaced reads depend on it.
  int W, H, margin;
  std::vector<int> v;
  // Takes frame coordinates, where (0, 0) lies inside the border. No bounds check: x must stay
  // within -margin .. W + margin - 1, and y likewise with H.
  int At(int x, int y) const { return v[(y + margin) * (W + 2 * margin) + x + margin]; }
};

// The same seed gives the same scene, because mt19937 is used directly with remainders and not
// through a library distribution. The 32 added to each side is twice the margin of 16.
Scene MakeScene(int W, int H, uint32_t seed) {
  Scene s{W, H, 16, {}};
  const int SW = W + 32, SH = H + 32;
  s.v.assign(SW * SH, 60);
  std::mt19937 rng(seed);
  // One rectangle per 300 scene pixels, border included: a 320 x 256 frame has a 352 x 288 scene
  // and gets 337. Later ones paint over earlier ones.
  for (int n = 0; n < (SW * SH) / 300; ++n) {
    const int w = 3 + rng() % 24, h = 3 + rng() % 24;
    // The corner may fall anywhere, so the loops below clip at the right and bottom edges.
    const int x0 = rng() % SW, y0 = rng() % SH;
    // Levels run from 20 to 149. Even at the gain of 1.6 used below the brightest becomes 238, so
    // no edge is lost to clipping.
    const int level = 20 + rng() % 130;
    for (int y = y0; y < y0 + h && y < SH; ++y)
      for (int x = x0; x < x0 + w && x < SW; ++x) s.v[y * SW + x] = level;
  }
  return s;
}

// NV16 frame of the scene seen through a displacement: the pixel at (x, y)
// shows the scene at (x + dx(y), y + dy(x)), so a feature at i is found at
// i + d in an undisplaced reference.
std::vector<uint8_t> Render(const Scene &s, double gain, const Shift &dx,
                            const Shift &dy) {
  // The first W * H bytes are luma; the second half stays at 128, neutral chroma.
  std::vector<uint8_t> f(2 * s.W * s.H, 128);
  for (int y = 0; y < s.H; ++y)
    for (int x = 0; x < s.W; ++x) {
      // dx depends on the row and dy on the column, which matches the tables: one horizontal shift
      // per row, one vertical shift per column. Both must stay within the scene's margin.
      const int v = static_cast<int>(s.At(x + dx(y), y + dy(x)) * gain);
      f[y * s.W + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  return f;
}

// With n = W * H this averages only the luma plane of an NV16 frame. The mean is rounded down, and
// n must not be 0.
int32_t MeanLuma(const std::vector<uint8_t> &f, int n) {
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) sum += f[i];
  return static_cast<int32_t>(sum / n);
}

class ImregRun3Test : public ::testing::Test {
 protected:
  // The driver takes its tunables, tables and progress state from globals, so they are reset on
  // both sides of a test to keep one from leaking into the next.
  void SetUp() override { tarvex_test::ResetGlobals(); }
  void TearDown() override { tarvex_test::ResetGlobals(); }
};

TEST_F(ImregRun3Test, ArgumentChecksComeFirstAndWriteNothing) {
  std::vector<uint8_t> out(256 * 256, 7), f(2 * 256 * 256, 50);
  // Marker values: a rejected call must leave the table, the tunable and the output as they are
  // here.
  asi_offsetindex_w[0] = 11;
  si_IMREG_SEGMENT = 33;
  reg_test::SafeLog log;
  struct Case {
    uint8_t *out, *f1, *f2;
    int32_t H, W, status;
  } cases[] = {
      {nullptr, f.data(), f.data(), 256, 256, QX_STATUS_REG_NULL},
      {out.data(), nullptr, f.data(), 256, 256, QX_STATUS_REG_NULL},
      {out.data(), f.data(), nullptr, 0, 256, QX_STATUS_REG_NULL},
      {out.data(), f.data(), f.data(), 0, 256, QX_STATUS_REG_HEIGHT},
      {out.data(), f.data(), f.data(), 1, 0, QX_STATUS_REG_WIDTH},
      // Too small for the strips, too big for a table half.
      {out.data(), f.data(), f.data(), 127, 256, QX_STATUS_BADPARAM},
      {out.data(), f.data(), f.data(), 256, 127, QX_STATUS_BADPARAM},
      {out.data(), f.data(), f.data(), 5474, 128, QX_STATUS_BADPARAM},
      {out.data(), f.data(), f.data(), 128, 5474, QX_STATUS_BADPARAM},
  };
  // Several rows break two rules at once and so fix the order: null before height, width before
  // the size limits. The 5474 rows describe frames far larger than the buffers, so they must be
  // refused before a pixel is read.
  for (const auto &c : cases) {
    EXPECT_EQ(si_ImregRun3(c.out, c.f1, c.f2, nullptr, c.H, c.W, 5), c.status)
        << c.H << "x" << c.W;
  }
  EXPECT_TRUE(log.Messages().empty());
  EXPECT_EQ(asi_offsetindex_w[0], 11);
  EXPECT_EQ(si_IMREG_SEGMENT, 33);
  for (uint8_t b : out) ASSERT_EQ(b, 7);
}

// Only the product of the two sides counts, and the switch includes 13631488 itself. This test has
// no fixture, hence its own reset at the end.
TEST(ImregTunables, SwitchAtThePixelCountBoundary) {
  tarvex::SetImregTunables(1, 13631487);
  EXPECT_EQ(si_IMREG_SEGMENT, 64);
  EXPECT_EQ(si_IMREG_MEDIAN_VARIANCE_HDR, 17);
  tarvex::SetImregTunables(1, 13631488);
  EXPECT_EQ(si_IMREG_SEGMENT, 56);
  EXPECT_EQ(si_IMREG_MEDIAN_VARIANCE_HDR, 25);
  tarvex::SetImregTunables(3456, 4608);
  EXPECT_EQ(si_IMREG_SEGMENT, 56);
  tarvex::SetImregTunables(480, 640);
  EXPECT_EQ(si_IMREG_SEGMENT, 64);
  tarvex_test::ResetGlobals();
}

TEST_F(ImregRun3Test, TwoFrameRunTicksFourTimesAndKeepsHalfOne) {
  const int W = 320, H = 256;
  const Scene s = MakeScene(W, H, 3);
  auto zero = [](int) { return 0; };
  auto a = Render(s, 1.0, zero, zero);
  std::vector<uint8_t> out(W * H);
  // 9 is a shift that identical frames cannot produce, so it shows which entries the run wrote.
  for (int i = 0; i < QX_OFFSET_TABLE; ++i) {
    asi_offsetindex_w[i] = 9;
    asi_offsetindex_h[i] = 9;
  }
  g_asi_average[1] = g_asi_average[2] = MeanLuma(a, W * H);
  tarvex_test::ProgressLog::Reset();
  gf_progresscallback = &tarvex_test::ProgressLog::Callback;
  // Each tick adds 5 to this counter before reporting it, so a start of 5 gives 10 as the first
  // value.
  g_progresscallback = 5;
  g_appdata = 42;
  reg_test::SafeLog log;
  ASSERT_EQ(si_ImregRun3(out.data(), a.data(), a.data(), nullptr, H, W, 5), 0);
  EXPECT_EQ(tarvex_test::ProgressLog::values, (std::vector<int32_t>{10, 15, 20, 25}));
  for (int32_t app : tarvex_test::ProgressLog::appdata) EXPECT_EQ(app, 42);
  EXPECT_EQ(g_progresscallback, 25);
  // The w table is indexed by row and the h table by column, so their used lengths are H and W.
  for (int y = 0; y < H; ++y) ASSERT_EQ(asi_offsetindex_w[y], 0) << y;
  for (int x = 0; x < W; ++x) ASSERT_EQ(asi_offsetindex_h[x], 0) << x;
  // Past the frame in half 0, and all of half 1, untouched.
  EXPECT_EQ(asi_offsetindex_w[H], 9);
  EXPECT_EQ(asi_offsetindex_h[W], 9);
  for (int i = QX_OFFSET_HALF; i < QX_OFFSET_TABLE; ++i) {
    ASSERT_EQ(asi_offsetindex_w[i], 9);
    ASSERT_EQ(asi_offsetindex_h[i], 9);
  }
  EXPECT_EQ(log.Count("Dim: [256 320]\n"), 1);
  EXPECT_EQ(log.Count("Set: [64 17]\n"), 1);
  EXPECT_EQ(log.Count("Estimate Translation shift 2 - start \n"), 1);
  // Each table fit logs one range; a single frame pair needs two fits, one per table.
  EXPECT_EQ(log.Count("Range: [0 0]\n"), 2);
  EXPECT_EQ(log.Count("IMREG sobel(not neon) - start \n"), 8);
  // Binary edge image of the last frame.
  for (uint8_t b : out) ASSERT_TRUE(b == 0 || b == 255);
}

TEST_F(ImregRun3Test, WithoutCallbackProgressIsUnchanged) {
  const int W = 256, H = 128;
  std::vector<uint8_t> f(2 * W * H, 90), out(W * H);
  // Without a callback the counter must not advance either, even though all three frames are
  // given.
  g_progresscallback = 17;
  ASSERT_EQ(si_ImregRun3(out.data(), f.data(), f.data(), f.data(), H, W, 5), 0);
  EXPECT_EQ(g_progresscallback, 17);
}

TEST_F(ImregRun3Test, ThreeFrameRunTicksFiveTimes) {
  const int W = 256, H = 128;
  std::vector<uint8_t> f(2 * W * H, 90), out(W * H);
  tarvex_test::ProgressLog::Reset();
  gf_progresscallback = &tarvex_test::ProgressLog::Callback;
  ASSERT_EQ(si_ImregRun3(out.data(), f.data(), f.data(), f.data(), H, W, 5), 0);
  // The third frame adds one tick, and the counter starts from its reset value here, so this run
  // also ends at 25.
  EXPECT_EQ(tarvex_test::ProgressLog::values, (std::vector<int32_t>{5, 10, 15, 20, 25}));
}

// Uniform grey and identical frames carry no displacement: every entry of
// both halves of both tables becomes 0, whatever they held.
TEST_F(ImregRun3Test, GreyAndIdenticalFramesGiveZeroTables) {
  const int W = 400, H = 300;
  const Scene s = MakeScene(W, H, 5);
  auto zero = [](int) { return 0; };
  auto textured = Render(s, 1.0, zero, zero);
  std::vector<uint8_t> grey(2 * W * H, 128);
  std::vector<uint8_t> out(W * H);
  for (const auto *frame : {&grey, &textured}) {
    for (int core : {2, 4}) {
      g_si_CorePreference = core;
      g_si_mode = 3;
      // Refilled for every combination, so zeros left by the previous run cannot pass for new
      // ones.
      for (int i = 0; i < QX_OFFSET_TABLE; ++i) asi_offsetindex_w[i] = asi_offsetindex_h[i] = 5;
      g_asi_average[0] = g_asi_average[1] = g_asi_average[2] = MeanLuma(*frame, W * H);
      uint8_t *p = const_cast<uint8_t *>(frame->data());
      ASSERT_EQ(si_ImregRun3(out.data(), p, p, p, H, W, 5), 0);
      for (int half = 0; half < 2; ++half) {
        for (int y = 0; y < H; ++y) ASSERT_EQ(asi_offsetindex_w[half * QX_OFFSET_HALF + y], 0);
        for (int x = 0; x < W; ++x) ASSERT_EQ(asi_offsetindex_h[half * QX_OFFSET_HALF + x], 0);
      }
    }
  }
}

// A grey frame has only zero edges: threshold 0, an all-zero binary image.
TEST_F(ImregRun3Test, GreyFrameLeavesAllZeroEdgeImage) {
  const int W = 256, H = 128;
  // The output starts at 99, so the zeros must have been written by the run.
  std::vector<uint8_t> f(2 * W * H, 77), out(W * H, 99);
  ASSERT_EQ(si_ImregRun3(out.data(), f.data(), f.data(), nullptr, H, W, 5), 0);
  for (uint8_t b : out) ASSERT_EQ(b, 0);
}

// The name becomes the test's suffix, so it must be unique and use only letters, digits and
// underscores. When three is false, le is rendered but not passed.
struct BracketCase {
  const char *name;
  int W, H, format, core, mode;
  bool three;
};

class SyntheticBracket : public ::testing::TestWithParam<BracketCase> {
 protected:
  void SetUp() override { tarvex_test::ResetGlobals(); }
  void TearDown() override { tarvex_test::ResetGlobals(); }
};

// se moved by +4 / -3 against ae, le by a shear (horizontal shift growing
// down the frame, vertical one across it): the tables follow every row and
// column within one pixel.
TEST_P(SyntheticBracket, TablesWithinOnePixelOfTruth) {
  const BracketCase c = GetParam();
  const int W = c.W, H = c.H;
  const Scene s = MakeScene(W, H, 11);
  const Shift se_dx = [](int) { return 4; };
  const Shift se_dy = [](int) { return -3; };
  // Integer division makes steps: with H = 600, rows 0 to 199 give -2, 200 to 399 give -3 and the
  // rest -4.
  const Shift le_dx = [H](int y) { return -2 - (3 * y) / H; };  // -2 .. -4
  // With W = 800, columns 0 to 399 give 1 and the others 2.
  const Shift le_dy = [W](int x) { return 1 + (2 * x) / W; };   //  1 .. 2
  const Shift zero = [](int) { return 0; };
  auto se = Render(s, 0.5, se_dx, se_dy);
  auto ae = Render(s, 1.0, zero, zero);
  auto le = Render(s, 1.6, le_dx, le_dy);
  if (c.format == QX_FMT_YUYV) {
    // Same luma, packed.
    for (auto *f : {&se, &ae, &le}) {
      std::vector<uint8_t> p(2 * W * H, 128);
      // Luma goes to the even bytes and the odd ones keep 128 as chroma.
      for (int i = 0; i < W * H; ++i) p[2 * i] = (*f)[i];
      *f = p;
    }
    g_si_Ystart = 0;
  }
  g_si_CorePreference = c.core;
  g_si_mode = c.mode;
  const int step = c.format == QX_FMT_YUYV ? 2 : 1;
  // MeanLuma would mix chroma into the average of a packed frame, so this one steps over it.
  auto mean = [&](const std::vector<uint8_t> &f) {
    int64_t sum = 0;
    for (int i = 0; i < W * H; ++i) sum += f[i * step];
    return static_cast<int32_t>(sum / (W * H));
  };
  // The averages are stored in the reverse of the call's frame order: le in slot 0, ae in 1, se in
  // 2.
  g_asi_average[0] = mean(le);
  g_asi_average[1] = mean(ae);
  g_asi_average[2] = mean(se);
  std::vector<uint8_t> out(W * H);
  ASSERT_EQ(si_ImregRun3(out.data(), se.data(), ae.data(), c.three ? le.data() : nullptr, H, W,
                         c.format),
            0);
  // Half 0 holds se against ae and half 1 le against ae. The shifts are compared with the
  // functions that rendered the frames, so signs are checked too.
  for (int y = 0; y < H; ++y) {
    ASSERT_LE(std::abs(asi_offsetindex_w[y] - se_dx(y)), 1) << "se row " << y;
    if (c.three) {
      ASSERT_LE(std::abs(asi_offsetindex_w[QX_OFFSET_HALF + y] - le_dx(y)), 1) << "le row " << y;
    }
  }
  for (int x = 0; x < W; ++x) {
    ASSERT_LE(std::abs(asi_offsetindex_h[x] - se_dy(x)), 1) << "se column " << x;
    if (c.three) {
      ASSERT_LE(std::abs(asi_offsetindex_h[QX_OFFSET_HALF + x] - le_dy(x)), 1)
          << "le column " << x;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Brackets, SyntheticBracket,
    // 548 rows: bands of 137 rows, so neighbouring bands overlap by a row.
    ::testing::Values(BracketCase{"nv16_quad", 800, 600, QX_FMT_NV16, 4, 3, true},
                      BracketCase{"nv16_dual", 800, 600, QX_FMT_NV16, 2, 3, true},
                      BracketCase{"yuyv_odd_band", 720, 548, QX_FMT_YUYV, 4, 3, true},
                      BracketCase{"two_frame_mode", 1024, 768, QX_FMT_NV16, 4, 2, false}),
    [](const ::testing::TestParamInfo<BracketCase> &i) { return std::string(i.param.name); });

}  // namespace
