// Unsharp mask of the fused frame: worked pixels, a per-pixel reference for
// every layout, and the overlapping bands of the detail stage.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/test_util.h"
#include "core/frame.h"
#include "detail/unsharp.h"
#include "tarvex.h"

namespace {

constexpr size_t kGuard = 32;

int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Luma position of pixel x in row y for the layouts the filter handles.
size_t LumaPos(int32_t fmt, int32_t w, int32_t y, int32_t x) {
  if (fmt == 1) return static_cast<size_t>(y) * 2 * w + 2 * x;
  if (fmt == 6) return static_cast<size_t>(y) * 2 * w + 2 * x + 1;
  return static_cast<size_t>(y) * w + x;
}

// The filter written from its formulas, on a frame of `rows` rows.
std::vector<uint8_t> Reference(const std::vector<uint8_t> &in, int32_t fmt, int32_t w,
                               int32_t rows, int32_t k) {
  std::vector<uint8_t> out(in);
  const int32_t K = k * 256 / 100;
  auto Y = [&](int32_t y, int32_t x) { return static_cast<int32_t>(in[LumaPos(fmt, w, y, x)]); };
  for (int32_t y = 1; y < rows - 1; ++y)
    for (int32_t x = 1; x < w - 1; ++x) {
      const int32_t v = Y(y, x);
      const int32_t blur = (4 * v + Y(y - 1, x) + Y(y + 1, x) + Y(y, x - 1) + Y(y, x + 1)) >> 3;
      int32_t ring = 0;
      for (int32_t i = -1; i <= 1; ++i)
        for (int32_t j = -1; j <= 1; ++j) ring += (i || j) ? Y(y + i, x + j) : 0;
      const int32_t hp = 8 * v - ring;
      const int32_t t = ((blur * K) >> 8) * ((hp * 7281) >> 16);
      out[LumaPos(fmt, w, y, x)] = static_cast<uint8_t>(Clamp255(blur + (t >> 5)));
    }
  return out;
}

// A 3x3 luma patch (centre c, neighbours n) in the middle of a 5x5 NV16 band.
std::vector<uint8_t> Patch(uint8_t c, uint8_t n) {
  std::vector<uint8_t> f(2 * 25, 128);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 5; ++x) f[y * 5 + x] = (y >= 1 && y <= 3 && x >= 1 && x <= 3) ? n : 0;
  f[2 * 5 + 2] = c;
  return f;
}

class Unsharp : public ::testing::Test {
 protected:
  void SetUp() override { tarvex_test::ResetGlobals(); }
  void TearDown() override { tarvex_test::ResetGlobals(); }
};

TEST_F(Unsharp, WorkedPixels) {
  struct Case { uint8_t centre, ring; int32_t k; uint8_t expect; };
  const Case cases[] = {{200, 100, 27, 255}, {100, 200, 27, 38}, {100, 200, 20, 69}};
  for (const Case &c : cases) {
    std::vector<uint8_t> f = Patch(c.centre, c.ring);
    std::vector<uint8_t> scratch(5 * 3);
    // Only the centre's 3x3 neighbourhood is known exactly; check the centre.
    std::vector<uint8_t> in(f);
    v_UnsharpYUV_new(in.data(), f.data(), scratch.data(), 5, 5, c.k, QX_FMT_NV16);
    EXPECT_EQ(f[2 * 5 + 2], c.expect) << int(c.centre) << "/" << int(c.ring) << " k=" << c.k;
  }
}

TEST_F(Unsharp, StrengthFromMiddleMean) {
  struct Case { int32_t mean, medium, k; };
  const Case cases[] = {{35, 0, 27}, {34, 0, 26}, {200, 0, 27}, {35, 1, 20},
                        {2, 0, 1},   {2, 1, 0},   {1, 0, 0},    {0, 0, 0}};
  for (const Case &c : cases) {
    g_si_hdrmedium = c.medium;
    EXPECT_EQ(tarvex::UnsharpStrength(c.mean), c.k) << c.mean << " medium " << c.medium;
  }
}

