// Exported tone normalisation: a linear stretch with the luma detail added
// back (HDRTMO_Norm) and a limited local-contrast boost of a packed band
// (run_tmo_norm). No stage of the capture path calls them.
#include <cstdint>
#include <cstdio>

#include "detail/gaussian.h"
#include "tarvex.h"

namespace tarvex {
namespace {

// LUT_CLIP read at 512 + v, with v first held to the table's range so that
// no argument can index outside it.
inline uint8_t Clip(int64_t v) {
  if (v < -512) v = -512;
  if (v > 767) v = 767;
  return static_cast<uint8_t>(LUT_CLIP[512 + v]);
}

}  // namespace
}  // namespace tarvex

extern "C" QX_API uint32_t HDRTMO_Norm(const uint8_t *src, uint8_t *dst, uint8_t *luma,
                                       uint8_t *blur, int32_t rows, int32_t width, int32_t hi,
                                       int32_t lo) {
  using tarvex::Clip;
  if (rows < 1 || width < 1 || !src || !dst || !luma || !blur) {
    tarvex::ConvolveGaussian8(luma, blur, width, rows);
    return 0;
  }
  const int64_t range = static_cast<int64_t>(hi) - lo;
  const size_t pixels = static_cast<size_t>(rows) * static_cast<size_t>(width);
  for (size_t p = 0; p < pixels; ++p) {
    int32_t v[3];
    for (int c = 0; c < 3; ++c) {
      const int64_t s = src[3 * p + c];
      // hi == lo leaves nothing to stretch: the levels are kept.
      v[c] = range == 0 ? Clip(s) : Clip((s - lo) * 255 / range);
      dst[3 * p + c] = static_cast<uint8_t>(v[c]);
    }
    luma[p] = static_cast<uint8_t>((v[0] + 2 * v[1] + v[2]) >> 2);
  }
  tarvex::ConvolveGaussian8(luma, blur, width, rows);
  for (size_t p = 0; p < pixels; ++p) {
    const int32_t d = static_cast<int32_t>(luma[p]) - blur[p];
    for (int c = 0; c < 3; ++c) dst[3 * p + c] = Clip(static_cast<int32_t>(dst[3 * p + c]) + d);
  }
  return 0;
}

extern "C" QX_API void *run_tmo_norm(void *record) {
  using tarvex::Clip;
  const HdrBandJob *job = static_cast<const HdrBandJob *>(record);
  if (!job) return nullptr;
  const int32_t rows = job->si_rows, w = job->si_width;
  uint8_t *band = reinterpret_cast<uint8_t *>(job->pus_fused);
  uint8_t *plane = job->pub_frame1, *blurred = job->pub_frame3;
  const bool work = rows >= 1 && w >= 1 && band && plane && blurred;
  if (work) {
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t *in = band + static_cast<ptrdiff_t>(y) * 2 * w;
      uint8_t *out = plane + static_cast<ptrdiff_t>(y) * w;
      for (int32_t x = 0; x < w; ++x) out[x] = in[2 * x];
    }
  }
  std::printf("si_lummin=%d si_lummax=%d si_midmean=%d\n", job->si_lummin, job->si_lummax,
              job->ui_midmean);
  tarvex::ConvolveGaussian8(plane, blurred, w, rows);
  if (!work) return nullptr;
  int32_t k = job->ui_midmean >> 4;
  if (k > 12) k = 12;
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t *row = band + static_cast<ptrdiff_t>(y) * 2 * w;
    const uint8_t *l = plane + static_cast<ptrdiff_t>(y) * w;
    const uint8_t *b = blurred + static_cast<ptrdiff_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t d = static_cast<int32_t>(l[x]) - b[x];
      int32_t t = (3 * d) / 2;
      if (t > k) t = k;
      if (t < -k) t = -k;
      row[2 * x] = Clip(static_cast<int64_t>(row[2 * x]) + t);
    }
  }
  return nullptr;
}
