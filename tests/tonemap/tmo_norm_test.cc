// Tone normalisation: the stretch, the detail added back, the guards for a
// flat range and out-of-range samples, and the local-contrast worker.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/test_util.h"
#include "tarvex.h"

namespace {

// Checks HDRTMO_Norm and run_tmo_norm against plain reference code. RefNorm stretches the levels,
// derives luma from the stretched values, blurs it with RefBlur and adds luma minus blur back to
// all three channels. The run_tmo_norm test reuses RefBlur on the Y bytes of a YUYV band and
// limits the added detail by the middle mean. These weights sum to 159.
const int32_t kW[5][5] = {{2, 4, 5, 4, 2}, {4, 9, 12, 9, 4}, {5, 12, 15, 12, 5},
                          {4, 9, 12, 9, 4}, {2, 4, 5, 4, 2}};

std::vector<uint8_t> RefBlur(const std::vector<uint8_t> &s, int32_t w, int32_t h) {
  // Starting from a copy leaves the two-pixel border unblurred, so luma minus blur is 0 there.
  std::vector<uint8_t> d(s);
  for (int32_t y = 2; y < h - 2; ++y)
    for (int32_t x = 2; x < w - 2; ++x) {
      int32_t sum = 0;
      for (int32_t i = -2; i <= 2; ++i)
        for (int32_t j = -2; j <= 2; ++j) sum += kW[i + 2][j + 2] * s[(y + i) * w + x + j];
      // 412 * 159 = 65508, just under 65536, so the blur rounds down even on flat input: 100
      // becomes 99.
      d[y * w + x] = uint8_t((412 * sum) >> 16);
    }
  return d;
}

int32_t Clamp(int64_t v) { return v < 0 ? 0 : (v > 255 ? 255 : int32_t(v)); }

// Straight from the formulas, with the stretch clamped to 0..255 and the
// levels kept when hi == lo.
std::vector<uint8_t> RefNorm(const std::vector<uint8_t> &src, int32_t w, int32_t h, int32_t hi,
                             int32_t lo) {
  const size_t n = size_t(w) * h;
  std::vector<uint8_t> dst(3 * n), luma(n);
  for (size_t p = 0; p < n; ++p) {
    int32_t v[3];
    for (int c = 0; c < 3; ++c) {
      const int64_t s = src[3 * p + c];
      // The 64-bit operands matter for the case with hi = 1 << 30 and lo = -(1 << 30), whose
      // difference of 2^31 does not fit in int32_t. With hi below lo the scale is inverted: for 90
      // and 160, a sample of 90 gives 255 and one of 160 gives 0.
      v[c] = hi == lo ? int32_t(s) : Clamp((s - lo) * 255 / (int64_t(hi) - lo));
      dst[3 * p + c] = uint8_t(v[c]);
    }
    luma[p] = uint8_t((v[0] + 2 * v[1] + v[2]) >> 2);
  }
  const auto blur = RefBlur(luma, w, h);
  for (size_t p = 0; p < n; ++p)
    for (int c = 0; c < 3; ++c) dst[3 * p + c] = uint8_t(Clamp(dst[3 * p + c] + luma[p] - blur[p]));
  return dst;
}

TEST(HdrTmoNorm, StretchAndDetailMatchReference) {
  struct Case { int32_t w, h, hi, lo; };
  const Case cases[] = {{9, 7, 255, 0},  {8, 8, 200, 40}, {13, 5, 100, 100}, {6, 9, 90, 160},
                        {7, 7, 128, 127}, {11, 6, 20, 0},  {5, 5, 1 << 30, -(1 << 30)}};
  uint32_t seed = 31;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " hi " << c.hi << " lo " << c.lo);
    const size_t n = size_t(c.w) * c.h;
    std::vector<uint8_t> src = tarvex_test::RandomBytes(3 * n, seed++);
    std::vector<uint8_t> dst(3 * n + 8, 0x77), luma(n + 8, 0x77), blur(n + 8, 0x77);
    // Height comes before width here, while RefNorm takes width first.
    EXPECT_EQ(0u, HDRTMO_Norm(src.data(), dst.data(), luma.data(), blur.data(), c.h, c.w, c.hi,
                              c.lo));
    const auto ref = RefNorm(src, c.w, c.h, c.hi, c.lo);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 3 * n), ref);
    for (size_t i = 0; i < 8; ++i) {
      ASSERT_EQ(dst[3 * n + i], 0x77);
      ASSERT_EQ(luma[n + i], 0x77);
      ASSERT_EQ(blur[n + i], 0x77);
    }
  }
}