TEST_F(Unsharp, EveryLayoutMatchesReferenceAndStaysInItsBytes) {
  struct Case { int32_t fmt, w, rows, k; };
  const Case cases[] = {{5, 17, 9, 27}, {1, 13, 7, 27}, {6, 13, 7, 20}, {8, 10, 6, 5},
                        {4, 33, 12, 27}, {9, 3, 3, 27}, {7, 64, 20, 13}};
  uint32_t seed = 21;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "fmt " << c.fmt << " " << c.w << "x" << c.rows);
    const size_t bytes = (c.fmt == 1 || c.fmt == 6 ? 2u : 1u) * c.w * c.rows;
    std::vector<uint8_t> frame = tarvex_test::RandomBytes(bytes + kGuard, seed++);
    const std::vector<uint8_t> before(frame);
    std::vector<uint8_t> scratch(static_cast<size_t>(c.w) * (c.rows - 2) + kGuard, 0xEE);
    v_UnsharpYUV_new(frame.data(), frame.data(), scratch.data(), c.w, c.rows, c.k, c.fmt);
    std::vector<uint8_t> ref = Reference(std::vector<uint8_t>(before.begin(), before.begin() + bytes),
                                         c.fmt, c.w, c.rows, c.k);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + bytes), ref);
    EXPECT_TRUE(std::equal(frame.begin() + bytes, frame.end(), before.begin() + bytes));
    for (size_t i = scratch.size() - kGuard; i < scratch.size(); ++i) ASSERT_EQ(scratch[i], 0xEE);
  }
}

TEST_F(Unsharp, FlatShortOrUnsupportedBandsStayUnchangedAndLog) {
  struct Case { int32_t fmt, rows; uint8_t value; };
  const Case cases[] = {{5, 8, 90}, {1, 8, 200}, {5, 2, 7}, {2, 8, 7}, {3, 8, 7}};
  for (const Case &c : cases) {
    tarvex_test::LogCapture logs;
    std::vector<uint8_t> f = tarvex_test::RandomBytes(2 * 16 * c.rows, 3);
    if (c.fmt == 5 || c.fmt == 1) {
      for (int32_t y = 0; y < c.rows; ++y)
        for (int32_t x = 0; x < 16; ++x) f[LumaPos(c.fmt, 16, y, x)] = c.value;
    }
    const std::vector<uint8_t> before(f);
    std::vector<uint8_t> scratch(16 * 8);
    v_UnsharpYUV_new(f.data(), f.data(), scratch.data(), 16, c.rows, 27, c.fmt);
    EXPECT_EQ(f, before) << "fmt " << c.fmt << " rows " << c.rows;
    EXPECT_TRUE(logs.Contains("Tarvex", "IMREG Gauss (c) - start \n"));
    EXPECT_TRUE(logs.Contains("Tarvex", "IMREG Gauss (c) - end \n"));
  }
}

TEST_F(Unsharp, ExtremeStrengthSaturatesInsteadOfIndexingPastTheTable) {
  std::vector<uint8_t> f = Patch(255, 0);
  std::vector<uint8_t> g = Patch(0, 255);
  std::vector<uint8_t> scratch(15);
  v_UnsharpYUV_new(f.data(), f.data(), scratch.data(), 5, 5, 100000, QX_FMT_NV16);
  v_UnsharpYUV_new(g.data(), g.data(), scratch.data(), 5, 5, 100000, QX_FMT_NV16);
  EXPECT_EQ(f[12], 255);
  EXPECT_EQ(g[12], 0);
}

TEST_F(Unsharp, WorkerUsesMiddleMeanAndLogsExit) {
  tarvex_test::LogCapture logs;
  const int32_t w = 24, rows = 10;
  std::vector<uint8_t> f = tarvex_test::RandomBytes(2 * w * rows, 8), scratch(w * rows);
  const std::vector<uint8_t> before(f);
  HdrBandJob j;
  std::memset(&j, 0, sizeof j);
  j.si_thread = 3;
  j.pus_fused = reinterpret_cast<uint16_t *>(f.data());
  j.si_rows = rows;
  j.si_width = w;
  j.ui_midmean = 1;  // strength 0: untouched
  j.si_fmt_in = QX_FMT_NV16;
  j.pub_scratch = scratch.data();
  v_run_UnsharpMasking(&j);
  EXPECT_EQ(f, before);
  EXPECT_TRUE(logs.Contains("Tarvex", "v_UnsharpYUV_new exit 3"));
  j.ui_midmean = 120;
  v_run_UnsharpMasking(&j);
  EXPECT_EQ(f, Reference(before, QX_FMT_NV16, w, rows, 27));
}

// The SIMD rows (NEON on ARM, AVX2 on x86 where present) must give the
// scalar rows' bytes for every layout, odd widths and strengths, including
// ones beyond the usual 27 and beyond 16 bits.
TEST_F(Unsharp, SimdRowsEqualScalarRows) {
  uint32_t seed = 400;
  for (int32_t fmt : {5, 1, 6}) {
    for (int32_t w : {3, 9, 10, 11, 17, 18, 19, 33, 34, 35, 50, 64, 77, 130, 257}) {
      for (int32_t k : {27, 20, 1, -13, 50, -50, 51, 300, 20000, 9000000}) {
        const int32_t rows = 5;
        tarvex::LumaLayout L;
        ASSERT_TRUE(tarvex::SelectUnsharpLayout(fmt, w, &L));
        std::vector<uint8_t> src = tarvex_test::RandomBytes(size_t(L.S) * rows, seed++);
        std::vector<uint8_t> a(src), b(src), sa(size_t(w) * rows), sb(size_t(w) * rows);
        tarvex::UnsharpFilter(src.data(), nullptr, a.data(), sa.data(), w, rows, k, L, false);
        tarvex::UnsharpFilter(src.data(), nullptr, b.data(), sb.data(), w, rows, k, L, true);
        ASSERT_EQ(a, b) << "fmt " << fmt << " w " << w << " k " << k;
      }
    }
  }
}

