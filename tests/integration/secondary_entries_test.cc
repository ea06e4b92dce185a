// Scaler, byte fetch and the file-driven entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/test_util.h"
#include "integration/capture_fixture.h"
#include "tarvex.h"

namespace {

// Source whose every byte tells its own row and kind-preserving position.
std::vector<uint8_t> TaggedSource(int32_t sw, int32_t sh) {
  std::vector<uint8_t> s(static_cast<size_t>(sw) * sh);
  // Neighbouring bytes differ by 1 and neighbouring rows by 31, so a read that is off by a byte or
  // a row changes the value. Values repeat at 256 bytes: row 1 byte 0 is 31, as is row 0 byte 31.
  for (int32_t y = 0; y < sh; ++y)
    for (int32_t p = 0; p < sw; ++p) s[y * sw + p] = static_cast<uint8_t>((y * 31 + p) & 0xff);
  return s;
}

// Widths given to the scaler are bytes of a packed row, not pixels: 16 bytes are 8 pixels, or four
// Y0 U Y1 V pairs.
TEST(ScaleBilinear, HalvingTakesTheNamedBytes) {
  // 4 pixels by 2 rows per 2 pixel pairs: rx = ry = 2.
  std::vector<uint8_t> s(16 * 2);
  // Each byte holds its own offset, so the expected values below are the source offsets read. The
  // single output row comes from source row 0, so nothing from 16 up may appear.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> d(8 + 4, 0xEE);  // one row of 8 bytes + canary
  v_ScaleBilinear(d.data(), s.data(), 8, 1, 16, 2);
  // Pair 0: Y0 and U of source pair 0, Y0 of pair 1, V of pair 0; pair 1 the
  // same from source pairs 2 and 3.
  const uint8_t want[8] = {0, 1, 4, 3, 8, 9, 12, 11};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d[i], want[i]) << i;
  for (int i = 8; i < 12; ++i) EXPECT_EQ(d[i], 0xEE);
}

// The nearest-sample rule written out plainly: pairs of every row in order,
// the bytes a pair cut by the row's end would put on the next row rewritten
// by that row, reads just past a row taken from the neighbouring row, and
// only reads outside the whole source moved to the nearest byte of their kind.
std::vector<uint8_t> ScaleReference(const std::vector<uint8_t> &s, int32_t dw, int32_t dh,
                                    int32_t sw, int32_t sh) {
  // A pair is written as four bytes even where the width cuts it, so the last row can run up to 3
  // bytes past dw * dh. For 11 x 3 the last pair ends one byte beyond; the 4 spare bytes take it.
  std::vector<uint8_t> d(static_cast<size_t>(dw) * dh + 4, 0xEE);
  const float rx = static_cast<float>(sw) / static_cast<float>(dw);
  const float ry = static_cast<float>(sh) / static_cast<float>(dh);
  const int64_t n = static_cast<int64_t>(sw) * sh;
  // Luma moves by 2 and chroma by 4, so a moved read stays Y, U or V. With 40 <- 12, the first
  // pair asks for V at -1 and gets byte 3, the V of source pair 0. The source must hold at least
  // one period, which the 4-byte case just does.
  auto at = [&](int64_t i, int period) {
    while (i < 0) i += period;
    while (i >= n) i -= period;
    return s[static_cast<size_t>(i)];
  };
  // The cast truncates toward zero, and only then is the position held to 0..hi.
  auto clampTo = [](float v, int32_t hi) {
    int32_t i = static_cast<int32_t>(v);
    return i < 0 ? 0 : (i > hi ? hi : i);
  };
  for (int32_t y = 0; y < dh; ++y) {
    const int64_t row = static_cast<int64_t>(clampTo(static_cast<float>(y) * ry, sh - 1)) * sw;
    for (int32_t x = 0; x < dw; x += 4) {
      // Adding 1 and clearing the low bit turns an odd position into the even one above it: 6
      // stays 6, 7 becomes 8. At the row's last byte this gives the first byte of the next row, or
      // n on the last row, which at() brings back to n - 2.
      const int64_t t = clampTo(static_cast<float>(x) * rx, sw - 1) + 1 + row;
      const int64_t t2 = clampTo(static_cast<float>(x + 2) * rx, sw - 1) + 1 + row;
      const int64_t e = t & ~1LL, e2 = t2 & ~1LL;
      uint8_t *o = &d[static_cast<size_t>(y) * dw + x];
      o[0] = at(e, 2);
      // Bit 1 of t tells which luma of its pair e is. For Y0 the U follows at e + 1; for Y1 it
      // lies before at e - 1. With 8 <- 20 and x = 4, the position is 10, t is 11, e is 10 (a Y1),
      // and U is read from 9.
      o[1] = at((t & 2) ? e - 1 : e + 1, 4);
      o[2] = at(e2, 2);
      // V mirrors the U rule: it follows a Y1, while for a Y0 the nearest one belongs to the pair
      // before. In the halving case t2 is 5 and e2 is 4, so V comes from byte 3.
      o[3] = at((t2 & 2) ? e2 + 1 : e2 - 1, 4);
    }
  }
  // Drops the spill of the last row, leaving only the bytes a caller's buffer has room for.
  d.resize(static_cast<size_t>(dw) * dh);
  return d;
}

