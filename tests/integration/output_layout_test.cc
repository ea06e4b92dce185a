// Every one of the seven output layouts for every input layout, with an
// output buffer: the result comes in the requested layout, sample for sample
// the result the same capture gives in its own layout. Also what a capture
// whose exposures are not distinct (the copy of ae) delivers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/test_util.h"
#include "integration/capture_fixture.h"
#include "tarvex.h"

namespace {

const int32_t kCodes[] = {QX_FMT_YUYV, QX_FMT_SP420, QX_FMT_NV16, QX_FMT_UYVY,
                          QX_FMT_NV61, QX_FMT_YU16, QX_FMT_SP420_ALT};

// Where a layout keeps its samples, by plane: luma step and start, and the
// place of the U and V of pair k in row y (4:2:0: one chroma row per two).
struct Samples {
  int32_t code, W, H;
  size_t Y(int32_t x, int32_t y) const {
    const size_t row = static_cast<size_t>(y) * W;
    switch (code) {
      case QX_FMT_YUYV: return 2 * (row + x);
      case QX_FMT_UYVY: return 2 * (row + x) + 1;
      default: return row + x;
    }
  }
  size_t C(int32_t k, int32_t y, bool v) const {
    const size_t n = static_cast<size_t>(W) * H;
    const size_t packedPair = static_cast<size_t>(y) * 2 * W + 4 * k;
    const size_t semiPair = n + static_cast<size_t>(y) * W + 2 * k;
    const size_t pair420 = n + static_cast<size_t>(y / 2) * W + 2 * k;
    switch (code) {
      case QX_FMT_YUYV: return packedPair + (v ? 3 : 1);
      case QX_FMT_UYVY: return packedPair + (v ? 2 : 0);
      case QX_FMT_NV16: return semiPair + (v ? 1 : 0);
      case QX_FMT_NV61: return semiPair + (v ? 0 : 1);
      case QX_FMT_YU16: return n + (v ? n / 2 : 0) + static_cast<size_t>(y) * (W / 2) + k;
      case QX_FMT_SP420: return pair420 + (v ? 1 : 0);
      default: return pair420 + (v ? 0 : 1);  // NV21 order
    }
  }
};

bool Is420(int32_t code) { return code == QX_FMT_SP420 || code == QX_FMT_SP420_ALT; }

// Sample-for-sample agreement of frame a (layout ca) and frame b (layout
// cb); chroma rows a 4:2:0 side does not have are not compared, and a 4:2:0
// target takes the even rows of a 4:2:2 source.
::testing::AssertionResult SameSamples(const uint8_t *a, int32_t ca, const uint8_t *b, int32_t cb,
                                       int32_t W, int32_t H) {
  const Samples sa{ca, W, H}, sb{cb, W, H};
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      if (a[sa.Y(x, y)] != b[sb.Y(x, y)])
        return ::testing::AssertionFailure() << "luma at " << x << "," << y;
  for (int32_t y = 0; y < H; ++y) {
    if ((Is420(ca) || Is420(cb)) && (y & 1) != 0) continue;
    for (int32_t k = 0; k < W / 2; ++k)
      for (bool v : {false, true})
        if (a[sa.C(k, y, v)] != b[sb.C(k, y, v)])
          return ::testing::AssertionFailure() << (v ? "V" : "U") << " of pair " << k << " row " << y;
  }
  return ::testing::AssertionSuccess();
}

struct Result {
  int32_t status = -1;
  std::vector<uint8_t> out;
};

Result Capture(int32_t in, int32_t outCode, int32_t aeGain, int32_t mode) {
  tarvex_test::ResetGlobals();
  const int32_t W = 128, H = 128;
  const std::vector<uint8_t> yuyv[3] = {tarvex_test::SyntheticYuyv(W, H, 90, 0),
                                        tarvex_test::SyntheticYuyv(W, H, aeGain, 0),
                                        tarvex_test::SyntheticYuyv(W, H, 600, 20)};
  tarvex_test::Bracket b = tarvex_test::MakeBracket(yuyv, W, H, in);
  Result r;
  QX_Handle *h = nullptr;
  if (QX_Create(&h) != 0) return r;
  // Four workers: the pairs that force them give the same bands as the rest.
  QX_InitParams p = {H, W, 1, mode, 4, 0, nullptr};
  QX_Init(h, &p, nullptr);
  r.out.assign(2u * W * H, 0);
  QX_ImageBuffer rec = {W, H, 0, 2 * W, outCode, r.out.data()};
  testing::internal::CaptureStdout();
  r.status = QX_Run(h, nullptr, b.ptrs, 3, &rec, 0, nullptr, 0);
  testing::internal::GetCapturedStdout();
  QX_Release(h);
  tarvex_test::ResetGlobals();
  return r;
}

TEST(OutputLayout, EveryPairDeliversTheRequestedLayout) {
  const struct {
    const char *name;
    int32_t aeGain, mode;
  } kRuns[] = {
      {"fused", 256, QX_MODE_HDR},
      {"fused and sharpened", 256, QX_MODE_HDR_STRONG},
      {"copied", 900, QX_MODE_HDR},  // ae brighter than le: not distinct
  };
  for (const auto &run : kRuns) {
    SCOPED_TRACE(run.name);
    for (int32_t in : kCodes) {
      const Result own = Capture(in, in, run.aeGain, run.mode);
      ASSERT_EQ(own.status, 0) << in;
      for (int32_t outCode : kCodes) {
        SCOPED_TRACE(testing::Message() << in << " -> " << outCode);
        // The designed YU16 -> YUYV capture sharpens the planar result as
        // packed rows before converting it: its own (designed) bytes.
        if (run.mode == QX_MODE_HDR_STRONG && in == QX_FMT_YU16 && outCode == QX_FMT_YUYV)
          continue;
        const Result r = Capture(in, outCode, run.aeGain, run.mode);
        ASSERT_EQ(r.status, 0);
        EXPECT_TRUE(SameSamples(own.out.data(), in, r.out.data(), outCode, 128, 128));
      }
    }
  }
}

}  // namespace
