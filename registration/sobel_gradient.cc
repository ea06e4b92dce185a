// Edge images for registration: a 3x3 Sobel-type gradient magnitude on every
// second row and column, filled in between by averaging, and scaled by the
// frame's mean luma so that dark and bright exposures give comparable edges.
#include <cstddef>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/cpu.h"
#include "core/frame.h"
#include "core/log.h"
#include "core/workers.h"
#include "registration/imreg_internal.h"

namespace tarvex {

// Turns bands of luma rows into edge bytes and counts those bytes in a histogram. SobelBand
// derives a scale from the mean, then for rows 2, 4, 6 and so on it zeroes the margins, has
// SobelRow write the odd columns with the averages between them, and has FillBetween average the
// row above. SobelRow and FillRow pick a vector or plain version by CPU, and the vector loops
// leave their remainders to the plain code. RunGradientPass runs four bands together and fills
// three postponed rows afterwards. Column 1 of a row must be set before its samples are computed,
// because the first average reads it.
SobelScale MakeSobelScale(int32_t mean) {
  SobelScale s{false, 0, 0};
  // The product is taken in 64 bits so that a large mean cannot overflow. A mean of 102 gives 1020
  // and is still stretched; 103 gives 1030 and is not.
  if (static_cast<int64_t>(mean) * 10 > 1023) return s;
  // Dark frames: a magnitude of 7 x mean (at least 255) maps to full scale.
  int32_t lim = mean * 7;
  if (lim > 1023) lim = 1023;
  // Means up to 36 end at this floor (36 x 7 = 252), which makes the scale exactly 65536.
  if (lim < 255) lim = 255;
  s.stretch = true;
  s.lim = lim;
  // This is 255 x 65536 / lim, rounded down so that a magnitude up to lim cannot exceed 255 after
  // the shift by 16. A mean of 50 gives lim 350 and scale 47747, and a magnitude of 175 then
  // becomes 127.
  s.scale = 16711680 / lim;
  return s;
}

namespace {

// The table index needs d in -1024 or above. Callers pass the difference of two 1-2-1 sums of
// bytes, each 0..1020, so the index stays within 4..2044.
inline int32_t AbsDiff(int32_t d) { return LUT_ABS_CLIP[1024 + d]; }

// The range check lets SobelBand clear both margins without a special case for narrow rows, where
// W - 3 can be negative or the two margins overlap.
inline void ZeroColumn(uint8_t *row, int32_t W, int32_t c) {
  if (c >= 0 && c < W) row[c] = 0;
}

// Row r-1 as the average of rows r-2 and r, then counted.
void FillBetween(const uint8_t *above, const uint8_t *below, uint8_t *dst,
                 int32_t W, EdgeHistogram &h) {
  FillRow(above, below, dst, W);
  h.Count(dst, W);
}

// Samples at x = from, from + 2, ... up to xLast, each followed by the
// average with the sample two columns left (er[from - 2] must be written).
// The right column sum of one sample is the left one of the next.
template <int Step, bool Stretch>
void SobelSamplesOf(const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
                    uint8_t *er, int32_t from, int32_t xLast, const SobelScale &scale) {
  if (from > xLast) return;
  // Offsets are in bytes and columns in pixels, so the column to the left of the first sample is
  // scaled by Step.
  ptrdiff_t l = static_cast<ptrdiff_t>(from - 1) * Step;
  int32_t left = p0[l] + 2 * p1[l] + p2[l];
  // For from = 3 this is er[1], which SobelBand has zeroed, so er[2] becomes half of the first
  // sample.
  int32_t prev = er[from - 2];
  const int32_t lim = scale.lim, mul = scale.scale;
  for (int32_t x = from; x <= xLast; x += 2) {
    const ptrdiff_t c = l + Step, rr = l + 2 * Step;
    const int32_t right = p0[rr] + 2 * p1[rr] + p2[rr];
    const int32_t top = p0[l] + 2 * p0[c] + p0[rr];
    const int32_t bottom = p2[l] + 2 * p2[c] + p2[rr];
    // Each term is at most 1020, so the magnitude is at most 2040.
    const int32_t mag = AbsDiff(left - right) + AbsDiff(top - bottom);
    int32_t v;
    // Stretch is a template constant, so the loop carries no run-time choice. Testing mag against
    // lim first also bounds the product by 255 x 65536, well inside 32 bits.
    if (Stretch)
      v = mag <= lim ? (mag * mul) >> 16 : 255;
    else
      v = (mag >> 2) > 255 ? 255 : (mag >> 2);
    er[x] = static_cast<uint8_t>(v);
    // The average rounds down: samples 10 and 13 give 11. The vector versions have to round the
    // same way.
    er[x - 1] = static_cast<uint8_t>((prev + v) >> 1);
    prev = v;
    left = right;
    l = rr;
  }
}

// Turns the run-time step and stretch flag into template arguments for the two common layouts. It
// also finishes rows that a vector loop began, in which case from is the first sample not yet
// done.
inline void SobelSamples(const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
                         ptrdiff_t st, uint8_t *er, int32_t from, int32_t xLast,
                         const SobelScale &scale) {
  if (st == 1) {
    if (scale.stretch)
      SobelSamplesOf<1, true>(p0, p1, p2, er, from, xLast, scale);
    else
      SobelSamplesOf<1, false>(p0, p1, p2, er, from, xLast, scale);
  } else if (st == 2) {
    if (scale.stretch)
      SobelSamplesOf<2, true>(p0, p1, p2, er, from, xLast, scale);
    else
      SobelSamplesOf<2, false>(p0, p1, p2, er, from, xLast, scale);
  } else {
    // For other steps the column offsets are worked out afresh for each sample, and the previous
    // sample is read back from er instead of being carried in a variable.
    for (int32_t x = from; x <= xLast; x += 2) {
      const ptrdiff_t l = (x - 1) * st, c = x * st, rr = (x + 1) * st;
      const int32_t left = p0[l] + 2 * p1[l] + p2[l];
      const int32_t right = p0[rr] + 2 * p1[rr] + p2[rr];
      const int32_t top = p0[l] + 2 * p0[c] + p0[rr];
      const int32_t bottom = p2[l] + 2 * p2[c] + p2[rr];
      const int32_t mag = AbsDiff(left - right) + AbsDiff(top - bottom);
      const int32_t v = NormaliseMagnitude(scale, mag);
      er[x] = static_cast<uint8_t>(v);
      er[x - 1] = static_cast<uint8_t>((er[x - 2] + v) >> 1);
    }
  }
}

// The largest odd column not above W - 4, for W of at least 7. Widths 7 and 8 both give 3, and
// widths 9 and 10 both give 5. Callers return early for narrower rows.
inline int32_t LastSampleColumn(int32_t W) { return 3 + ((W - 7) & ~1); }

}  // namespace

// Writes columns 2 up to the last sample column and nothing else. Rows of 6 columns or fewer hold
// no sample and are left untouched.
void SobelRowScalar(const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
                    int32_t step, uint8_t *er, int32_t W, const SobelScale &scale) {
  if (W <= 6) return;
  SobelSamples(p0, p1, p2, step, er, 3, LastSampleColumn(W), scale);
}

// The sum is formed in int, so 255 and 254 give 254 without wrapping. The faster versions pass
// their remainder here, and a remainder of 0 writes nothing.
void FillRowScalar(const uint8_t *above, const uint8_t *below, uint8_t *dst,
                   int32_t W) {
  for (int32_t x = 0; x < W; ++x)
    dst[x] = static_cast<uint8_t>((above[x] + below[x]) >> 1);
}

#if defined(__ARM_NEON)
namespace {

// Luma of columns c, c + 2, ..., c + 14 (val[0]) and of the columns
// between them (val[1]); packed rows carry chroma in every second byte.
template <int Step>
inline uint8x8x2_t LoadColumnPairs(const uint8_t *row, int32_t c) {
  // A planar row needs only a two-way split of 16 bytes. A packed row is split four ways over 32
  // bytes, where parts 0 and 2 are the luma of alternate columns and the chroma parts are dropped.
  if (Step == 1) return vld2_u8(row + c);
  const uint8x8x4_t q = vld4_u8(row + 2 * static_cast<ptrdiff_t>(c));
  uint8x8x2_t r;
  r.val[0] = q.val[0];
  r.val[1] = q.val[2];
  return r;
}

// Computes eight samples per turn with the sums of SobelSamplesOf, then hands the rest of the row
// to SobelSamples.
template <int Step>
void SobelRowNeonStep(const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
                      uint8_t *er, int32_t W, const SobelScale &scale) {
  const int32_t xLast = LastSampleColumn(W);
  const uint16x8_t lim = vdupq_n_u16(static_cast<uint16_t>(scale.lim));
  const uint32x4_t mul = vdupq_n_u32(static_cast<uint32_t>(scale.scale));
  const uint8x8_t full = vdup_n_u8(255);
  // Only the last lane of carry is ever used: it is the sample just before the current eight,
  // which for the first turn is er[1].
  uint8x8_t carry = vdup_n_u8(er[1]);
  int32_t x = 3;
  // Eight samples x .. x + 14 read columns up to x + 16 <= xLast + 2 <= W - 2.
  for (; x + 14 <= xLast; x += 16) {
    const uint8x8x2_t a = LoadColumnPairs<Step>(p0, x - 1);
    const uint8x8x2_t b = LoadColumnPairs<Step>(p1, x - 1);
    const uint8x8x2_t c = LoadColumnPairs<Step>(p2, x - 1);
    const uint8x8_t ar = LoadColumnPairs<Step>(p0, x + 1).val[0];
    const uint8x8_t br = LoadColumnPairs<Step>(p1, x + 1).val[0];
    const uint8x8_t cr = LoadColumnPairs<Step>(p2, x + 1).val[0];
    // The sums reach at most 1020 and fit 16-bit lanes. The absolute differences are then taken
    // directly, without the lookup table.
    const uint16x8_t left = vaddq_u16(vaddl_u8(a.val[0], c.val[0]), vshll_n_u8(b.val[0], 1));
    const uint16x8_t right = vaddq_u16(vaddl_u8(ar, cr), vshll_n_u8(br, 1));
    const uint16x8_t top = vaddq_u16(vaddl_u8(a.val[0], ar), vshll_n_u8(a.val[1], 1));
    const uint16x8_t bottom = vaddq_u16(vaddl_u8(c.val[0], cr), vshll_n_u8(c.val[1], 1));
    const uint16x8_t mag = vaddq_u16(vabdq_u16(left, right), vabdq_u16(top, bottom));
    uint8x8_t v;
    if (!scale.stretch) {
      // The saturating narrow does the clamp: 2040 >> 2 is 510 and becomes 255.
      v = vqmovn_u16(vshrq_n_u16(mag, 2));
    } else {
      // The product needs 32-bit lanes, since the scale can be 65536 and the magnitude 2040.
      const uint32x4_t lo = vmulq_u32(vmovl_u16(vget_low_u16(mag)), mul);
      const uint32x4_t hi = vmulq_u32(vmovl_u16(vget_high_u16(mag)), mul);
      const uint8x8_t scaled = vmovn_u16(vcombine_u16(vshrn_n_u32(lo, 16), vshrn_n_u32(hi, 16)));
      // Lanes above lim may have wrapped when narrowed to bytes, so they must be replaced by 255
      // here. Lanes up to lim already fit a byte.
      v = vbsl_u8(vmovn_u16(vcleq_u16(mag, lim)), scaled, full);
    }
    uint8x8x2_t out;
    // Shifting carry and v by one lane puts each sample's predecessor beside it, and the halving
    // add rounds down like the plain code.
    out.val[0] = vhadd_u8(vext_u8(carry, v, 7), v);
    out.val[1] = v;
    vst2_u8(er + x - 1, out);
    carry = v;
  }
  // The last vector sample was stored at x - 2, which is exactly the one SobelSamples reads to
  // start its first average.
  SobelSamples(p0, p1, p2, Step, er, x, xLast, scale);
}

}  // namespace

void SobelRowNeon(const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
                  int32_t step, uint8_t *er, int32_t W, const SobelScale &scale) {
  if (W <= 6) return;
  // Any step other than 1 is read as two bytes per column, so callers must pass 1 or 2.
  if (step == 1)
    SobelRowNeonStep<1>(p0, p1, p2, er, W, scale);
  else
    SobelRowNeonStep<2>(p0, p1, p2, er, W, scale);
}

// The halving add keeps the ninth bit of the sum internally, so bright bytes do not wrap.
void FillRowNeon(const uint8_t *above, const uint8_t *below, uint8_t *dst,
                 int32_t W) {
  int32_t x = 0;
  for (; x + 16 <= W; x += 16)
    vst1q_u8(dst + x, vhaddq_u8(vld1q_u8(above + x), vld1q_u8(below + x)));
  FillRowScalar(above + x, below + x, dst + x, W - x);
}
#endif

#if defined(__x86_64__)
namespace {

// Sixteen samples x, x + 2, ..., x + 30 of planar rows from the columns
// x - 1 .. x + 32: even and odd columns apart in 16-bit lanes, the same sums
// as the plain row (all below 2^11), then the averages interleaved.
__attribute__((target("avx2"))) inline __m256i EvenColumns(const uint8_t *p) {
  // In a little-endian 16-bit lane the low byte is the even column, so the mask keeps it and
  // OddColumns gets the other by shifting.
  return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)),
                          _mm256_set1_epi16(0x00FF));
}
__attribute__((target("avx2"))) inline __m256i OddColumns(const uint8_t *p) {
  return _mm256_srli_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), 8);
}

