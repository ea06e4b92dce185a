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
  for (int32_t x = 0; x < columns; ++x) {
    uint64_t s = 0;
    for (int32_t y = 0; y < rows; ++y)
      s += src[static_cast<ptrdiff_t>(y) * stride + x];
    out[x] = PlainMean(s, recip);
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
    for (int32_t x = 0; x < columns; ++x) s += row[x];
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

QX_API void *v_run_yProjection(void *record) {
  const ImregBandJob *job = static_cast<const ImregBandJob *>(record);
  const int32_t W = job->si_width;
  for (int32_t k = 0; k < si_IMREG_SEGMENT; ++k) {
    const int32_t sW = W / (2 * si_IMREG_SEGMENT);
    si_yProjectionPlain(job->ppub_yprofile[k], job->pub_grad + 2 * k * sW, sW,
                        job->si_rows, W);
  }
  return nullptr;
}

}  // extern "C"
