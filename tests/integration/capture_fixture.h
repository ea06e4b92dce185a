// Frames for whole-capture tests: synthetic brackets, real brackets and the
// layouts built from them.
#ifndef TARVEX_TESTS_INTEGRATION_CAPTURE_FIXTURE_H
#define TARVEX_TESTS_INTEGRATION_CAPTURE_FIXTURE_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "tarvex.h"

namespace tarvex_test {

// A W x H scene in YUYV with blocks, ramps and fine texture, shot at a
// scale of `gain` (x 256) plus `lift`, clipped like a sensor.
inline std::vector<uint8_t> SyntheticYuyv(int32_t W, int32_t H, int32_t gain, int32_t lift,
                                          uint32_t seed = 7) {
  std::vector<uint8_t> f(2u * W * H);
  std::vector<uint8_t> noise = RandomBytes(static_cast<size_t>(W) * H, seed);
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      int32_t s = ((x / 24 + y / 20) % 5) * 40 + (x * 60) / W + (noise[y * W + x] & 15);
      if ((x - W / 2) * (x - W / 2) + (y - H / 3) * (y - H / 3) < (H / 6) * (H / 6)) s = 250;
      int32_t v = (s * gain) / 256 + lift;
      v = std::min(255, std::max(0, v));
      uint8_t *p = &f[(static_cast<size_t>(y) * W + x) * 2];
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>((x & 1) ? 128 + ((y / 16) % 3) * 10 : 120 - ((x / 32) % 3) * 8);
    }
  }
  return f;
}

// Layout builders from YUYV (W, H even).
inline std::vector<uint8_t> YuyvTo(int32_t code, const std::vector<uint8_t> &yuyv, int32_t W,
                                   int32_t H) {
  const size_t n = static_cast<size_t>(W) * H;
  auto Y = [&](int32_t x, int32_t y) { return yuyv[(static_cast<size_t>(y) * W + x) * 2]; };
  auto U = [&](int32_t k, int32_t y) { return yuyv[static_cast<size_t>(y) * 2 * W + 4 * k + 1]; };
  auto V = [&](int32_t k, int32_t y) { return yuyv[static_cast<size_t>(y) * 2 * W + 4 * k + 3]; };
  std::vector<uint8_t> o;
  switch (code) {
    case QX_FMT_YUYV:
      return yuyv;
    case QX_FMT_UYVY:
      o = yuyv;
      for (size_t i = 0; i + 1 < o.size(); i += 2) std::swap(o[i], o[i + 1]);
      return o;
    case QX_FMT_NV16:
    case QX_FMT_NV61:
    case QX_FMT_YU16:
      o.resize(2 * n);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) o[y * W + x] = Y(x, y);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t k = 0; k < W / 2; ++k) {
          if (code == QX_FMT_YU16) {
            o[n + y * (W / 2) + k] = U(k, y);
            o[n + n / 2 + y * (W / 2) + k] = V(k, y);
          } else {
            const bool vu = code == QX_FMT_NV61;
            o[n + y * W + 2 * k] = vu ? V(k, y) : U(k, y);
            o[n + y * W + 2 * k + 1] = vu ? U(k, y) : V(k, y);
          }
        }
      return o;
    case QX_FMT_SP420:
    case QX_FMT_SP420_ALT:
      o.resize(3 * n / 2);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) o[y * W + x] = Y(x, y);
      for (int32_t r = 0; r < H / 2; ++r)
        for (int32_t k = 0; k < W / 2; ++k) {
          o[n + r * W + 2 * k] = static_cast<uint8_t>((U(k, 2 * r) + U(k, 2 * r + 1) + 1) / 2);
          o[n + r * W + 2 * k + 1] = static_cast<uint8_t>((V(k, 2 * r) + V(k, 2 * r + 1) + 1) / 2);
        }
      return o;
    default:
      return {};
  }
}

// Luma plane of a frame of the given layout.
inline std::vector<uint8_t> LumaOf(int32_t code, const uint8_t *f, int32_t W, int32_t H) {
  const size_t n = static_cast<size_t>(W) * H;
  std::vector<uint8_t> y(n);
  if (code == QX_FMT_YUYV || code == QX_FMT_UYVY) {
    const int off = code == QX_FMT_YUYV ? 0 : 1;
    for (size_t i = 0; i < n; ++i) y[i] = f[2 * i + off];
  } else {
    std::copy(f, f + n, y.begin());
  }
  return y;
}

inline size_t FrameSize(int32_t code, int32_t W, int32_t H) {
  const size_t n = static_cast<size_t>(W) * H;
  return (code == QX_FMT_SP420 || code == QX_FMT_SP420_ALT) ? 3 * n / 2 : 2 * n;
}

// Three frames se, ae, le of one scene in one layout, plus their records.
struct Bracket {
  int32_t W = 0, H = 0, code = QX_FMT_YUYV;
  std::vector<uint8_t> data[3];
  QX_ImageBuffer rec[3];
  QX_ImageBuffer *ptrs[3];

  bool empty() const { return data[0].empty(); }
  // Records point at the data again with the layout's code (a capture may
  // rewrite them).
  void Reset() {
    for (int i = 0; i < 3; ++i) {
      rec[i] = QX_ImageBuffer{W, H, 0, IsPackedCode() ? 2 * W : W, code, data[i].data()};
      ptrs[i] = &rec[i];
    }
  }
  bool IsPackedCode() const { return code == QX_FMT_YUYV || code == QX_FMT_UYVY; }
};

inline Bracket MakeBracket(const std::vector<uint8_t> yuyv[3], int32_t W, int32_t H,
                           int32_t code) {
  Bracket b;
  b.W = W;
  b.H = H;
  b.code = code;
  for (int i = 0; i < 3; ++i) b.data[i] = YuyvTo(code, yuyv[i], W, H);
  b.Reset();
  return b;
}

inline Bracket SyntheticBracket(int32_t W, int32_t H, int32_t code) {
  const std::vector<uint8_t> f[3] = {SyntheticYuyv(W, H, 90, 0), SyntheticYuyv(W, H, 256, 0),
                                     SyntheticYuyv(W, H, 600, 20)};
  return MakeBracket(f, W, H, code);
}

// A real scene's se, ae, le in YUYV; empty when the data set is absent.
inline bool RealYuyv(const std::string &scene, std::vector<uint8_t> f[3], int32_t *W,
                     int32_t *H) {
  if (!BracketSize(scene, W, H)) return false;
  const char *names[3] = {"se.yuyv", "ae.yuyv", "le.yuyv"};
  for (int i = 0; i < 3; ++i) {
    f[i] = ReadBracket(scene, names[i]);
    if (f[i].size() != 2u * *W * *H) return false;
  }
  return true;
}

// A handle that QX_Init has set up for W x H captures (in scrap mode with
// *scrap, resized to 2 W H bytes, as its scrap memory, which must outlive
// the handle), or nullptr when QX_Create or QX_Init fails.
inline QX_Handle *InitHandle(int32_t W, int32_t H, bool registration, int32_t mode, int32_t cores,
                             int32_t outCode, bool scrapMode, std::vector<uint8_t> *scrap) {
  QX_Handle *h = nullptr;
  if (QX_Create(&h) != 0) return nullptr;
  scrap->assign(scrapMode ? 2u * W * H : 0, 0);
  QX_InitParams p = {H, W, static_cast<uint8_t>(registration), mode, cores,
                     outCode, scrapMode ? scrap->data() : nullptr};
  if (QX_Init(h, &p, nullptr) != 0) {
    QX_Release(h);
    return nullptr;
  }
  return h;
}

}  // namespace tarvex_test

#endif
