/*
 * Converts between interleaved 8-bit RGB and YUV frames in six byte layouts. The row functions go
 * straight between RGB rows and a frame through product tables; the plane functions go through
 * separate Y, U and V planes with the same formulas written out. FrameBuilder feeds the row
 * functions from strips of whatever height arrives, pairing rows where two share chroma, and its
 * Finish fills what is left of the frame. Two neighbouring pixels share one chroma sample, so
 * widths are expected to be even, and with 4:2:0 heights too.
 */
#include "yuv.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "parallel.h"
#include "tarvex.h"

namespace tarvex_cli {
namespace {

// Ties a layout to its name in text and its code in the library. A new layout needs a row in the
// table below and a case in StoreRow, LoadRow, Pack and Unpack.
struct LayoutInfo {
  Layout layout;
  const char *name;
  int32_t code;
};

const LayoutInfo kLayouts[] = {
    {Layout::kYuyv, "yuyv", QX_FMT_YUYV}, {Layout::kUyvy, "uyvy", QX_FMT_UYVY},
    {Layout::kNv16, "nv16", QX_FMT_NV16}, {Layout::kNv61, "nv61", QX_FMT_NV61},
    {Layout::kYu16, "yu16", QX_FMT_YU16}, {Layout::kNv12, "nv12", QX_FMT_SP420},
};

// A value that is not in the table gets the first row, yuyv.
const LayoutInfo &Info(Layout layout) {
  for (const LayoutInfo &info : kLayouts)
    if (info.layout == layout) return info;
  return kLayouts[0];
}

// Round half up, then clamp, as the bracket files were made.
uint8_t ToByte(double x) {
  // 2.5 becomes 3 and -0.5 becomes 0.
  double r = std::floor(x + 0.5);
  if (r < 0) return 0;
  if (r > 255) return 255;
  return static_cast<uint8_t>(r);
}

// The luma weights add up to 1, so white stays 255; the weights of Cb and of Cr add up to 0, so a
// grey has no chroma and is stored as 128. Pure red (255, 0, 0) gives Y 76.245, Cb -43.03 and Cr
// 127.5, stored as 76, 85 and 255, the last one clamped from 256.
double Luma(const uint8_t *p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }
double Cb(const uint8_t *p) { return -0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2]; }
double Cr(const uint8_t *p) { return 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2]; }

// Every product of a coefficient with a sample value, so a row costs
// look-ups and additions; the sums are taken in the order of the formulas
// above, so each result is the same double.
struct Tables {
  // Some chroma products are stored without their minus sign, so the sums must subtract them as
  // noted beside the arrays.
  double luma_r[256], luma_g[256], luma_b[256];
  double cb_r[256], cb_g[256], cb_b[256];  // Cb = (cb_r - cb_g) + cb_b
  double cr_r[256], cr_g[256], cr_b[256];  // Cr = (cr_r - cr_g) - cr_b
  // Indexed by the raw chroma byte: 128 gives 0, and r_v[0] is 1.402 * -128 = -179.456.
  double r_v[256], g_u[256], g_v[256], b_u[256];  // of the sample less 128
  Tables() {
    for (int i = 0; i < 256; ++i) {
      const double x = i, c = i - 128.0;
      luma_r[i] = 0.299 * x;
      luma_g[i] = 0.587 * x;
      luma_b[i] = 0.114 * x;
      cb_r[i] = -0.168736 * x;
      cb_g[i] = 0.331264 * x;
      cb_b[i] = 0.5 * x;
      cr_r[i] = 0.5 * x;
      cr_g[i] = 0.418688 * x;
      cr_b[i] = 0.081312 * x;
      r_v[i] = 1.402 * c;
      g_u[i] = 0.344136 * c;
      g_v[i] = 0.714136 * c;
      b_u[i] = 1.772 * c;
    }
  }
};

// Built on first use. The language makes this initialisation safe between threads, which
// FrameToRgb's bands rely on. Callers fetch the reference once, outside their pixel loops.
const Tables &T() {
  static const Tables tables;
  return tables;
}

