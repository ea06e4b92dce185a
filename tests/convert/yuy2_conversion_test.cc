// Conversions between NV16, YU16, NV12/NV21 and packed YUY2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/test_util.h"
#include "convert/convert_test_util.h"
#include "tarvex.h"

namespace {

using convert_test::Guarded;
using convert_test::GuardIntact;
using convert_test::Size;

// Heights below 4, odd, and not a multiple of 4; byte counts off 16.
const Size kSizes422[] = {{2, 1}, {4, 2}, {2, 3}, {6, 5}, {8, 6}, {10, 7},
                          {16, 4}, {18, 9}, {34, 13}, {64, 64}};

// Reference NV16 -> YUY2 of a W x H frame: Y0 U Y1 V per pair.
std::vector<uint8_t> RefNv16ToYuy2(const uint8_t *f, int32_t w, int32_t h) {
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<uint8_t> out(2 * n);
  // The chroma plane already alternates U and V, so one index serves both planes: even j puts U
  // beside its luma sample, odd j puts V.
  for (size_t j = 0; j < n; ++j) {
    out[2 * j] = f[j];
    out[2 * j + 1] = f[n + j];
  }
  return out;
}

// Expected YUY2 bytes for planar input, where n is the pixel count, U starts at n and V at n + n /
// 2. For W = 4, H = 1 the step k = 1 takes f[2], f[5], f[3] and f[7] and writes them to out[4] to
// out[7].
std::vector<uint8_t> RefYu16ToYuy2(const uint8_t *f, int32_t w, int32_t h) {
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<uint8_t> out(2 * n);
  for (size_t k = 0; k < n / 2; ++k) {
    out[4 * k] = f[2 * k];
    out[4 * k + 1] = f[n + k];
    out[4 * k + 2] = f[2 * k + 1];
    out[4 * k + 3] = f[n + n / 2 + k];
  }
  return out;
}

class ConvertTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    tarvex_test::ResetGlobals();
    g_si_CorePreference = GetParam();
  }
  // Resets again afterwards so that the preference of one run does not carry over into tests that
  // do not set it.
  void TearDown() override { tarvex_test::ResetGlobals(); }
};

TEST_P(ConvertTest, Nv16WorkedExample) {
  std::vector<uint8_t> want = {1, 11, 2, 12, 3, 13, 4, 14, 5, 15, 6, 16, 7, 17, 8, 18};
  std::vector<uint8_t> a = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18};
  std::vector<uint8_t> s(16, 0);
  QX_ImageBuffer fa = {4, 2, 0, 4, QX_FMT_NV16, a.data()};
  QX_ImageBuffer fs = {4, 2, 0, 4, QX_FMT_NV16, s.data()};
  // Slot 1 is converted in place and slot 2 lends the scratch memory; with null in slot 0, the
  // call has to work without that frame.
  QX_ImageBuffer *frames[3] = {nullptr, &fa, &fs};
  // In place, the output of the first four pixels fills bytes 0 to 7, where all eight Y samples
  // lie, and the rest runs over the chroma plane. That is why Y 5 to 8 and the chroma have to be
  // saved first.
  si_convertNV16toYUY2(frames);
  EXPECT_EQ(a, want);
  // The scratch frame now holds the second Y half and the chroma plane.
  EXPECT_EQ(std::vector<uint8_t>(s.begin(), s.begin() + 4), (std::vector<uint8_t>{5, 6, 7, 8}));
  EXPECT_EQ(std::vector<uint8_t>(s.begin() + 8, s.end()),
            (std::vector<uint8_t>{11, 12, 13, 14, 15, 16, 17, 18}));

  std::vector<uint8_t> b = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18};
  std::vector<uint8_t> scratch(8);
  // This variant takes height before width and gets by with W * H = 8 scratch bytes, half of what
  // the frame version is given above.
  EXPECT_EQ(si_ConvertNV16ToYUV2(b.data(), scratch.data(), 2, 4), 0);
  EXPECT_EQ(b, want);
}