// Returns the first sample column it has not computed, from which the caller must continue with
// SobelSamples. A return of 3 means nothing was written.
__attribute__((target("avx2"))) int32_t SobelSamplesAvx2(const uint8_t *p0, const uint8_t *p1,
                                                        const uint8_t *p2, uint8_t *er,
                                                        int32_t xLast, const SobelScale &scale) {
  // (mag * scale) >> 16 as the high half of a 16-bit product; the scale of
  // the darkest frames, 65536, leaves mag as it is.
  const bool wide = scale.stretch && scale.scale == 65536;
  // The lanes hold an unsigned 16-bit scale and compare lim as a signed 16-bit value. Scales
  // outside these ranges go wholly to the plain loop.
  if (scale.stretch && (scale.scale > 65536 || scale.scale < 0 || scale.lim > 32767 ||
                        scale.lim < 0))
    return 3;
  const __m256i lim = _mm256_set1_epi16(static_cast<int16_t>(scale.lim));
  // A scale of 65536 becomes 0 under this mask, which is why the wide case must bypass the
  // multiplication.
  const __m256i mul = _mm256_set1_epi16(static_cast<int16_t>(scale.scale & 0xFFFF));
  const __m256i full = _mm256_set1_epi16(255);
  __m256i carry = _mm256_set1_epi16(er[1]);
  int32_t x = 3;
  for (; x + 30 <= xLast; x += 32) {
    const __m256i a = EvenColumns(p0 + x - 1), ac = OddColumns(p0 + x - 1), ar = EvenColumns(p0 + x + 1);
    const __m256i b = EvenColumns(p1 + x - 1), br = EvenColumns(p1 + x + 1);
    const __m256i c = EvenColumns(p2 + x - 1), cc = OddColumns(p2 + x - 1), cr = EvenColumns(p2 + x + 1);
    const __m256i left = _mm256_add_epi16(_mm256_add_epi16(a, c), _mm256_slli_epi16(b, 1));
    const __m256i right = _mm256_add_epi16(_mm256_add_epi16(ar, cr), _mm256_slli_epi16(br, 1));
    const __m256i top = _mm256_add_epi16(_mm256_add_epi16(a, ar), _mm256_slli_epi16(ac, 1));
    const __m256i bottom = _mm256_add_epi16(_mm256_add_epi16(c, cr), _mm256_slli_epi16(cc, 1));
    const __m256i mag = _mm256_add_epi16(_mm256_abs_epi16(_mm256_sub_epi16(left, right)),
                                         _mm256_abs_epi16(_mm256_sub_epi16(top, bottom)));
    __m256i v;
    if (!scale.stretch) {
      v = _mm256_min_epi16(_mm256_srli_epi16(mag, 2), full);
    } else {
      // The multiplication has to be unsigned because scales often exceed 32767: a mean of 37
      // gives lim 259 and scale 64523, and a magnitude of 100 becomes 98.
      const __m256i scaled = wide ? mag : _mm256_mulhi_epu16(mag, mul);
      v = _mm256_blendv_epi8(scaled, full, _mm256_cmpgt_epi16(mag, lim));
    }
    // Sample i - 1 beside sample i (the carry before the first).
    const __m256i t = _mm256_permute2x128_si256(carry, v, 0x21);
    const __m256i prev = _mm256_alignr_epi8(v, t, 14);
    const __m256i avg = _mm256_srli_epi16(_mm256_add_epi16(prev, v), 1);
    // Both values are at most 255, so the average goes in the low byte (column x - 1) and the
    // sample in the high byte (column x).
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(er + x - 1),
                        _mm256_or_si256(avg, _mm256_slli_epi16(v, 8)));
    carry = v;
  }
  return x;
}

