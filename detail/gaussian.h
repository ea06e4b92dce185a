// 5x5 Gaussian kernel shared by the detail helpers and the tone variants.
// Kept inline here so that the tone-mapping objects do not need the detail
// objects at link time.
#ifndef TARVEX_DETAIL_GAUSSIAN_H
#define TARVEX_DETAIL_GAUSSIAN_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "core/buffer.h"

namespace tarvex {

// Weights 2 4 5 4 2 / 4 9 12 9 4 / 5 12 15 12 5 / ..., sum 159; the sum is
// scaled by 412 / 65536 (slightly below 1/159).
constexpr int32_t kGauss5[5][5] = {{2, 4, 5, 4, 2},
                                   {4, 9, 12, 9, 4},
                                   {5, 12, 15, 12, 5},
                                   {4, 9, 12, 9, 4},
                                   {2, 4, 5, 4, 2}};
constexpr uint32_t kGaussScale = 412;

// Weighted 5x5 sum around (y, x) of a plane with row length w.
template <typename T>
inline uint32_t GaussSum(const T *src, int32_t w, int32_t y, int32_t x) {
  uint32_t sum = 0;
  for (int32_t i = -2; i <= 2; ++i) {
    const T *row = src + static_cast<ptrdiff_t>(y + i) * w + x;
    for (int32_t j = -2; j <= 2; ++j)
      sum += static_cast<uint32_t>(kGauss5[i + 2][j + 2]) * row[j];
  }
  return sum;
}

// One blurred row y of a plane of row length w: out[x] for x = 2 .. w-3,
// nothing else written (rows y-2 .. y+2 are read). The plain rows, and on
// ARM NEON rows with the same bytes: the weighted sum stays below 2^16 for
// 8-bit samples (159 * 255) and below 2^32 scaled for 16-bit ones.
inline void GaussRow8Scalar(const uint8_t *src, int32_t w, int32_t y, uint8_t *out) {
  for (int32_t x = 2; x < w - 2; ++x)
    out[x] = static_cast<uint8_t>((kGaussScale * GaussSum(src, w, y, x)) >> 16);
}
inline void GaussRow16Scalar(const uint16_t *src, int32_t w, int32_t y, uint16_t *out) {
  for (int32_t x = 2; x < w - 2; ++x)
    out[x] = static_cast<uint16_t>((kGaussScale * GaussSum(src, w, y, x)) >> 16);
}

// Same row by column sums: rows y-2 and y+2, y-1 and y+1 share their
// weights, so each column folds to three weighted sums (at most 12495, exact
// in 16 bits) for the centre, next and outer columns; the 25-term sum is
// regrouped, not changed. Loops the compiler vectorises, 512 columns a run.
inline void GaussRow8Folded(const uint8_t *src, int32_t w, int32_t y, uint8_t *out) {
  const uint8_t *r0 = src + static_cast<ptrdiff_t>(y - 2) * w;
  const uint8_t *r1 = r0 + w, *r2 = r1 + w, *r3 = r2 + w, *r4 = r3 + w;
  constexpr int32_t kRun = 512;
  uint16_t c0[kRun + 4], c1[kRun + 4], c2[kRun + 4];
  for (int32_t x0 = 2; x0 < w - 2; x0 += kRun) {
    const int32_t n = w - 2 - x0 < kRun ? w - 2 - x0 : kRun;
    const int32_t first = x0 - 2;  // columns first .. first + n + 3
    for (int32_t j = 0; j < n + 4; ++j) {
      const uint32_t outer = static_cast<uint32_t>(r0[first + j]) + r4[first + j];
      const uint32_t inner = static_cast<uint32_t>(r1[first + j]) + r3[first + j];
      const uint32_t mid = r2[first + j];
      c0[j] = static_cast<uint16_t>(kGauss5[0][2] * outer + kGauss5[1][2] * inner + kGauss5[2][2] * mid);
      c1[j] = static_cast<uint16_t>(kGauss5[0][1] * outer + kGauss5[1][1] * inner + kGauss5[2][1] * mid);
      c2[j] = static_cast<uint16_t>(kGauss5[0][0] * outer + kGauss5[1][0] * inner + kGauss5[2][0] * mid);
    }
    for (int32_t k = 0; k < n; ++k) {
      const uint32_t sum = static_cast<uint32_t>(c2[k]) + c1[k + 1] + c0[k + 2] + c1[k + 3] + c2[k + 4];
      out[x0 + k] = static_cast<uint8_t>((kGaussScale * sum) >> 16);
    }
  }
}

#if defined(__ARM_NEON)
inline void GaussRow8Neon(const uint8_t *src, int32_t w, int32_t y, uint8_t *out) {
  int32_t x = 2;
  // Eight outputs x .. x+7 read columns x-2 .. x+9, all inside the row.
  for (; x + 8 <= w - 2; x += 8) {
    uint16x8_t acc = vdupq_n_u16(0);
    for (int32_t i = 0; i < 5; ++i) {
      const uint8_t *row = src + static_cast<ptrdiff_t>(y + i - 2) * w + x - 2;
      for (int32_t j = 0; j < 5; ++j)
        acc = vmlal_u8(acc, vld1_u8(row + j), vdup_n_u8(static_cast<uint8_t>(kGauss5[i][j])));
    }
    const uint32x4_t lo = vmull_n_u16(vget_low_u16(acc), static_cast<uint16_t>(kGaussScale));
    const uint32x4_t hi = vmull_n_u16(vget_high_u16(acc), static_cast<uint16_t>(kGaussScale));
    vst1_u8(out + x, vmovn_u16(vcombine_u16(vshrn_n_u32(lo, 16), vshrn_n_u32(hi, 16))));
  }
  for (; x < w - 2; ++x)
    out[x] = static_cast<uint8_t>((kGaussScale * GaussSum(src, w, y, x)) >> 16);
}

inline void GaussRow16Neon(const uint16_t *src, int32_t w, int32_t y, uint16_t *out) {
  int32_t x = 2;
  for (; x + 8 <= w - 2; x += 8) {
    uint32x4_t lo = vdupq_n_u32(0), hi = vdupq_n_u32(0);
    for (int32_t i = 0; i < 5; ++i) {
      const uint16_t *row = src + static_cast<ptrdiff_t>(y + i - 2) * w + x - 2;
      for (int32_t j = 0; j < 5; ++j) {
        const uint16x8_t v = vld1q_u16(row + j);
        const uint16_t k = static_cast<uint16_t>(kGauss5[i][j]);
        lo = vmlal_n_u16(lo, vget_low_u16(v), k);
        hi = vmlal_n_u16(hi, vget_high_u16(v), k);
      }
    }
    lo = vmulq_n_u32(lo, kGaussScale);
    hi = vmulq_n_u32(hi, kGaussScale);
    vst1q_u16(out + x, vcombine_u16(vshrn_n_u32(lo, 16), vshrn_n_u32(hi, 16)));
  }
  for (; x < w - 2; ++x)
    out[x] = static_cast<uint16_t>((kGaussScale * GaussSum(src, w, y, x)) >> 16);
}
#endif

// The rows the blurs use: the NEON pair on ARM, the reference pair elsewhere.
#if defined(__ARM_NEON)
inline void GaussRow8(const uint8_t *src, int32_t w, int32_t y, uint8_t *out) {
  GaussRow8Neon(src, w, y, out);
}
inline void GaussRow16(const uint16_t *src, int32_t w, int32_t y, uint16_t *out) {
  GaussRow16Neon(src, w, y, out);
}
#else
inline void GaussRow8(const uint8_t *src, int32_t w, int32_t y, uint8_t *out) {
  GaussRow8Folded(src, w, y, out);
}
inline void GaussRow16(const uint16_t *src, int32_t w, int32_t y, uint16_t *out) {
  GaussRow16Scalar(src, w, y, out);
}
#endif

// 8-bit blur: copies src to dst, then blurs the interior (two-pixel border
// kept). src may equal dst: the interior is then computed from a copy.
inline void ConvolveGaussian8(const uint8_t *src, uint8_t *dst, int32_t w, int32_t h) {
  if (!src || !dst || w <= 0 || h <= 0) return;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  Buffer<uint8_t> copy;
  if (src == dst) {
    if (w < 5 || h < 5) return;
    copy = Buffer<uint8_t>(n);
    if (!copy.ok()) return;
    std::memcpy(copy.get(), src, n);
    src = copy.get();
  } else {
    std::memmove(dst, src, n);
  }
  for (int32_t y = 2; y < h - 2; ++y) GaussRow8(src, w, y, dst + static_cast<ptrdiff_t>(y) * w);
}

}  // namespace tarvex

#endif
