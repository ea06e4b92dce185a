// The AVX2 forms of the hot rows, chosen at run time by Rows(): the pyramid
// rows (rows_avx2_reduce.cc, rows_avx2_expand.cc) and here the per-sample
// rows, eight 32-bit lanes a step, each with the plain body for its tail.
#if defined(__x86_64__) || defined(__i386__)
#include "fine/fine_rows.h"
#include "fine/rows_avx2.h"
#include "fine/rows_inline.h"
#include "fine/avx2_lanes.h"

namespace tarvex {
namespace fine {
namespace avx2 {
namespace {

TARVEX_AVX2 inline __m256i Widen16(const uint16_t *p) { return _mm256_cvtepu16_epi32(Load128(p)); }

// a l0 + b l1 + (32768 - a - b) l2 = a (l0 - l2) + b (l1 - l2) + 32768 l2, so
// f = l2 + rnd15(a (l0 - l2) + b (l1 - l2)): two products, not three.
// Laplacians of |l| <= 6128 and weights up to 32768 keep the sum under
// 2 x 32768 x 12256 < 2^31.
TARVEX_AVX2 void Blend(const int32_t *const l[3], const uint16_t *w0, const uint16_t *w1, int32_t w,
                       int32_t *f) {
  const int32_t *l0 = l[0], *l1 = l[1], *l2 = l[2];
  const __m256i round = _mm256_set1_epi32(1 << 14);
  int32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m256i c = Load(l2 + x);
    const __m256i s = _mm256_add_epi32(_mm256_mullo_epi32(Widen16(w0 + x), _mm256_sub_epi32(Load(l0 + x), c)),
                                       _mm256_mullo_epi32(Widen16(w1 + x), _mm256_sub_epi32(Load(l1 + x), c)));
    Store(f + x, _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(s, round), 15), c));
  }
  const int32_t *rest[3] = {l0 + x, l1 + x, l2 + x};
  body::Blend(rest, w0 + x, w1 + x, w - x, f + x);
}

// (h0 (256 - fy) + h1 fy + 32768) >> 16 = (256 h0 + fy (h1 - h0) + 32768) >> 16:
// one product. Both sums are the same modulo 2^32, and the plain one is in
// uint32 too, so the bits agree for any h and fy; results <= 65535 pack
// without saturating.
TARVEX_AVX2 inline __m256i Combine8(const uint32_t *h0, const uint32_t *h1, __m256i fy) {
  const __m256i a = Load(h0);
  const __m256i s = _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(a, 8), _mm256_set1_epi32(32768)),
                                     _mm256_mullo_epi32(_mm256_sub_epi32(Load(h1), a), fy));
  return _mm256_srli_epi32(s, 16);
}
TARVEX_AVX2 void Combine(const uint32_t *h0, const uint32_t *h1, int32_t fy, int32_t w, uint16_t *out) {
  const __m256i f = _mm256_set1_epi32(fy);
  int32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const __m256i p = _mm256_packus_epi32(Combine8(h0 + x, h1 + x, f), Combine8(h0 + x + 8, h1 + x + 8, f));
    Store(out + x, _mm256_permute4x64_epi64(p, 0xD8));
  }
  body::BilinearCombine(h0 + x, h1 + x, fy, w - x, out + x);
}

// e = 16 src - (e + 16 offset)
TARVEX_AVX2 void LevelZero(const uint8_t *src, int32_t offset, int32_t w, int32_t *e) {
  const __m256i bias = _mm256_set1_epi32(16 * offset);
  int32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m256i s = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + x)));
    Store(e + x, _mm256_sub_epi32(_mm256_slli_epi32(s, 4), _mm256_add_epi32(Load(e + x), bias)));
  }
  body::LevelZero(src + x, offset, w - x, e + x);
}

TARVEX_AVX2 void Gain(const uint16_t *g, int32_t w, int32_t *f) {
  const __m256i round = _mm256_set1_epi32(512);
  int32_t x = 0;
  for (; x + 8 <= w; x += 8)
    Store(f + x, _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(Load(f + x), Widen16(g + x)), round), 10));
  body::Gain(g + x, w - x, f + x);
}