TEST(ScaleBilinear, MatchesThePlainNearestSampleRule) {
  const struct {
    int32_t dw, dh, sw, sh;
  } kCases[] = {
      {2560, 9, 9216, 40},  // the simulation's down-scale ratio (3.6)
      {16, 3, 8, 2},        // up-scaling: positions land past the row's ends
      {40, 6, 12, 3},
      {12, 5, 12, 5},       // identity
      {8, 7, 20, 3},        // odd ratios
      {10, 2, 16, 2},       // width not a multiple of 4
      {11, 3, 16, 2},
      {4, 1, 4, 1},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(testing::Message() << c.dw << "x" << c.dh << " <- " << c.sw << "x" << c.sh);
    const std::vector<uint8_t> s = TaggedSource(c.sw, c.sh);
    std::vector<uint8_t> d(static_cast<size_t>(c.dw) * c.dh + 8, 0xEE);
    v_ScaleBilinear(d.data(), s.data(), c.dw, c.dh, c.sw, c.sh);
    // Unlike the reference, the scaler must not spill past the last row. For 10 x 2 the final pair
    // would cover bytes 18 to 21, and bytes 20 and 21 have to stay 0xEE. This is checked before
    // the resize cuts the guard bytes off.
    for (size_t i = static_cast<size_t>(c.dw) * c.dh; i < d.size(); ++i) EXPECT_EQ(d[i], 0xEE);
    d.resize(static_cast<size_t>(c.dw) * c.dh);
    EXPECT_EQ(d, ScaleReference(s, c.dw, c.dh, c.sw, c.sh));
  }
}

TEST(ScaleBilinear, NothingHappensForEmptyOrMissingBuffers) {
  std::vector<uint8_t> s(64, 7), d(64, 0xEE);
  v_ScaleBilinear(nullptr, s.data(), 8, 2, 8, 2);
  v_ScaleBilinear(d.data(), nullptr, 8, 2, 8, 2);
  v_ScaleBilinear(d.data(), s.data(), 0, 2, 8, 2);
  v_ScaleBilinear(d.data(), s.data(), 8, 0, 8, 2);
  // A source row of 2 bytes holds no whole 4-byte pair, so it counts as empty like a zero or
  // negative size.
  v_ScaleBilinear(d.data(), s.data(), 8, 2, 2, 2);
  v_ScaleBilinear(d.data(), s.data(), 8, 2, 8, -1);
  for (uint8_t v : d) EXPECT_EQ(v, 0xEE);
}

