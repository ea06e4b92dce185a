// Shift between two edge profiles by the smallest sum of absolute
// differences over a fixed window, with sentinels for profiles too flat to
// match (r) and for a best shift on the edge of the search range (2 r).
#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "registration/imreg_internal.h"

namespace tarvex {

int32_t WindowSadScalar(const uint8_t *a, const uint8_t *b, int32_t count) {
  int32_t sad = 0;
  for (int32_t i = 0; i < count; ++i) sad += LUT_ABS_CLIP[1024 + b[i] - a[i]];
  return sad;
}

int32_t WindowSad(const uint8_t *a, const uint8_t *b, int32_t count) {
#if defined(__ARM_NEON)
  // 16 positions at a time, widened pairwise into 32-bit lanes.
  uint32x4_t acc = vdupq_n_u32(0);
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const uint8x16_t d = vabdq_u8(vld1q_u8(b + i), vld1q_u8(a + i));
    acc = vpadalq_u16(acc, vpaddlq_u8(d));
  }
  uint32x2_t half = vadd_u32(vget_low_u32(acc), vget_high_u32(acc));
  half = vpadd_u32(half, half);
  return static_cast<int32_t>(vget_lane_u32(half, 0)) +
         WindowSadScalar(a + i, b + i, count - i);
#else
  return WindowSadScalar(a, b, count);
#endif
}

}  // namespace tarvex

extern "C" {

QX_API int32_t si_findBestSADMatch(const uint8_t *a, const uint8_t *b,
                                   int32_t n, int32_t r) {
  int32_t S = 0;
  for (int32_t i = 0; i < n; ++i) S += a[i];
  const int32_t T = static_cast<int32_t>(static_cast<uint32_t>(n) * 510u) / 100;
  if (T > S) return r;
  if (r < 0) return 0;

  // The window is summed 16 positions at a time, then one by one; a single
  // position left after the blocks is not summed.
  const int32_t count = n - 2 * r;
  int32_t end = n - r;  // one past the last window position
  if (count == 1 || (count > 16 && count % 16 == 1)) --end;

  int32_t best = static_cast<int32_t>(static_cast<uint32_t>(n) * 65535u);
  int32_t d_best = 0;
  for (int32_t d = -r; d <= r; ++d) {
    const int32_t sad = end > r ? tarvex::WindowSad(a + r, b + r + d, end - r) : 0;
    if (sad < best) {
      best = sad;
      d_best = d;
    }
  }
  if (d_best == r || d_best == -r) return 2 * r;
  return d_best;
}

QX_API void *v_run_findBestSADMatch(void *record) {
  SadMatchJob *job = static_cast<SadMatchJob *>(record);
  *job->psi_result =
      si_findBestSADMatch(job->pub_a, job->pub_b, job->si_n, job->si_r);
  return nullptr;
}

}  // extern "C"