// Luma of n columns of a packed row (every second byte) into a plain row.
__attribute__((target("avx2"))) void PackedLuma(const uint8_t *src, uint8_t *dst, int32_t n) {
  int32_t c = 0;
  const __m256i even = _mm256_set1_epi16(0x00FF);
  for (; c + 32 <= n; c += 32) {
    const __m256i lo = _mm256_and_si256(
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 2 * c)), even);
    const __m256i hi = _mm256_and_si256(
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 2 * c + 32)), even);
    // Packing works per 128-bit half and leaves the quarters in the order lo, hi, lo, hi. The
    // permutation puts the columns back in sequence.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + c),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), _MM_SHUFFLE(3, 1, 2, 0)));
  }
  for (; c < n; ++c) dst[c] = src[2 * c];
}

}  // namespace

void SobelRowAvx2(const uint8_t *p0, const uint8_t *p1, const uint8_t *p2, int32_t step,
                  uint8_t *er, int32_t W, const SobelScale &scale) {
  if (W <= 6) return;
  const int32_t xLast = LastSampleColumn(W);
  if (step == 1) {
    // The returned x joins the two calls, so short rows and refused scales are handled by the
    // second one alone.
    const int32_t x = SobelSamplesAvx2(p0, p1, p2, er, xLast, scale);
    SobelSamples(p0, p1, p2, 1, er, x, xLast, scale);
    return;
  }
  // Packed rows: their luma gathered into plain rows first (up to the
  // widest accepted frame; wider ones take the plain row).
  constexpr int32_t kMax = 5504;
  if (step != 2 || W > kMax) {
    SobelRowScalar(p0, p1, p2, step, er, W, scale);
    return;
  }
  // Only the first W bytes of each row are filled, and the Sobel reads stop at column W - 2. After
  // gathering, the step is 1 whatever the source was.
  uint8_t rows[3][kMax];
  PackedLuma(p0, rows[0], W);
  PackedLuma(p1, rows[1], W);
  PackedLuma(p2, rows[2], W);
  const int32_t x = SobelSamplesAvx2(rows[0], rows[1], rows[2], er, xLast, scale);
  SobelSamples(rows[0], rows[1], rows[2], 1, er, x, xLast, scale);
}
#endif