// One sample is returned with no blending, whatever the fractions: (2.9, 1.99) reads column 2 of
// row 1, offset 7, value 17. Huge coordinates stop at the border, and NaN is expected to read as
// coordinate 0.
TEST(FetchBilinear, TruncatesAndClamps) {
  const int32_t w = 5, h = 3;
  std::vector<uint8_t> p(w * h);
  // Starting at 10 keeps every sample different from the 0 returned when there is no image.
  for (int i = 0; i < w * h; ++i) p[i] = static_cast<uint8_t>(10 + i);
  const struct {
    float x, y;
    int want;
  } kCases[] = {
      {0.f, 0.f, 10},      {2.9f, 1.99f, 10 + 5 + 2}, {-3.7f, 1.f, 10 + 5},
      {w + 5.f, 2.f, 10 + 2 * 5 + 4},                 {-0.5f, -0.5f, 10},
      {1.f, 100.f, 10 + 2 * 5 + 1},                   {1e30f, -1e30f, 10 + 4},
      {NAN, NAN, 10},                                 {4.999f, 0.f, 14},
  };
  for (const auto &c : kCases)
    EXPECT_EQ(FetchBilinear(p.data(), w, h, c.x, c.y), c.want) << c.x << "," << c.y;
  EXPECT_EQ(FetchBilinear(nullptr, w, h, 1.f, 1.f), 0);
  EXPECT_EQ(FetchBilinear(p.data(), 0, h, 1.f, 1.f), 0);
}

