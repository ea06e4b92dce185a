// Luminance-proportional unsharp mask: each inner pixel becomes a cross
// blur plus a correction proportional to the blur and a 3x3 high-pass.
#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "core/frame.h"
#include "core/buffer.h"
#include "core/log.h"
#include "detail/unsharp.h"
#include "tarvex.h"

namespace tarvex {

bool SelectUnsharpLayout(int32_t format, int32_t w, LumaLayout *layout) {
  const FrameLayout f = LayoutFor(format, w, 1);
  *layout = f.known() ? LumaLayout{f.ystep * w, f.ystep, f.yoffset} : LumaLayout{};
  return f.known();
}

int32_t UnsharpStrength(int32_t midmean) {
  int32_t k = static_cast<int32_t>(100u * static_cast<uint32_t>(midmean)) >> 7;
  if (k > 27) k = 27;
  if (g_si_hdrmedium) k = static_cast<int32_t>(3u * static_cast<uint32_t>(k)) >> 2;
  return k;
}

namespace {

// New values of pixels j = from..to of one row; up, cur and dn point at the
// luma of pixel 1 of their rows, samples P bytes apart.
inline void UnsharpRowScalar(const uint8_t *up, const uint8_t *cur, const uint8_t *dn,
                             uint8_t *out, int32_t from, int32_t to, int32_t K, int32_t P) {
  for (int32_t j = from; j <= to; ++j) {
    const int32_t idx = (j - 1) * P;
    const int32_t v = cur[idx];
    const int32_t U = up[idx], D = dn[idx], Lf = cur[idx - P], Rt = cur[idx + P];
    const int32_t blur = (4 * v + U + D + Lf + Rt) >> 3;
    const int32_t hp =
        8 * v - (up[idx - P] + U + up[idx + P] + Lf + Rt + dn[idx - P] + D + dn[idx + P]);
    // Products in uint32_t, so that any strength wraps as defined.
    const int32_t a =
        static_cast<int32_t>(static_cast<uint32_t>(blur) * static_cast<uint32_t>(K)) >> 8;
    const int32_t b = (hp * 7281) >> 16;
    const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
    int32_t e = blur + (t >> 5);
    // Within range for every strength up to 27; larger ones saturate.
    if (e < -512) e = -512;
    if (e > 767) e = 767;
    out[j] = static_cast<uint8_t>(LUT_CLIP[512 + e]);
  }
}

#if defined(__ARM_NEON)
// Eight pixels at a time; returns the first pixel left for the scalar row.
// The clamp through LUT_CLIP equals saturating 0..255 narrowing.
inline int32_t UnsharpRowNeon(const uint8_t *up, const uint8_t *cur, const uint8_t *dn,
                              uint8_t *out, int32_t w, int32_t S, int32_t st, int32_t K,
                              int32_t P) {
  if (K < -32768 || K > 32767 || (P != 1 && P != 2)) return 1;
  // Pixel j's luma is at base + j * P (base = pixel 0's luma); loads must
  // stay inside the S bytes of the row.
  const uint8_t *bu = up - P, *bc = cur - P, *bd = dn - P;
  const int32_t base = st - P;
  const int32_t last = P == 1 ? w - 9 : std::min(w - 9, (S - 18 - base) / 2);
  const int16x4_t k4 = vdup_n_s16(static_cast<int16_t>(K));
  int32_t j = 1;
  for (; j <= last; j += 8) {
    uint8x8_t u, ul, ur, c, l, r, d, dl, dr;
    if (P == 1) {
      u = vld1_u8(bu + j), ul = vld1_u8(bu + j - 1), ur = vld1_u8(bu + j + 1);
      c = vld1_u8(bc + j), l = vld1_u8(bc + j - 1), r = vld1_u8(bc + j + 1);
      d = vld1_u8(bd + j), dl = vld1_u8(bd + j - 1), dr = vld1_u8(bd + j + 1);
    } else {
      u = vld2_u8(bu + 2 * j).val[0], ul = vld2_u8(bu + 2 * j - 2).val[0];
      ur = vld2_u8(bu + 2 * j + 2).val[0];
      c = vld2_u8(bc + 2 * j).val[0], l = vld2_u8(bc + 2 * j - 2).val[0];
      r = vld2_u8(bc + 2 * j + 2).val[0];
      d = vld2_u8(bd + 2 * j).val[0], dl = vld2_u8(bd + 2 * j - 2).val[0];
      dr = vld2_u8(bd + 2 * j + 2).val[0];
    }
    uint16x8_t cross = vaddw_u8(vaddw_u8(vaddw_u8(vaddw_u8(vshll_n_u8(c, 2), u), d), l), r);
    const int16x8_t blur = vreinterpretq_s16_u16(vshrq_n_u16(cross, 3));
    uint16x8_t ring = vaddl_u8(ul, u);
    ring = vaddw_u8(vaddw_u8(vaddw_u8(vaddw_u8(vaddw_u8(vaddw_u8(ring, ur), l), r), dl), d), dr);
    const int16x8_t hp =
        vsubq_s16(vreinterpretq_s16_u16(vshll_n_u8(c, 3)), vreinterpretq_s16_u16(ring));
    int32x4_t a0 = vshrq_n_s32(vmull_s16(vget_low_s16(blur), k4), 8);
    int32x4_t a1 = vshrq_n_s32(vmull_s16(vget_high_s16(blur), k4), 8);
    int32x4_t b0 = vshrq_n_s32(vmull_n_s16(vget_low_s16(hp), 7281), 16);
    int32x4_t b1 = vshrq_n_s32(vmull_n_s16(vget_high_s16(hp), 7281), 16);
    int32x4_t e0 = vaddq_s32(vmovl_s16(vget_low_s16(blur)), vshrq_n_s32(vmulq_s32(a0, b0), 5));
    int32x4_t e1 = vaddq_s32(vmovl_s16(vget_high_s16(blur)), vshrq_n_s32(vmulq_s32(a1, b1), 5));
    const uint16x8_t e = vcombine_u16(vqmovun_s32(e0), vqmovun_s32(e1));
    vst1_u8(out + j, vqmovn_u16(e));
  }
  return j;
}
#endif

}  // namespace

void UnsharpFilter(const uint8_t *src, const uint8_t *const *rowCopy, uint8_t *dst,
                   uint8_t *scratch, int32_t w, int32_t rows, int32_t strength,
                   const LumaLayout &L, bool simd) {
  if (rows <= 2 || w <= 2) return;
  const int32_t K = static_cast<int32_t>(static_cast<uint32_t>(strength) * 256u) / 100;
  const int32_t P = L.P;
  auto row = [&](int32_t y) -> const uint8_t * {
    if (rowCopy && rowCopy[y]) return rowCopy[y];
    return src + static_cast<ptrdiff_t>(y) * L.S;
  };
  (void)simd;
  for (int32_t y = 1; y <= rows - 2; ++y) {
    const uint8_t *up = row(y - 1) + L.st;
    const uint8_t *cur = row(y) + L.st;
    const uint8_t *dn = row(y + 1) + L.st;
    uint8_t *out = scratch + static_cast<ptrdiff_t>(y - 1) * w;
    int32_t j = 1;
#if defined(__ARM_NEON)
    if (simd) j = UnsharpRowNeon(up, cur, dn, out, w, L.S, L.st, K, P);
#endif
    UnsharpRowScalar(up, cur, dn, out, j, w - 2, K, P);
  }
  for (int32_t y = 1; y <= rows - 2; ++y) {
    const uint8_t *in = scratch + static_cast<ptrdiff_t>(y - 1) * w;
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * L.S + L.st;
    if (P == 1) {
      std::memcpy(d, in + 1, static_cast<size_t>(w - 2));
    } else {
      for (int32_t j = 1, idx = 0; j <= w - 2; ++j, idx += P) d[idx] = in[j];
    }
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
