// The two-frame weight map on 4:2:0 frames: its samples must stay inside
// frames of 3 W H / 2 bytes (the sanitizer run catches a read past them).
#include <gtest/gtest.h>

#include <vector>

#include "common/test_util.h"
#include "core/frame.h"
#include "integration/capture_fixture.h"
#include "tarvex.h"

namespace {

TEST(TwoFrameMap, FourTwoZeroFramesAreReadInsideTheirBuffers) {
  for (int32_t code : {QX_FMT_SP420, QX_FMT_SP420_ALT}) {
    for (bool scrap : {false, true}) {
      SCOPED_TRACE(testing::Message() << "code " << code << " scrap " << scrap);
      tarvex_test::ResetGlobals();
      const int32_t W = 256, H = 128;
      tarvex_test::Bracket b = tarvex_test::SyntheticBracket(W, H, code);
      ASSERT_EQ(b.data[0].size(), static_cast<size_t>(3 * W * H / 2));
      g_si_CorePreference = 4;
      g_si_mode = 2;
      tarvex::DerivePlaneOffsets(code, W, H);
      QX_ImageBuffer *ordered[3];
      ASSERT_EQ(RearrangeExpBracketedYUVBuffer(b.ptrs, 3, ordered), 0);
      std::vector<uint8_t> out(2 * W * H, 0), mem(2 * W * H, 0);
      if (scrap) g_pub_MemoryBlock = mem.data();
      // Two frames build no fused frame: the driver ends with 4.
      EXPECT_EQ(QXFUS_HDR_Run(scrap ? nullptr : out.data(), b.data[1].data(), b.data[2].data(),
                              nullptr, H, W, code, code),
                QX_STATUS_NULLPTR);
      tarvex_test::ResetGlobals();
    }
  }
}

}  // namespace
