// YUV layouts the tool reads and writes, and BT.601 full-range (JFIF)
// conversion between them and 8-bit RGB. The formulas are the ones the real
// brackets were made with, so a PNG converted here gives their YUV files
// byte for byte.
#ifndef TARVEX_TOOLS_YUV_H
#define TARVEX_TOOLS_YUV_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvex_cli {

enum class Layout { kYuyv, kUyvy, kNv16, kNv61, kYu16, kNv12 };

// "yuyv", "uyvy", "nv16", "nv61", "yu16", "nv12".
const char *LayoutName(Layout layout);
bool ParseLayout(const std::string &name, Layout *layout);
// The library's QX_FMT_* code of a layout.
int32_t LayoutCode(Layout layout);
bool Is420(Layout layout);
// Bytes of one tightly packed frame.
size_t FrameBytes(Layout layout, int width, int height);

// Interleaved 8-bit RGB.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // 3 * width * height
};

// A frame split into planes: Y at full size, U and V with half the width
// and the full height (4:2:2) or half the height as well (4:2:0).
struct YuvPlanes {
  int width = 0;
  int height = 0;
  bool chroma420 = false;
  std::vector<uint8_t> y, u, v;
  int ChromaHeight() const { return chroma420 ? height / 2 : height; }
};

// Width must be even (and height too for 4:2:0).
YuvPlanes RgbToPlanes(const RgbImage &rgb, bool chroma420);
// Chroma repeated to both pixels of a pair (and both rows in 4:2:0).
RgbImage PlanesToRgb(const YuvPlanes &planes);

std::vector<uint8_t> Pack(const YuvPlanes &planes, Layout layout);
YuvPlanes Unpack(const uint8_t *data, int width, int height, Layout layout);

// The fast forms of the conversions above, a row run at a time straight
// between RGB rows and a packed frame; same bytes as the plane forms
// (tables of the same products, summed in the same order).
//
// Writes rows [y0, y0 + rows) of a width x height frame from RGB rows of
// src_width pixels (3 * src_width bytes apart); pixels past src_width
// repeat the row's last one. For 4:2:0, y0 and rows must be even.
void RgbRowsToFrame(const uint8_t *rgb, int src_width, int y0, int rows, int width, int height,
                    Layout layout, uint8_t *frame);
// Rows [y0, y0 + rows) of a width x height frame as RGB rows of the first
// out_width pixels (3 * out_width bytes apart).
void FrameRowsToRgb(const uint8_t *frame, int width, int height, Layout layout, int y0, int rows,
                    int out_width, uint8_t *rgb);
// The top-left out_width x out_height pixels of a frame as RGB, converted
// by up to `threads` threads.
RgbImage FrameToRgb(const uint8_t *frame, int width, int height, Layout layout, int out_width,
                    int out_height, int threads);

// Builds a frame from RGB rows handed over top to bottom in runs of any
// length (a decoder's strips); a picture narrower or lower than the frame
// is grown by repeating its last column and row.
class FrameBuilder {
 public:
  FrameBuilder(uint8_t *frame, int width, int height, Layout layout, int src_width);
  void AddRows(const uint8_t *rgb, int count);
  // Fills the rows below the last one handed over.
  void Finish();

 private:
  uint8_t *frame_;
  int width_, height_, src_width_;
  Layout layout_;
  int next_ = 0;  // frame rows written
  std::vector<uint8_t> held_;  // 4:2:0: a row waiting for its pair, or the last row
  bool holding_ = false;
};

// Re-lays a frame in another layout; exact between the 4:2:2 layouts,
// 4:2:0 chroma rows are averaged or repeated.
std::vector<uint8_t> Convert(const uint8_t *data, int width, int height,
                             Layout from, Layout to);

}  // namespace tarvex_cli

#endif
