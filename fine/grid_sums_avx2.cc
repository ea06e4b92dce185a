// AVX2 form of the grid statistics row: four cells (16 pixels) at a time,
// samples widened to 16 bits, products summed in pixel pairs by madd (255^2
// x 2 fits 32 bits), 4-row sums of the samples in 16 bits (at most 1020);
// the same integers as GridSumsRowPlain.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "fine/fine_internal.h"

#define TARVEX_AVX2 __attribute__((target("avx2")))

namespace tarvex {
namespace fine {
namespace {

// Four cells' sums of two fields from their pixel-pair sums: hadd works
// within 128-bit halves, so the 64-bit blocks come out as 0 2 1 3.
TARVEX_AVX2 inline __m256i Cells2(__m256i a, __m256i b) {
  return _mm256_permute4x64_epi64(_mm256_hadd_epi32(a, b), 0xD8);
}

// 4x4 transpose of 32-bit lanes: r[f] holds field f of cells 0-3.
TARVEX_AVX2 inline void Transpose(__m128i r[4]) {
  const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpackhi_epi32(r[0], r[1]);
  const __m128i t2 = _mm_unpacklo_epi32(r[2], r[3]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
  r[0] = _mm_unpacklo_epi64(t0, t2);
  r[1] = _mm_unpackhi_epi64(t0, t2);
  r[2] = _mm_unpacklo_epi64(t1, t3);
  r[3] = _mm_unpackhi_epi64(t1, t3);
}

}  // namespace

TARVEX_AVX2 void GridSumsRowAvx2(const Planes f[3], int32_t w, int32_t h, int32_t grid_row,
                                 CellSums *out) {
  const int32_t wq = w / 4;
  const uint8_t *r[3][4];
  for (int k = 0; k < 3; ++k)
    for (int32_t dy = 0; dy < 4; ++dy)
      r[k][dy] = f[k].y + static_cast<ptrdiff_t>(4 * grid_row + dy) * f[k].y_stride;
  const __m256i ones = _mm256_set1_epi16(1);
  static_assert(sizeof(CellSums) == 9 * sizeof(int32_t), "nine sums per cell");
  int32_t j = 0;
  for (; j + 4 <= wq; j += 4) {
    __m256i s[3], q[6];
    for (int k = 0; k < 3; ++k) s[k] = _mm256_setzero_si256();
    for (int t = 0; t < 6; ++t) q[t] = _mm256_setzero_si256();
    for (int32_t dy = 0; dy < 4; ++dy) {
      __m256i x[3];
      for (int k = 0; k < 3; ++k) {
        x[k] = _mm256_cvtepu8_epi16(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(r[k][dy] + 4 * j)));
        s[k] = _mm256_add_epi16(s[k], x[k]);
        q[k] = _mm256_add_epi32(q[k], _mm256_madd_epi16(x[k], x[k]));
      }
      q[3] = _mm256_add_epi32(q[3], _mm256_madd_epi16(x[0], x[1]));
      q[4] = _mm256_add_epi32(q[4], _mm256_madd_epi16(x[0], x[2]));
      q[5] = _mm256_add_epi32(q[5], _mm256_madd_epi16(x[1], x[2]));
    }
    // Fields in CellSums order: S1 0-2, S2 0-2, X 01 02 12; four cells each.
    __m256i p[9];
    for (int k = 0; k < 3; ++k) p[k] = _mm256_madd_epi16(s[k], ones);
    for (int t = 0; t < 6; ++t) p[3 + t] = q[t];
    __m128i v[12];
    for (int t = 0; t < 4; ++t) {
      const __m256i c = Cells2(p[2 * t], p[2 * t + 1]);
      v[2 * t] = _mm256_castsi256_si128(c);
      v[2 * t + 1] = _mm256_extracti128_si256(c, 1);
    }
    const __m256i c8 = Cells2(p[8], p[8]);
    v[8] = _mm256_castsi256_si128(c8);
    v[9] = v[10] = v[11] = _mm_setzero_si128();
    Transpose(v);
    Transpose(v + 4);
    Transpose(v + 8);
    int32_t *o = reinterpret_cast<int32_t *>(out + j);
    for (int c = 0; c < 4; ++c) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 9 * c), v[c]);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 9 * c + 4), v[4 + c]);
      o[9 * c + 8] = _mm_cvtsi128_si32(v[8 + c]);
    }
  }
  if (j < wq) GridSumsRowPlain(f, w, h, grid_row, out, j);
}

}  // namespace fine
}  // namespace tarvex
#endif