// Owns a uniquely named file for the length of a test: the constructor creates it empty and the
// destructor deletes it. Only the path is kept, so Write and the entry under test each open the
// file themselves.
class TempFile {
 public:
  TempFile() {
    // Has to be a writable array, because mkstemp puts the chosen name over the X characters.
    char name[] = "/tmp/tarvex_sim_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string &path() const { return path_; }
  bool Write(const std::vector<uint8_t> &bytes) const {
    FILE *f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed after a short write too. Its
    // result counts because buffered bytes may fail only when they are flushed here.
    return std::fclose(f) == 0 && ok;
  }

 private:
  std::string path_;
};

TEST(RunYuyvSim, MissingFileBehavesLikeRun) {
  tarvex_test::ResetGlobals();
  std::vector<uint8_t> a(2 * 16 * 8, 1), b(2 * 16 * 8, 2), c(2 * 16 * 8, 3);
  QX_ImageBuffer f[3] = {{16, 8, 0, 32, 1, a.data()}, {16, 8, 0, 32, 1, b.data()},
                         {16, 8, 0, 32, 1, c.data()}};
  QX_ImageBuffer *frames[3] = {&f[0], &f[1], &f[2]};
  tarvex_test::ProgressLog::Reset();
  const int32_t viaSim = QX_Run_YUYVSim(nullptr, nullptr, frames, 3, nullptr, 0,
                                        "/nonexistent/tarvex/frames.yuv",
                                        tarvex_test::ProgressLog::Callback, 9);
  // Copied before the second run, since both runs report into the same static log.
  const std::vector<int32_t> simProgress = tarvex_test::ProgressLog::values;
  tarvex_test::ProgressLog::Reset();
  const int32_t direct =
      QX_Run(nullptr, nullptr, frames, 3, nullptr, 0, tarvex_test::ProgressLog::Callback, 9);
  EXPECT_EQ(viaSim, direct);
  EXPECT_EQ(viaSim, QX_STATUS_NULLPTR);
  EXPECT_EQ(simProgress, tarvex_test::ProgressLog::values);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(c[0], 3);
  // A NULL path is a file that cannot be opened, too.
  EXPECT_EQ(QX_Run_YUYVSim(nullptr, nullptr, frames, 3, nullptr, 0, nullptr, nullptr, 0),
            QX_STATUS_NULLPTR);
}

// The missing handle makes QX_Run refuse after the frames are loaded, so the buffers still show
// exactly what was read from the file.
TEST(RunYuyvSim, LoadsStrideTimesHeightPerFrameAndStopsAtTheEndOfAShortFile) {
  tarvex_test::ResetGlobals();
  const int32_t w = 16, h = 8, stride = 2 * w, n = stride * h;
  std::vector<uint8_t> bytes = tarvex_test::RandomBytes(n + n / 2, 5);  // 1.5 frames
  TempFile file;
  ASSERT_TRUE(file.Write(bytes));
  // A different fill per frame shows where loading stopped. Of the 384 file bytes, 256 fill the
  // first frame and 128 the first half of the second; the third gets none.
  std::vector<uint8_t> a(n, 0xA1), b(n, 0xB2), c(n, 0xC3);
  QX_ImageBuffer f[3] = {{w, h, 0, stride, 1, a.data()}, {w, h, 0, stride, 1, b.data()},
                         {w, h, 0, stride, 1, c.data()}};
  QX_ImageBuffer *frames[3] = {&f[0], &f[1], &f[2]};
  EXPECT_EQ(QX_Run_YUYVSim(nullptr, nullptr, frames, 3, nullptr, 0, file.path().c_str(),
                           nullptr, 0),
            QX_STATUS_NULLPTR);  // QX_Run's answer for the missing handle
  EXPECT_TRUE(std::equal(a.begin(), a.end(), bytes.begin()));
  EXPECT_TRUE(std::equal(b.begin(), b.begin() + n / 2, bytes.begin() + n));
  for (int32_t i = n / 2; i < n; ++i) ASSERT_EQ(b[i], 0xB2) << i;
  for (uint8_t v : c) ASSERT_EQ(v, 0xC3);
}

TEST(Simulate16MB, MissingInputOrRecordIsReportedAndLeavesTheRecord) {
  tarvex_test::ResetGlobals();
  std::vector<uint8_t> buf(2 * 64 * 32, 0x5A);
  QX_ImageBuffer out = {64, 32, 7, 128, 1, buf.data()};
  // A file that cannot be opened gives the null-pointer status, while one that opens but is too
  // short gives QX_STATUS_BADPARAM in the next test.
  EXPECT_EQ(QX_Simulate16MB("/nonexistent/tarvex/16mp.yuv", &out), QX_STATUS_NULLPTR);
  EXPECT_EQ(out.si_width, 64);
  EXPECT_EQ(out.si_height, 32);
  EXPECT_EQ(out.si_stride, 128);
  EXPECT_EQ(out.pub_data, buf.data());
  EXPECT_EQ(QX_Simulate16MB(nullptr, &out), QX_STATUS_NULLPTR);
  EXPECT_EQ(QX_Simulate16MB("/nonexistent", nullptr), QX_STATUS_NULLPTR);
  for (uint8_t v : buf) ASSERT_EQ(v, 0x5A);
}

TEST(Simulate16MB, ShortFileGivesBadParamAndRestoresTheRecord) {
  tarvex_test::ResetGlobals();
  TempFile file;
  // Two and a half frames.
  ASSERT_TRUE(file.Write(std::vector<uint8_t>(2u * 4608 * 3456 * 5 / 2, 128)));
  std::vector<uint8_t> buf(2 * 64 * 32, 0x5A);
  // The stride of 1000 is deliberately not 2 * 64. The record comes back with 128, so the stride
  // is set from the width and the caller's value is not kept.
  QX_ImageBuffer out = {64, 32, 0, 1000, 1, buf.data()};
  EXPECT_EQ(QX_Simulate16MB(file.path().c_str(), &out), QX_STATUS_BADPARAM);
  EXPECT_EQ(out.si_width, 64);
  EXPECT_EQ(out.si_height, 32);
  EXPECT_EQ(out.si_stride, 128);
  EXPECT_EQ(out.pub_data, buf.data());
  for (uint8_t v : buf) ASSERT_EQ(v, 0x5A);
}

TEST(Simulate16MB, EqualExposuresScaleTheAutoFrameIntoTheCallersRecord) {
  tarvex_test::ResetGlobals();
  const int32_t W = 4608, H = 3456;
  const size_t frame = 2u * W * H;
  // One frame repeated three times: the means are equal, so the auto frame
  // is the result whatever fusion would do.
  std::vector<uint8_t> one(frame);
  // U is 100 and V is 120 throughout, while luma is a diagonal ramp from 20 to 219, so a shift by
  // a pixel or a row shows in the result.
  for (int32_t y = 0; y < H; ++y)
    for (int32_t p = 0; p < 2 * W; ++p)
      one[static_cast<size_t>(y) * 2 * W + p] =
          static_cast<uint8_t>((p & 1) ? 100 + (p & 2) * 10 : (p / 2 + y) % 200 + 20);
  std::vector<uint8_t> all;
  all.reserve(3 * frame);
  for (int i = 0; i < 3; ++i) all.insert(all.end(), one.begin(), one.end());
  TempFile file;
  ASSERT_TRUE(file.Write(all));
  // The three frames, 95,551,488 bytes, are in the file by now and need not stay in memory during
  // the run.
  all.clear();
  all.shrink_to_fit();

  const int32_t w = 1280, h = 720;
  std::vector<uint8_t> buf(2 * w * h + 16, 0xEE);
  QX_ImageBuffer out = {w, h, 0, 1, QX_FMT_YUYV, buf.data()};
  EXPECT_EQ(QX_Simulate16MB(file.path().c_str(), &out), QX_STATUS_OK);
  EXPECT_EQ(out.si_width, w);
  EXPECT_EQ(out.si_height, h);
  EXPECT_EQ(out.si_stride, 2 * w);
  EXPECT_EQ(out.pub_data, buf.data());
  std::vector<uint8_t> want(2 * w * h);
  // The expected picture comes from the scaler itself, with byte widths 9216 to 2560 (3.6) and
  // rows 3456 to 720 (4.8). This checks which frame is scaled and where it lands; the sampling
  // rule has its own tests above.
  v_ScaleBilinear(want.data(), one.data(), 2 * w, h, 2 * W, H);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), buf.begin()));
  for (size_t i = 2 * w * h; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xEE);
}

