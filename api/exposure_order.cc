// Exposure ordering: the mean luma of each frame and the fixed order le, ae,
// se in which every later stage expects the frames.
#include <cstdint>

#include "core/frame.h"
#include "core/guarded.h"
#include "core/log.h"
#include "core/workers.h"
#include "tarvex.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace tarvex {

// Sums of the averaged bytes, in 32-bit arithmetic that wraps like the four
// 32-bit lanes of the vector form (addition modulo 2^32 does not depend on
// the order, so both forms agree bit for bit).
uint32_t SumBytesScalar(const uint8_t *b, int32_t bytes) {
  uint32_t sum = 0;
  for (int64_t i = 0; i < bytes; ++i) sum += b[i];
  return sum;
}

// Luma of a packed frame: the bytes at ystart, ystart + 2, ... below bytes.
uint32_t SumPackedLumaScalar(const uint8_t *b, int32_t bytes, int32_t ystart) {
  uint32_t sum = 0;
  for (int64_t i = ystart; i >= 0 && i < bytes; i += 2) sum += b[i];
  return sum;
}

uint32_t SumBytes(const uint8_t *b, int32_t bytes) {
  int32_t done = 0;
  uint32_t sum = 0;
#if defined(__ARM_NEON)
  uint32x4_t acc = vdupq_n_u32(0);
  for (; bytes - done >= 16; done += 16)
    acc = vaddq_u32(acc, vpaddlq_u16(vpaddlq_u8(vld1q_u8(b + done))));
  sum = vgetq_lane_u32(acc, 0) + vgetq_lane_u32(acc, 1) + vgetq_lane_u32(acc, 2) +
        vgetq_lane_u32(acc, 3);
#endif
  return sum + SumBytesScalar(b + done, bytes - done);
}

// Vector steps take 16 bytes (8 luma samples) that lie wholly inside the
// range; the rest, and any other start than 0 or 1, is summed byte by byte.
uint32_t SumPackedLuma(const uint8_t *b, int32_t bytes, int32_t ystart) {
  int32_t done = 0;
  uint32_t sum = 0;
#if defined(__ARM_NEON)
  if (ystart == 0 || ystart == 1) {
    uint32x4_t acc = vdupq_n_u32(0);
    for (; bytes - done >= 16; done += 16) {
      const uint8x8x2_t v = vld2_u8(b + done);
      const uint8x8_t luma = ystart == 0 ? v.val[0] : v.val[1];
      acc = vaddq_u32(acc, vpaddlq_u16(vmovl_u8(luma)));
    }
    sum = vgetq_lane_u32(acc, 0) + vgetq_lane_u32(acc, 1) + vgetq_lane_u32(acc, 2) +
          vgetq_lane_u32(acc, 3);
  }
#endif
  return sum + SumPackedLumaScalar(b + done, bytes - done, ystart);
}

namespace {

// Bytes averaged per frame, taken from the first frame: the luma plane for
// planar and semi-planar codes, the whole frame for packed codes (whose luma
// bytes the worker picks out), nothing for unknown codes.
int32_t MeanByteCount(const QX_ImageBuffer *first) {
  if (first->si_width <= 0 || first->si_height <= 0) return 0;
  const uint32_t n = static_cast<uint32_t>(first->si_width) *
                     static_cast<uint32_t>(first->si_height);
  const FrameLayout layout = LayoutFor(first->si_format, first->si_width, first->si_height);
  return static_cast<int32_t>(static_cast<uint32_t>(layout.ystep) * n);
}

void SetJob(FindAverageJob *job, int32_t *slot, const uint8_t *src,
            int32_t bytes, int32_t format) {
  job->psi_result = slot;
  job->pub_src = src;
  job->si_bytes = bytes;
  job->si_format = format;
}

}  // namespace
}  // namespace tarvex