// ToByte without the call to floor: below 255.5 and at or above -0.5 the
// truncation of x + 0.5 is its floor, and the clamps give the rest.
inline uint8_t FastByte(double x) {
  double r = x + 0.5;
  // Clamping comes before the cast, so the conversion to int is always in range: 300 gives 255 and
  // -3 gives 0.
  r = r < 0.0 ? 0.0 : r;
  r = r > 255.0 ? 255.0 : r;
  return static_cast<uint8_t>(static_cast<int>(r));
}

inline double CbOf(const Tables &t, const uint8_t *p) { return (t.cb_r[p[0]] - t.cb_g[p[1]]) + t.cb_b[p[2]]; }
inline double CrOf(const Tables &t, const uint8_t *p) { return (t.cr_r[p[0]] - t.cr_g[p[1]]) - t.cr_b[p[2]]; }

void LumaRow(const uint8_t *rgb, int width, uint8_t *y) {
  const Tables &t = T();
  for (int x = 0; x < width; ++x, rgb += 3) y[x] = FastByte((t.luma_r[rgb[0]] + t.luma_g[rgb[1]]) + t.luma_b[rgb[2]]);
}

// One chroma row from one RGB row (4:2:2) or two (4:2:0, rgb1 not null).
void ChromaRow(const uint8_t *rgb0, const uint8_t *rgb1, int chroma_width, uint8_t *u, uint8_t *v) {
  const Tables &t = T();
  for (int k = 0; k < chroma_width; ++k) {
    // One sample covers two pixels, six bytes: k = 3 starts at byte 18, which is pixel 6.
    const uint8_t *p = rgb0 + 6 * k;
    double cb = CbOf(t, p) + CbOf(t, p + 3);
    double cr = CrOf(t, p) + CrOf(t, p + 3);
    if (rgb1 != nullptr) {
      const uint8_t *q = rgb1 + 6 * k;
      cb += CbOf(t, q) + CbOf(t, q + 3);
      cr += CrOf(t, q) + CrOf(t, q + 3);
      // The four values are summed unrounded and rounded once here; rounding each row's average
      // first could shift the result by one.
      u[k] = FastByte(cb / 4.0 + 128.0);
      v[k] = FastByte(cr / 4.0 + 128.0);
    } else {
      u[k] = FastByte(cb / 2.0 + 128.0);
      v[k] = FastByte(cr / 2.0 + 128.0);
    }
  }
}

// Where row y's luma and chroma row cy's samples go in a frame.
void StoreRow(const uint8_t *yrow, int y, const uint8_t *u, const uint8_t *v, int cy, int width, int height,
              Layout layout, uint8_t *frame) {
  const size_t w = width, cw = w / 2, n = w * static_cast<size_t>(height);
  switch (layout) {
    case Layout::kYuyv:
    case Layout::kUyvy: {
      uint8_t *p = frame + static_cast<size_t>(y) * 2 * w;
      // yo is the offset of the first luma byte in a four-byte group and co that of U; the second
      // luma byte and V lie two further on. That makes Y U Y V for yuyv and U Y V Y for uyvy.
      const int yo = layout == Layout::kYuyv ? 0 : 1, co = 1 - yo;
      for (size_t k = 0; k < cw; ++k, p += 4) {
        p[yo] = yrow[2 * k];
        p[yo + 2] = yrow[2 * k + 1];
        p[co] = u[k];
        p[co + 2] = v[k];
      }
      return;
    }
    case Layout::kNv16:
    case Layout::kNv61:
    case Layout::kNv12: {
      std::copy(yrow, yrow + w, frame + static_cast<size_t>(y) * w);
      // The lower row of a 4:2:0 pair comes without chroma, since the pair's samples were stored
      // with the upper row. Only kNv12 does this; the other two cases read u and v
      // unconditionally.
      if (u == nullptr) return;
      // Interleaved chroma follows the n luma bytes, w bytes to a row: in a 640 x 480 frame,
      // chroma row 1 starts at 307200 + 640 = 307840.
      uint8_t *p = frame + n + static_cast<size_t>(cy) * w;
      const int uo = layout == Layout::kNv61 ? 1 : 0;
      for (size_t k = 0; k < cw; ++k, p += 2) {
        p[uo] = u[k];
        p[1 - uo] = v[k];
      }
      return;
    }
    case Layout::kYu16:
      std::copy(yrow, yrow + w, frame + static_cast<size_t>(y) * w);
      std::copy(u, u + cw, frame + n + static_cast<size_t>(cy) * cw);
      // The U plane takes n / 2 bytes and V follows it: for 4 x 2 pixels, luma is at 0, U at 8 and
      // V at 12.
      std::copy(v, v + cw, frame + n + n / 2 + static_cast<size_t>(cy) * cw);
      return;
  }
}

