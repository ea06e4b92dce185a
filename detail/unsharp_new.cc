// Luminance-proportional unsharp mask: each inner pixel becomes a cross
// blur plus a correction proportional to the blur and a 3x3 high-pass.
#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/frame.h"
#include "core/buffer.h"
#include "core/cpu.h"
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
// The NEON row of one luma step P, in 16-bit or 32-bit products.
template <int P, bool Narrow>
int32_t UnsharpRowNeonOf(const uint8_t *up, const uint8_t *cur, const uint8_t *dn,
                         uint8_t *out, int32_t w, int32_t S, int32_t st, int32_t K) {
  // Pixel j's luma is at base + j * P (base = pixel 0's luma); loads must
  // stay inside the S bytes of the row.
  const uint8_t *bu = up - P, *bc = cur - P, *bd = dn - P;
  const int32_t base = st - P;
  const int32_t last = P == 1 ? w - 9 : std::min(w - 9, (S - 18 - base) / 2);
  const int16x4_t k4 = vdup_n_s16(static_cast<int16_t>(K));
  const int16x8_t k8 = vdupq_n_s16(static_cast<int16_t>(K));
  const int16x8_t m7281 = vdupq_n_s16(7281);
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
    if (Narrow) {
      // |blur K| <= 255 * 128 and |a b| <= 128 * 227 fit 16 bits, and
      // (hp 7281) >> 16 is the doubling high half shifted once more.
      const int16x8_t a = vshrq_n_s16(vmulq_s16(blur, k8), 8);
      const int16x8_t b = vshrq_n_s16(vqdmulhq_s16(hp, m7281), 1);
      vst1_u8(out + j, vqmovun_s16(vsraq_n_s16(blur, vmulq_s16(a, b), 5)));
    } else {
      int32x4_t a0 = vshrq_n_s32(vmull_s16(vget_low_s16(blur), k4), 8);
      int32x4_t a1 = vshrq_n_s32(vmull_s16(vget_high_s16(blur), k4), 8);
      int32x4_t b0 = vshrq_n_s32(vmull_n_s16(vget_low_s16(hp), 7281), 16);
      int32x4_t b1 = vshrq_n_s32(vmull_n_s16(vget_high_s16(hp), 7281), 16);
      int32x4_t e0 = vaddq_s32(vmovl_s16(vget_low_s16(blur)), vshrq_n_s32(vmulq_s32(a0, b0), 5));
      int32x4_t e1 = vaddq_s32(vmovl_s16(vget_high_s16(blur)), vshrq_n_s32(vmulq_s32(a1, b1), 5));
      const uint16x8_t e = vcombine_u16(vqmovun_s32(e0), vqmovun_s32(e1));
      vst1_u8(out + j, vqmovn_u16(e));
    }
  }
  return j;
}

// Eight pixels at a time; returns the first pixel left for the scalar row.
// The clamp through LUT_CLIP equals saturating 0..255 narrowing. Strengths
// up to 50 (|K| <= 128, all designed ones) stay in 16-bit lanes.
inline int32_t UnsharpRowNeon(const uint8_t *up, const uint8_t *cur, const uint8_t *dn,
                              uint8_t *out, int32_t w, int32_t S, int32_t st, int32_t K,
                              int32_t P) {
  if (K < -32768 || K > 32767 || (P != 1 && P != 2)) return 1;
  const bool narrow = K >= -128 && K <= 128;
  if (P == 1)
    return narrow ? UnsharpRowNeonOf<1, true>(up, cur, dn, out, w, S, st, K)
                  : UnsharpRowNeonOf<1, false>(up, cur, dn, out, w, S, st, K);
  return narrow ? UnsharpRowNeonOf<2, true>(up, cur, dn, out, w, S, st, K)
                : UnsharpRowNeonOf<2, false>(up, cur, dn, out, w, S, st, K);
}
#endif

