// The row forms of the colour conversion (what `fuse` runs) against the
// plane forms (the reference, which gives the bracket files byte for byte):
// every layout, random pixels, odd strip lengths and padded sizes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tool_test_util.h"
#include "yuv.h"

namespace tarvex_cli {
namespace {

const Layout kAll[] = {Layout::kYuyv, Layout::kUyvy, Layout::kNv16, Layout::kNv61, Layout::kYu16, Layout::kNv12};

// Random pixels with runs of the extremes, so the clamps at 0 and 255 and
// saturated colours are reached, not only mid-range values.
RgbImage RandomRgb(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  RgbImage img;
  img.width = w;
  img.height = h;
  img.pixels.resize(static_cast<size_t>(w) * h * 3);
  for (uint8_t &b : img.pixels) {
    // The low three bits pick the case, so about one byte in eight is 0 and one in eight is 255;
    // the others take bits 8 to 15, which are independent of that choice.
    const uint32_t r = rng();
    b = (r & 7) == 0 ? 0 : (r & 7) == 1 ? 255 : static_cast<uint8_t>(r >> 8);
  }
  return img;
}

TEST(ToolYuvRows, BuilderEqualsThePlaneFormsForAnyStripsAndPadding) {
  // Covers frames that need no padding and frames padded to the right and below. The odd widths 61
  // and 7 make the last source pixel share its chroma pair with a replicated one.
  const struct {
    int src_w, src_h, w, h;
  } sizes[] = {{64, 48, 64, 48}, {2, 2, 2, 2}, {10, 6, 10, 6}, {61, 37, 64, 40}, {62, 38, 64, 40}, {7, 1, 8, 4}};
  for (const auto &sz : sizes) {
    const RgbImage img = RandomRgb(sz.src_w, sz.src_h, static_cast<uint32_t>(sz.src_w * 131 + sz.src_h));
    // The reference pads the RGB picture before converting, so the builder has to replicate pixels
    // before it averages chroma.
    const RgbImage padded = EdgePadded(img, sz.w, sz.h);
    for (Layout l : kAll) {
      const std::vector<uint8_t> want = Pack(RgbToPlanes(padded, Is420(l)), l);
      // Runs of 1 (every 4:2:0 pair split across two runs), 3, 16 and all.
      for (int run : {1, 3, 16, sz.src_h}) {
        SCOPED_TRACE(testing::Message() << LayoutName(l) << " " << sz.src_w << "x" << sz.src_h << " in "
                                        << sz.w << "x" << sz.h << ", runs of " << run);
        // The fill makes a byte that the builder leaves unwritten show up as a difference instead
        // of passing as a zero.
        std::vector<uint8_t> frame(FrameBytes(l, sz.w, sz.h), 0xA5);
        FrameBuilder builder(frame.data(), sz.w, sz.h, l, sz.src_w);
        // The last run is cut to the rows left: 37 rows in runs of 16 go in as 16, 16 and 5.
        for (int y = 0; y < sz.src_h; y += run)
          builder.AddRows(&img.pixels[static_cast<size_t>(y) * sz.src_w * 3], std::min(run, sz.src_h - y));
        // The frame is compared only after Finish. With 37 rows given for a 40-row frame, the last
        // three rows have no input of their own.
        builder.Finish();
        ASSERT_EQ(frame, want);
      }
    }
  }
}

TEST(ToolYuvRows, BuilderIgnoresRowsBeyondTheFrame) {
  const RgbImage img = RandomRgb(16, 12, 5);
  for (Layout l : {Layout::kYuyv, Layout::kNv12}) {
    std::vector<uint8_t> frame(FrameBytes(l, 16, 8));
    FrameBuilder builder(frame.data(), 16, 8, l, 16);
    // Five rows end in the middle of a 4:2:0 row pair. Of the next seven only three still fit the
    // 8-row frame.
    builder.AddRows(img.pixels.data(), 5);
    builder.AddRows(&img.pixels[5 * 16 * 3], 7);  // 4 rows too many
    builder.Finish();
    RgbImage top = img;
    top.height = 8;
    top.pixels.resize(16 * 8 * 3);
    EXPECT_EQ(frame, Pack(RgbToPlanes(top, Is420(l)), l)) << LayoutName(l);
  }
}

TEST(ToolYuvRows, FrameToRgbEqualsThePlaneFormsCroppedAndThreaded) {
  std::mt19937 rng(11);
  // The crops to 127 and 5 columns and to 259 rows end inside a chroma pair, and 1x1 keeps a
  // single pixel of a 2x2 frame.
  const struct {
    int w, h, out_w, out_h;
  } sizes[] = {{64, 200, 64, 200}, {130, 260, 127, 259}, {2, 2, 1, 1}, {6, 300, 5, 300}};
  for (const auto &sz : sizes) {
    for (Layout l : kAll) {
      std::vector<uint8_t> frame(FrameBytes(l, sz.w, sz.h));
      for (uint8_t &b : frame) b = static_cast<uint8_t>(rng());
      const RgbImage full = PlanesToRgb(Unpack(frame.data(), sz.w, sz.h, l));
      RgbImage want;
      want.width = sz.out_w;
      want.height = sz.out_h;
      for (int y = 0; y < sz.out_h; ++y)
        want.pixels.insert(want.pixels.end(), &full.pixels[static_cast<size_t>(y) * sz.w * 3],
                           &full.pixels[(static_cast<size_t>(y) * sz.w + sz.out_w) * 3]);
      // Splitting the work over threads must not change a byte, including where the frame has
      // fewer rows than threads.
      for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << LayoutName(l) << " " << sz.w << "x" << sz.h << " -> " << sz.out_w << "x"
                                        << sz.out_h << ", " << threads << " threads");
        const RgbImage got = FrameToRgb(frame.data(), sz.w, sz.h, l, sz.out_w, sz.out_h, threads);
        EXPECT_EQ(got.width, sz.out_w);
        EXPECT_EQ(got.height, sz.out_h);
        ASSERT_EQ(got.pixels, want.pixels);
      }
    }
  }
}

}  // namespace
}  // namespace tarvex_cli
