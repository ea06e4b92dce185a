#include "yuv.h"

#include <algorithm>
#include <cmath>

#include "tarvex.h"

namespace tarvex_cli {
namespace {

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

const LayoutInfo &Info(Layout layout) {
  for (const LayoutInfo &info : kLayouts)
    if (info.layout == layout) return info;
  return kLayouts[0];
}

// Round half up, then clamp, as the bracket files were made.
uint8_t ToByte(double x) {
  double r = std::floor(x + 0.5);
  if (r < 0) return 0;
  if (r > 255) return 255;
  return static_cast<uint8_t>(r);
}

double Luma(const uint8_t *p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }
double Cb(const uint8_t *p) { return -0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2]; }
double Cr(const uint8_t *p) { return 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2]; }

}  // namespace

const char *LayoutName(Layout layout) { return Info(layout).name; }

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
          u.push_back(static_cast<uint8_t>((planes.u[a] + planes.u[b] + 1) / 2));
          v.push_back(static_cast<uint8_t>((planes.v[a] + planes.v[b] + 1) / 2));
        }
      }
    }
    planes.u.swap(u);
    planes.v.swap(v);
    planes.chroma420 = Is420(to);
  }
  return Pack(planes, to);
}

}  // namespace tarvex_cli