#if defined(__x86_64__)
// floor((a + b) / 2) as the rounded-up average less the odd bit.
__attribute__((target("avx2"))) void FillRowAvx2(const uint8_t *above, const uint8_t *below,
                                                 uint8_t *dst, int32_t W) {
  const __m256i one = _mm256_set1_epi8(1);
  int32_t x = 0;
  for (; x + 32 <= W; x += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(above + x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(below + x));
    // The byte average rounds up exactly when the lowest bits differ: 3 and 4 average to 4, the
    // odd bit is 1, and the result is 3.
    const __m256i odd = _mm256_and_si256(_mm256_xor_si256(a, b), one);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + x),
                        _mm256_sub_epi8(_mm256_avg_epu8(a, b), odd));
  }
  FillRowScalar(above + x, below + x, dst + x, W - x);
}
#endif

// The choice is made once per row. Each version rounds down, so the bytes do not depend on the
// CPU.
void FillRow(const uint8_t *above, const uint8_t *below, uint8_t *dst, int32_t W) {
#if defined(__ARM_NEON)
  if (Cpu().neon) {
    FillRowNeon(above, below, dst, W);
    return;
  }
#endif
#if defined(__x86_64__)
  if (Cpu().avx2) {
    FillRowAvx2(above, below, dst, W);
    return;
  }
#endif
  // Eight averages at a time in a 64-bit word, floor((a + b) / 2) per byte
  // as (a & b) + ((a ^ b) >> 1) with no bit crossing into the next byte.
  constexpr uint64_t kHigh7 = 0x7F7F7F7F7F7F7F7Full;
  int32_t x = 0;
  for (; x + 8 <= W; x += 8) {
    uint64_t a, b;
    // Copying through memcpy lets the rows start at any address.
    std::memcpy(&a, above + x, 8);
    std::memcpy(&b, below + x, 8);
    // Without the mask, the lowest bit of one byte would shift into the top of its neighbour. For
    // bytes 5 and 8, a & b is 0 and a ^ b is 13, which gives 6.
    const uint64_t m = (a & b) + (((a ^ b) >> 1) & kHigh7);
    std::memcpy(dst + x, &m, 8);
  }
  FillRowScalar(above + x, below + x, dst + x, W - x);
}