TEST_P(ConvertTest, Nv16ToYuy2CoversExactlyTheFrame) {
  for (const Size &sz : kSizes422) {
    SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h);
    const size_t n = static_cast<size_t>(sz.w) * sz.h;
    std::vector<uint8_t> a = Guarded(2 * n, 11);
    std::vector<uint8_t> s = Guarded(2 * n, 12);
    // Computed before the call, because the conversion overwrites its own input.
    const std::vector<uint8_t> want = RefNv16ToYuy2(a.data(), sz.w, sz.h);
    QX_ImageBuffer fa = {sz.w, sz.h, 0, sz.w, QX_FMT_NV16, a.data()};
    QX_ImageBuffer fs = {sz.w, sz.h, 0, sz.w, QX_FMT_NV16, s.data()};
    QX_ImageBuffer *frames[3] = {nullptr, &fa, &fs};
    si_convertNV16toYUY2(frames);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), a.begin()));
    EXPECT_TRUE(GuardIntact(a, 2 * n));
    EXPECT_TRUE(GuardIntact(s, 2 * n));

    // One-thread variant, scratch of exactly W*H bytes.
    std::vector<uint8_t> b = Guarded(2 * n, 11);
    std::vector<uint8_t> scratch = Guarded(n, 13);
    EXPECT_EQ(si_ConvertNV16ToYUV2(b.data(), scratch.data(), sz.h, sz.w), 0);
    // b has the same size and seed as a, so the reference taken from a holds here too.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), b.begin()));
    EXPECT_TRUE(GuardIntact(b, 2 * n));
    EXPECT_TRUE(GuardIntact(scratch, n));
  }
}

TEST_P(ConvertTest, Nv16BandWorkerCalledDirectly) {
  // One band: chroma copied from pub_chroma to pub_aux, then interleaved.
  std::vector<uint8_t> y = Guarded(2 * 30, 21);  // 3 rows of 10, room for the output
  std::vector<uint8_t> c = Guarded(30, 22);
  std::vector<uint8_t> aux = Guarded(30, 23);
  std::vector<uint8_t> want(60);
  for (int j = 0; j < 30; ++j) {
    want[2 * j] = y[j];
    want[2 * j + 1] = c[j];
  }
  ConvertBandJob job = {};
  job.pub_src = y.data();
  job.pub_dst = y.data();
  job.pub_chroma = c.data();
  job.pub_aux = aux.data();
  job.si_rows = 3;
  job.si_width = 10;
  // The worker takes its record as an untyped pointer, like a thread body, so it can run here on
  // the test's own thread without any split into bands.
  EXPECT_EQ(v_run_ConvertNV16ToYUV2(&job), nullptr);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), y.begin()));
  EXPECT_TRUE(std::equal(c.begin(), c.begin() + 30, aux.begin()));
  EXPECT_TRUE(GuardIntact(y, 60));
  EXPECT_TRUE(GuardIntact(aux, 30));
}

TEST_P(ConvertTest, Yu16RoundTripAndReference) {
  for (const Size &sz : kSizes422) {
    SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h);
    const size_t n = 2u * sz.w * sz.h;
    std::vector<uint8_t> f = Guarded(n, 31);
    std::vector<uint8_t> s = Guarded(n, 32);
    const std::vector<uint8_t> orig = f;
    const std::vector<uint8_t> want = RefYu16ToYuy2(f.data(), sz.w, sz.h);
    QX_ImageBuffer rec = {sz.w, sz.h, 0, sz.w, QX_FMT_YU16, f.data()};
    EXPECT_EQ(si_ConvertYU16ToYUY2(&rec, s.data()), 0);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), f.begin()));
    EXPECT_TRUE(GuardIntact(f, n));
    EXPECT_TRUE(GuardIntact(s, n));
    EXPECT_EQ(si_ConvertYUY2ToYU16(&rec, s.data()), 0);
    // Comparing whole vectors includes the guard bytes of f. The way back starts with whatever the
    // first call left in s, so it must not rely on the scratch contents.
    EXPECT_EQ(f, orig);
    EXPECT_TRUE(GuardIntact(s, n));
  }
}

TEST_P(ConvertTest, Yu16WorkedExample) {
  // W = 4, H = 1: Y 1 2 3 4, U 20 21, V 30 31.
  std::vector<uint8_t> f = {1, 2, 3, 4, 20, 21, 30, 31};
  std::vector<uint8_t> s(8);
  QX_ImageBuffer rec = {4, 1, 0, 4, QX_FMT_YU16, f.data()};
  EXPECT_EQ(si_ConvertYU16ToYUY2(&rec, s.data()), 0);
  EXPECT_EQ(f, (std::vector<uint8_t>{1, 20, 2, 30, 3, 21, 4, 31}));
}

INSTANTIATE_TEST_SUITE_P(CorePreference, ConvertTest, ::testing::Values(4, 2));

// 4:2:0 to YUY2.

