// The synthetic bracket's displacement is one the library measures: its
// registration tables come out as the shift synth was given.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "synth.h"
#include "tarvex.h"
#include "yuv.h"

namespace tarvex_cli {
namespace {

TEST(ToolSynth, LibraryRegistrationFindsTheShift) {
  SynthOptions o;  // 1024x768
  o.dx = 4;
  o.dy = 2;
  const SynthBracket b = RenderBracket(o);
  std::vector<uint8_t> frames[3] = {Pack(RgbToPlanes(b.se, false), Layout::kYuyv),
                                    Pack(RgbToPlanes(b.ae, false), Layout::kYuyv),
                                    Pack(RgbToPlanes(b.le, false), Layout::kYuyv)};
  QX_ImageBuffer records[3], out;
  QX_ImageBuffer *list[3];
  for (int i = 0; i < 3; ++i) {
    records[i] = QX_ImageBuffer{o.width, o.height, 0, 2 * o.width, QX_FMT_YUYV, frames[i].data()};
    list[i] = &records[i];
  }
  std::vector<uint8_t> out_bytes(static_cast<size_t>(2) * o.width * o.height);
  out = QX_ImageBuffer{o.width, o.height, 0, 2 * o.width, QX_FMT_YUYV, out_bytes.data()};

  QX_Handle *handle = nullptr;
  ASSERT_EQ(QX_Create(&handle), QX_STATUS_OK);
  QX_InitParams params;
  std::memset(&params, 0, sizeof params);
  params.si_height = o.height;
  params.si_width = o.width;
  params.ui_registration = 1;
  params.si_mode = QX_MODE_HDR;
  params.si_corePreference = 4;
  ASSERT_EQ(QX_Init(handle, &params, nullptr), QX_STATUS_OK);
  EXPECT_EQ(QX_Run(handle, nullptr, list, 3, &out, 0, nullptr, 0), QX_STATUS_OK);
  QX_Release(handle);

  // Row and column offsets of se (first halves) and le (second halves),
  // away from the frame borders.
  for (int y = o.height / 4; y < 3 * o.height / 4; y += 16) {
    EXPECT_EQ(asi_offsetindex_w[y], o.dx) << "row " << y;
    EXPECT_EQ(asi_offsetindex_w[QX_OFFSET_HALF + y], -o.dx) << "row " << y;
  }
  for (int x = o.width / 4; x < 3 * o.width / 4; x += 16) {
    EXPECT_EQ(asi_offsetindex_h[x], o.dy) << "column " << x;
    EXPECT_EQ(asi_offsetindex_h[QX_OFFSET_HALF + x], -o.dy) << "column " << x;
  }
}

}  // namespace
}  // namespace tarvex_cli
