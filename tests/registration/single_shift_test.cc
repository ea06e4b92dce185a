// Single-shift registration: the whole-frame run, its pixel shifts, the
// overlap-safe copy and the separately scheduled worker bodies.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/test_util.h"
#include "registration_test_util.h"
#include "tarvex.h"

namespace {

class SingleShift : public ::testing::Test {
 protected:
  void SetUp() override { tarvex_test::ResetGlobals(); }
  void TearDown() override { tarvex_test::ResetGlobals(); }
};

// Grey blocks, three bytes per pixel, seen through a horizontal and vertical
// offset into a larger scene.
std::vector<uint8_t> Blocks(int W, int H, int ox, int oy, uint32_t seed) {
  const int SW = W + 40, SH = H + 40;
  std::vector<uint8_t> s(SW * SH, 40);
  std::mt19937 rng(seed);
  for (int n = 0; n < SW * SH / 200; ++n) {
    const int w = 2 + rng() % 20, h = 2 + rng() % 20, x0 = rng() % SW, y0 = rng() % SH;
    const uint8_t v = static_cast<uint8_t>(60 + rng() % 180);
    for (int y = y0; y < y0 + h && y < SH; ++y)
      for (int x = x0; x < x0 + w && x < SW; ++x) s[y * SW + x] = v;
  }
  std::vector<uint8_t> f(3 * W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t v = s[(y + 20 + oy) * SW + x + 20 + ox];
      for (int c = 0; c < 3; ++c) f[3 * (y * W + x) + c] = v;
    }
  return f;
}

size_t WorkSize(int W, int H) {
  const size_t L = (W > H ? W : H) + 1;
  return static_cast<size_t>(W) * H + si_IMREG_SEGMENT * (4 * L + 5);
}

TEST_F(SingleShift, RefusesBadArgumentsUntouched) {
  std::vector<uint8_t> a(3 * 16, 9), b = a, work(4096);
  EXPECT_EQ(si_ImregRun(work.data(), a.data(), b.data(), 4, 0), 1);
  EXPECT_EQ(si_ImregRun(work.data(), a.data(), b.data(), 0, 4), 1);
  EXPECT_EQ(si_ImregRun(nullptr, a.data(), b.data(), 4, 4), 1);
  EXPECT_EQ(si_ImregRun(work.data(), nullptr, b.data(), 4, 4), 1);
  for (uint8_t v : a) ASSERT_EQ(v, 9);
}

TEST_F(SingleShift, ThresholdIsTheMeanLuma) {
  std::vector<uint8_t> f(3 * 20, 100);
  EXPECT_EQ(si_ComputeThreshold(f.data(), 4, 5), 100u);
  const uint8_t px[6] = {255, 0, 0, 0, 255, 0};  // 53 and 182
  EXPECT_EQ(si_ComputeThreshold(px, 1, 2), 117u);
}

TEST_F(SingleShift, IdenticalFramesComeBackUnchanged) {
  const int W = 320, H = 240;
  g_si_mode = 3;
  auto a = Blocks(W, H, 0, 0, 1);
  auto b = a;
  const auto orig = a;
  std::vector<uint8_t> work(WorkSize(W, H));
  ASSERT_EQ(si_ImregRun(work.data(), a.data(), b.data(), H, W), 0);
  EXPECT_EQ(a, orig);
  EXPECT_EQ(b, orig);
}

// A shows the scene 3 pixels further right than B (dx = -3): A moves left
// and loses its last 3 columns, B keeps its place and loses them too.
TEST_F(SingleShift, RecoversAndCropsAGlobalShift) {
  const int W = 320, H = 240;
  for (int mode : {3, 2}) {
    g_si_mode = mode;
    auto a = Blocks(W, H, -3, 0, 2);
    auto b = Blocks(W, H, 0, 0, 2);
    const auto b0 = b;
    std::vector<uint8_t> work(WorkSize(W, H));
    ASSERT_EQ(si_ImregRun(work.data(), a.data(), b.data(), H, W), 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c) {
          const size_t i = 3 * (y * W + x) + c;
          const uint8_t want = x < W - 3 ? b0[i] : 0;
          ASSERT_EQ(a[i], want) << "mode " << mode << " " << y << "," << x;
          ASSERT_EQ(b[i], want) << "mode " << mode << " " << y << "," << x;
        }
  }
}

TEST_F(SingleShift, FlatFramesFindTooFewShifts) {
  // No luma above the mean: the flatness sentinel (r) comes back for every
  // strip, which the 2 % limit rejects outside three-frame mode (r = 4 %);
  // too few shifts are kept and nothing moves.
  const int W = 200, H = 200;
  std::vector<uint8_t> a(3 * W * H, 70), b = a;
  a[5] = 0;
  const auto a0 = a;
  std::vector<uint8_t> work(WorkSize(W, H));
  ASSERT_EQ(si_ImregRun(work.data(), a.data(), b.data(), H, W), 0);
  EXPECT_EQ(a, a0);
}

TEST_F(SingleShift, CompensateMovesThreeBytePixels) {
  // W = 5, H = 2, pixel value = 10 * (index + 1).
  std::vector<uint8_t> img(30), temp(30, 0xEE);
  for (int i = 0; i < 10; ++i)
    for (int c = 0; c < 3; ++c) img[3 * i + c] = static_cast<uint8_t>(10 * (i + 1));
  auto pix = [&](int y, int x) { return img[3 * (y * 5 + x)]; };
  auto left = img;
  si_globalShiftCompensate(left.data(), temp.data(), 5, 2, 5, 2, -3, 0);
  const uint8_t wantL[10] = {40, 50, 0, 0, 0, 90, 100, 0, 0, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(left[3 * i], wantL[i]) << i;
  auto right = img;
  si_globalShiftCompensate(right.data(), temp.data(), 5, 2, 5, 2, 3, 1);
  const uint8_t wantR[10] = {10, 20, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(right[3 * i], wantR[i]) << i;
  auto up = img;
  si_globalShiftCompensate(up.data(), temp.data(), 5, 2, 5, 2, 0, -1);
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(up[3 * x], pix(1, x));
    EXPECT_EQ(up[3 * (5 + x)], 0);
  }
}

// Rows of W2 pixels other than W: shorter rows move as given, longer ones
// never touch bytes past the W x H buffers.
TEST_F(SingleShift, CompensateHonoursRowLengthInsideTheBuffers) {
  const int W = 4, H = 3;
  std::vector<uint8_t> img(3 * W * H);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i + 1);
  const auto src = img;
  std::vector<uint8_t> temp(3 * W * H);
  si_globalShiftCompensate(img.data(), temp.data(), W, H, 3, 2, -1, 0);
  std::vector<uint8_t> want(3 * W * H, 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int c = 0; c < 3; ++c) want[3 * (y * 3 + x) + c] = src[3 * (y * 3 + x + 1) + c];
  EXPECT_EQ(img, want);

  std::vector<uint8_t> big(3 * W * H + 8, 0x5A), tmp2(3 * W * H + 8, 0x5A);
  si_globalShiftCompensate(big.data(), tmp2.data(), W, H, 7, 5, 0, 0);
  for (size_t i = 3 * W * H; i < big.size(); ++i) {
    EXPECT_EQ(big[i], 0x5A) << i;
    EXPECT_EQ(tmp2[i], 0x5A) << i;
  }
}

TEST_F(SingleShift, StaticShiftOfPackedFrames) {
  const int W = 6, H = 3;
  std::vector<uint8_t> img(2 * W * H), temp(2 * W * H);
  for (int i = 0; i < W * H; ++i) {
    img[2 * i] = static_cast<uint8_t>(i + 1);         // luma
    img[2 * i + 1] = static_cast<uint8_t>(100 + i);   // chroma
  }
  auto two = img;
  si_globalShiftCompensateStatic(two.data(), temp.data(), W, H, 2, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int i = y * W + x;
      EXPECT_EQ(two[2 * i], x < 2 ? 0 : img[2 * (i - 2)]);
      EXPECT_EQ(two[2 * i + 1], x < 2 ? 128 : img[2 * (i - 2) + 1]);
    }
  // Odd shift: chroma first moves one pixel left (the last pixel becomes
  // 0 / 128), then everything one pixel right: pixel x shows luma x - 1
  // with its own chroma; pixel 0 is blank.
  auto one = img;
  si_globalShiftCompensateStatic(one.data(), temp.data(), W, H, 1, 0);
  for (int y = 0; y < H; ++y) {
    const int b = y * W;
    EXPECT_EQ(one[2 * b], 0);
    EXPECT_EQ(one[2 * b + 1], 128);
    for (int x = 1; x < W; ++x) {
      EXPECT_EQ(one[2 * (b + x)], img[2 * (b + x - 1)]) << x;
      EXPECT_EQ(one[2 * (b + x) + 1], img[2 * (b + x) + 1]) << x;
    }
  }
  // Rows moved up: the last row is blank.
  auto up = img;
  si_globalShiftCompensateStatic(up.data(), temp.data(), W, H, 0, -1);
  EXPECT_EQ(0, std::memcmp(up.data(), img.data() + 2 * W, 2 * W * (H - 1)));
  for (int x = 0; x < W; ++x) {
    EXPECT_EQ(up[2 * (W * (H - 1) + x)], 0);
    EXPECT_EQ(up[2 * (W * (H - 1) + x) + 1], 128);
  }
}

TEST_F(SingleShift, MemmoveHandlesOverlapBothWays) {
  for (int shift : {-9, -3, -1, 1, 5, 8, 20}) {
    auto buf = tarvex_test::RandomBytes(100, 3);
    auto want = buf;
    std::memmove(want.data() + 40 + shift, want.data() + 40, 37);
    EXPECT_EQ(si_memmove(buf.data() + 40 + shift, buf.data() + 40, 37), 0);
    EXPECT_EQ(buf, want) << shift;
  }
  uint8_t one = 4, two = 9;
  si_memmove(&one, &two, 0);
  EXPECT_EQ(one, 4);
}

TEST_F(SingleShift, FeatureWorkerTicksLogsAndProfiles) {
  const int W = 256, H = 192, SEG = 64;
  si_IMREG_SEGMENT = SEG;
  const size_t L = W + 8;
  // Noise: few zero gradients. (The threshold rule subtracts the zero count
  // from W * H although every value is counted twice, so a frame whose
  // edge values are mostly zero gets threshold 255 and no edges.)
  auto rgb = tarvex_test::RandomBytes(3 * W * H, 4);
  std::vector<uint8_t> packed(2 * W * H, 128);
  for (int i = 0; i < W * H; ++i) packed[2 * i] = rgb[3 * i];
  g_asi_average[1] = 200;  // no stretch: few saturated values
  std::vector<uint8_t> edge(W * H), store(2 * SEG * L, 0xEE);
  uint8_t *xs[64], *ys[64];
  for (int k = 0; k < SEG; ++k) {
    xs[k] = store.data() + 2 * L * k;
    ys[k] = xs[k] + L;
  }
  for (int frame : {0, 1}) {
    ImregBandJob job{};
    job.si_band = frame;
    job.pub_rgb = rgb.data();
    job.si_rows = H;
    job.si_width = W;
    job.pub_src = packed.data();
    job.pub_grad = edge.data();
    job.ppub_xprofile = xs;
    job.ppub_yprofile = ys;
    tarvex_test::ProgressLog::Reset();
    gf_progresscallback = &tarvex_test::ProgressLog::Callback;
    g_progresscallback = 0;
    reg_test::SafeLog log;
    v_run_registration_fe(&job);
    if (frame == 0)
      EXPECT_EQ(tarvex_test::ProgressLog::values, (std::vector<int32_t>{5, 10, 17}));
    else
      EXPECT_TRUE(tarvex_test::ProgressLog::values.empty());
    EXPECT_EQ(log.Count("IMREG projection profile+norm+binarize - start \n"), 1);
    EXPECT_EQ(log.Count("IMREG projection profile+norm+binarize - end \n"), 1);
  }
  int edges = 0;
  for (uint8_t v : edge) {
    ASSERT_TRUE(v == 0 || v == 255);
    edges += v == 255;
  }
  EXPECT_GT(edges, 0);
  EXPECT_LT(edges, W * H / 4);
  for (int k = 0; k < SEG; ++k) {
    for (size_t i = W; i < L; ++i) ASSERT_EQ(xs[k][i], 0xEE);
    for (size_t i = H; i < L; ++i) ASSERT_EQ(ys[k][i], 0xEE);
  }
}

TEST_F(SingleShift, ShiftWorkersTakeTheMedian) {
  g_si_mode = 3;
  si_IMREG_SEGMENT = 6;
  const int W = 300, H = 250;
  std::vector<std::vector<uint8_t>> ax(6), bx(6), ay(6), by(6);
  uint8_t *pax[6], *pbx[6], *pay[6], *pby[6];
  for (int k = 0; k < 6; ++k) {
    ax[k] = tarvex_test::RandomBytes(W, 10 + k);
    ay[k] = tarvex_test::RandomBytes(H, 20 + k);
    bx[k].assign(W, 0);
    by[k].assign(H, 0);
    // Strip 5 disagrees; the median keeps the majority.
    const int dx = k == 5 ? -1 : 2, dy = k == 5 ? 1 : -3;
    for (int i = 0; i < W; ++i) bx[k][(i + dx + W) % W] = ax[k][i];
    for (int i = 0; i < H; ++i) by[k][(i + dy + H) % H] = ay[k][i];
    pax[k] = ax[k].data();
    pbx[k] = bx[k].data();
    pay[k] = ay[k].data();
    pby[k] = by[k].data();
  }
  std::vector<int32_t> lx(4096), ly(4096);
  ImregShiftJob job{H, W, pay, pax, pby, pbx, lx.data(), ly.data(), 99, 99};
  v_run_registration_xfm(&job);
  v_run_registration_yfm(&job);
  EXPECT_EQ(job.si_shiftX, 2);
  EXPECT_EQ(job.si_shiftY, -3);
}

}  // namespace