TEST(Convert420, Nv12AndNv21WorkedExample) {
  // W = 4, H = 2: Y 1..8, one chroma row c0 c1 c2 c3 = 50 60 51 61.
  const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 50, 60, 51, 61};
  // The record takes a non-const pointer, hence the cast. All three conversions below read this
  // const vector, so none of them may write to it.
  QX_ImageBuffer f = {4, 2, 0, 4, QX_FMT_SP420, const_cast<uint8_t *>(src.data())};
  std::vector<uint8_t> out12(16), out21(16), raw(16);
  EXPECT_EQ(si_ConvertNV12ToYUY2(&f, out12.data()), 0);
  // Both luma rows use the one chroma row, so 50 60 51 61 appears twice.
  EXPECT_EQ(out12, (std::vector<uint8_t>{1, 50, 2, 60, 3, 51, 4, 61, 5, 50, 6, 60, 7, 51, 8, 61}));
  EXPECT_EQ(si_ConvertNV21ToYUY2(&f, out21.data()), 0);
  EXPECT_EQ(out21, (std::vector<uint8_t>{1, 60, 2, 50, 3, 61, 4, 51, 5, 60, 6, 50, 7, 61, 8, 51}));
  // The raw-pointer version returns 1 where the frame versions return 0, and it takes height
  // before width.
  EXPECT_EQ(si_convertNV21toYUY2(src.data(), raw.data(), 2, 4), 1);
  EXPECT_EQ(raw, out21);
}

TEST(Convert420, OutputsDifferByExchangedChromaAndCoverTheFrame) {
  const Size kSizes[] = {{2, 2}, {4, 3}, {6, 5}, {10, 6}, {18, 7}, {64, 10}, {130, 33}};
  for (const Size &sz : kSizes) {
    SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h);
    const size_t n = static_cast<size_t>(sz.w) * sz.h;
    // At 4x3, n = 12 gives 18 bytes: 12 of luma and 6 of chroma, which is one full chroma row and
    // half of another.
    const size_t in_bytes = 3 * n / 2;
    // The source is exactly 3*W*H/2 bytes: an odd height must not read past it
    // (ASan catches the read; the last row's chroma then stays neutral).
    std::vector<uint8_t> src = tarvex_test::RandomBytes(in_bytes, 41);
    QX_ImageBuffer f = {sz.w, sz.h, 0, sz.w, QX_FMT_SP420, src.data()};
    std::vector<uint8_t> o12 = Guarded(2 * n, 42), o21 = Guarded(2 * n, 43), raw = Guarded(2 * n, 44);
    EXPECT_EQ(si_ConvertNV12ToYUY2(&f, o12.data()), 0);
    EXPECT_EQ(si_ConvertNV21ToYUY2(&f, o21.data()), 0);
    EXPECT_EQ(si_convertNV21toYUY2(src.data(), raw.data(), sz.h, sz.w), 1);
    for (const auto *o : {&o12, &o21, &raw}) EXPECT_TRUE(GuardIntact(*o, 2 * n));
    EXPECT_TRUE(std::equal(o21.begin(), o21.begin() + 2 * n, raw.begin()));
    // Luma must agree, and byte 1 of a group in one output must equal byte 3 in the other. With
    // that settled, the comparison with the source below needs only o12.
    for (size_t k = 0; k < n / 2; ++k) {
      ASSERT_EQ(o12[4 * k], o21[4 * k]);
      ASSERT_EQ(o12[4 * k + 2], o21[4 * k + 2]);
      ASSERT_EQ(o12[4 * k + 1], o21[4 * k + 3]);
      ASSERT_EQ(o12[4 * k + 3], o21[4 * k + 1]);
    }
    for (int32_t y = 0; y < sz.h; ++y) {
      const uint8_t *row = o12.data() + static_cast<size_t>(y) * 2 * sz.w;
      for (int32_t k = 0; k < sz.w / 2; ++k) {
        ASSERT_EQ(row[4 * k], src[static_cast<size_t>(y) * sz.w + 2 * k]);
        // At 4x3, rows 0 and 1 read chroma row 0, while row 2 would need chroma row 1. Since 3 / 2
        // allows just one chroma row, 128 is expected there for U and V.
        if (y / 2 < sz.h / 2) {
          const uint8_t *c = src.data() + n + static_cast<size_t>(y / 2) * sz.w;
          ASSERT_EQ(row[4 * k + 1], c[2 * k]);
          ASSERT_EQ(row[4 * k + 3], c[2 * k + 1]);
        } else {
          ASSERT_EQ(row[4 * k + 1], 128);
          ASSERT_EQ(row[4 * k + 3], 128);
        }
      }
    }
  }
}

TEST(Convert420, RawNv21WithNoRowsWritesNothing) {
  std::vector<uint8_t> src(12, 7);
  std::vector<uint8_t> out = Guarded(0, 1);
  // The result is 1 for zero and negative heights as well, so it does not tell a caller whether
  // anything was written.
  EXPECT_EQ(si_convertNV21toYUY2(src.data(), out.data(), 0, 4), 1);
  EXPECT_EQ(si_convertNV21toYUY2(src.data(), out.data(), -2, 4), 1);
  EXPECT_TRUE(GuardIntact(out, 0));
}

}  // namespace
