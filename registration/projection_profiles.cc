// One-dimensional edge profiles of strips: column means of horizontal
// strips (x-profiles) and row means of vertical strips (y-profiles).
#include <cstddef>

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

}  // namespace

extern "C" {

QX_API int32_t si_xProjectionPlain(uint8_t *out, const uint8_t *src,
                                   int32_t columns, int32_t rows,
                                   int32_t stride) {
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
  return 0;
}

QX_API int32_t si_yProjectionPlain(uint8_t *out, const uint8_t *src,
                                   int32_t columns, int32_t rows,
                                   int32_t stride) {
  const uint64_t recip = Reciprocal(columns);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t *row = src + static_cast<ptrdiff_t>(y) * stride;
    uint64_t s = 0;
    int32_t x = 0;
    for (; x + 16 <= columns; x += 16) {
      uint32_t block = 0;
      for (int k = 0; k < 16; ++k) block += row[x + k];
      s += block;
    }
    for (; x < columns; ++x) s += row[x];
    out[y] = PlainMean(s, recip);
  }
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
  const int32_t W = job->si_width;
  for (int32_t k = 0; k < si_IMREG_SEGMENT; ++k) {
    const int32_t sH = job->si_rows / (2 * si_IMREG_SEGMENT);
    si_xProjectionPlain(job->ppub_xprofile[k],
                        job->pub_grad + static_cast<ptrdiff_t>(2 * k * sH) * W,
                        W, sH, W);
  }
  return nullptr;
}

// Every strip's row means, visited row by row so the edge image is read in
// memory order; the same entries as si_yProjectionPlain per strip.
QX_API void *v_run_yProjection(void *record) {
  const ImregBandJob *job = static_cast<const ImregBandJob *>(record);
  const int32_t W = job->si_width;
  const int32_t SEG = si_IMREG_SEGMENT;
  if (SEG <= 0) return nullptr;
  const int32_t sW = W / (2 * SEG);
  const uint64_t recip = Reciprocal(sW);
  for (int32_t y = 0; y < job->si_rows; ++y) {
    const uint8_t *row = job->pub_grad + static_cast<ptrdiff_t>(y) * W;
    for (int32_t k = 0; k < SEG; ++k) {
      const uint8_t *p = row + 2 * k * sW;
      uint64_t s = 0;
      int32_t x = 0;
      for (; x + 16 <= sW; x += 16) {
        uint32_t block = 0;
        for (int i = 0; i < 16; ++i) block += p[x + i];
        s += block;
      }
      for (; x < sW; ++x) s += p[x];
      job->ppub_yprofile[k][y] = PlainMean(s, recip);
    }
  }
  return nullptr;
}

}  // extern "C"