#if defined(__x86_64__)
// Luma of pixels j .. j + 15 in 16-bit lanes (packed rows: the even bytes).
__attribute__((target("avx2"))) inline __m256i LoadLuma16(const uint8_t *row, int32_t j,
                                                          int32_t P) {
  if (P == 1)
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + j)));
  return _mm256_and_si256(
      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + 2 * static_cast<ptrdiff_t>(j))),
      _mm256_set1_epi16(0x00FF));
}

// Sixteen pixels at a time in 16-bit lanes, the products in 32-bit lanes
// (their low 32 bits wrap as the scalar row's uint32_t products do, so any
// strength is exact); returns the first pixel left for the scalar row. The
// clamp through LUT_CLIP equals saturating to 0..255.
template <bool Narrow>
__attribute__((target("avx2"))) int32_t UnsharpRowAvx2Of(const uint8_t *up, const uint8_t *cur,
                                                         const uint8_t *dn, uint8_t *out,
                                                         int32_t w, int32_t S, int32_t st,
                                                         int32_t K, int32_t P) {
  if (P != 1 && P != 2) return 1;
  // Pixel j's luma is at base + j * P (base = pixel 0's luma); loads must
  // stay inside the S bytes of the row: pixels up to j + 16, and for packed
  // rows the 32 bytes from pixel j + 1's luma.
  const uint8_t *bu = up - P, *bc = cur - P, *bd = dn - P;
  const int32_t base = st - P;
  const int32_t last = P == 1 ? w - 17 : std::min(w - 17, (S - 34 - base) / 2);
  const __m256i k = _mm256_set1_epi32(K);
  const __m256i m7281 = _mm256_set1_epi32(7281);
  const __m256i k16 = _mm256_set1_epi16(static_cast<int16_t>(Narrow ? K : 0));
  const __m256i m7281x16 = _mm256_set1_epi16(7281);
  int32_t j = 1;
  for (; j <= last; j += 16) {
    const __m256i u = LoadLuma16(bu, j, P), ul = LoadLuma16(bu, j - 1, P);
    const __m256i ur = LoadLuma16(bu, j + 1, P);
    const __m256i c = LoadLuma16(bc, j, P), l = LoadLuma16(bc, j - 1, P);
    const __m256i r = LoadLuma16(bc, j + 1, P);
    const __m256i d = LoadLuma16(bd, j, P), dl = LoadLuma16(bd, j - 1, P);
    const __m256i dr = LoadLuma16(bd, j + 1, P);
    const __m256i cross = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_slli_epi16(c, 2), _mm256_add_epi16(u, d)), _mm256_add_epi16(l, r));
    const __m256i blur = _mm256_srli_epi16(cross, 3);
    const __m256i ring = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_add_epi16(ul, u), _mm256_add_epi16(ur, l)),
        _mm256_add_epi16(_mm256_add_epi16(r, dl), _mm256_add_epi16(d, dr)));
    const __m256i hp = _mm256_sub_epi16(_mm256_slli_epi16(c, 3), ring);
    if (Narrow) {
      // As the NEON row: |blur K| <= 255 * 128 and |a b| <= 128 * 227 fit
      // 16 bits; (hp 7281) >> 16 is the signed high half.
      const __m256i a = _mm256_srai_epi16(_mm256_mullo_epi16(blur, k16), 8);
      const __m256i b = _mm256_mulhi_epi16(hp, m7281x16);
      const __m256i e16 = _mm256_add_epi16(blur, _mm256_srai_epi16(_mm256_mullo_epi16(a, b), 5));
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(e16, e16),
                                                     _MM_SHUFFLE(3, 1, 2, 0));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), _mm256_castsi256_si128(bytes));
      continue;
    }
    __m256i e[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i bh = h ? _mm256_extracti128_si256(blur, 1) : _mm256_castsi256_si128(blur);
      const __m128i hh = h ? _mm256_extracti128_si256(hp, 1) : _mm256_castsi256_si128(hp);
      const __m256i b32 = _mm256_cvtepi16_epi32(bh);
      const __m256i a = _mm256_srai_epi32(_mm256_mullo_epi32(b32, k), 8);
      const __m256i b = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_cvtepi16_epi32(hh), m7281), 16);
      e[h] = _mm256_add_epi32(b32, _mm256_srai_epi32(_mm256_mullo_epi32(a, b), 5));
    }
    // packs works within 128-bit lanes: pixels 0-3 8-11 | 4-7 12-15, put
    // back in order before narrowing to bytes.
    const __m256i e16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(e[0], e[1]),
                                                 _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(e16),
                                           _mm256_extracti128_si256(e16, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), bytes);
  }
  return j;
}