// Row y's luma and its chroma row's samples out of a frame.
void LoadRow(const uint8_t *frame, int y, int width, int height, Layout layout, uint8_t *yrow, uint8_t *u,
             uint8_t *v) {
  const size_t w = width, cw = w / 2, n = w * static_cast<size_t>(height);
  // Rows 4 and 5 of a 4:2:0 frame both read chroma row 2.
  const size_t cy = Is420(layout) ? y / 2 : y;
  switch (layout) {
    case Layout::kYuyv:
    case Layout::kUyvy: {
      const uint8_t *p = frame + static_cast<size_t>(y) * 2 * w;
      const int yo = layout == Layout::kYuyv ? 0 : 1, co = 1 - yo;
      for (size_t k = 0; k < cw; ++k, p += 4) {
        yrow[2 * k] = p[yo];
        yrow[2 * k + 1] = p[yo + 2];
        u[k] = p[co];
        v[k] = p[co + 2];
      }
      return;
    }
    case Layout::kNv16:
    case Layout::kNv61:
    case Layout::kNv12: {
      const uint8_t *src = frame + static_cast<size_t>(y) * w;
      std::copy(src, src + w, yrow);
      const uint8_t *p = frame + n + cy * w;
      const int uo = layout == Layout::kNv61 ? 1 : 0;
      for (size_t k = 0; k < cw; ++k, p += 2) {
        u[k] = p[uo];
        v[k] = p[1 - uo];
      }
      return;
    }
    case Layout::kYu16: {
      const uint8_t *src = frame + static_cast<size_t>(y) * w;
      std::copy(src, src + w, yrow);
      std::copy(frame + n + cy * cw, frame + n + (cy + 1) * cw, u);
      std::copy(frame + n + n / 2 + cy * cw, frame + n + n / 2 + (cy + 1) * cw, v);
      return;
    }
  }
}

}  // namespace

// Writes source rows to frame rows y0 to y0 + rows - 1, which the caller must keep within height.
// With 4:2:0 both y0 and rows must be even: the loop takes whole pairs only, and the chroma row is
// found as y0 / 2. Rows wider than the frame lose their right end, because the loops read just the
// first width pixels.
void RgbRowsToFrame(const uint8_t *rgb, int src_width, int y0, int rows, int width, int height,
                    Layout layout, uint8_t *frame) {
  const int cw = width / 2;
  // Two widening buffers, because both rows of a 4:2:0 pair are in use at once and the second must
  // not overwrite the first.
  std::vector<uint8_t> yrow(width), u(cw), v(cw), wide[2];
  const size_t src_stride = static_cast<size_t>(src_width) * 3;
  // A row narrower than the frame, grown by its last pixel.
  auto row_at = [&](int i, int slot) -> const uint8_t * {
    const uint8_t *src = rgb + i * src_stride;
    if (src_width >= width) return src;
    std::vector<uint8_t> &buf = wide[slot];
    buf.resize(static_cast<size_t>(width) * 3);
    std::copy(src, src + src_stride, buf.begin());
    // With src_width 3 and width 6, pixels 3, 4 and 5 become copies of pixel 2. The source must
    // have at least one pixel per row.
    for (int x = src_width; x < width; ++x) std::copy(src + src_stride - 3, src + src_stride, &buf[x * 3]);
    return buf.data();
  };
  if (Is420(layout)) {
    for (int i = 0; i + 1 < rows; i += 2) {
      const uint8_t *a = row_at(i, 0), *b = row_at(i + 1, 1);
      ChromaRow(a, b, cw, u.data(), v.data());
      LumaRow(a, width, yrow.data());
      StoreRow(yrow.data(), y0 + i, u.data(), v.data(), (y0 + i) / 2, width, height, layout, frame);
      LumaRow(b, width, yrow.data());
      StoreRow(yrow.data(), y0 + i + 1, nullptr, nullptr, 0, width, height, layout, frame);
    }
    return;
  }
  for (int i = 0; i < rows; ++i) {
    const uint8_t *a = row_at(i, 0);
    ChromaRow(a, nullptr, cw, u.data(), v.data());
    LumaRow(a, width, yrow.data());
    StoreRow(yrow.data(), y0 + i, u.data(), v.data(), y0 + i, width, height, layout, frame);
  }
}

