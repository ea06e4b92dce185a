// The one layout description: every accepted code's offsets and sizes, and
// the process-wide offsets it stores.
#include <gtest/gtest.h>

#include "common/test_util.h"
#include "core/frame.h"
#include "tarvex.h"

namespace {

TEST(FrameLayout, EveryCodeAtAnOddSize) {
  // 6 x 5: n = 30, so 3 * n / 2 = 45 and n / 2 = 15 stay distinguishable.
  const int32_t W = 6, H = 5, n = 30;
  // The values ystart and yoffset place the first two luma samples, u and v the first chroma
  // samples, in bytes from the start of the frame. YU16 has separate planes, with U at 30 and V at
  // 30 + 15 = 45, while the interleaved chroma of NV16 begins at 30 and 31. For the 4:2:0 codes 45
  // is the frame size instead.
  const struct {
    int32_t code;
    tarvex::FrameClass cls;
    int32_t ystart, yoffset, ystep, u, v;
    uint32_t bytes;
    int32_t rowsPerChromaRow, lumaStride, chromaStride, chromaStep;
  } kCases[] = {
      {QX_FMT_YUYV, tarvex::FrameClass::kPacked, 0, 2, 2, 1, 3, 2 * n, 1, 2 * W, 2 * W, 4},
      {QX_FMT_UYVY, tarvex::FrameClass::kPacked, 1, 3, 2, 0, 2, 2 * n, 1, 2 * W, 2 * W, 4},
      {QX_FMT_NV16, tarvex::FrameClass::kSemiPlanar, 0, 1, 1, n, n + 1, 2 * n, 1, W, W, 2},
      {QX_FMT_NV61, tarvex::FrameClass::kSemiPlanar, 0, 1, 1, n, n + 1, 2 * n, 1, W, W, 2},
      {QX_FMT_YU16, tarvex::FrameClass::kPlanar, 0, 1, 1, n, n + n / 2, 2 * n, 1, W, W / 2, 1},
      {QX_FMT_SP420, tarvex::FrameClass::k420, 0, 1, 1, n, n + 1, 3 * n / 2, 2, W, W, 2},
      {QX_FMT_SP420_ALT, tarvex::FrameClass::k420, 0, 1, 1, n, n + 1, 3 * n / 2, 2, W, W, 2},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.code);
    const tarvex::FrameLayout l = tarvex::LayoutFor(c.code, W, H);
    EXPECT_TRUE(l.known());
    EXPECT_EQ(l.cls, c.cls);
    EXPECT_EQ(l.ystart, c.ystart);
    EXPECT_EQ(l.yoffset, c.yoffset);
    EXPECT_EQ(l.ystep, c.ystep);
    EXPECT_EQ(l.uoffset, c.u);
    EXPECT_EQ(l.voffset, c.v);
    EXPECT_EQ(l.frameBytes, c.bytes);
    EXPECT_EQ(l.rowsPerChromaRow, c.rowsPerChromaRow);
    EXPECT_EQ(l.lumaStride, c.lumaStride);
    EXPECT_EQ(l.chromaStride, c.chromaStride);
    EXPECT_EQ(l.chromaStep, c.chromaStep);

    // The reset comes before each code because neighbouring rows such as NV16 and NV61 expect the
    // same offsets, and values left by one could pass for the other's.
    tarvex_test::ResetGlobals();
    tarvex::DerivePlaneOffsets(c.code, W, H);
    EXPECT_EQ(g_si_Ystart, c.ystart);
    EXPECT_EQ(g_si_Yoffset, c.yoffset);
    EXPECT_EQ(g_si_Uoffset, c.u);
    EXPECT_EQ(g_si_Voffset, c.v);
  }
}

TEST(FrameLayout, UnlistedCodesAreUnknownAndLeaveTheOffsets) {
  tarvex_test::ResetGlobals();
  // UYVY provides the starting state because its four offsets 1, 3, 0 and 2 all differ, so a
  // changed or exchanged value shows. The loop does not store them again, so every code in it must
  // leave them alone.
  tarvex::DerivePlaneOffsets(QX_FMT_UYVY, 8, 4);
  for (int32_t code : {0, 2, 3, 10, -1, 255}) {
    SCOPED_TRACE(code);
    const tarvex::FrameLayout l = tarvex::LayoutFor(code, 8, 4);
    EXPECT_FALSE(l.known());
    EXPECT_EQ(l.frameBytes, 0u);
    EXPECT_EQ(l.ystep, 0);
    EXPECT_FALSE(tarvex::IsKnownFormat(code));
    tarvex::DerivePlaneOffsets(code, 8, 4);
    EXPECT_EQ(g_si_Ystart, 1);
    EXPECT_EQ(g_si_Yoffset, 3);
    EXPECT_EQ(g_si_Uoffset, 0);
    EXPECT_EQ(g_si_Voffset, 2);
  }
  // The fallback size of a copy stays 2 * W * H for a code nobody knows.
  EXPECT_EQ(tarvex::FrameBytes(3, 8, 4), 64u);
}

}  // namespace
