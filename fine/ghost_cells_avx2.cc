// AVX2 form of the ghost stage's cell row: eight cells (32 pixels) at a time.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "fine/ghost_cells.h"

namespace tarvex {
namespace fine {

// Folds four pixel rows of each frame into per-cell sums and extremes, derives the clip bits from
// those extremes, then scatters the results into the interleaved output arrays. The plain form
// finishes the row and must give the same integers. Callers check for AVX2 first, since the target
// attribute makes no runtime test.
__attribute__((target("avx2"))) void GhostCellRowAvx2(const GhostCellRowIn &in,
                                                      const GhostCellRowOut &out) {
  const ptrdiff_t st = in.stride;
  const __m256i ones8 = _mm256_set1_epi8(1), ones16 = _mm256_set1_epi16(1);
  const __m256i lo = _mm256_set1_epi8(3), hi = _mm256_set1_epi8(static_cast<char>(252));
  const __m256i zero = _mm256_setzero_si256();
  int32_t j = 0;
  for (; j + 8 <= in.wq; j += 8) {
    alignas(32) uint16_t s[3][8];
    alignas(32) uint8_t mn[3][32], mx[3][32];
    int clipped[3];
    for (int k = 0; k < 3; ++k) {
      const uint8_t *p = in.y[k] + 4 * j;
      __m256i pairs = zero, cmin = _mm256_set1_epi8(-1), cmax = zero;
      for (int32_t dy = 0; dy < 4; ++dy) {
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + dy * st));
        // Each 16-bit lane gains at most 510 per row, so 2040 after four rows and no overflow.
        pairs = _mm256_add_epi16(pairs, _mm256_maddubs_epi16(r, ones8));
        cmin = _mm256_min_epu8(cmin, r);
        cmax = _mm256_max_epu8(cmax, r);
      }
      const __m256i cells = _mm256_madd_epi16(pairs, ones16);  // 8 x 32 bits, in order
      _mm_store_si128(
          reinterpret_cast<__m128i *>(s[k]),
          _mm_packus_epi32(_mm256_castsi256_si128(cells), _mm256_extracti128_si256(cells, 1)));
      // Per 32-bit lane (one cell): byte 0 becomes the lowest (highest) of its 4.
      cmin = _mm256_min_epu8(cmin, _mm256_srli_epi16(cmin, 8));
      // The shifts bring in zeros, so after folding only byte 0 of each cell is a true minimum.
      cmin = _mm256_min_epu8(cmin, _mm256_srli_epi32(cmin, 16));
      cmax = _mm256_max_epu8(cmax, _mm256_srli_epi16(cmax, 8));
      cmax = _mm256_max_epu8(cmax, _mm256_srli_epi32(cmax, 16));
      _mm256_store_si256(reinterpret_cast<__m256i *>(mn[k]), cmin);
      _mm256_store_si256(reinterpret_cast<__m256i *>(mx[k]), cmax);
      // Byte 0 of a cell: a pixel below 4 or above 251.
      const __m256i low = _mm256_cmpeq_epi8(_mm256_min_epu8(cmin, lo), cmin);
      const __m256i high = _mm256_cmpeq_epi8(_mm256_max_epu8(cmax, hi), cmax);
      clipped[k] = _mm256_movemask_epi8(_mm256_or_si256(low, high));
    }
    for (int i = 0; i < 8; ++i) {
      // The mask's other bits may be set by the shifted-in zeros and must be ignored.
      const int bit = 1 << (4 * i);  // byte 0 of cell i
      const bool cs = clipped[0] & bit, ca = clipped[1] & bit, cl = clipped[2] & bit;
      out.clip[j + i] = static_cast<uint8_t>((cs || ca ? 1 : 0) | (cl || ca ? 2 : 0));
      for (int k = 0; k < 3; ++k) out.sum[3 * (j + i) + k] = s[k][i];
      uint8_t *r = out.range + 4 * (j + i);
      r[0] = mn[0][4 * i];
      r[1] = mx[0][4 * i];
      r[2] = mn[2][4 * i];
      r[3] = mx[2][4 * i];
    }
  }
  // Takes the last wq % 8 cells, or the whole row when wq < 8, so no load passes the row's cells.
  GhostCellRowPlain(in, out, j);
}

}  // namespace fine
}  // namespace tarvex

#endif
