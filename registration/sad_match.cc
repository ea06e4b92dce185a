// Shift between two edge profiles by the smallest sum of absolute
// differences over a fixed window, with sentinels for profiles too flat to
// match (r) and for a best shift on the edge of the search range (2 r).
#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/cpu.h"
#include "registration/imreg_internal.h"

namespace tarvex {

int32_t WindowSadScalar(const uint8_t *a, const uint8_t *b, int32_t count) {
  int32_t sad = 0;
  for (int32_t i = 0; i < count; ++i) sad += LUT_ABS_CLIP[1024 + b[i] - a[i]];
  return sad;
}

#if defined(__x86_64__)
namespace {

// |b - a| summed per 8 bytes by psadbw, 16 or 32 positions at a time.
// From position i on, 16 at a time into the two 64-bit sums of acc, then
// the sums and the remaining positions: the tail both twins end with.
__attribute__((target("sse4.1"))) int32_t FinishSadSse41(const uint8_t *a, const uint8_t *b,
                                                         int32_t count, int32_t i, __m128i acc) {
  for (; i + 16 <= count; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(va, vb));
  }
  const int64_t sum = _mm_cvtsi128_si64(acc) + _mm_extract_epi64(acc, 1);
  return static_cast<int32_t>(sum) + WindowSadScalar(a + i, b + i, count - i);
}

__attribute__((target("sse4.1"))) int32_t WindowSadSse41(const uint8_t *a, const uint8_t *b,
                                                         int32_t count) {
  return FinishSadSse41(a, b, count, 0, _mm_setzero_si128());
}

__attribute__((target("avx2"))) int32_t WindowSadAvx2(const uint8_t *a, const uint8_t *b,
                                                      int32_t count) {
  __m256i acc = _mm256_setzero_si256();
  int32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + i));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + i));
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(va, vb));
  }
  // The sums are exact integers: folding the halves first changes nothing.
  return FinishSadSse41(a, b, count, i,
                        _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)));
}

using SadFn = int32_t (*)(const uint8_t *, const uint8_t *, int32_t);
SadFn PickSad() {
  if (Cpu().avx2) return WindowSadAvx2;
  if (Cpu().sse41) return WindowSadSse41;
  return WindowSadScalar;
}

}  // namespace
#endif

int32_t WindowSad(const uint8_t *a, const uint8_t *b, int32_t count) {
#if defined(__ARM_NEON)
  if (!Cpu().neon) return WindowSadScalar(a, b, count);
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
#elif defined(__x86_64__)
  static const SadFn sad = PickSad();
  return sad(a, b, count);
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
