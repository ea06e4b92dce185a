// One-dimensional edge profiles of strips: column means of horizontal
// strips (x-profiles) and row means of vertical strips (y-profiles).
#include <cstddef>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/cpu.h"
#include "core/workers.h"
#include "registration/imreg_internal.h"

namespace {

// Reciprocal of the plain mean: a multiply and a shift replace a division.
inline uint64_t Reciprocal(int32_t n) {
  return n > 0 ? static_cast<uint64_t>((1u << 23) / static_cast<uint32_t>(n))
               : 0;
}

inline uint8_t PlainMean(uint64_t sum, uint64_t recip) {
  return static_cast<uint8_t>((sum * recip) >> 23);
}

// Lanes below r of kFirst + 16 - r are set (r = 0 .. 16).
alignas(16) const uint8_t kFirst[32] = {255, 255, 255, 255, 255, 255, 255, 255,
                                        255, 255, 255, 255, 255, 255, 255, 255};

#if defined(__ARM_NEON)
// Sum of a short run of bytes (at most 2048: 16-bit lanes gain at most 510
// per block of 16). With spare, the 16 bytes after the run may be read: the
// last partial block is read whole and masked.
inline uint32_t ShortByteSumNeon(const uint8_t *p, int32_t n, bool spare) {
  uint16x8_t acc = vdupq_n_u16(0);
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) acc = vpadalq_u8(acc, vld1q_u8(p + x));
  if (spare && x < n) {
    acc = vpadalq_u8(acc, vandq_u8(vld1q_u8(p + x), vld1q_u8(kFirst + 16 - (n - x))));
    x = n;
  }
  if (x + 8 <= n) {
    acc = vaddw_u8(acc, vld1_u8(p + x));
    x += 8;
  }
  const uint32x4_t s4 = vpaddlq_u16(acc);
  const uint32x2_t s2 = vadd_u32(vget_low_u32(s4), vget_high_u32(s4));
  uint32_t s = vget_lane_u32(vpadd_u32(s2, s2), 0);
  for (; x < n; ++x) s += p[x];
  return s;
}
#endif

// Up to this many bytes sum exactly in 32 bits.
constexpr int32_t kExact32 = 16843009;  // (2^32 - 1) / 255

}  // namespace

namespace tarvex {

void XProfileScalar(uint8_t *out, const uint8_t *src, int32_t columns,
                    int32_t rows, int32_t stride) {
  const uint64_t recip = Reciprocal(rows);
  // Rows are summed in their memory order, a chunk of columns at a time.
  constexpr int32_t kChunk = 512;
  uint64_t acc[kChunk];
  for (int32_t x0 = 0; x0 < columns; x0 += kChunk) {
    const int32_t n = columns - x0 < kChunk ? columns - x0 : kChunk;
    for (int32_t i = 0; i < n; ++i) acc[i] = 0;
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t *row = src + static_cast<ptrdiff_t>(y) * stride + x0;
      for (int32_t i = 0; i < n; ++i) acc[i] += row[i];
    }
    for (int32_t i = 0; i < n; ++i) out[x0 + i] = PlainMean(acc[i], recip);
  }
}

uint64_t ByteSumScalar(const uint8_t *p, int32_t n) {
  uint64_t s = 0;
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    uint32_t block = 0;
    for (int k = 0; k < 16; ++k) block += p[x + k];
    s += block;
  }
  for (; x < n; ++x) s += p[x];
  return s;
}

namespace {

// The walk of the 16-column twins: with more rows than sum exactly in 32-bit
// lanes the reference form does it all; otherwise block16 takes 16 columns
// at a time (given floor(2^23 / rows)) and the reference form the rest.
template <typename Block16>
inline void XProfileBy16(uint8_t *out, const uint8_t *src, int32_t columns, int32_t rows,
                         int32_t stride, Block16 block16) {
  if (rows > kExact32) {
    XProfileScalar(out, src, columns, rows, stride);
    return;
  }
  const uint64_t recip = Reciprocal(rows);
  int32_t x = 0;
  for (; x + 16 <= columns; x += 16) block16(out + x, src + x, rows, stride, recip);
  XProfileScalar(out + x, src + x, columns - x, rows, stride);
}

}  // namespace

