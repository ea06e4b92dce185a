// Gradient images: hand-computed rows, normalisation, and banded passes that
// match a top-to-bottom run byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/test_util.h"
#include "registration/imreg_internal.h"
#include "registration_test_util.h"
#include "tarvex.h"

namespace {

// 714 is 7 x 102, and 23405 is 255 x 65536 / 714 rounded down. For mean 30 the product 210 is
// below 255, and 255 is expected. Means 102 and 103 pin the switch from stretched to plain.
TEST(SobelScale, StretchByMean) {
  struct Case {
    int32_t mean;
    bool stretch;
    int32_t lim, scale;
  } cases[] = {{102, true, 714, 23405}, {103, false, 0, 0}, {0, true, 255, 65536},
               {30, true, 255, 65536}, {200, false, 0, 0}};
  for (const auto &c : cases) {
    const tarvex::SobelScale s = tarvex::MakeSobelScale(c.mean);
    EXPECT_EQ(s.stretch, c.stretch) << c.mean;
    if (c.stretch) {
      EXPECT_EQ(s.lim, c.lim) << c.mean;
      EXPECT_EQ(s.scale, c.scale) << c.mean;
    }
  }
  // A scale of 65536 is one in 16-bit fixed point, so 200 stays 200 and 256 saturates at 255.
  // Without stretch the magnitude is quartered: 1020 gives 255.
  const tarvex::SobelScale dark = tarvex::MakeSobelScale(0);
  EXPECT_EQ(tarvex::NormaliseMagnitude(dark, 200), 200);
  EXPECT_EQ(tarvex::NormaliseMagnitude(dark, 256), 255);
  const tarvex::SobelScale bright = tarvex::MakeSobelScale(200);
  EXPECT_EQ(tarvex::NormaliseMagnitude(bright, 1020), 255);
  EXPECT_EQ(tarvex::NormaliseMagnitude(bright, 400), 100);
}

// Five planar rows, a vertical step 0 -> 100 between columns 2 and 3; the
// band's row 0 (the row above) holds 40.
std::vector<uint8_t> StepBand(int W, int rows) {
  std::vector<uint8_t> p(W * rows, 0);
  for (int y = 0; y < rows; ++y)
    for (int x = 3; x < W; ++x) p[y * W + x] = 100;
  return p;
}

TEST(SobelBand, EvenWidthRowByHand) {
  const int W = 8, R = 5;
  auto luma = StepBand(W, R);
  // Rows 3 and 4 and the 16 extra bytes must keep 0xEE: a five-row band writes rows 1 and 2 only.
  std::vector<uint8_t> e(W * R + 16, 0xEE);
  std::memset(e.data(), 40, W);
  uint32_t hist[256] = {};
  // Row 2 is computed, and its column 2 is the mean of columns 1 and 3: (0 + 100) / 2 = 50. Row 1
  // is filled from rows 0 and 2: (40 + 50) / 2 = 45 and (40 + 100) / 2 = 70.
  ASSERT_EQ(si_SobelGradientU8_NV16(luma.data(), e.data(), W, R, hist, 200), 0);
  // Column 3: left 0, right 400, top = bottom: mag 400 -> 100 (no stretch).
  const uint8_t row1[8] = {20, 20, 45, 70, 20, 20, 20, 20};
  const uint8_t row2[8] = {0, 0, 50, 100, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(e.data() + W, row1, W));
  EXPECT_EQ(0, std::memcmp(e.data() + 2 * W, row2, W));
  for (size_t i = 3 * W; i < e.size(); ++i) ASSERT_EQ(e[i], 0xEE) << i;
  for (int k = 0; k < W; ++k) EXPECT_EQ(e[k], 40);
  uint32_t want[256] = {};
  // Row 2 adds only its inner columns 2 and 3, not the border zeros, while the filled row adds all
  // eight bytes.
  want[100] = 1;
  want[50] = 1;
  for (uint8_t v : row1) ++want[v];
  for (int k = 0; k < 256; ++k) ASSERT_EQ(hist[k], want[k]) << k;
}

TEST(SobelBand, OddWidthRowByHand) {
  const int W = 9, R = 5;
  auto luma = StepBand(W, R);
  std::vector<uint8_t> e(W * R, 0xEE);
  std::memset(e.data(), 0, W);
  uint32_t hist[256] = {};
  si_SobelGradientU8_NV16(luma.data(), e.data(), W, R, hist, 200);
  // Column 5 sees flat 100s: 0; column 4 averages 100 and 0.
  const uint8_t row2[9] = {0, 0, 50, 100, 50, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(e.data() + 2 * W, row2, W));
  uint32_t counted = 0;
  for (uint32_t h : hist) counted += h;
  EXPECT_EQ(counted, 4u + W);  // columns 2..5 plus the filled row
}

TEST(SobelBand, ShortBandsAndNarrowRows) {
  // Four rows: nothing written; six columns: borders only, none counted.
  std::vector<uint8_t> luma = tarvex_test::RandomBytes(64 * 9, 1);
  std::vector<uint8_t> e(64 * 9, 0xEE);
  uint32_t hist[256] = {};
  si_SobelGradientU8_NV16(luma.data(), e.data(), 64, 4, hist, 50);
  for (uint8_t b : e) ASSERT_EQ(b, 0xEE);
  for (uint32_t h : hist) ASSERT_EQ(h, 0u);
  std::vector<uint8_t> n(6 * 7, 0xEE);
  std::memset(n.data(), 0, 6);
  si_SobelGradientU8_NV16(luma.data(), n.data(), 6, 7, hist, 50);
  // Seven rows leave room for computed rows 2 and 4, with rows 1 and 3 filled; row 5 stays as it
  // was.
  for (int y = 1; y <= 4; ++y)
    for (int x = 0; x < 6; ++x) ASSERT_EQ(n[y * 6 + x], 0) << y << "," << x;
  for (int x = 0; x < 6; ++x) ASSERT_EQ(n[5 * 6 + x], 0xEE);
  EXPECT_EQ(hist[0], 12u);  // two filled rows, counted
}

TEST(SobelBand, FlatFrameCountsOnlyZeros) {
  const int W = 33, R = 21;
  std::vector<uint8_t> luma(W * R, 90), e(W * R, 0);
  uint32_t hist[256] = {};
  si_SobelGradientU8_NV16(luma.data(), e.data(), W, R, hist, 90);
  for (uint8_t b : e) ASSERT_EQ(b, 0);
  for (int k = 1; k < 256; ++k) ASSERT_EQ(hist[k], 0u);
  EXPECT_GT(hist[0], 0u);
}

TEST(SobelBand, PackedAndPlanarAgree) {
  const int W = 37, R = 23;
  auto luma = tarvex_test::RandomBytes(W * R, 7);
  std::vector<uint8_t> packed(2 * W * R, 128);
  for (int i = 0; i < W * R; ++i) packed[2 * i + 1] = luma[i];  // UYVY-like
  std::vector<uint8_t> a(W * R, 0), b(W * R, 0);
  uint32_t ha[256] = {}, hb[256] = {};
  si_SobelGradientU8_NV16(luma.data(), a.data(), W, R, ha, 60);
  // The direct call needs a pointer to the first luma byte, whereas the worker below gets the
  // buffer start and applies g_si_Ystart. Doing both would read chroma.
  si_SobelGradientU8(packed.data() + 1, b.data(), W, R, hb, 60);
  EXPECT_EQ(a, b);
  EXPECT_EQ(0, std::memcmp(ha, hb, sizeof ha));

  // The worker adds the luma start offset of packed layouts itself.
  tarvex_test::ResetGlobals();
  g_si_Ystart = 1;
  std::vector<uint8_t> c(W * R, 0);
  uint32_t hc[256] = {};
  ImregBandJob job{};
  job.si_rows = R;
  job.si_width = W;
  job.pub_src = packed.data();
  job.pub_grad = c.data();
  job.pui_hist = hc;
  job.si_mean = 60;
  job.si_format = QX_FMT_UYVY;
  v_run_Sobel_Determination(&job);
  EXPECT_EQ(a, c);
  tarvex_test::ResetGlobals();
}

TEST(SobelGradient, FullHeightUnnormalised) {
  const int W = 12, H = 9;
  auto luma = StepBand(W, H);
  std::vector<int32_t> out(W * H, -1);
  ASSERT_EQ(si_SobelGradient(luma.data(), out.data(), W, H), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int32_t want = 0;
      // The border is three rows deep, so with H = 9 only rows 3 to 5 carry the edge. Column 3
      // holds 4 x 100 = 400, more than a byte could store.
      if (y >= 3 && y <= H - 4) {
        if (x == 3) want = 400;
        if (x == 4) want = 200;  // (400 + 0) / 2
      }
      ASSERT_EQ(out[y * W + x], want) << y << "," << x;
    }
}

// The driver's four gradient bands against references that run one band at
// a time from the top, with two and with four workers.
struct PassCase {
  int W, H, format;
};

class GradientPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(GradientPass, BandedEqualsTopToBottom) {
  const PassCase c = GetParam();
  const int W = c.W, H = c.H;
  const bool packed = c.format == QX_FMT_YUYV;
  auto frame = tarvex_test::RandomBytes((packed ? 2 : 1) * W * H, 99);
  const int q = H >> 2;
  // Clears the outputs and points the four jobs at them, so one jobs array serves the reference
  // and each worker count.
  auto setup = [&](std::vector<uint8_t> &edge, uint32_t (*hist)[256], ImregBandJob *jobs) {
    edge.assign(W * H, 0);
    std::memset(hist, 0, 4 * 256 * sizeof(uint32_t));
    for (int b = 0; b < 4; ++b) {
      const int s = b * q;
      jobs[b] = ImregBandJob{};
      jobs[b].si_band = b + 1;
      jobs[b].si_width = W;
      // The first three bands reach four rows into the next because the last computed row is at
      // most rows - 3. With q = 50 a band has 54 rows and writes up to row 50, which is row 0 of
      // the next band.
      jobs[b].si_rows = b < 3 ? q + 4 : H - 3 * q;
      jobs[b].pub_src = frame.data() + static_cast<size_t>(s) * W * (packed ? 2 : 1);
      jobs[b].pub_grad = edge.data() + static_cast<size_t>(s) * W;
      jobs[b].pui_hist = hist[b];
      jobs[b].si_mean = 70;
      jobs[b].si_format = c.format;
    }
  };
  std::vector<uint8_t> ref;
  uint32_t ref_hist[4][256];
  ImregBandJob jobs[4];
  setup(ref, ref_hist, jobs);
  // Order matters: a band fills its row 1 from its row 0, which the band above writes. With q = 51
  // the upper band also computes its row 52, the lower band's row 1, and the lower band's filled
  // value must be the one that stays.
  for (int b = 0; b < 4; ++b) v_run_Sobel_Determination(&jobs[b]);