void SobelRow(const uint8_t *p0, const uint8_t *p1, const uint8_t *p2, int32_t step, uint8_t *er,
              int32_t W, const SobelScale &scale) {
#if defined(__ARM_NEON)
  if (Cpu().neon) {
    SobelRowNeon(p0, p1, p2, step, er, W, scale);
    return;
  }
#elif defined(__x86_64__)
  if (Cpu().avx2) {
    SobelRowAvx2(p0, p1, p2, step, er, W, scale);
    return;
  }
#endif
  SobelRowScalar(p0, p1, p2, step, er, W, scale);
}

// Writes rows 1 up to the last sampled row. Row 0 is read for the first average but not written,
// so it must already hold its values, and the rows below the last sampled one stay as they were.
void SobelBand(const uint8_t *luma, int32_t step, int32_t rowLength,
               uint8_t *grad, int32_t W, int32_t rows, uint32_t *hist,
               int32_t mean, bool deferFirstFill) {
  QX_LOG("IMREG sobel(not neon) - start \n");
  const SobelScale scale = MakeSobelScale(mean);
  EdgeHistogram counts(static_cast<int64_t>(W) * (rows > 0 ? rows : 0));
  if (rows > 4) {
    // The last sampled row is at most rows - 3: 5 or 6 rows sample row 2 only, and 7 rows sample
    // rows 2 and 4.
    const int32_t last_t = (rows - 5) >> 1;
    const ptrdiff_t rl = rowLength;
    for (int32_t t = 0; t <= last_t; ++t) {
      const int32_t r = 2 + 2 * t;
      uint8_t *er = grad + static_cast<ptrdiff_t>(r) * W;
      // The margins are cleared before SobelRow runs because it reads er[1]; it then overwrites
      // column 2.
      ZeroColumn(er, W, 0);
      ZeroColumn(er, W, 1);
      ZeroColumn(er, W, 2);
      ZeroColumn(er, W, W - 3);
      ZeroColumn(er, W, W - 2);
      ZeroColumn(er, W, W - 1);
      if (W > 6) {
        const uint8_t *p0 = luma + (r - 1) * rl;
        const uint8_t *p1 = p0 + rl;
        const uint8_t *p2 = p1 + rl;
        const int32_t x_last = LastSampleColumn(W);
        SobelRow(p0, p1, p2, step, er, W, scale);
        // Computed samples and the averages between them: columns 2..x_last.
        counts.Count(er + 2, x_last - 1);
        // Even widths leave one column that neither SobelRow nor the margins cover: for W = 8 the
        // last sample is column 3 and the right margin starts at 5, so column 4 is cleared here.
        for (int32_t x = x_last + 1; x <= W - 4; ++x) er[x] = 0;
      }
      if (t == 0 && deferFirstFill) continue;
      // Both source rows are complete by now. Unlike a sampled row, the averaged row is counted
      // over its full width, margins included.
      FillBetween(er - 2 * static_cast<ptrdiff_t>(W), er, er - W, W, counts);
    }
  }
  counts.AddTo(hist);
  QX_LOG("IMREG sobel(not neon) - ends \n");
}