// y0 may be odd even with 4:2:0, since LoadRow finds the chroma row from the absolute row number.
// out_width may be smaller than width, which cuts the right side, but not larger. rgb points at
// the output for row y0, not at the top of the picture.
void FrameRowsToRgb(const uint8_t *frame, int width, int height, Layout layout, int y0, int rows,
                    int out_width, uint8_t *rgb) {
  const Tables &t = T();
  const int cw = width / 2;
  std::vector<uint8_t> yrow(width), u(cw), v(cw);
  for (int i = 0; i < rows; ++i) {
    LoadRow(frame, y0 + i, width, height, layout, yrow.data(), u.data(), v.data());
    uint8_t *p = rgb + static_cast<size_t>(i) * out_width * 3;
    for (int x = 0; x < out_width; ++x, p += 3) {
      const double Y = yrow[x];
      // Chroma is repeated, not interpolated: pixels 6 and 7 both use sample 3.
      const int cu = u[x / 2], cv = v[x / 2];
      p[0] = FastByte(Y + t.r_v[cv]);
      p[1] = FastByte((Y - t.g_u[cu]) - t.g_v[cv]);
      p[2] = FastByte(Y + t.b_u[cu]);
    }
  }
}

// Converts the top left out_width x out_height part of the frame. The bands only read the frame
// and write separate rows of the output, so they need no lock.
RgbImage FrameToRgb(const uint8_t *frame, int width, int height, Layout layout, int out_width,
                    int out_height, int threads) {
  RgbImage out;
  out.width = out_width;
  out.height = out_height;
  out.pixels.resize(static_cast<size_t>(out_width) * out_height * 3);
  // A band is worth a thread from 64 rows up. For 200 rows and 8 threads asked, 200 / 64 = 3 bands
  // of 67 rows are used, the last one holding 66. Below 64 rows one band does it all.
  threads = std::max(1, std::min(threads, out_height / 64));
  const int per = (out_height + threads - 1) / threads;
  // One slot per band, so threads never write the same one. An exception is kept here and thrown
  // again on the calling thread after the parallel run; if several bands fail, the lowest band's
  // is thrown.
  std::vector<std::exception_ptr> failed(threads);
  RunParallel(threads, [&](int b) {
    try {
      const int y0 = b * per, y1 = std::min(out_height, y0 + per);
      // per is rounded up, so with many threads the last band can be empty: 4481 rows in 70 bands
      // of 65 are used up before band 69 would start at 4485.
      if (y0 < y1)
        FrameRowsToRgb(frame, width, height, layout, y0, y1 - y0, out_width,
                       &out.pixels[static_cast<size_t>(y0) * out_width * 3]);
    } catch (...) {
      failed[b] = std::current_exception();
    }
  });
  for (const std::exception_ptr &e : failed)
    if (e) std::rethrow_exception(e);
  return out;
}

// The frame is borrowed: it must be FrameBytes long and outlive the builder. next_ is the first
// row not yet written, held_ a copy of the latest row received, and holding_ tells that this row
// still waits for its partner and is not in the frame.
FrameBuilder::FrameBuilder(uint8_t *frame, int width, int height, Layout layout, int src_width)
    : frame_(frame), width_(width), height_(height), src_width_(src_width), layout_(layout),
      held_(static_cast<size_t>(src_width) * 3) {}