#if TARVEX_XPROFILE_WORDS
void XProfileWords(uint8_t *out, const uint8_t *src, int32_t columns,
                   int32_t rows, int32_t stride) {
  if (rows > kExact32) {
    XProfileScalar(out, src, columns, rows, stride);
    return;
  }
  const uint64_t recip = Reciprocal(rows);
  // Eight columns per 64-bit word, even and odd columns in 16-bit lanes of
  // two sums (byte k of the word is column k: little-endian), gathered into
  // 32-bit sums every 257 rows, before a lane could carry.
  constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
  constexpr int32_t kChunk = 512;
  uint32_t acc[kChunk];
  uint64_t even[kChunk / 8], odd[kChunk / 8];
  int32_t x0 = 0;
  while (columns - x0 >= 8) {
    const int32_t n = columns - x0 < kChunk ? (columns - x0) & ~7 : kChunk;
    const int32_t words = n / 8;
    for (int32_t i = 0; i < n; ++i) acc[i] = 0;
    for (int32_t y = 0; y < rows;) {
      const int32_t end = rows - y > 257 ? y + 257 : rows;
      for (int32_t j = 0; j < words; ++j) even[j] = odd[j] = 0;
      for (; y < end; ++y) {
        const uint8_t *row = src + static_cast<ptrdiff_t>(y) * stride + x0;
        for (int32_t j = 0; j < words; ++j) {
          uint64_t v;
          std::memcpy(&v, row + 8 * j, 8);
          even[j] += v & kLow;
          odd[j] += (v >> 8) & kLow;
        }
      }
      for (int32_t j = 0; j < words; ++j)
        for (int32_t l = 0; l < 4; ++l) {
          acc[8 * j + 2 * l] += static_cast<uint32_t>((even[j] >> (16 * l)) & 0xFFFF);
          acc[8 * j + 2 * l + 1] += static_cast<uint32_t>((odd[j] >> (16 * l)) & 0xFFFF);
        }
    }
    for (int32_t i = 0; i < n; ++i) out[x0 + i] = PlainMean(acc[i], recip);
    x0 += n;
  }
  XProfileScalar(out + x0, src + x0, columns - x0, rows, stride);
}
#endif

#if TARVEX_XPROFILE_WORDS
uint64_t ByteSumWords(const uint8_t *p, int32_t n) {
  constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
  uint64_t s = 0;
  int32_t x = 0;
  // Eight bytes per word: pairs summed into 16-bit lanes, the four lanes
  // summed into the top lane by one multiply (at most 2040, no carry out).
  for (; x + 8 <= n; x += 8) {
    uint64_t v;
    std::memcpy(&v, p + x, 8);
    v = (v & kLow) + ((v >> 8) & kLow);
    s += (v * 0x0001000100010001ull) >> 48;
  }
  for (; x < n; ++x) s += p[x];
  return s;
}
#endif

#if defined(__ARM_NEON)
namespace {

// 16 columns: 16-bit sums over runs of up to 257 rows (at most 65535),
// gathered into 32-bit sums, then 16 means at once.
inline void XProfileNeon16(uint8_t *out, const uint8_t *src, int32_t rows, int32_t stride,
                           uint64_t recip64) {
  const uint32x2_t recip = vdup_n_u32(static_cast<uint32_t>(recip64));
  uint32x4_t s[4] = {vdupq_n_u32(0), vdupq_n_u32(0), vdupq_n_u32(0), vdupq_n_u32(0)};
  for (int32_t y = 0; y < rows;) {
    const int32_t end = rows - y > 257 ? y + 257 : rows;
    uint16x8_t lo = vdupq_n_u16(0), hi = vdupq_n_u16(0);
    for (; y < end; ++y) {
      const uint8x16_t v = vld1q_u8(src + static_cast<ptrdiff_t>(y) * stride);
      lo = vaddw_u8(lo, vget_low_u8(v));
      hi = vaddw_u8(hi, vget_high_u8(v));
    }
    s[0] = vaddw_u16(s[0], vget_low_u16(lo));
    s[1] = vaddw_u16(s[1], vget_high_u16(lo));
    s[2] = vaddw_u16(s[2], vget_low_u16(hi));
    s[3] = vaddw_u16(s[3], vget_high_u16(hi));
  }
  uint16x4_t m[4];
  for (int k = 0; k < 4; ++k) {
    const uint32x2_t a = vshrn_n_u64(vmull_u32(vget_low_u32(s[k]), recip), 23);
    const uint32x2_t b = vshrn_n_u64(vmull_u32(vget_high_u32(s[k]), recip), 23);
    m[k] = vmovn_u32(vcombine_u32(a, b));
  }
  vst1q_u8(out, vcombine_u8(vmovn_u16(vcombine_u16(m[0], m[1])),
                            vmovn_u16(vcombine_u16(m[2], m[3]))));
}

}  // namespace

