#include "api/caller_layout.h"

#include <cstddef>
#include <cstring>

#include "core/frame.h"
#include "tarvex.h"

namespace tarvex {
namespace {

// Byte positions of the samples of one layout: luma of pixel x in row y,
// first (U) and second (V) chroma sample of pair k in row y.
struct Places {
  int32_t code;
  size_t W, N;
  size_t Y(size_t x, size_t y) const {
    if (code == QX_FMT_YUYV) return y * 2 * W + 2 * x;
    if (code == QX_FMT_UYVY) return y * 2 * W + 2 * x + 1;
    return y * W + x;
  }
  size_t U(size_t k, size_t y) const {
    switch (code) {
      case QX_FMT_YUYV: return y * 2 * W + 4 * k + 1;
      case QX_FMT_UYVY: return y * 2 * W + 4 * k;
      case QX_FMT_NV16: return N + y * W + 2 * k;
      case QX_FMT_NV61: return N + y * W + 2 * k + 1;
      case QX_FMT_YU16: return N + y * (W / 2) + k;
      case QX_FMT_SP420: return N + (y / 2) * W + 2 * k;
      default: return N + (y / 2) * W + 2 * k + 1;  // SP420_ALT
    }
  }
  size_t V(size_t k, size_t y) const {
    switch (code) {
      case QX_FMT_YUYV: return y * 2 * W + 4 * k + 3;
      case QX_FMT_UYVY: return y * 2 * W + 4 * k + 2;
      case QX_FMT_NV16: return N + y * W + 2 * k + 1;
      case QX_FMT_NV61: return N + y * W + 2 * k;
      case QX_FMT_YU16: return N + N / 2 + y * (W / 2) + k;
      case QX_FMT_SP420: return N + (y / 2) * W + 2 * k + 1;
      default: return N + (y / 2) * W + 2 * k;  // SP420_ALT
    }
  }
};

}  // namespace

bool ConvertFrameLayout(const uint8_t *src, int32_t from, uint8_t *dst, int32_t to,
                        int32_t width, int32_t height, uint8_t *scratch) {
  if (src == nullptr || dst == nullptr || width < 2 || height < 1 || !IsKnownFormat(from) ||
      !IsKnownFormat(to))
    return false;
  const size_t srcBytes = FrameBytes(from, width, height);
  if (from == to) {
    if (src != dst) std::memmove(dst, src, srcBytes);
    return true;
  }
  if (src == dst) {
    if (scratch == nullptr) return false;
    std::memcpy(scratch, src, srcBytes);
    src = scratch;
  }
  const size_t W = static_cast<size_t>(width), H = static_cast<size_t>(height);
  const Places in{from, W, W * H}, out{to, W, W * H};
  // Every destination byte is written once from a source byte, so a
  // planar destination over a packed source (or the reverse) never reads
  // what it has already overwritten: src and dst are apart here.
  for (size_t y = 0; y < H; ++y)
    for (size_t x = 0; x < W; ++x) dst[out.Y(x, y)] = src[in.Y(x, y)];
  const bool to420 = Is420Format(to);
  for (size_t y = 0; y < H; ++y) {
    if (to420 && (y & 1) != 0) continue;
    for (size_t k = 0; k < W / 2; ++k) {
      dst[out.U(k, y)] = src[in.U(k, y)];
      dst[out.V(k, y)] = src[in.V(k, y)];
    }
  }
  return true;
}

bool IsDesignedPair(int32_t in, int32_t out, bool fused) {
  const auto pair = [&](int32_t i, int32_t o) { return in == i && out == o; };
  return pair(6, 1) || pair(5, 1) || pair(7, 5) || pair(8, 1) || (fused && pair(8, 9));
}

void ConvertResultToCallerLayout(uint8_t *dest, int32_t have, int32_t want, int32_t width,
                                 int32_t height, uint8_t *scratch) {
  if (have == want) return;
  ConvertFrameLayout(dest, have, dest, want, width, height, scratch);
}

}  // namespace tarvex