// Takes strips in order from the top. In 4:2:0 next_ stays even between calls: of two strips of 3
// rows, the first writes rows 0 and 1 and holds row 2; the second pairs it with row 3, then writes
// 4 and 5.
void FrameBuilder::AddRows(const uint8_t *rgb, int count) {
  const size_t stride = static_cast<size_t>(src_width_) * 3;
  // A waiting row has its place in the frame but is not counted in next_: with height 480, next_
  // 478 and a row waiting, there is room for one more.
  count = std::min(count, height_ - next_ - (holding_ ? 1 : 0));  // a taller picture is cut
  if (count <= 0) return;
  if (Is420(layout_)) {
    if (holding_) {  // the waiting row and the first new one make a pair
      std::vector<uint8_t> pair(2 * stride);
      std::copy(held_.begin(), held_.end(), pair.begin());
      std::copy(rgb, rgb + stride, pair.begin() + stride);
      RgbRowsToFrame(pair.data(), src_width_, next_, 2, width_, height_, layout_, frame_);
      next_ += 2;
      holding_ = false;
      // The strip may end with this row, so held_ must already be the latest one for Finish to
      // repeat.
      std::copy(rgb, rgb + stride, held_.begin());
      rgb += stride;
      --count;
    }
    // Clears the lowest bit: 5 rows give 4 to write now and 1 to hold.
    const int even = count & ~1;
    if (even > 0) {
      RgbRowsToFrame(rgb, src_width_, next_, even, width_, height_, layout_, frame_);
      next_ += even;
      std::copy(rgb + (even - 1) * stride, rgb + even * stride, held_.begin());
    }
    if (count > even) {
      std::copy(rgb + even * stride, rgb + (even + 1) * stride, held_.begin());
      holding_ = true;
    }
    return;
  }
  RgbRowsToFrame(rgb, src_width_, next_, count, width_, height_, layout_, frame_);
  next_ += count;
  std::copy(rgb + (count - 1) * stride, rgb + count * stride, held_.begin());
}

void FrameBuilder::Finish() {
  // held_ is the last row handed over (or the one waiting for its pair);
  // the rows below repeat it.
  if (next_ == 0 && !holding_) return;
  const size_t stride = static_cast<size_t>(src_width_) * 3;
  const int rows = height_ - next_;
  if (rows <= 0) return;
  std::vector<uint8_t> fill(static_cast<size_t>(rows) * stride);
  for (int i = 0; i < rows; ++i) std::copy(held_.begin(), held_.end(), fill.begin() + i * stride);
  // next_ still points at the waiting row's own place, so the fill writes that row as well as its
  // copies. With height 480 and 475 rows received in nv12, next_ is 474 and rows 474 to 479 are
  // written. A second call finds no rows left and returns.
  holding_ = false;
  RgbRowsToFrame(fill.data(), src_width_, next_, rows, width_, height_, layout_, frame_);
  next_ = height_;
}

const char *LayoutName(Layout layout) { return Info(layout).name; }

// The match is exact, case included; *layout is left alone when nothing matches.
bool ParseLayout(const std::string &name, Layout *layout) {
  for (const LayoutInfo &info : kLayouts) {
    if (name == info.name) {
      *layout = info.layout;
      return true;
    }
  }
  return false;
}

int32_t LayoutCode(Layout layout) { return Info(layout).code; }

bool Is420(Layout layout) { return layout == Layout::kNv12; }

// Two bytes per pixel with 4:2:2 and one and a half with 4:2:0: 614400 and 460800 bytes for 640 x
// 480. The casts come first so that the product is not computed in int.
size_t FrameBytes(Layout layout, int width, int height) {
  size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  return Is420(layout) ? n * 3 / 2 : n * 2;
}