extern "C" {

QX_API void *v_run_FindAverage(void *record) {
  FindAverageJob *job = static_cast<FindAverageJob *>(record);
  QX_LOG("run_avg_dec");
  const int32_t bytes = job->si_bytes;
  uint32_t mean = 0;
  if (bytes > 0 && job->pub_src != nullptr) {
    const uint8_t *b = job->pub_src;
    uint32_t sum = 0;  // wraps like the 32-bit lanes it models
    uint32_t divisor = 0;
    // Luma every second byte (packed) or a plane of its own; unknown codes
    // have no luma step and no mean.
    const int32_t lumaStep = tarvex::LayoutFor(job->si_format, 0, 0).ystep;
    if (lumaStep == 2) {
      sum = tarvex::SumPackedLuma(b, bytes, g_si_Ystart);
      divisor = static_cast<uint32_t>(bytes >> 1);
    } else if (lumaStep == 1) {
      sum = tarvex::SumBytes(b, bytes);
      divisor = static_cast<uint32_t>(bytes);
    }
    // A single packed byte has no luma pair to divide by; its mean is 0.
    if (divisor != 0) mean = sum / divisor;
  }
  QX_LOG("run_Avg_end");
  *job->psi_result = static_cast<int32_t>(mean);
  QX_LOG("run_Avg_end 1");
  return nullptr;
}

static int32_t si_MeasureAndOrderFramesUnguarded(QX_ImageBuffer **frames, int32_t count,
                                                 QX_ImageBuffer **ordered) {
  int32_t results[4] = {0, 0, 0, 0};
  for (int32_t i = 0; i < count; ++i) {
    // A frame without data cannot be measured either.
    if (frames[i] == nullptr || frames[i]->pub_data == nullptr) return QX_STATUS_NULLPTR;
    if (i < 5) g_asi_average[i] = 0;
  }
  if (count != 2 && count != 3) return QX_STATUS_OK;

  const int32_t format = frames[0]->si_format;
  const int32_t bytes = tarvex::MeanByteCount(frames[0]);
  // Every frame is measured over the first frame's byte count, except that
  // a frame which tells a smaller size of its own (another layout or size,
  // possible when the function is called directly) is not read past it.
  auto countOf = [&](int32_t i) {
    const int32_t own = tarvex::MeanByteCount(frames[i]);
    return own > 0 && own < bytes ? own : bytes;
  };
  FindAverageJob jobs[4] = {};

  if (count == 3) {
    const int32_t third = countOf(2);
    const int32_t half = third / 2;
    tarvex::SetJob(&jobs[0], &results[0], frames[0]->pub_data, bytes, format);
    tarvex::SetJob(&jobs[1], &results[1], frames[1]->pub_data, countOf(1), format);
    tarvex::SetJob(&jobs[2], &results[2], frames[2]->pub_data, half, format);
    tarvex::SetJob(&jobs[3], &results[3], frames[2]->pub_data + (third >> 1), half, format);
    tarvex::RunBands(&v_run_FindAverage, jobs, 4, tarvex::PreferredSchedule());
    // The third frame's mean is the mean of its two truncated half means.
    const int32_t le = (results[2] + results[3]) >> 1;
    ordered[0] = frames[2];
    ordered[1] = frames[1];
    ordered[2] = frames[0];
    g_asi_average[0] = le;
    g_asi_average[1] = results[1];
    g_asi_average[2] = results[0];
    return QX_STATUS_OK;
  }

  tarvex::SetJob(&jobs[0], &results[0], frames[0]->pub_data, bytes, format);
  tarvex::SetJob(&jobs[1], &results[1], frames[1]->pub_data, countOf(1), frames[1]->si_format);
  tarvex::RunBands(&v_run_FindAverage, jobs, 2, tarvex::BandSchedule::kAllAtOnce);
  const int32_t m0 = results[0];
  const int32_t m1 = results[1];
  // The brighter frame becomes le and the other serves as ae and se; mode 2
  // takes the second caller frame as le unconditionally.
  const bool first_is_le = g_si_mode != 2 && m0 >= m1;
  QX_ImageBuffer *le = first_is_le ? frames[0] : frames[1];
  QX_ImageBuffer *other = first_is_le ? frames[1] : frames[0];
  ordered[0] = le;
  ordered[1] = other;
  ordered[2] = other;
  g_asi_average[0] = first_is_le ? m0 : m1;
  g_asi_average[1] = first_is_le ? m1 : m0;
  g_asi_average[2] = g_asi_average[1];
  return QX_STATUS_OK;
}

QX_API int32_t si_MeasureAndOrderFrames(QX_ImageBuffer **frames, int32_t count,
                                        QX_ImageBuffer **ordered) {
  return tarvex::Guarded(QX_STATUS_NOMEM,
                         [&] { return si_MeasureAndOrderFramesUnguarded(frames, count, ordered); });
}

QX_API int32_t RearrangeExpBracketedYUVBuffer(QX_ImageBuffer **frames,
                                              int32_t count,
                                              QX_ImageBuffer **ordered) {
  if (count == 0) return QX_STATUS_BADPARAM;
  if (frames == nullptr || ordered == nullptr) return QX_STATUS_NULLPTR;
  return si_MeasureAndOrderFrames(frames, count, ordered);
}

}  // extern "C"