void XProfileNeon(uint8_t *out, const uint8_t *src, int32_t columns,
                  int32_t rows, int32_t stride) {
  XProfileBy16(out, src, columns, rows, stride, XProfileNeon16);
}

uint64_t ByteSumNeon(const uint8_t *p, int32_t n) {
  uint64_t s = 0;
  int32_t x = 0;
  // 32-bit lanes gain at most 1020 per block: 2^16 blocks stay exact.
  while (n - x >= 16) {
    const int32_t blocks = (n - x) / 16 < 65536 ? (n - x) / 16 : 65536;
    uint32x4_t acc = vdupq_n_u32(0);
    for (int32_t b = 0; b < blocks; ++b, x += 16)
      acc = vpadalq_u16(acc, vpaddlq_u8(vld1q_u8(p + x)));
    const uint64x2_t wide = vpaddlq_u32(acc);
    s += vgetq_lane_u64(wide, 0) + vgetq_lane_u64(wide, 1);
  }
  return s + ByteSumScalar(p + x, n - x);
}
#endif

#if defined(__x86_64__)
namespace {

// As the NEON form, 16 columns: 16-bit sums over runs of up to 257 rows,
// 32-bit sums, then sum * floor(2^23 / rows) >> 23, whose product stays
// below 255 * 2^23 and so fits the 32-bit lanes.
__attribute__((target("avx2"))) inline void XProfileAvx2_16(uint8_t *out, const uint8_t *src,
                                                            int32_t rows, int32_t stride,
                                                            uint64_t recip64) {
  const __m256i recip = _mm256_set1_epi32(static_cast<int32_t>(recip64));
  __m256i s0 = _mm256_setzero_si256(), s1 = _mm256_setzero_si256();
  for (int32_t y = 0; y < rows;) {
    const int32_t end = rows - y > 257 ? y + 257 : rows;
    __m256i acc = _mm256_setzero_si256();
    for (; y < end; ++y)
      acc = _mm256_add_epi16(acc, _mm256_cvtepu8_epi16(_mm_loadu_si128(
                                      reinterpret_cast<const __m128i *>(src + static_cast<ptrdiff_t>(y) * stride))));
    s0 = _mm256_add_epi32(s0, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(acc)));
    s1 = _mm256_add_epi32(s1, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(acc, 1)));
  }
  const __m256i m0 = _mm256_srli_epi32(_mm256_mullo_epi32(s0, recip), 23);
  const __m256i m1 = _mm256_srli_epi32(_mm256_mullo_epi32(s1, recip), 23);
  // packus works within 128-bit lanes: columns 0-3 8-11 | 4-7 12-15.
  const __m256i m16 = _mm256_permute4x64_epi64(_mm256_packus_epi32(m0, m1), _MM_SHUFFLE(3, 1, 2, 0));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                   _mm_packus_epi16(_mm256_castsi256_si128(m16), _mm256_extracti128_si256(m16, 1)));
}

}  // namespace

__attribute__((target("avx2"))) void XProfileAvx2(uint8_t *out, const uint8_t *src,
                                                  int32_t columns, int32_t rows, int32_t stride) {
  XProfileBy16(out, src, columns, rows, stride, XProfileAvx2_16);
}
#endif