// Performs the fill and count that SobelBand skipped for row 1. It must run after that band's row
// 2 and the row 0 written by the band above are final. The row limit matches SobelBand's, so short
// bands gain no row.
void FillDeferredRow(uint8_t *grad, int32_t W, int32_t rows, uint32_t *hist) {
  if (rows <= 4) return;
  EdgeHistogram counts(0);
  FillBetween(grad, grad + 2 * static_cast<ptrdiff_t>(W), grad + W, W, counts);
  counts.AddTo(hist);
}

namespace {

// Selects the layout: luma plane formats use one byte per column, others two, starting at
// g_si_Ystart with rows twice as long.
void SobelOfRecord(const ImregBandJob *job, bool defer) {
  if (HasLumaPlane(job->si_format))
    SobelBand(job->pub_src, 1, job->si_width, job->pub_grad, job->si_width,
              job->si_rows, job->pui_hist, job->si_mean, defer);
  else
    SobelBand(job->pub_src + g_si_Ystart, 2, 2 * job->si_width, job->pub_grad,
              job->si_width, job->si_rows, job->pui_hist, job->si_mean, defer);
}

// Refers to the caller's record and does not copy it, so both must live until the bands have
// finished.
struct DeferredSobelJob {
  ImregBandJob *job;
  bool defer;
};

void *RunDeferredSobel(void *record) {
  const DeferredSobelJob *d = static_cast<const DeferredSobelJob *>(record);
  SobelOfRecord(d->job, d->defer);
  return nullptr;
}

}  // namespace

