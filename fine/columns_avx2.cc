// AVX2 form of the horizontal bilinear pass from the cells' period (cells of
// 1, 2 and 4 samples), the same walk as the plain one in resample.cc: the
// half cell before the first centre, the cells between two centres, a cell
// cut by the row's end, the last value.
//
// Between centres h = a0 (256 - f) + a1 f with f fixed per sample of the cell.
// A 16-bit multiply-add makes it from the pair (a0, a1) once both are biased
// into signed range: with a' = a - 16384 (weights 0 .. 49151 fit),
// h = a0' (256 - f) + a1' f + 16384 x 256. One byte shuffle lays out each
// output's pair, from samples loaded into both 128-bit halves.
#if defined(__x86_64__) || defined(__i386__)
#include "fine/rows_avx2.h"
#include "fine/avx2_lanes.h"

namespace tarvex {
namespace fine {
namespace avx2 {
namespace {

// Cells c .. c + kStep - 1 (8 outputs) from a[c .. c + kLoad - 1].
template <int32_t S>
struct Cells;
template <>
struct Cells<4> {
  static constexpr int32_t kStep = 2, kLoad = 4;
  TARVEX_AVX2 static __m256i Samples(const uint16_t *a) {
    return _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a)));
  }
  // low half: (a0, a1) four times; high half: (a1, a2) four times
  TARVEX_AVX2 static __m256i Pairs() {
    return _mm256_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3,  //
                            2, 3, 4, 5, 2, 3, 4, 5, 2, 3, 4, 5, 2, 3, 4, 5);
  }
  // f = 32, 96, 160, 224
  TARVEX_AVX2 static __m256i Weights() {
    return _mm256_setr_epi16(224, 32, 160, 96, 96, 160, 32, 224, 224, 32, 160, 96, 96, 160, 32, 224);
  }
};
template <>
struct Cells<2> {
  static constexpr int32_t kStep = 4, kLoad = 8;
  TARVEX_AVX2 static __m256i Samples(const uint16_t *a) { return _mm256_broadcastsi128_si256(Load128(a)); }
  // (a0, a1) (a0, a1) (a1, a2) (a1, a2) | (a2, a3) (a2, a3) (a3, a4) (a3, a4)
  TARVEX_AVX2 static __m256i Pairs() {
    return _mm256_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 2, 3, 4, 5, 2, 3, 4, 5,  //
                            4, 5, 6, 7, 4, 5, 6, 7, 6, 7, 8, 9, 6, 7, 8, 9);
  }
  // f = 64, 192
  TARVEX_AVX2 static __m256i Weights() {
    return _mm256_setr_epi16(192, 64, 64, 192, 192, 64, 64, 192, 192, 64, 64, 192, 192, 64, 64, 192);
  }
};

template <int32_t S>
TARVEX_AVX2 void ByCells(const uint16_t *a, int32_t nq, int32_t w, uint32_t *h) {
  using C = Cells<S>;
  int32_t x = 0;
  const uint32_t first = a[0] * 256u;
  for (; x < S / 2 && x < w; ++x) h[x] = first;
  int32_t c = 0;
  // kLoad > kStep samples: every cell of a step has its right neighbour.
  const __m256i pairs = C::Pairs(), weights = C::Weights();
  const __m256i bias = _mm256_set1_epi16(16384), unbias = _mm256_set1_epi32(16384 * 256);
  for (; c + C::kLoad <= nq && x + 8 <= w; c += C::kStep, x += 8) {
    const __m256i v = _mm256_sub_epi16(C::Samples(a + c), bias);
    Store(h + x, _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(v, pairs), weights), unbias));
  }
  for (; c < nq - 1 && x + S <= w; ++c, x += S) {
    const uint32_t a0 = a[c], a1 = a[c + 1];
    for (int32_t r = 0; r < S; ++r) {
      const uint32_t f = (128 / S) * static_cast<uint32_t>(2 * r + 1);
      h[x + r] = a0 * (256 - f) + a1 * f;
    }
  }
  if (c < nq - 1)
    for (int32_t r = 0; x < w; ++r, ++x) {
      const uint32_t f = (128 / S) * static_cast<uint32_t>(2 * r + 1);
      h[x] = a[c] * (256 - f) + a[c + 1] * f;
    }
  const uint32_t last = a[nq - 1] * 256u;
  for (; x < w; ++x) h[x] = last;
}

// Cells of one sample: h = 256 a, the last cell's value past the grid.
TARVEX_AVX2 void BySamples(const uint16_t *a, int32_t nq, int32_t w, uint32_t *h) {
  int32_t x = 0;
  for (; x + 8 <= w && x + 8 <= nq; x += 8) Store(h + x, _mm256_slli_epi32(_mm256_cvtepu16_epi32(Load128(a + x)), 8));
  for (; x < w; ++x) h[x] = a[x < nq ? x : nq - 1] * 256u;
}

}  // namespace

bool ColumnsOfCells(const uint16_t *a, int32_t nq, int32_t s, int32_t w, uint32_t *h) {
  switch (s) {
    case 1: BySamples(a, nq, w, h); return true;
    case 2: ByCells<2>(a, nq, w, h); return true;
    case 4: ByCells<4>(a, nq, w, h); return true;
    default: return false;
  }
}

}  // namespace avx2
}  // namespace fine
}  // namespace tarvex
#endif
