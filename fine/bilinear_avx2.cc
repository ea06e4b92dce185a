// AVX2 form of the bilinear map row made rows first: v = a0 (256 - fy) +
// a1 fy per cell (<= 2^23), then across the cells' period (cells of 1, 2 and
// 4 samples; any other size through the taps), out = (v0 (256 - f) + v1 f +
// 32768) >> 16, in 32-bit lanes as 256 v0 + 32768 + f (v1 - v0) (the plain
// sum, below 2^32).
#if defined(__x86_64__) || defined(__i386__)
#include "fine/fine_internal.h"
#include "fine/rows_avx2.h"
#include "fine/avx2_lanes.h"

namespace tarvex {
namespace fine {
namespace avx2 {
namespace {

// ---------------------------------------------------------------- map rows
TARVEX_AVX2 inline uint16_t Rounded(uint32_t h) { return static_cast<uint16_t>((h + 32768u) >> 16); }

// Eight cells c .. c + 7 and their right neighbours make 8 S outputs: per
// sample r of a cell s_r = 256 v0 + 32768 + f_r (v1 - v0), f_r stepping by
// 256 / S from 128 / S. Two samples' results (their high halves) share a
// 32-bit lane, (y0, y1), in output order; cells of 2 samples are then done,
// cells of 4 put a cell's two pairs side by side (the cells taken in the
// order 0 1 4 5 2 3 6 7 so that the unpacks give them in order).
template <int32_t S>
TARVEX_AVX2 inline void Cells8(const uint32_t *v, int32_t c, uint16_t *out) {
  const __m256i round = _mm256_set1_epi32(32768), high = _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
  __m256i v0 = Load(v + c), v1 = Load(v + c + 1);
  if (S == 4) {
    v0 = _mm256_permute4x64_epi64(v0, 0xD8);
    v1 = _mm256_permute4x64_epi64(v1, 0xD8);
  }
  const __m256i d = _mm256_sub_epi32(v1, v0);
  const __m256i step = _mm256_slli_epi32(d, S == 4 ? 6 : 7);
  const __m256i s0 = _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(v0, 8), round),
                                      _mm256_slli_epi32(d, S == 4 ? 5 : 6));
  const __m256i s1 = _mm256_add_epi32(s0, step);
  const __m256i z01 = _mm256_or_si256(_mm256_srli_epi32(s0, 16), _mm256_and_si256(s1, high));
  if (S == 2) {
    Store(out, z01);
    return;
  }
  const __m256i s2 = _mm256_add_epi32(s1, step), s3 = _mm256_add_epi32(s2, step);
  const __m256i z23 = _mm256_or_si256(_mm256_srli_epi32(s2, 16), _mm256_and_si256(s3, high));
  Store(out, _mm256_unpacklo_epi32(z01, z23));
  Store(out + 16, _mm256_unpackhi_epi32(z01, z23));
}

template <int32_t S>
TARVEX_AVX2 void MapAcross(const uint32_t *v, int32_t nq, int32_t w, uint16_t *out) {
  int32_t x = 0;
  const uint16_t first = Rounded(v[0] * 256u);
  for (; x < S / 2 && x < w; ++x) out[x] = first;
  int32_t c = 0;
  for (; c + 9 <= nq && x + 8 * S <= w; c += 8, x += 8 * S) Cells8<S>(v, c, out + x);
  // The last eight whole cells again, ending at the last centre (the same
  // values), where the row reaches it.
  if (c < nq - 1 && c + 9 > nq && nq >= 9 && S * (nq - 9) + S / 2 + 8 * S <= w) {
    Cells8<S>(v, nq - 9, out + S * (nq - 9) + S / 2);
    c = nq - 1;
    x = S * c + S / 2;
  }
  for (; c < nq - 1 && x + S <= w; ++c, x += S) {
    const uint32_t a0 = v[c], a1 = v[c + 1];
    for (int32_t r = 0; r < S; ++r) {
      const uint32_t f = (128 / S) * static_cast<uint32_t>(2 * r + 1);
      out[x + r] = Rounded(a0 * (256 - f) + a1 * f);
    }
  }
  if (c < nq - 1)
    for (int32_t r = 0; x < w; ++r, ++x) {
      const uint32_t f = (128 / S) * static_cast<uint32_t>(2 * r + 1);
      out[x] = Rounded(v[c] * (256 - f) + v[c + 1] * f);
    }
  const uint16_t last = Rounded(v[nq - 1] * 256u);
  for (; x < w; ++x) out[x] = last;
}

// Cells of one sample: (256 v + 32768) >> 16 = (v + 128) >> 8.
TARVEX_AVX2 void MapSamples(const uint32_t *v, int32_t nq, int32_t w, uint16_t *out) {
  const __m256i round = _mm256_set1_epi32(128);
  int32_t x = 0;
  for (; x + 16 <= w && x + 16 <= nq; x += 16) {
    const __m256i lo = _mm256_srli_epi32(_mm256_add_epi32(Load(v + x), round), 8);
    const __m256i hi = _mm256_srli_epi32(_mm256_add_epi32(Load(v + x + 8), round), 8);
    Store(out + x, _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8));
  }
  for (; x < w; ++x) out[x] = Rounded(v[x < nq ? x : nq - 1] * 256u);
}

}  // namespace

TARVEX_AVX2 void MapRow(const uint16_t *a0, const uint16_t *a1, int32_t fy, int32_t nq, int32_t s,
                        const Tap *cols, int32_t w, uint32_t *v, uint16_t *out) {
  // v = 256 a0 + fy (a1 - a0), exact in 32-bit lanes. Map rows run down the
  // grid: the grid row after a1 is prefetched (a guess from the rows'
  // spacing; a prefetch never faults), as a new one is read every few rows.
  const __m256i f = _mm256_set1_epi32(fy);
  const char *next = RowsOn(a0, a1, 1);
  int32_t c = 0;
  for (; c + 8 <= nq; c += 8) {
    if ((c & 31) == 0) _mm_prefetch(next + 2 * c, _MM_HINT_T0);
    const __m256i p = _mm256_cvtepu16_epi32(Load128(a0 + c)), q = _mm256_cvtepu16_epi32(Load128(a1 + c));
    Store(v + c, _mm256_add_epi32(_mm256_slli_epi32(p, 8), _mm256_mullo_epi32(_mm256_sub_epi32(q, p), f)));
  }
  const uint32_t gy = static_cast<uint32_t>(256 - fy), fu = static_cast<uint32_t>(fy);
  for (; c < nq; ++c) v[c] = a0[c] * gy + a1[c] * fu;
  switch (s) {
    case 1: MapSamples(v, nq, w, out); return;
    case 2: MapAcross<2>(v, nq, w, out); return;
    case 4: MapAcross<4>(v, nq, w, out); return;
    default:
      for (int32_t x = 0; x < w; ++x) {
        const Tap &t = cols[x];
        out[x] = Rounded(v[t.i0] * static_cast<uint32_t>(256 - t.f) + v[t.i1] * static_cast<uint32_t>(t.f));
      }
  }
}

}  // namespace avx2
}  // namespace fine
}  // namespace tarvex
#endif