YuvPlanes RgbToPlanes(const RgbImage &rgb, bool chroma420) {
  YuvPlanes out;
  out.width = rgb.width;
  out.height = rgb.height;
  out.chroma420 = chroma420;
  const int w = rgb.width, h = rgb.height, cw = w / 2, ch = out.ChromaHeight();
  out.y.resize(static_cast<size_t>(w) * h);
  out.u.resize(static_cast<size_t>(cw) * ch);
  out.v.resize(out.u.size());
  for (int y = 0; y < h; ++y) {
    const uint8_t *row = &rgb.pixels[static_cast<size_t>(y) * w * 3];
    for (int x = 0; x < w; ++x) out.y[static_cast<size_t>(y) * w + x] = ToByte(Luma(row + 3 * x));
  }
  // Chroma of the pixels sharing one sample is averaged at full precision
  // and only then rounded.
  const int rows_per_sample = chroma420 ? 2 : 1;
  for (int cy = 0; cy < ch; ++cy) {
    for (int k = 0; k < cw; ++k) {
      double cb = 0, cr = 0;
      for (int dy = 0; dy < rows_per_sample; ++dy) {
        // The left pixel of the pair in the upper or lower row of the block: with 4:2:0, cy = 3
        // and dy = 1 read row 7.
        const uint8_t *p = &rgb.pixels[(static_cast<size_t>(cy * rows_per_sample + dy) * w + 2 * k) * 3];
        cb += Cb(p) + Cb(p + 3);
        cr += Cr(p) + Cr(p + 3);
      }
      const double n = 2.0 * rows_per_sample;
      out.u[static_cast<size_t>(cy) * cw + k] = ToByte(cb / n + 128.0);
      out.v[static_cast<size_t>(cy) * cw + k] = ToByte(cr / n + 128.0);
    }
  }
  return out;
}