// rnd4(r + f) + offset = (r + f + 8 + 16 offset) >> 4; the clamp to 0..255 is
// the two saturating packs (32 -> 16 -> 8 bits), whose lane order one
// permutation puts back.
TARVEX_AVX2 inline __m256i Output8(const int32_t *r, const int32_t *f, __m256i bias) {
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(Load(r), Load(f)), bias), 4);
}
TARVEX_AVX2 void Output(const int32_t *r, const int32_t *f, int32_t offset, int32_t w, uint8_t *out) {
  const __m256i bias = _mm256_set1_epi32(8 + 16 * offset);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int32_t x = 0;
  for (; x + 32 <= w; x += 32) {
    const __m256i p0 = _mm256_packs_epi32(Output8(r + x, f + x, bias), Output8(r + x + 8, f + x + 8, bias));
    const __m256i p1 =
        _mm256_packs_epi32(Output8(r + x + 16, f + x + 16, bias), Output8(r + x + 24, f + x + 24, bias));
    Store(out + x, _mm256_permutevar8x32_epi32(_mm256_packus_epi16(p0, p1), order));
  }
  body::Output(r + x, f + x, offset, w - x, out + x);
}

}  // namespace

// The same from int16 Laplacians in 16-bit products: with a' = a - 32768 and
// b' = b - 32768 (both fit int16, as do d0 = l0 - l2, d1 = l1 - l2 and
// k = l0 + l1 - l2 for |l| <= 6128), a l0 + b l1 + c l2 = a' d0 + b' d1 +
// 32768 k, so f = rnd15(a' d0 + b' d1) + k: one multiply-add of the pairs
// (a', b') and (d0, d1).
TARVEX_AVX2 void BlendI16(const int16_t *const l[3], const uint16_t *w0, const uint16_t *w1, int32_t w,
                          int32_t *f) {
  const int16_t *l0 = l[0], *l1 = l[1], *l2 = l[2];
  const __m256i flip = _mm256_set1_epi16(static_cast<int16_t>(0x8000)), round = _mm256_set1_epi32(1 << 14);
  int32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const __m256i a = Load(l0 + x), b = Load(l1 + x), c = Load(l2 + x);
    const __m256i d0 = _mm256_sub_epi16(a, c), d1 = _mm256_sub_epi16(b, c);
    const __m256i k = _mm256_sub_epi16(_mm256_add_epi16(a, b), c);
    const __m256i p = _mm256_xor_si256(Load(w0 + x), flip), q = _mm256_xor_si256(Load(w1 + x), flip);
    // Samples 0..3, 8..11 in lo, 4..7, 12..15 in hi (the unpacks' order).
    const __m256i lo = _mm256_add_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(p, q), _mm256_unpacklo_epi16(d0, d1)), round), 15),
        _mm256_srai_epi32(_mm256_unpacklo_epi16(k, k), 16));
    const __m256i hi = _mm256_add_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(p, q), _mm256_unpackhi_epi16(d0, d1)), round), 15),
        _mm256_srai_epi32(_mm256_unpackhi_epi16(k, k), 16));
    Store(f + x, _mm256_permute2x128_si256(lo, hi, 0x20));
    Store(f + x + 8, _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  const int16_t *rest[3] = {l0 + x, l1 + x, l2 + x};
  body::Blend(rest, w0 + x, w1 + x, w - x, f + x);
}

}  // namespace avx2

// The first members in field order (every field has its own type, so a
// slip does not compile), the newer ones by name. The map rows go rows first
// here too: with these forms that is a little quicker on x86 than the cached
// horizontal passes and the combine, and keeps no passes.
RowSet Avx2Rows() {
  RowSet s{avx2::ReduceI16, avx2::ReduceU16, avx2::ReduceU8, avx2::ExpandI16, avx2::ExpandI32,
           avx2::Blend,     avx2::Combine,   avx2::LevelZero, avx2::Gain,    avx2::Output};
  s.expand_level_zero = avx2::ExpandLevelZero;
  s.expand_output = avx2::ExpandOutput;
  s.map_row = avx2::MapRow;
  s.expand_laplacian = avx2::ExpandLaplacian;
  s.blend_i16 = avx2::BlendI16;
  s.expand_add = avx2::ExpandAdd;
  return s;
}

}  // namespace fine
}  // namespace tarvex
#endif
