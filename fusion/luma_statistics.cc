// Range and mean of the fused luma (four quarters on four workers), and the
// rescaling of a weight plane to 0..256.
#include <cstdint>

#include "core/workers.h"
#include "tarvex.h"

namespace tarvex {
namespace {

constexpr int32_t kGroup = 8;

// One quarter: groups of eight samples, eight min and max lanes and four sum
// lanes of s >> 8. A quarter whose length is not a multiple of eight reads on
// into the following samples, as designed; `available` (samples from the
// quarter's start to the end of the buffer) stops that read at the buffer's
// end, so lanes past it simply see nothing.
void MinMaxQuarter(MinMaxJob *job, int64_t available) {
  const int32_t n = job->si_count > 0 ? job->si_count : 0;
  const int64_t groups = (static_cast<int64_t>(n) + kGroup - 1) / kGroup;
  int64_t end = groups * kGroup;
  if (end > available) end = available;
  uint16_t lmin[kGroup], lmax[kGroup];
  uint32_t lsum[4] = {0, 0, 0, 0};
  for (int i = 0; i < kGroup; ++i) {
    lmin[i] = 65534;
    lmax[i] = 0;
  }
  const uint16_t *s = job->pus_data;
  for (int64_t i = 0; i < end; ++i) {
    const uint16_t v = s[i];
    const int lane = static_cast<int>(i % kGroup);
    if (v < lmin[lane]) lmin[lane] = v;
    if (v > lmax[lane]) lmax[lane] = v;
    lsum[lane >> 1] += static_cast<uint32_t>(v >> 8);
  }
  int32_t mn = lmin[0], mx = lmax[0];
  for (int i = 1; i < kGroup; ++i) {
    if (lmin[i] < mn) mn = lmin[i];
    if (lmax[i] > mx) mx = lmax[i];
  }
  job->si_max = mx;
  job->si_min = mn;
  const int32_t sum = static_cast<int32_t>(lsum[0] + lsum[1] + lsum[2] + lsum[3]);
  // Fewer than 256 samples leave no divisor; such a quarter reports 0.
  const int32_t div = n >> 8;
  job->si_mean = div != 0 ? sum / div : 0;
}

struct BoundedMinMaxJob {
  MinMaxJob job;
  int64_t available;
};

void *RunBoundedMinMax(void *record) {
  BoundedMinMaxJob *b = static_cast<BoundedMinMaxJob *>(record);
  MinMaxQuarter(&b->job, b->available);
  return nullptr;
}

}  // namespace
}  // namespace tarvex

extern "C" QX_API void *v_run_FindMinMax(void *record) {
  MinMaxJob *job = static_cast<MinMaxJob *>(record);
  // A record built by a client carries no buffer end: trust its groups.
  tarvex::MinMaxQuarter(job, INT64_MAX);
  return nullptr;
}

extern "C" QX_API int32_t si_FindMinMax(const uint16_t *samples, int32_t *min,
                                        int32_t *max, int32_t *mean,
                                        int32_t count) {
  if (samples == nullptr) return QX_STATUS_NULLPTR;
  if (count < 0) return QX_STATUS_BADPARAM;
  const int32_t q = count >> 2;
  tarvex::BoundedMinMaxJob jobs[4];
  for (int j = 0; j < 4; ++j) {
    jobs[j].job.si_count = q;
    jobs[j].job.pus_data = samples + static_cast<ptrdiff_t>(j) * q;
    jobs[j].job.si_max = 0;
    jobs[j].job.si_min = 0x40000000;
    jobs[j].job.si_index = j;
    jobs[j].job.si_mean = 0;
    jobs[j].available = static_cast<int64_t>(count) - static_cast<int64_t>(j) * q;
  }
  tarvex::RunFourByPreference(tarvex::RunBoundedMinMax, jobs);
  int32_t mn = jobs[0].job.si_min, mx = 0;
  uint32_t sum = 0;
  for (int j = 0; j < 4; ++j) {
    if (jobs[j].job.si_min < mn) mn = jobs[j].job.si_min;
    if (jobs[j].job.si_max > mx) mx = jobs[j].job.si_max;
    sum += static_cast<uint32_t>(jobs[j].job.si_mean);
  }
  if (min != nullptr) *min = mn;
  if (max != nullptr) *max = mx;
  if (mean != nullptr) *mean = static_cast<int32_t>(sum) >> 2;
  return QX_STATUS_OK;
}

extern "C" QX_API void v_Normalize2D(int32_t *plane, int32_t a, int32_t b) {
  const int64_t n64 = static_cast<int64_t>(a) * b;
  if (plane == nullptr || n64 <= 0 || n64 > INT32_MAX) return;
  const int32_t n = static_cast<int32_t>(n64);
  int32_t mn = 0x40000000;
  int32_t mx = -0x40000000;
  // The first sample is not examined; the groups of sixteen end at n.
  for (int32_t i = 1; i < n; ++i) {
    if (plane[i] < mn) mn = plane[i];
    if (plane[i] > mx) mx = plane[i];
  }
  const int32_t off = static_cast<int32_t>(
      mn < 0 ? 0u - static_cast<uint32_t>(mn) : static_cast<uint32_t>(mn));
  const int32_t range = static_cast<int32_t>(static_cast<uint32_t>(off) +
                                             static_cast<uint32_t>(mx));
  // No range (all examined samples equal and not positive, or nothing
  // examined): the reciprocal is undefined, so every sample maps to 0.
  int32_t scale = 0;
  if (range > 0) scale = static_cast<int32_t>((1.0f / static_cast<float>(range)) * 2097152.0f);
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t v = static_cast<uint32_t>(plane[i]) + static_cast<uint32_t>(off);
    plane[i] = static_cast<int32_t>(v * static_cast<uint32_t>(scale)) >> 13;
  }
}
