// NV16 -> YUY2 in place. The interleave writes output byte 2j from luma byte
// j and byte 2j+1 from chroma byte j, walking from the end of a run towards
// its start so that the output may overwrite the luma it reads.
#include <cstdint>
#include <cstring>

#include "core/guarded.h"
#include "core/workers.h"
#include "tarvex.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace tarvex {

// Interleaves n luma bytes y and n chroma bytes c into 2n bytes at out.
// out may equal y (never the other way round); c must not overlap out.
// Reference form of InterleaveBackward.
void InterleaveBackwardScalar(const uint8_t *y, const uint8_t *c, uint8_t *out,
                              uint32_t n) {
  for (uint32_t j = n; j-- > 0;) {
    const uint8_t luma = y[j];
    out[2 * j + 1] = c[j];
    out[2 * j] = luma;
  }
}

// 16 luma bytes per step from the end; the head of the run that does not
// fill a step is interleaved byte by byte last, so no step starts before
// the run. Each step loads its inputs before it stores, and stores at or
// after them, which keeps the in-place case correct.
void InterleaveBackward(const uint8_t *y, const uint8_t *c, uint8_t *out,
                        uint32_t n) {
  uint32_t head = n;
#if defined(__ARM_NEON)
  while (head >= 16u) {
    head -= 16u;
    uint8x16x2_t v;
    v.val[0] = vld1q_u8(y + head);
    v.val[1] = vld1q_u8(c + head);
    vst2q_u8(out + 2u * head, v);
  }
#endif
  InterleaveBackwardScalar(y, c, out, head);
}

namespace {

uint32_t BandBytes(const ConvertBandJob *job) {
  if (job->si_rows <= 0 || job->si_width <= 0) return 0;
  return static_cast<uint32_t>(job->si_rows) * static_cast<uint32_t>(job->si_width);
}

}  // namespace
}  // namespace tarvex

extern "C" {

QX_API void *v_run_ConvertNV16ToYUV2_step1(void *record) {
  const ConvertBandJob *job = static_cast<const ConvertBandJob *>(record);
  const uint32_t n = tarvex::BandBytes(job);
  if (n != 0) std::memcpy(job->pub_aux, job->pub_chroma, n);
  return nullptr;
}

QX_API void *v_run_ConvertNV16ToYUV2_step2(void *record) {
  const ConvertBandJob *job = static_cast<const ConvertBandJob *>(record);
  tarvex::InterleaveBackward(job->pub_src, job->pub_aux, job->pub_dst,
                             tarvex::BandBytes(job));
  return nullptr;
}

QX_API void *v_run_ConvertNV16ToYUV2(void *record) {
  v_run_ConvertNV16ToYUV2_step1(record);
  v_run_ConvertNV16ToYUV2_step2(record);
  return nullptr;
}

static void si_convertNV16toYUY2Unguarded(QX_ImageBuffer **frames) {
  if (frames == nullptr || frames[1] == nullptr || frames[2] == nullptr) return;
  QX_ImageBuffer *a = frames[1];
  uint8_t *p = a->pub_data;
  uint8_t *s = frames[2]->pub_data;
  const int32_t width = a->si_width;
  const int32_t height = a->si_height;
  if (p == nullptr || s == nullptr || width <= 0 || height <= 0) return;

  // The halves are whole rows: rows 0..H/2-1 go to worker 1, the rest (one
  // more row when H is odd) to worker 2, so odd heights are covered too.
  const uint32_t w = static_cast<uint32_t>(width);
  const uint32_t n = w * static_cast<uint32_t>(height);
  const int32_t rows1 = height / 2;
  const int32_t rows2 = height - rows1;
  const uint32_t half1 = static_cast<uint32_t>(rows1) * w;

  ConvertBandJob jobs[2] = {};
  jobs[0].pub_src = p;
  jobs[0].pub_chroma = p + n;
  jobs[0].pub_aux = s + n;
  jobs[0].pub_dst = p;
  jobs[0].si_rows = rows1;
  jobs[0].si_width = width;
  jobs[1].pub_src = s;
  jobs[1].pub_chroma = p + n + half1;
  jobs[1].pub_aux = s + n + half1;
  jobs[1].pub_dst = p + 2u * half1;
  jobs[1].si_rows = rows2;
  jobs[1].si_width = width;

  // Worker 2 builds its half from copies only, since worker 1 overwrites
  // the luma it would read.
  std::memcpy(s, p + half1, static_cast<size_t>(rows2) * w);
  tarvex::RunBands(&v_run_ConvertNV16ToYUV2_step1, jobs, 2, tarvex::BandSchedule::kAllAtOnce);
  tarvex::RunBands(&v_run_ConvertNV16ToYUV2_step2, jobs, 2, tarvex::BandSchedule::kAllAtOnce);
}

QX_API void si_convertNV16toYUY2(QX_ImageBuffer **frames) {
  tarvex::Guarded([&] { si_convertNV16toYUY2Unguarded(frames); });
}

QX_API int32_t si_ConvertNV16ToYUV2(uint8_t *frame, uint8_t *scratch,
                                    int32_t a, int32_t b) {
  if (frame == nullptr || scratch == nullptr || a <= 0 || b <= 0)
    return QX_STATUS_OK;
  const uint32_t n = static_cast<uint32_t>(a) * static_cast<uint32_t>(b);
  std::memcpy(scratch, frame + n, n);
  tarvex::InterleaveBackward(frame, scratch, frame, n);
  return QX_STATUS_OK;
}

}  // extern "C"
