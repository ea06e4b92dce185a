// Edge images for registration: a 3x3 Sobel-type gradient magnitude on every
// second row and column, filled in between by averaging, and scaled by the
// frame's mean luma so that dark and bright exposures give comparable edges.
#include <cstddef>
#include <cstring>

#include "core/log.h"
#include "core/workers.h"
#include "registration/imreg_internal.h"

namespace tarvex {

SobelScale MakeSobelScale(int32_t mean) {
  SobelScale s{false, 0, 0};
  if (static_cast<int64_t>(mean) * 10 > 1023) return s;
  // Dark frames: a magnitude of 7 x mean (at least 255) maps to full scale.
  int32_t lim = mean * 7;
  if (lim > 1023) lim = 1023;
  if (lim < 255) lim = 255;
  s.stretch = true;
  s.lim = lim;
  s.scale = 16711680 / lim;
  return s;
}

namespace {

inline int32_t AbsDiff(int32_t d) { return LUT_ABS_CLIP[1024 + d]; }

inline void ZeroColumn(uint8_t *row, int32_t W, int32_t c) {
  if (c >= 0 && c < W) row[c] = 0;
}

// Counting into four interleaved histograms keeps successive increments of
// one bin from waiting on each other; the sum is the same count.
struct SplitHistogram {
  uint32_t bins[4][256];
  SplitHistogram() { std::memset(bins, 0, sizeof bins); }
  void AddTo(uint32_t *hist) const {
    for (int k = 0; k < 256; ++k)
      hist[k] += bins[0][k] + bins[1][k] + bins[2][k] + bins[3][k];
  }
};

// Row r-1 as the average of rows r-2 and r, every column counted. The
// averages are formed 16 at a time, then counted.
void FillBetween(const uint8_t *above, const uint8_t *below, uint8_t *dst,
                 int32_t W, SplitHistogram &h) {
  int32_t x = 0;
  for (; x + 16 <= W; x += 16) {
    for (int i = 0; i < 16; ++i)
      dst[x + i] = static_cast<uint8_t>((above[x + i] + below[x + i]) >> 1);
    for (int i = 0; i < 16; i += 4) {
      ++h.bins[0][dst[x + i]];
      ++h.bins[1][dst[x + i + 1]];
      ++h.bins[2][dst[x + i + 2]];
      ++h.bins[3][dst[x + i + 3]];
    }
  }
  for (; x < W; ++x) {
    const uint8_t v = static_cast<uint8_t>((above[x] + below[x]) >> 1);
    dst[x] = v;
    ++h.bins[x & 3][v];
  }
}

}  // namespace

void SobelBand(const uint8_t *luma, int32_t step, int32_t rowLength,
               uint8_t *grad, int32_t W, int32_t rows, uint32_t *hist,
               int32_t mean, bool deferFirstFill) {
  QX_LOG("IMREG sobel(not neon) - start \n");
  const SobelScale scale = MakeSobelScale(mean);
  SplitHistogram counts;
  if (rows > 4) {
    const int32_t last_t = (rows - 5) >> 1;
    const ptrdiff_t rl = rowLength;
    const ptrdiff_t st = step;
    for (int32_t t = 0; t <= last_t; ++t) {
      const int32_t r = 2 + 2 * t;
      uint8_t *er = grad + static_cast<ptrdiff_t>(r) * W;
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
        const int32_t x_last = 3 + ((W - 7) & ~1);
        // Column sums of the left neighbour carry over as x advances by 2.
        for (int32_t x = 3; x <= x_last; x += 2) {
          const ptrdiff_t l = (x - 1) * st, c = x * st, rr = (x + 1) * st;
          const int32_t left = p0[l] + 2 * p1[l] + p2[l];
          const int32_t right = p0[rr] + 2 * p1[rr] + p2[rr];
          const int32_t top = p0[l] + 2 * p0[c] + p0[rr];
          const int32_t bottom = p2[l] + 2 * p2[c] + p2[rr];
          const int32_t mag = AbsDiff(left - right) + AbsDiff(top - bottom);
          const int32_t v = NormaliseMagnitude(scale, mag);
          er[x] = static_cast<uint8_t>(v);
          ++counts.bins[0][v];
          const int32_t h = (er[x - 2] + v) >> 1;
          er[x - 1] = static_cast<uint8_t>(h);
          ++counts.bins[1][h];
        }
        for (int32_t x = x_last + 1; x <= W - 4; ++x) er[x] = 0;
      }
      if (t == 0 && deferFirstFill) continue;
      FillBetween(er - 2 * static_cast<ptrdiff_t>(W), er, er - W, W, counts);
    }
  }
  counts.AddTo(hist);
  QX_LOG("IMREG sobel(not neon) - ends \n");
}

void FillDeferredRow(uint8_t *grad, int32_t W, int32_t rows, uint32_t *hist) {
  if (rows <= 4) return;
  SplitHistogram counts;
  FillBetween(grad, grad + 2 * static_cast<ptrdiff_t>(W), grad + W, W, counts);
  counts.AddTo(hist);
}

namespace {

bool PlanarLuma(int32_t format) {
  return format == 4 || format == 5 || format == 7 || format == 8 ||
         format == 9;
}

void SobelOfRecord(const ImregBandJob *job, bool defer) {
  if (PlanarLuma(job->si_format))
    SobelBand(job->pub_src, 1, job->si_width, job->pub_grad, job->si_width,
              job->si_rows, job->pui_hist, job->si_mean, defer);
  else
    SobelBand(job->pub_src + g_si_Ystart, 2, 2 * job->si_width, job->pub_grad,
              job->si_width, job->si_rows, job->pui_hist, job->si_mean, defer);
}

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
  RunFourByPreference(RunDeferredSobel, jobs);
  for (int b = 1; b < 4; ++b)
    FillDeferredRow(records[b].pub_grad, records[b].si_width,
                    records[b].si_rows, records[b].pui_hist);
}

}  // namespace tarvex

extern "C" {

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

QX_API void *v_run_Sobel_Determination(void *record) {
  tarvex::SobelOfRecord(static_cast<const ImregBandJob *>(record), false);
  return nullptr;
}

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
    for (int32_t y = 3; y <= H - 4; ++y) {
      int32_t *o = out + static_cast<ptrdiff_t>(y) * W;
      for (int32_t x = 4; x < W - 3; x += 2) o[x] = (o[x - 1] + o[x + 1]) >> 1;
    }
  }
  QX_LOG("IMREG sobel(not neon) - ends \n");
  return 0;
}

}  // extern "C"
