// Range and mean of the fused luma (four quarters on four workers), and the
// rescaling of a weight plane to 0..256.
#include <cstdint>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "core/guarded.h"
#include "core/workers.h"
#include "fusion/luma_statistics_internal.h"
#include "tarvex.h"

namespace tarvex {
namespace {

constexpr int32_t kGroup = 8;

// Lanes of one quarter; the scalar and vector forms fill the same lanes.
struct Lanes {
  uint16_t mn[kGroup];
  uint16_t mx[kGroup];
  uint32_t sum[4];
};

void StartLanes(Lanes *l) {
  for (int i = 0; i < kGroup; ++i) {
    l->mn[i] = 65534;
    l->mx[i] = 0;
  }
  for (int i = 0; i < 4; ++i) l->sum[i] = 0;
}

// Samples [from, end) of the quarter, sample i in lane i % 8.
void ScalarLanes(const uint16_t *s, int64_t from, int64_t end, Lanes *l) {
  for (int64_t i = from; i < end; ++i) {
    const uint16_t v = s[i];
    const int lane = static_cast<int>(i % kGroup);
    if (v < l->mn[lane]) l->mn[lane] = v;
    if (v > l->mx[lane]) l->mx[lane] = v;
    l->sum[lane >> 1] += static_cast<uint32_t>(v >> 8);
  }
}

int64_t QuarterEnd(const MinMaxJob *job, int64_t available) {
  const int32_t n = job->si_count > 0 ? job->si_count : 0;
  const int64_t groups = (static_cast<int64_t>(n) + kGroup - 1) / kGroup;
  const int64_t end = groups * kGroup;
  return end < available ? end : available;
}

void FinishQuarter(MinMaxJob *job, const Lanes &l) {
  int32_t mn = l.mn[0], mx = l.mx[0];
  for (int i = 1; i < kGroup; ++i) {
    if (l.mn[i] < mn) mn = l.mn[i];
    if (l.mx[i] > mx) mx = l.mx[i];
  }
  job->si_max = mx;
  job->si_min = mn;
  const int32_t sum = static_cast<int32_t>(l.sum[0] + l.sum[1] + l.sum[2] + l.sum[3]);
  // Fewer than 256 samples leave no divisor; such a quarter reports 0.
  const int32_t n = job->si_count > 0 ? job->si_count : 0;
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

// One quarter: groups of eight samples, eight min and max lanes and four sum
// lanes of s >> 8. A quarter whose length is not a multiple of eight reads on
// into the following samples, as designed; `available` stops that read at
// the buffer's end, so lanes past it simply see nothing.
void MinMaxQuarterScalar(MinMaxJob *job, int64_t available) {
  Lanes l;
  StartLanes(&l);
  const int64_t end = QuarterEnd(job, available);
  const uint16_t *s = job->pus_data;
  // Whole groups with the lane fixed by the loop, which compilers turn
  // into vector code; the same lanes as sample by sample.
  int64_t i = 0;
  for (; i + kGroup <= end; i += kGroup) {
    const uint16_t *g = s + i;
    for (int lane = 0; lane < kGroup; ++lane) {
      const uint16_t v = g[lane];
      l.mn[lane] = v < l.mn[lane] ? v : l.mn[lane];
      l.mx[lane] = v > l.mx[lane] ? v : l.mx[lane];
    }
    for (int k = 0; k < 4; ++k)
      l.sum[k] += static_cast<uint32_t>(g[2 * k] >> 8) + static_cast<uint32_t>(g[2 * k + 1] >> 8);
  }
  ScalarLanes(s, i, end, &l);
  FinishQuarter(job, l);
}

void MinMaxQuarter(MinMaxJob *job, int64_t available) {
#if defined(__ARM_NEON)
  const int64_t end = QuarterEnd(job, available);
  const uint16_t *s = job->pus_data;
  uint16x8_t vmn = vdupq_n_u16(65534);
  uint16x8_t vmx = vdupq_n_u16(0);
  uint32x4_t vsum = vdupq_n_u32(0);
  int64_t i = 0;
  for (; i + kGroup <= end; i += kGroup) {
    const uint16x8_t v = vld1q_u16(s + i);
    vmn = vminq_u16(vmn, v);
    vmx = vmaxq_u16(vmx, v);
    // Lane j of the sums takes samples 2j and 2j + 1 of the group.
    vsum = vpadalq_u16(vsum, vshrq_n_u16(v, 8));
  }
  Lanes l;
  vst1q_u16(l.mn, vmn);
  vst1q_u16(l.mx, vmx);
  vst1q_u32(l.sum, vsum);
  ScalarLanes(s, i, end, &l);  // a group cut short by the buffer's end
  FinishQuarter(job, l);
#else
  MinMaxQuarterScalar(job, available);
#endif
}

}  // namespace tarvex

extern "C" QX_API void *v_run_FindMinMax(void *record) {
  MinMaxJob *job = static_cast<MinMaxJob *>(record);
  // A record built by a client carries no buffer end: trust its groups.
  tarvex::MinMaxQuarter(job, INT64_MAX);
  return nullptr;
}

static int32_t si_FindMinMaxUnguarded(const uint16_t *samples, int32_t *min, int32_t *max,
                                      int32_t *mean, int32_t count) {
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
  tarvex::RunBands(tarvex::RunBoundedMinMax, jobs, 4, tarvex::PreferredSchedule());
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

extern "C" QX_API int32_t si_FindMinMax(const uint16_t *samples, int32_t *min, int32_t *max,
                                        int32_t *mean, int32_t count) {
  return tarvex::Guarded(QX_STATUS_NOMEM,
                         [&] { return si_FindMinMaxUnguarded(samples, min, max, mean, count); });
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
  // examined): the reciprocal is undefined, so every sample maps to 0. A
  // range that wrapped negative (samples of 2^30 and more) keeps its sign.
  int32_t scale = 0;
  if (range != 0) scale = static_cast<int32_t>((1.0f / static_cast<float>(range)) * 2097152.0f);
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t v = static_cast<uint32_t>(plane[i]) + static_cast<uint32_t>(off);
    plane[i] = static_cast<int32_t>(v * static_cast<uint32_t>(scale)) >> 13;
  }
}