void XProfile(uint8_t *out, const uint8_t *src, int32_t columns, int32_t rows,
              int32_t stride) {
#if defined(__x86_64__)
  if (Cpu().avx2) {
    XProfileAvx2(out, src, columns, rows, stride);
    return;
  }
#endif
#if defined(__ARM_NEON)
  XProfileNeon(out, src, columns, rows, stride);
#elif TARVEX_XPROFILE_WORDS
  XProfileWords(out, src, columns, rows, stride);
#else
  XProfileScalar(out, src, columns, rows, stride);
#endif
}

uint64_t ByteSum(const uint8_t *p, int32_t n) {
#if defined(__ARM_NEON)
  return ByteSumNeon(p, n);
#elif TARVEX_XPROFILE_WORDS
  return ByteSumWords(p, n);
#else
  return ByteSumScalar(p, n);
#endif
}

void XProjectionStrips(const ImregBandJob &job, int32_t k0, int32_t k1) {
  const int32_t W = job.si_width;
  for (int32_t k = k0; k < k1; ++k) {
    const int32_t sH = job.si_rows / (2 * si_IMREG_SEGMENT);
    si_xProjectionPlain(job.ppub_xprofile[k],
                        job.pub_grad + static_cast<ptrdiff_t>(2 * k * sH) * W, W, sH, W);
  }
}

#if defined(__x86_64__)
namespace {

// Strip sums of rows y0 .. y1-1 by psadbw against zero (eight byte sums per
// 64-bit lane); strips of 16 bytes or more have at least that many bytes
// after them in the row (the gap to the next strip, or the row's end), so a
// last partial block is read whole and masked.
__attribute__((target("sse4.1"))) void YRowsSse41(const ImregBandJob &job, int32_t y0,
                                                  int32_t y1, int32_t sW, int32_t SEG,
                                                  uint64_t recip) {
  const int32_t W = job.si_width;
  const bool spare = sW >= 16;
  const __m128i zero = _mm_setzero_si128();
  const __m128i mask =
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(kFirst + 16 - (sW & 15)));
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t *row = job.pub_grad + static_cast<ptrdiff_t>(y) * W;
    for (int32_t k = 0; k < SEG; ++k) {
      const uint8_t *p = row + 2 * static_cast<ptrdiff_t>(k) * sW;
      __m128i acc = zero;
      int32_t x = 0;
      for (; x + 16 <= sW; x += 16)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + x)), zero));
      uint64_t sum;
      if (spare && x < sW) {
        const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + x)), mask);
        acc = _mm_add_epi64(acc, _mm_sad_epu8(v, zero));
        x = sW;
      }
      sum = static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
            static_cast<uint64_t>(_mm_extract_epi64(acc, 1));
      for (; x < sW; ++x) sum += p[x];
      job.ppub_yprofile[k][y] = PlainMean(sum, recip);
    }
  }
}

}  // namespace
#endif

void YProjectionRows(const ImregBandJob &job, int32_t y0, int32_t y1) {
  const int32_t W = job.si_width;
  const int32_t SEG = si_IMREG_SEGMENT;
  if (SEG <= 0) return;
  const int32_t sW = W / (2 * SEG);
  const uint64_t recip = Reciprocal(sW);
#if defined(__x86_64__)
  if (Cpu().sse41) {
    YRowsSse41(job, y0, y1, sW, SEG, recip);
    return;
  }
#endif
#if defined(__ARM_NEON)
  const bool shortStrips = sW <= 2048 && Cpu().neon;
#endif
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t *row = job.pub_grad + static_cast<ptrdiff_t>(y) * W;
#if defined(__ARM_NEON)
    // Strips of 16 bytes or more have as many after them in the row (the
    // gap to the next strip, or the row's end).
    if (shortStrips) {
      for (int32_t k = 0; k < SEG; ++k)
        job.ppub_yprofile[k][y] =
            PlainMean(ShortByteSumNeon(row + 2 * k * sW, sW, sW >= 16), recip);
      continue;
    }
#endif
    for (int32_t k = 0; k < SEG; ++k) {
      const uint64_t s = ByteSum(row + 2 * k * sW, sW);
      job.ppub_yprofile[k][y] = PlainMean(s, recip);
    }
  }
}