// Rounding makes the trip through YUV slightly lossy: red stored as 76, 85, 255 comes back as
// (254, 0, 0), since 76 + 1.402 * 127 = 254.05.
RgbImage PlanesToRgb(const YuvPlanes &planes) {
  RgbImage out;
  out.width = planes.width;
  out.height = planes.height;
  const int w = planes.width, h = planes.height, cw = w / 2;
  out.pixels.resize(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const int cy = planes.chroma420 ? y / 2 : y;
    for (int x = 0; x < w; ++x) {
      const double Y = planes.y[static_cast<size_t>(y) * w + x];
      const double U = planes.u[static_cast<size_t>(cy) * cw + x / 2] - 128.0;
      const double V = planes.v[static_cast<size_t>(cy) * cw + x / 2] - 128.0;
      uint8_t *p = &out.pixels[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = ToByte(Y + 1.402 * V);
      p[1] = ToByte(Y - 0.344136 * U - 0.714136 * V);
      p[2] = ToByte(Y + 1.772 * U);
    }
  }
  return out;
}

// The planes must already have the chroma height the layout calls for, as nothing is resampled
// here; Convert sees to that before it calls.
std::vector<uint8_t> Pack(const YuvPlanes &planes, Layout layout) {
  const size_t w = planes.width, h = planes.height, cw = w / 2, n = w * h;
  std::vector<uint8_t> out(FrameBytes(layout, planes.width, planes.height));
  switch (layout) {
    case Layout::kYuyv:
    case Layout::kUyvy: {
      const size_t yo = layout == Layout::kYuyv ? 0 : 1;  // luma byte of a pair
      const size_t co = 1 - yo;
      for (size_t y = 0; y < h; ++y) {
        for (size_t k = 0; k < cw; ++k) {
          uint8_t *p = &out[y * 2 * w + 4 * k];
          p[yo] = planes.y[y * w + 2 * k];
          p[yo + 2] = planes.y[y * w + 2 * k + 1];
          p[co] = planes.u[y * cw + k];
          p[co + 2] = planes.v[y * cw + k];
        }
      }
      break;
    }
    case Layout::kNv16:
    case Layout::kNv61:
    case Layout::kNv12: {
      std::copy(planes.y.begin(), planes.y.end(), out.begin());
      const bool u_first = layout != Layout::kNv61;
      const size_t ch = planes.ChromaHeight();
      for (size_t y = 0; y < ch; ++y) {
        for (size_t k = 0; k < cw; ++k) {
          uint8_t *p = &out[n + y * w + 2 * k];
          p[u_first ? 0 : 1] = planes.u[y * cw + k];
          p[u_first ? 1 : 0] = planes.v[y * cw + k];
        }
      }
      break;
    }
    case Layout::kYu16:
      std::copy(planes.y.begin(), planes.y.end(), out.begin());
      std::copy(planes.u.begin(), planes.u.end(), out.begin() + n);
      std::copy(planes.v.begin(), planes.v.end(), out.begin() + n + n / 2);
      break;
  }
  return out;
}

// The reverse of Pack, byte for byte. data must hold FrameBytes for this layout and size.
YuvPlanes Unpack(const uint8_t *data, int width, int height, Layout layout) {
  YuvPlanes out;
  out.width = width;
  out.height = height;
  out.chroma420 = Is420(layout);
  const size_t w = width, h = height, cw = w / 2, n = w * h, ch = out.ChromaHeight();
  out.y.resize(n);
  out.u.resize(cw * ch);
  out.v.resize(cw * ch);
  switch (layout) {
    case Layout::kYuyv:
    case Layout::kUyvy: {
      const size_t yo = layout == Layout::kYuyv ? 0 : 1;
      const size_t co = 1 - yo;
      for (size_t y = 0; y < h; ++y) {
        for (size_t k = 0; k < cw; ++k) {
          const uint8_t *p = &data[y * 2 * w + 4 * k];
          out.y[y * w + 2 * k] = p[yo];
          out.y[y * w + 2 * k + 1] = p[yo + 2];
          out.u[y * cw + k] = p[co];
          out.v[y * cw + k] = p[co + 2];
        }
      }
      break;
    }
    case Layout::kNv16:
    case Layout::kNv61:
    case Layout::kNv12: {
      std::copy(data, data + n, out.y.begin());
      const bool u_first = layout != Layout::kNv61;
      for (size_t y = 0; y < ch; ++y) {
        for (size_t k = 0; k < cw; ++k) {
          const uint8_t *p = &data[n + y * w + 2 * k];
          out.u[y * cw + k] = p[u_first ? 0 : 1];
          out.v[y * cw + k] = p[u_first ? 1 : 0];
        }
      }
      break;
    }
    case Layout::kYu16:
      std::copy(data, data + n, out.y.begin());
      std::copy(data + n, data + n + n / 2, out.u.begin());
      std::copy(data + n + n / 2, data + 2 * n, out.v.begin());
      break;
  }
  return out;
}

// Goes through planes, and resamples chroma only when one side is 4:2:0 and the other is not;
// otherwise the samples just change places. Luma is never recomputed.
std::vector<uint8_t> Convert(const uint8_t *data, int width, int height,
                             Layout from, Layout to) {
  YuvPlanes planes = Unpack(data, width, height, from);
  if (planes.chroma420 != Is420(to)) {
    const size_t cw = width / 2;
    std::vector<uint8_t> u, v;
    if (planes.chroma420) {  // repeat each chroma row
      for (int y = 0; y < height; ++y) {
        const size_t src = static_cast<size_t>(y / 2) * cw;
        u.insert(u.end(), planes.u.begin() + src, planes.u.begin() + src + cw);
        v.insert(v.end(), planes.v.begin() + src, planes.v.begin() + src + cw);
      }
    } else {  // average row pairs, rounding half up
      for (int y = 0; y + 1 < height; y += 2) {
        for (size_t k = 0; k < cw; ++k) {
          const size_t a = static_cast<size_t>(y) * cw + k, b = a + cw;
          // The sum is made in int, so it cannot wrap: 100 and 103 give 204 / 2 = 102, and two
          // samples of 255 stay 255.
          u.push_back(static_cast<uint8_t>((planes.u[a] + planes.u[b] + 1) / 2));
          v.push_back(static_cast<uint8_t>((planes.v[a] + planes.v[b] + 1) / 2));
        }
      }
    }
    planes.u.swap(u);
    planes.v.swap(v);
    // The flag has to change along with the planes, since it tells how many chroma rows they hold.
    planes.chroma420 = Is420(to);
  }
  return Pack(planes, to);
}

}  // namespace tarvex_cli