void RunGradientPass(ImregBandJob records[4]) {
  // A band's first interpolated row averages the band's row 0, which the
  // band above writes. Bands 2..4 leave that row out while all run, and it
  // is filled top-down once they are joined: same bytes and counts as a
  // sequential pass, with no band reading what another is writing.
  DeferredSobelJob jobs[4];
  for (int b = 0; b < 4; ++b) jobs[b] = DeferredSobelJob{&records[b], b > 0};
  RunBands(RunDeferredSobel, jobs, 4, PreferredSchedule());
  // Starts at 1 because band 0 ran without deferral and has already filled its own row 1.
  for (int b = 1; b < 4; ++b)
    FillDeferredRow(records[b].pub_grad, records[b].si_width,
                    records[b].si_rows, records[b].pui_hist);
}

}  // namespace tarvex

extern "C" {

// Takes packed rows with two bytes per column; luma must point at the first luma byte.
QX_API int32_t si_SobelGradientU8(const uint8_t *luma, uint8_t *grad,
                                  int32_t W, int32_t rows, uint32_t *hist,
                                  int32_t mean) {
  tarvex::SobelBand(luma, 2, 2 * W, grad, W, rows, hist, mean, false);
  return 0;
}

QX_API int32_t si_SobelGradientU8_NV16(const uint8_t *luma, uint8_t *grad,
                                       int32_t W, int32_t rows, uint32_t *hist,
                                       int32_t mean) {
  tarvex::SobelBand(luma, 1, W, grad, W, rows, hist, mean, false);
  return 0;
}

// Runs one band with nothing deferred, so row 0 of its gradient must be final before the call.
QX_API void *v_run_Sobel_Determination(void *record) {
  tarvex::SobelOfRecord(static_cast<const ImregBandJob *>(record), false);
  return nullptr;
}

// Unlike SobelBand, it samples each row from 3 to H - 4 and stores unscaled magnitudes up to 2040,
// with no histogram. Clearing the output first leaves the borders at 0.
QX_API int32_t si_SobelGradient(const uint8_t *luma, int32_t *out, int32_t W,
                                int32_t H) {
  QX_LOG("IMREG sobel(not neon) - start \n");
  if (W > 0 && H > 0) {
    const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
    for (size_t i = 0; i < n; ++i) out[i] = 0;
    for (int32_t y = 3; y <= H - 4; ++y) {
      const uint8_t *p0 = luma + static_cast<ptrdiff_t>(y - 1) * W;
      const uint8_t *p1 = p0 + W;
      const uint8_t *p2 = p1 + W;
      int32_t *o = out + static_cast<ptrdiff_t>(y) * W;
      for (int32_t x = 3; x < W - 3; x += 2) {
        const int32_t left = p0[x - 1] + 2 * p1[x - 1] + p2[x - 1];
        const int32_t right = p0[x + 1] + 2 * p1[x + 1] + p2[x + 1];
        const int32_t top = p0[x - 1] + 2 * p0[x] + p0[x + 1];
        const int32_t bottom = p2[x - 1] + 2 * p2[x] + p2[x + 1];
        o[x] = LUT_ABS_CLIP[1024 + left - right] +
               LUT_ABS_CLIP[1024 + top - bottom];
      }
    }
    // Averages follow in a second pass because each needs the sample on its right, and they start
    // at column 4, so column 2 stays 0.
    for (int32_t y = 3; y <= H - 4; ++y) {
      int32_t *o = out + static_cast<ptrdiff_t>(y) * W;
      for (int32_t x = 4; x < W - 3; x += 2) o[x] = (o[x - 1] + o[x + 1]) >> 1;
    }
  }
  QX_LOG("IMREG sobel(not neon) - ends \n");
  return 0;
}

}  // extern "C"