  for (int core : {2, 4}) {
    tarvex_test::ResetGlobals();
    g_si_CorePreference = core;
    std::vector<uint8_t> edge;
    uint32_t hist[4][256];
    setup(edge, hist, jobs);
    reg_test::SafeLog log;
    tarvex::RunGradientPass(jobs);
    EXPECT_EQ(log.Count("IMREG sobel(not neon) - start \n"), 4);
    ASSERT_EQ(edge, ref) << "core " << core;
    for (int b = 0; b < 4; ++b)
      ASSERT_EQ(0, std::memcmp(hist[b], ref_hist[b], sizeof hist[b])) << "band " << b;
  }

  // Computed rows sit at even offsets within a band. Band starts at multiples of 50 or 32 keep
  // them even in the frame, but with q = 51 the second band starts on an odd row and the pattern
  // changes.
  if (q % 2 == 0) {
    // With even bands the grid is unbroken: one band over the whole height
    // gives the same image and, merged, the same counts.
    std::vector<uint8_t> single(W * H, 0);
    uint32_t sh[256] = {};
    if (packed)
      si_SobelGradientU8(frame.data(), single.data(), W, H, sh, 70);
    else
      si_SobelGradientU8_NV16(frame.data(), single.data(), W, H, sh, 70);
    EXPECT_EQ(single, ref);
    for (int k = 0; k < 256; ++k) {
      // The sums agree because no row is counted twice: for q = 50 the first band counts rows 1 to
      // 50 and the second 51 to 100.
      const uint32_t merged = ref_hist[0][k] + ref_hist[1][k] + ref_hist[2][k] + ref_hist[3][k];
      ASSERT_EQ(merged, sh[k]) << k;
    }
  }
  tarvex_test::ResetGlobals();
}

INSTANTIATE_TEST_SUITE_P(Sizes, GradientPass,
                         ::testing::Values(PassCase{131, 200, QX_FMT_NV16},   // q = 50
                                           PassCase{130, 204, QX_FMT_NV16},   // q = 51
                                           PassCase{128, 206, QX_FMT_YUYV},   // q = 51, band 4 of 53
                                           PassCase{140, 128, QX_FMT_YUYV})); // q = 32

}  // namespace
