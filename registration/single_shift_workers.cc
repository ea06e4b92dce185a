// Thread bodies of the single-shift registration for callers that schedule
// the steps themselves: features of one frame, and the x and y shifts.
#include <cstddef>
#include <cstdlib>

#include "core/log.h"
#include "core/progress.h"
#include "registration/imreg_internal.h"

namespace {

inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

constexpr int32_t kMaxShifts = 4096;

using Estimate = int32_t (*)(const uint8_t *, const uint8_t *, int32_t, int32_t *);

// Median of the strip shifts below 3 % of the profile length, over the
// 2 * SEG - 1 strip pairs (v + first) / 2; the shift is entry axis of the
// estimate. The accepted shifts are listed in list.
int32_t MedianShift(Estimate estimate, uint8_t **a, uint8_t **b, int32_t len, int32_t first,
                    int32_t axis, int32_t *list) {
  const int32_t SEG = si_IMREG_SEGMENT;
  const int32_t limit = (3 * len) / 100;
  int32_t count = 0;
  for (int32_t v = 0; v < 2 * SEG - 1; ++v) {
    const int32_t k = (v + first) / 2;
    int32_t res[2] = {0, 0};
    estimate(a[k], b[k], len, res);
    if (Abs(res[axis]) < limit && count < kMaxShifts) list[count++] = res[axis];
  }
  return count > 0 ? si_findMedian(list, count) : 0;
}

}  // namespace

extern "C" {

QX_API void *v_run_registration_fe(void *record) {
  const ImregBandJob *job = static_cast<const ImregBandJob *>(record);
  uint32_t *hist = static_cast<uint32_t *>(std::calloc(256, sizeof(uint32_t)));
  if (hist == nullptr) return nullptr;
  const int32_t W = job->si_width, H = job->si_rows;
  const int32_t SEG = si_IMREG_SEGMENT;
  const int32_t sW = SEG > 0 ? W / SEG : 0, sH = SEG > 0 ? H / SEG : 0;
  const bool ticks = job->si_band == 0 || job->si_band == 2;
  const size_t n = W > 0 && H > 0 ? static_cast<size_t>(W) * H : 0;
  uint8_t *grad = job->pub_grad;

  if (job->si_lumaGiven == 0) {
    const uint8_t *p = job->pub_rgb;
    for (size_t i = 0; i < n; ++i, p += 3)
      grad[i] = static_cast<uint8_t>((54 * p[0] + 183 * p[1] + 19 * p[2]) >> 8);
  }
  si_SobelGradientU8(job->pub_src, grad, W, H, hist, g_asi_average[1]);
  if (ticks) tarvex::ProgressStep(5);

  QX_LOG("IMREG projection profile+norm+binarize - start \n");
  for (size_t i = 0; i < n; ++i) ++hist[grad[i]];
  const uint32_t T = ((static_cast<uint32_t>(n) - hist[0]) * 10u) / 200u;
  int32_t threshold = 255;
  uint32_t running = 0;
  for (int32_t k = 255; k >= 0; --k) {
    running += hist[k];
    if (running > T) {
      threshold = k;
      break;
    }
  }
  if (ticks) tarvex::ProgressStep(5);

  for (size_t i = 0; i < n; ++i) grad[i] = grad[i] > threshold ? 255 : 0;
  for (int32_t k = 0; k < SEG; ++k)
    si_xProjectionPlain(job->ppub_xprofile[k],
                        grad + static_cast<size_t>(k) * sH * W, W, sH, W);
  for (int32_t k = 0; k < SEG; ++k)
    si_yProjectionPlain(job->ppub_yprofile[k], grad + k * sW, sW, H, W);
  if (ticks) tarvex::ProgressStep(7);
  QX_LOG("IMREG projection profile+norm+binarize - end \n");
  std::free(hist);
  return nullptr;
}

QX_API void *v_run_registration_xfm(void *record) {
  ImregShiftJob *job = static_cast<ImregShiftJob *>(record);
  // Strips 0, 0, 1, 1, ..., SEG-2, SEG-2, SEG-1.
  job->si_shiftX = MedianShift(si_globalXTranslationEstimate, job->ppub_aX, job->ppub_bX,
                               job->si_lenX, 0, 0, job->psi_listX);
  return nullptr;
}

QX_API void *v_run_registration_yfm(void *record) {
  ImregShiftJob *job = static_cast<ImregShiftJob *>(record);
  // Strips 0, 1, 1, 2, 2, ..., SEG-1, SEG-1.
  job->si_shiftY = MedianShift(si_globalYTranslationEstimate, job->ppub_aY, job->ppub_bY,
                               job->si_lenY, 1, 1, job->psi_listY);
  return nullptr;
}

}  // extern "C"