TEST(FusRun, RegistrationFailurePassesThroughUnchanged) {
  tarvex_test::ResetGlobals();
  std::vector<uint8_t> a(2 * 128 * 128, 50), b(2 * 128 * 128, 100), c(2 * 128 * 128, 150);
  // No edge-image buffer: registration refuses with 20 before anything else.
  EXPECT_EQ(QXFUS_Run(nullptr, a.data(), b.data(), c.data(), 128, 128), QX_STATUS_REG_NULL);
  // Without a third frame the call takes the two-frame route, which has to pass on the same
  // refusal.
  EXPECT_EQ(QXFUS_Run(nullptr, a.data(), b.data(), nullptr, 128, 128), QX_STATUS_REG_NULL);
}

// Straight on YUYV data, with the state a capture leaves (means, offsets,
// mode, cores), the entry gives what the capture gives.
TEST(FusRun, GivesTheCapturesResultOnYuyvFrames) {
  const int32_t W = 256, H = 192;
  tarvex_test::Bracket cap = tarvex_test::SyntheticBracket(W, H, QX_FMT_YUYV);
  // A second, equal bracket is needed because a run may change its input frames, and the direct
  // call must start from untouched ones.
  tarvex_test::Bracket direct = tarvex_test::SyntheticBracket(W, H, QX_FMT_YUYV);
  tarvex_test::ResetGlobals();
  QX_Handle *h = nullptr;
  ASSERT_EQ(QX_Create(&h), 0);
  // Height comes before width here and in QXFUS_Run, but after it in QX_ImageBuffer. The frame is
  // not square, so a swap would matter.
  QX_InitParams p = {H, W, 1, 3, 4, 1, nullptr};
  ASSERT_EQ(QX_Init(h, &p, nullptr), 0);
  std::vector<uint8_t> a(2 * W * H), b(2 * W * H);
  QX_ImageBuffer o = {W, H, 0, 2 * W, QX_FMT_YUYV, a.data()};
  ASSERT_EQ(QX_Run(h, nullptr, cap.ptrs, 3, &o, 0, nullptr, 0), 0);
  QX_Release(h);
  // No ResetGlobals may come between the capture and this call: it works from the global state
  // that outlives the released handle.
  EXPECT_EQ(QXFUS_Run(b.data(), direct.data[0].data(), direct.data[1].data(),
                      direct.data[2].data(), H, W),
            0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(direct.data[1], cap.data[1]);
  // Two frames go to the two-frame entry, which builds no frame.
  EXPECT_EQ(QXFUS_Run(b.data(), direct.data[1].data(), direct.data[2].data(), nullptr, H, W),
            QXFUS_FNF_Run(b.data(), direct.data[1].data(), direct.data[2].data(), H, W));
}

}  // namespace