namespace {

struct ProjectionPart {
  const ImregBandJob *job;
  bool x;            // x-profiles (strips from..to) or y-profiles (rows)
  int32_t from, to;
};

void *RunProjectionPart(void *record) {
  const ProjectionPart *p = static_cast<const ProjectionPart *>(record);
  if (p->x)
    XProjectionStrips(*p->job, p->from, p->to);
  else
    YProjectionRows(*p->job, p->from, p->to);
  return nullptr;
}

}  // namespace

void RunProjections(const ImregBandJob &job) {
  const int32_t SEG = si_IMREG_SEGMENT, rows = job.si_rows;
  if (!QuadCore()) {
    ProjectionPart parts[2] = {{&job, true, 0, SEG}, {&job, false, 0, rows}};
    RunBands(RunProjectionPart, parts, 2, BandSchedule::kAllAtOnce);
    return;
  }
  ProjectionPart parts[4] = {{&job, true, 0, SEG / 2},
                             {&job, true, SEG / 2, SEG},
                             {&job, false, 0, rows / 2},
                             {&job, false, rows / 2, rows}};
  RunBands(RunProjectionPart, parts, 4, BandSchedule::kAllAtOnce);
}

}  // namespace tarvex

extern "C" {

QX_API int32_t si_xProjectionPlain(uint8_t *out, const uint8_t *src,
                                   int32_t columns, int32_t rows,
                                   int32_t stride) {
  tarvex::XProfile(out, src, columns, rows, stride);
  return 0;
}

QX_API int32_t si_yProjectionPlain(uint8_t *out, const uint8_t *src,
                                   int32_t columns, int32_t rows,
                                   int32_t stride) {
  const uint64_t recip = Reciprocal(columns);
  for (int32_t y = 0; y < rows; ++y)
    out[y] = PlainMean(
        tarvex::ByteSum(src + static_cast<ptrdiff_t>(y) * stride, columns), recip);
  return 0;
}

QX_API int32_t si_xProjectionThresholded(uint8_t *out, const uint8_t *src,
                                         int32_t columns, int32_t rows,
                                         int32_t stride, int32_t threshold) {
  for (int32_t x = 0; x < columns; ++x) {
    int32_t s = 0;
    for (int32_t y = 0; y < rows; ++y)
      if (static_cast<uint32_t>(src[static_cast<ptrdiff_t>(y) * stride + x]) >
          static_cast<uint32_t>(threshold))
        s += 255;
    out[x] = static_cast<uint8_t>(rows > 0 ? s / rows : 0);
  }
  return 0;
}

QX_API int32_t si_yProjectionThresholded(uint8_t *out, const uint8_t *src,
                                         int32_t columns, int32_t rows,
                                         int32_t stride, int32_t threshold) {
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t *row = src + static_cast<ptrdiff_t>(y) * stride;
    int32_t s = 0;
    for (int32_t x = 0; x < columns; ++x)
      if (static_cast<uint32_t>(row[x]) > static_cast<uint32_t>(threshold))
        s += 255;
    out[y] = static_cast<uint8_t>(columns > 0 ? s / columns : 0);
  }
  return 0;
}

// x-profiles of the SEG horizontal strips: strip k covers sH rows from row
// 2 k sH, so the strips sample the height at even spacing.
QX_API void *v_run_xProjection(void *record) {
  const ImregBandJob *job = static_cast<const ImregBandJob *>(record);
  tarvex::XProjectionStrips(*job, 0, si_IMREG_SEGMENT);
  return nullptr;
}

// Every strip's row means, visited row by row so the edge image is read in
// memory order; the same entries as si_yProjectionPlain per strip.
QX_API void *v_run_yProjection(void *record) {
  const ImregBandJob *job = static_cast<const ImregBandJob *>(record);
  tarvex::YProjectionRows(*job, 0, job->si_rows);
  return nullptr;
}

}  // extern "C"