TEST(HdrTmoNorm, FullRangeCopiesThenAddsLumaMinusBlur) {
  // A flat image: the stretch keeps it, the blur is one below inside, so the
  // detail adds one there.
  const int32_t w = 7, h = 7;
  std::vector<uint8_t> src(3 * w * h, 100), dst(3 * w * h), luma(w * h), blur(w * h);
  HDRTMO_Norm(src.data(), dst.data(), luma.data(), blur.data(), h, w, 255, 0);
  EXPECT_EQ(luma[0], 100);
  // The centre pixel has luma 100 and blur 99, so it becomes 100 + 100 - 99 = 101. The corner lies
  // in the unblurred border and stays 100.
  EXPECT_EQ(dst[3 * (3 * w + 3)], 101);
  EXPECT_EQ(dst[0], 100);
}

TEST(HdrTmoNorm, NoRowsOnlyBlurs) {
  std::vector<uint8_t> src(12, 9), dst(12, 1), luma(4, 2), blur(4, 3);
  EXPECT_EQ(0u, HDRTMO_Norm(src.data(), dst.data(), luma.data(), blur.data(), 0, 4, 255, 0));
  EXPECT_EQ(dst, std::vector<uint8_t>(12, 1));
  EXPECT_EQ(blur, std::vector<uint8_t>(4, 3));
}

// A YUYV band and its two scratch planes.
struct NormBand {
  std::vector<uint8_t> band, plane, blurred;
  HdrBandJob job;
  // The job points into this object's own vectors, so the object must outlive the run, and a
  // copy's job would still point at the original's buffers.
  NormBand(const std::vector<uint8_t> &b, int32_t w, int32_t rows, int32_t mean)
      : band(b), plane(size_t(w) * rows), blurred(size_t(w) * rows) {
    std::memset(&job, 0, sizeof job);
    job.pus_fused = reinterpret_cast<uint16_t *>(band.data());
    job.pub_frame1 = plane.data();
    job.pub_frame3 = blurred.data();
    job.si_rows = rows;
    job.si_width = w;
    job.ui_midmean = mean;
    job.si_lummin = 3;
    job.si_lummax = 250;
  }
};

TEST(RunTmoNorm, BoostIsLimitedByMiddleMean) {
  const int32_t w = 12, rows = 9;
  const std::vector<uint8_t> src = tarvex_test::RandomBytes(2 * w * rows, 41);
  std::vector<uint8_t> luma(w * rows);
  for (int32_t i = 0; i < w * rows; ++i) luma[i] = src[2 * i];
  const auto blur = RefBlur(luma, w, rows);
  // The limits k for these means are 0, 0, 1, 6, 12, 12 (255 >> 4 is 15, then capped) and -3.
  for (int32_t mean : {0, 15, 16, 100, 192, 255, -40}) {
    SCOPED_TRACE(mean);
    NormBand nb(src, w, rows, mean);
    testing::internal::CaptureStdout();
    run_tmo_norm(&nb.job);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "si_lummin=3 si_lummax=250 si_midmean=" + std::to_string(mean) + "\n");
    int32_t k = mean >> 4;
    if (k > 12) k = 12;
    for (int32_t i = 0; i < w * rows; ++i) {
      // Division truncates toward zero, so a difference of -1 gives -1 and one of 3 gives 4.
      int32_t t = 3 * (luma[i] - blur[i]) / 2;
      // The order of the two checks matters when k is negative. For mean -40, k is -3: the first
      // check brings t to -3 or less, the second then raises it to 3, so every luma sample is
      // expected to gain 3.
      if (t > k) t = k;
      if (t < -k) t = -k;
      ASSERT_EQ(nb.band[2 * i], Clamp(src[2 * i] + t)) << i;
      ASSERT_EQ(nb.band[2 * i + 1], src[2 * i + 1]) << "chroma " << i;
      if (mean < 16 && mean >= 0) {
        ASSERT_EQ(nb.band[2 * i], src[2 * i]);
      }
    }
  }
}

TEST(RunTmoNorm, EmptyBandOnlyPrints) {
  // With zero rows both scratch planes are empty while the band still holds four pixels, so a
  // stray write to them would show.
  NormBand nb(std::vector<uint8_t>(8, 5), 2, 0, 50);
  testing::internal::CaptureStdout();
  run_tmo_norm(&nb.job);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "si_lummin=3 si_lummax=250 si_midmean=50\n");
  EXPECT_EQ(nb.band, std::vector<uint8_t>(8, 5));
}

}  // namespace
