// Luminance-proportional unsharp mask: each inner pixel becomes a cross
// blur plus a correction proportional to the blur and a 3x3 high-pass.
#include <cstdint>

#include "core/buffer.h"
#include "core/log.h"
#include "detail/unsharp.h"
#include "tarvex.h"

namespace tarvex {

bool SelectUnsharpLayout(int32_t format, int32_t w, LumaLayout *layout) {
  switch (format) {
    case QX_FMT_SP420:
    case QX_FMT_NV16:
    case QX_FMT_NV61:
    case QX_FMT_YU16:
    case QX_FMT_SP420_ALT:
      *layout = LumaLayout{w, 1, 1};
      return true;
    case QX_FMT_YUYV:
      *layout = LumaLayout{2 * w, 2, 2};
      return true;
    case QX_FMT_UYVY:
      *layout = LumaLayout{2 * w, 2, 3};
      return true;
    default:
      *layout = LumaLayout{};
      return false;
  }
}

int32_t UnsharpStrength(int32_t midmean) {
  int32_t k = static_cast<int32_t>(100u * static_cast<uint32_t>(midmean)) >> 7;
  if (k > 27) k = 27;
  if (g_si_hdrmedium) k = static_cast<int32_t>(3u * static_cast<uint32_t>(k)) >> 2;
  return k;
}

void UnsharpFilter(const uint8_t *src, const uint8_t *const *rowCopy, uint8_t *dst,
                   uint8_t *scratch, int32_t w, int32_t rows, int32_t strength,
                   const LumaLayout &L) {
  if (rows <= 2 || w <= 2) return;
  // Products are formed in uint32_t so that any strength wraps as defined.
  const int32_t K = static_cast<int32_t>(static_cast<uint32_t>(strength) * 256u) / 100;
  const int32_t P = L.P;
  auto row = [&](int32_t y) -> const uint8_t * {
    if (rowCopy && rowCopy[y]) return rowCopy[y];
    return src + static_cast<ptrdiff_t>(y) * L.S;
  };
  for (int32_t y = 1; y <= rows - 2; ++y) {
    const uint8_t *up = row(y - 1) + L.st;
    const uint8_t *cur = row(y) + L.st;
    const uint8_t *dn = row(y + 1) + L.st;
    uint8_t *out = scratch + static_cast<ptrdiff_t>(y - 1) * w;
    for (int32_t j = 1, idx = 0; j <= w - 2; ++j, idx += P) {
      const int32_t v = cur[idx];
      const int32_t U = up[idx], D = dn[idx], Lf = cur[idx - P], Rt = cur[idx + P];
      const int32_t blur = (4 * v + U + D + Lf + Rt) >> 3;
      const int32_t hp = 8 * v - (up[idx - P] + U + up[idx + P] + Lf + Rt + dn[idx - P] + D +
                                  dn[idx + P]);
      const int32_t a = static_cast<int32_t>(static_cast<uint32_t>(blur) *
                                             static_cast<uint32_t>(K)) >> 8;
      const int32_t b = (hp * 7281) >> 16;
      const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
      int32_t e = blur + (t >> 5);
      // Within range for every strength up to 27; larger ones saturate.
      if (e < -512) e = -512;
      if (e > 767) e = 767;
      out[j] = static_cast<uint8_t>(LUT_CLIP[512 + e]);
    }
  }
  for (int32_t y = 1; y <= rows - 2; ++y) {
    const uint8_t *in = scratch + static_cast<ptrdiff_t>(y - 1) * w;
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * L.S + L.st;
    for (int32_t j = 1, idx = 0; j <= w - 2; ++j, idx += P) d[idx] = in[j];
  }
}

void UnsharpYUVNew(const uint8_t *src, const uint8_t *const *rowCopy, uint8_t *dst,
                   uint8_t *scratch, int32_t width, int32_t rows, int32_t strength,
                   int32_t format) {
  LumaLayout L;
  const bool ok = SelectUnsharpLayout(format, width, &L);
  QX_LOG("IMREG Gauss (c) - start \n");
  if (ok && rows > 2 && width > 2 && src && dst) {
    Buffer<uint8_t> own;
    if (!scratch) {  // no scratch given: use a private one
      own = Buffer<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(rows - 2));
      scratch = own.get();
    }
    if (scratch) UnsharpFilter(src, rowCopy, dst, scratch, width, rows, strength, L);
  }
  QX_LOG("\tdata : %x, maxy = %d, max_x = %d\n",
         static_cast<unsigned>(reinterpret_cast<uintptr_t>(dst)), (rows - 1) * L.S, L.S - L.P);
  QX_LOG("IMREG Gauss (c) - end \n");
}

}  // namespace tarvex

extern "C" QX_API void v_UnsharpYUV_new(uint8_t *src, uint8_t *dst, uint8_t *scratch,
                                        int32_t width, int32_t rows, int32_t strength,
                                        int32_t format) {
  tarvex::UnsharpYUVNew(src, nullptr, dst, scratch, width, rows, strength, format);
}