// Records as the fusion driver fills them for the detail stage.
struct StageFrame {
  std::vector<uint8_t> frame;
  std::vector<std::vector<uint8_t>> scratch;
  std::vector<HdrBandJob> jobs;
  std::vector<HdrBandJob *> ptrs;

  StageFrame(const std::vector<uint8_t> &f, int32_t fmt, int32_t w, int32_t h, int32_t n,
             int32_t mean)
      : frame(f), scratch(n), jobs(n), ptrs(n) {
    int32_t r = h / n;
    while (r % 4) ++r;
    const int32_t b = (fmt == 1 || fmt == 6) ? 2 : 1;
    for (int32_t k = 0; k < n; ++k) {
      HdrBandJob &j = jobs[k];
      std::memset(&j, 0, sizeof j);
      j.si_thread = k + 1;
      j.pus_fused = reinterpret_cast<uint16_t *>(frame.data() + static_cast<size_t>(k) * r * w * b);
      j.si_rows = k < n - 1 ? r + 2 : h - (n - 1) * r;
      j.si_width = w;
      j.ui_midmean = mean;
      j.si_fmt_in = fmt;
      scratch[k].assign(static_cast<size_t>(w) * j.si_rows, 0);
      j.pub_scratch = scratch[k].data();
      ptrs[k] = &j;
    }
  }
};

void CountCall(void *user) { ++*static_cast<int *>(user); }

// The bands overlap by two rows and are rewritten in place: two and four
// workers must give the bytes of one pass over the whole frame.
TEST_F(Unsharp, StageBandsEqualOneWholeFramePass) {
  struct Case { int32_t fmt, w, h; };
  const Case cases[] = {{5, 64, 64}, {1, 40, 50}, {6, 38, 40}, {4, 30, 132}};
  for (const Case &c : cases) {
    const size_t bytes = tarvex::FrameBytes(c.fmt, c.w, c.h);
    const std::vector<uint8_t> src = tarvex_test::RandomBytes(bytes, 99);
    std::vector<uint8_t> whole(src), scratch(static_cast<size_t>(c.w) * c.h);
    v_UnsharpYUV_new(whole.data(), whole.data(), scratch.data(), c.w, c.h, 27, c.fmt);
    ASSERT_NE(whole, src);
    for (int32_t n : {2, 4}) {
      SCOPED_TRACE(testing::Message() << "fmt " << c.fmt << " N=" << n);
      StageFrame sf(src, c.fmt, c.w, c.h, n, 200);
      int calls = 0;
      EXPECT_EQ(0, tarvex::RunUnsharpMaskingStage(sf.ptrs.data(), n, CountCall, &calls));
      EXPECT_EQ(calls, 1);
      EXPECT_EQ(sf.frame, whole);
    }
  }
}

// The stage's result must not depend on thread timing: run its bands one
// after another in every order, the worst cases for in-place rewriting.
TEST_F(Unsharp, StageBandsAreIndependentOfOrder) {
  const int32_t w = 48, h = 64;
  const std::vector<uint8_t> src = tarvex_test::RandomBytes(2 * w * h, 5);
  std::vector<uint8_t> whole(src), scratch(static_cast<size_t>(w) * h);
  v_UnsharpYUV_new(whole.data(), whole.data(), scratch.data(), w, h, 27, QX_FMT_NV16);
  const int32_t orders[][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 3, 0, 2}, {2, 0, 3, 1}};
  for (const auto &order : orders) {
    StageFrame sf(src, QX_FMT_NV16, w, h, 4, 100);
    tarvex::UnsharpStage stage;
    ASSERT_TRUE(stage.Prepare(sf.ptrs.data(), 4));
    for (int32_t i : order) stage.RunBand(i);
    EXPECT_EQ(sf.frame, whole) << order[0] << order[1] << order[2] << order[3];
  }
  // Without the copies, running band 1 first and then band 2 would read a
  // rewritten row: show that the plain worker alone does differ.
  StageFrame plain(src, QX_FMT_NV16, w, h, 4, 100);
  for (int32_t i = 0; i < 4; ++i) v_run_UnsharpMasking(plain.ptrs[i]);
  EXPECT_NE(plain.frame, whole);
}

}  // namespace