// Strengths up to 50 (|K| <= 128, all designed ones) in 16-bit lanes.
__attribute__((target("avx2"))) int32_t UnsharpRowAvx2(const uint8_t *up, const uint8_t *cur,
                                                       const uint8_t *dn, uint8_t *out,
                                                       int32_t w, int32_t S, int32_t st,
                                                       int32_t K, int32_t P) {
  if (K >= -128 && K <= 128) return UnsharpRowAvx2Of<true>(up, cur, dn, out, w, S, st, K, P);
  return UnsharpRowAvx2Of<false>(up, cur, dn, out, w, S, st, K, P);
}

// Copy-back of a packed row: d[2 i] = in[i] for i < n, the bytes between
// (chroma) kept; returns the first i left.
__attribute__((target("avx2"))) int32_t PackedCopyBackAvx2(uint8_t *d, const uint8_t *in,
                                                           int32_t n) {
  const __m256i odd = _mm256_set1_epi16(static_cast<int16_t>(0xFF00));
  int32_t i = 0;
  // 32 destination bytes from 2 i: the last luma sample written is i + 15,
  // and the byte after it (chroma of the same pair) is read and kept.
  for (; i + 16 <= n; i += 16) {
    __m256i *p = reinterpret_cast<__m256i *>(d + 2 * static_cast<ptrdiff_t>(i));
    const __m256i y = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i)));
    _mm256_storeu_si256(p, _mm256_blendv_epi8(y, _mm256_loadu_si256(p), odd));
  }
  return i;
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
#if defined(__x86_64__)
  const bool useAvx2 = simd && Cpu().avx2;
#endif
  for (int32_t y = 1; y <= rows - 2; ++y) {
    const uint8_t *up = row(y - 1) + L.st;
    const uint8_t *cur = row(y) + L.st;
    const uint8_t *dn = row(y + 1) + L.st;
    uint8_t *out = scratch + static_cast<ptrdiff_t>(y - 1) * w;
    int32_t j = 1;
#if defined(__ARM_NEON)
    if (simd) j = UnsharpRowNeon(up, cur, dn, out, w, L.S, L.st, K, P);
#elif defined(__x86_64__)
    if (useAvx2) j = UnsharpRowAvx2(up, cur, dn, out, w, L.S, L.st, K, P);
#endif
    UnsharpRowScalar(up, cur, dn, out, j, w - 2, K, P);
  }
  for (int32_t y = 1; y <= rows - 2; ++y) {
    const uint8_t *in = scratch + static_cast<ptrdiff_t>(y - 1) * w;
    uint8_t *d = dst + static_cast<ptrdiff_t>(y) * L.S + L.st;
    if (P == 1) {
      std::memcpy(d, in + 1, static_cast<size_t>(w - 2));
    } else {
      int32_t j = 1;
#if defined(__x86_64__)
      // The 32 bytes stay in the row while the last sample is at most
      // pixel w - 2 (its chroma byte follows it).
      if (useAvx2) j += PackedCopyBackAvx2(d, in + 1, w - 2);
#elif defined(__ARM_NEON)
      // Eight samples and the chroma bytes after them, 16 bytes in the row.
      if (simd)
        for (; j + 7 <= w - 2; j += 8) {
          uint8_t *p = d + 2 * static_cast<ptrdiff_t>(j - 1);
          uint8x8x2_t v = vld2_u8(p);
          v.val[0] = vld1_u8(in + j);
          vst2_u8(p, v);
        }
#endif
      for (int32_t idx = (j - 1) * P; j <= w - 2; ++j, idx += P) d[idx] = in[j];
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
