// YUV layouts and the BT.601 full-range conversion of the tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "image_io.h"
#include "tarvex.h"
#include "yuv.h"

namespace tarvex_cli {
namespace {

const Layout kAll[] = {Layout::kYuyv, Layout::kUyvy, Layout::kNv16, Layout::kNv61, Layout::kYu16, Layout::kNv12};

YuvPlanes RandomPlanes(int w, int h, bool c420, uint32_t seed) {
  std::mt19937 rng(seed);
  YuvPlanes p;
  p.width = w;
  p.height = h;
  // Has to be set before ChromaHeight is called, which sizes the chroma planes from it.
  p.chroma420 = c420;
  p.y.resize(static_cast<size_t>(w) * h);
  p.u.resize(static_cast<size_t>(w / 2) * p.ChromaHeight());
  p.v.resize(p.u.size());
  for (auto *plane : {&p.y, &p.u, &p.v})
    for (auto &b : *plane) b = static_cast<uint8_t>(rng());
  return p;
}

// The 10x6 frame has an odd chroma width of 5, and an odd chroma height of 3 in 4:2:0. A swap of u
// and v made alike in Pack and Unpack would cancel out here; the byte order test below is what
// catches it.
TEST(ToolYuv, PackUnpackRoundTripsEveryLayout) {
  for (Layout l : kAll) {
    SCOPED_TRACE(LayoutName(l));
    const YuvPlanes p = RandomPlanes(10, 6, Is420(l), 7);
    const std::vector<uint8_t> bytes = Pack(p, l);
    EXPECT_EQ(bytes.size(), FrameBytes(l, 10, 6));
    const YuvPlanes q = Unpack(bytes.data(), 10, 6, l);
    EXPECT_EQ(q.y, p.y);
    EXPECT_EQ(q.u, p.u);
    EXPECT_EQ(q.v, p.v);
  }
}

TEST(ToolYuv, ByteOrderOfEachLayout) {
  // One row pair of a 2x2 frame: Y 10 11 / 20 21, U 1 (2), V 3 (4).
  YuvPlanes p;
  p.width = 2;
  p.height = 2;
  p.y = {10, 11, 20, 21};
  p.u = {1, 2};
  p.v = {3, 4};
  EXPECT_EQ(Pack(p, Layout::kYuyv), (std::vector<uint8_t>{10, 1, 11, 3, 20, 2, 21, 4}));
  EXPECT_EQ(Pack(p, Layout::kUyvy), (std::vector<uint8_t>{1, 10, 3, 11, 2, 20, 4, 21}));
  EXPECT_EQ(Pack(p, Layout::kNv16), (std::vector<uint8_t>{10, 11, 20, 21, 1, 3, 2, 4}));
  EXPECT_EQ(Pack(p, Layout::kNv61), (std::vector<uint8_t>{10, 11, 20, 21, 3, 1, 4, 2}));
  EXPECT_EQ(Pack(p, Layout::kYu16), (std::vector<uint8_t>{10, 11, 20, 21, 1, 2, 3, 4}));
  // 4:2:0 keeps one chroma row for two luma rows, so each chroma plane shrinks to one sample and
  // the frame to 6 bytes.
  p.chroma420 = true;
  p.u = {5};
  p.v = {6};
  EXPECT_EQ(Pack(p, Layout::kNv12), (std::vector<uint8_t>{10, 11, 20, 21, 5, 6}));
}

TEST(ToolYuv, LayoutCodesAndNames) {
  const struct {
    const char *name;
    int32_t code;
  } cases[] = {{"yuyv", QX_FMT_YUYV}, {"uyvy", QX_FMT_UYVY}, {"nv16", QX_FMT_NV16},
               {"nv61", QX_FMT_NV61}, {"yu16", QX_FMT_YU16}, {"nv12", QX_FMT_SP420}};
  for (const auto &c : cases) {
    Layout l;
    ASSERT_TRUE(ParseLayout(c.name, &l)) << c.name;
    EXPECT_EQ(LayoutCode(l), c.code);
    EXPECT_STREQ(LayoutName(l), c.name);
  }
  // Names must match exactly, in lower case; a layout that is not in the table is refused, not
  // mapped to a similar one.
  Layout l;
  EXPECT_FALSE(ParseLayout("nv21", &l));
  EXPECT_FALSE(ParseLayout("YUYV", &l));
}

TEST(ToolYuv, Bt601FullRangeValues) {
  // Pure colours, rounded half up and clamped (JFIF): white, black, red,
  // green, blue.
  const struct {
    // Red shows both rules: Y is 0.299 * 255 = 76.2, stored as 76, and V is 128 + 127.5 = 255.5,
    // which rounds to 256 and is clamped to 255.
    uint8_t rgb[3];
    uint8_t y, u, v;
  } cases[] = {{{255, 255, 255}, 255, 128, 128}, {{0, 0, 0}, 0, 128, 128}, {{255, 0, 0}, 76, 85, 255},
               {{0, 255, 0}, 150, 44, 21},       {{0, 0, 255}, 29, 255, 107}};
  for (const auto &c : cases) {
    RgbImage img;
    // Two equal pixels, because one chroma sample covers a horizontal pair; averaging equal
    // colours leaves the value unchanged.
    img.width = 2;
    img.height = 1;
    img.pixels = {c.rgb[0], c.rgb[1], c.rgb[2], c.rgb[0], c.rgb[1], c.rgb[2]};
    const YuvPlanes p = RgbToPlanes(img, false);
    EXPECT_EQ(p.y[0], c.y);
    EXPECT_EQ(p.u[0], c.u);
    EXPECT_EQ(p.v[0], c.v);
  }
}

// Every grey level from 0 to 255 appears once per row. Equal channels give chroma 128 whatever the
// level, so averaging neighbours loses nothing and Y alone restores the pixel.
TEST(ToolYuv, GreyRoundTripsExactlyThroughRgb) {
  RgbImage img;
  img.width = 256;
  img.height = 2;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 256; ++x)
      for (int c = 0; c < 3; ++c) img.pixels.push_back(static_cast<uint8_t>(x));
  for (bool c420 : {false, true}) {
    const RgbImage back = PlanesToRgb(RgbToPlanes(img, c420));
    EXPECT_EQ(back.pixels, img.pixels);
  }
}

TEST(ToolYuv, ConvertBetweenLayouts) {
  const YuvPlanes p = RandomPlanes(8, 4, false, 3);
  const std::vector<uint8_t> yuyv = Pack(p, Layout::kYuyv);
  // Exact between the 4:2:2 layouts.
  for (Layout l : {Layout::kUyvy, Layout::kNv16, Layout::kNv61, Layout::kYu16}) {
    const std::vector<uint8_t> there = Convert(yuyv.data(), 8, 4, Layout::kYuyv, l);
    EXPECT_EQ(there, Pack(p, l)) << LayoutName(l);
    EXPECT_EQ(Convert(there.data(), 8, 4, l, Layout::kYuyv), yuyv) << LayoutName(l);
  }
  // To 4:2:0: row pairs averaged, rounding half up; back: rows repeated.
  const std::vector<uint8_t> nv12 = Convert(yuyv.data(), 8, 4, Layout::kYuyv, Layout::kNv12);
  ASSERT_EQ(nv12.size(), 8u * 4u * 3u / 2u);
  // The 8x4 frame has 32 luma bytes, so interleaved chroma starts at 32 with U and 33 with V. A
  // chroma row is 4 samples wide, which makes index 4 the sample just below index 0; values 10 and
  // 13 would average to 12.
  EXPECT_EQ(nv12[32], static_cast<uint8_t>((p.u[0] + p.u[4] + 1) / 2));
  EXPECT_EQ(nv12[33], static_cast<uint8_t>((p.v[0] + p.v[4] + 1) / 2));
  const YuvPlanes back = Unpack(Convert(nv12.data(), 8, 4, Layout::kNv12, Layout::kNv16).data(), 8, 4, Layout::kNv16);
  EXPECT_EQ(back.y, p.y);
  // Both rows of a pair get the same averaged sample, so the original 4:2:2 chroma does not come
  // back, while luma does.
  EXPECT_EQ(back.u[0], back.u[4]);
  EXPECT_EQ(back.u[0], nv12[32]);
}

// The real brackets' YUV files were made from their PNGs with the same
// formulas: converting here must give them byte for byte.
TEST(ToolYuv, MatchesTheBracketFiles) {
  const std::string dir = std::string(TARVEX_BRACKETS_DIR) + "/old-house/";
  // Opened only to see whether the brackets are there, so that their absence skips the test
  // instead of failing it.
  FILE *f = std::fopen((dir + "ae.png").c_str(), "rb");
  if (f == nullptr) GTEST_SKIP() << "no brackets at " << dir;
  std::fclose(f);
  const RgbImage rgb = ReadImage(dir + "ae.png");
  const YuvPlanes planes = RgbToPlanes(rgb, false);
  EXPECT_TRUE(Pack(planes, Layout::kYuyv) == ReadWholeFile(dir + "ae.yuyv"));
  EXPECT_TRUE(Pack(planes, Layout::kNv16) == ReadWholeFile(dir + "ae.nv16"));
}

}  // namespace
}  // namespace tarvex_cli
