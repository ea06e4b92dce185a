// AVX2 form of the base weights row: the Laplacian's |.| and its cell sums in
// 16-bit lanes, the saturation table read by gathers, the normalisation by
// double divisions. The same integers as BaseWeightsRowPlain.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "fine/base_weights_parts.h"

#define TARVEX_AVX2 __attribute__((target("avx2")))

namespace tarvex {
namespace fine {
namespace {

constexpr int32_t kCells = 256;  // cells per chunk: the rows on the stack stay small

TARVEX_AVX2 inline __m256i Load16(const uint8_t *p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// Eight cells' sums from two vectors of pair sums (cells 0-3 and 4-7): hadd
// works within 128-bit halves, so the 64-bit blocks come out as 0 2 1 3.
TARVEX_AVX2 inline __m256i Cells8(__m256i a, __m256i b) {
  return _mm256_permute4x64_epi64(_mm256_hadd_epi32(a, b), 0xD8);
}

// Cells j0 .. j0 + n - 1; c: rows y - 1 .. y + 4 (reflected) of the frame.
TARVEX_AVX2 void ContrastSums(const uint8_t *const c[6], int32_t w, int32_t j0, int32_t n,
                              uint32_t *lc) {
  const int32_t wq = w / 4, end = j0 + n;
  int32_t j = j0;
  if (j == 0) lc[j++ - j0] = ContrastCell(c, w, 0);
  const __m256i ones = _mm256_set1_epi16(1);
  // Groups of eight cells whose pixels and right neighbours lie inside the
  // row (the last cell keeps the border rule).
  for (; j + 8 <= end && j + 8 <= wq - 1; j += 8) {
    __m256i acc[2];
    for (int half = 0; half < 2; ++half) {
      const int32_t x = 4 * j + 16 * half;
      __m256i a = _mm256_setzero_si256();
      for (int dy = 0; dy < 4; ++dy) {
        const uint8_t *row = c[dy + 1] + x;
        const __m256i s = _mm256_add_epi16(
            _mm256_add_epi16(Load16(c[dy] + x), Load16(c[dy + 2] + x)),
            _mm256_add_epi16(Load16(row - 1), Load16(row + 1)));
        const __m256i m4 = _mm256_slli_epi16(Load16(row), 2);
        a = _mm256_add_epi16(a, _mm256_abs_epi16(_mm256_sub_epi16(s, m4)));
      }
      acc[half] = _mm256_madd_epi16(a, ones);  // pixel pairs, 32 bits
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(lc + (j - j0)), Cells8(acc[0], acc[1]));
  }
  for (; j < end; ++j) lc[j - j0] = ContrastCell(c, w, j);
}

TARVEX_AVX2 inline __m256i Indices8(const uint8_t *u, const uint8_t *v) {
  const __m256i uu = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(u)));
  const __m256i vv = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(v)));
  return _mm256_or_si256(_mm256_slli_epi32(uu, 8), vv);
}

// Saturation sums of cells j0 .. j0 + n - 1 over the chroma rows u[i], v[i]
// (i < rows), each counted `scale` times per pixel pair. A gather reads four
// bytes at each index; the table has three bytes to spare at its end.
TARVEX_AVX2 void SaturationSums(const uint8_t *const u[4], const uint8_t *const v[4], int rows,
                                uint32_t scale, int32_t j0, int32_t n, uint32_t *st) {
  const uint8_t *sat = SaturationTable();
  const int *table = reinterpret_cast<const int *>(sat);
  const __m256i low = _mm256_set1_epi32(0xFF);
  int32_t j = 0;
  for (; j + 8 <= n; j += 8) {
    __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
    for (int r = 0; r < rows; ++r) {
      const uint8_t *ur = u[r] + 2 * (j0 + j), *vr = v[r] + 2 * (j0 + j);
      a = _mm256_add_epi32(a, _mm256_and_si256(
                                  _mm256_i32gather_epi32(table, Indices8(ur, vr), 1), low));
      b = _mm256_add_epi32(b, _mm256_and_si256(
                                  _mm256_i32gather_epi32(table, Indices8(ur + 8, vr + 8), 1), low));
    }
    const __m256i k = _mm256_set1_epi32(static_cast<int>(scale));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(st + j), _mm256_mullo_epi32(Cells8(a, b), k));
  }
  for (; j < n; ++j) {
    uint32_t s = 0;
    for (int r = 0; r < rows; ++r) {
      const uint8_t *ur = u[r] + 2 * (j0 + j), *vr = v[r] + 2 * (j0 + j);
      s += sat[ur[0] * 256 + vr[0]] + sat[ur[1] * 256 + vr[1]];
    }
    st[j] = s * scale;
  }
}

// floor((x 32768 + t / 2) / t) of four cells: the dividend (< 2^42) and t are
// exact doubles and the rounded quotient keeps its floor (see FloorQuotient).
TARVEX_AVX2 inline __m128i Quotients4(__m128i x, __m128i t) {
  const __m256d num = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(x), _mm256_set1_pd(32768.0)),
                                    _mm256_cvtepi32_pd(_mm_srli_epi32(t, 1)));
  return _mm256_cvttpd_epi32(_mm256_div_pd(num, _mm256_cvtepi32_pd(t)));
}

}  // namespace

TARVEX_AVX2 void NormaliseCellsAvx2(const uint32_t *x0, const uint32_t *x1, const uint32_t *x2,
                                    int32_t n, uint16_t *n0, uint16_t *n1) {
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x0 + j));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x1 + j));
    const __m128i t = _mm_add_epi32(_mm_add_epi32(a, b),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(x2 + j)));
    const __m128i q = _mm_packus_epi32(Quotients4(a, t), Quotients4(b, t));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(n0 + j), q);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(n1 + j), _mm_srli_si128(q, 8));
  }
  for (; j < n; ++j) {
    int32_t a, b;
    Normalise(x0[j], x1[j], x2[j], &a, &b);
    n0[j] = static_cast<uint16_t>(a);
    n1[j] = static_cast<uint16_t>(b);
  }
}

TARVEX_AVX2 void BaseWeightsRowAvx2(const Planes f[3], int32_t w, int32_t h, int32_t grid_row,
                                    bool se_absent, uint16_t *wb0, uint16_t *wb1) {
  const int32_t wq = w / 4;
  alignas(32) uint32_t raw[3][kCells], lc[kCells], st[kCells];
  for (int32_t j0 = 0; j0 < wq; j0 += kCells) {
    const int32_t n = wq - j0 < kCells ? wq - j0 : kCells;
    for (int k = 0; k < 3; ++k) {
      if (k == 0 && se_absent) {
        for (int32_t j = 0; j < n; ++j) raw[0][j] = 0;
        continue;
      }
      const CellRows rows(f[k], h, grid_row);
      ContrastSums(rows.c, w, j0, n, lc);
      SaturationSums(rows.u, rows.v, rows.rows, rows.scale, j0, n, st);
      // (Lc + 4)(Sat + 4) <= 16324 x 4084 < 2^26.
      for (int32_t j = 0; j < n; ++j) raw[k][j] = (lc[j] + 4) * (st[j] + 4);
    }
    NormaliseCellsAvx2(raw[0], raw[1], raw[2], n, wb0 + j0, wb1 + j0);
  }
}

}  // namespace fine
}  // namespace tarvex
#endif
