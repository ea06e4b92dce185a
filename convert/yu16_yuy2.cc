// Planar YU16 <-> packed YUY2, in place through a scratch frame. Four bands
// at once, whatever the core preference.
#include <cstdint>
#include <cstring>

#include "core/guarded.h"
#include "core/workers.h"
#include "tarvex.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace tarvex {

// Reference forms: one pixel pair (Y0 U Y1 V) per step.
void PackYu16PairsScalar(const uint8_t *y, const uint8_t *u, const uint8_t *v,
                         uint8_t *out, uint32_t pairs) {
  for (uint32_t k = 0; k < pairs; ++k) {
    out[4 * k] = y[2 * k];
    out[4 * k + 1] = u[k];
    out[4 * k + 2] = y[2 * k + 1];
    out[4 * k + 3] = v[k];
  }
}

void UnpackYuy2PairsScalar(const uint8_t *in, uint8_t *y, uint8_t *u, uint8_t *v,
                           uint32_t pairs) {
  for (uint32_t k = 0; k < pairs; ++k) {
    y[2 * k] = in[4 * k];
    u[k] = in[4 * k + 1];
    y[2 * k + 1] = in[4 * k + 2];
    v[k] = in[4 * k + 3];
  }
}

#if defined(__ARM_NEON)
namespace {

// NEON twins: 16 pairs per step; they return how many pairs they did.
uint32_t PackYu16PairsNeon(const uint8_t *y, const uint8_t *u, const uint8_t *v,
                           uint8_t *out, uint32_t pairs) {
  uint32_t k = 0;
  for (; k + 16u <= pairs; k += 16u) {
    const uint8x16x2_t luma = vld2q_u8(y + 2 * k);
    uint8x16x4_t px;
    px.val[0] = luma.val[0];
    px.val[1] = vld1q_u8(u + k);
    px.val[2] = luma.val[1];
    px.val[3] = vld1q_u8(v + k);
    vst4q_u8(out + 4 * k, px);
  }
  return k;
}

uint32_t UnpackYuy2PairsNeon(const uint8_t *in, uint8_t *y, uint8_t *u, uint8_t *v,
                             uint32_t pairs) {
  uint32_t k = 0;
  for (; k + 16u <= pairs; k += 16u) {
    const uint8x16x4_t px = vld4q_u8(in + 4 * k);
    uint8x16x2_t luma;
    luma.val[0] = px.val[0];
    luma.val[1] = px.val[2];
    vst2q_u8(y + 2 * k, luma);
    vst1q_u8(u + k, px.val[1]);
    vst1q_u8(v + k, px.val[3]);
  }
  return k;
}

}  // namespace
#endif

// The NEON twin where there is one, the remaining pairs one by one.
void PackYu16Pairs(const uint8_t *y, const uint8_t *u, const uint8_t *v,
                   uint8_t *out, uint32_t pairs) {
#if defined(__ARM_NEON)
  const uint32_t k = PackYu16PairsNeon(y, u, v, out, pairs);
#else
  const uint32_t k = 0;
#endif
  PackYu16PairsScalar(y + 2 * k, u + k, v + k, out + 4 * k, pairs - k);
}

void UnpackYuy2Pairs(const uint8_t *in, uint8_t *y, uint8_t *u, uint8_t *v,
                     uint32_t pairs) {
#if defined(__ARM_NEON)
  const uint32_t k = UnpackYuy2PairsNeon(in, y, u, v, pairs);
#else
  const uint32_t k = 0;
#endif
  UnpackYuy2PairsScalar(in + 4 * k, y + 2 * k, u + k, v + k, pairs - k);
}

namespace {

uint32_t BandPairs(const ConvertBandJob *job) {
  if (job->si_rows <= 0 || job->si_width <= 0) return 0;
  return static_cast<uint32_t>(job->si_rows) * static_cast<uint32_t>(job->si_width) / 2u;
}

enum class Direction { kToYuy2, kToYu16 };

// Fills the four band records: planar pointers into `planar`, packed
// pointers into `packed` (one of them is the frame, the other the scratch).
// Band k starts at row k*q; chroma offsets are (row*W)/2 as for the luma
// pairs, so every band stays inside its planes for any width.
void RunFourBands(uint8_t *planar, uint8_t *packed, int32_t width,
                  int32_t height, Direction dir) {
  ConvertBandJob jobs[4] = {};
  const uint32_t w = static_cast<uint32_t>(width);
  const uint32_t n = w * static_cast<uint32_t>(height);
  Band bands[4];
  SplitFourBands(height, bands);
  for (int k = 0; k < 4; ++k) {
    const uint32_t first = static_cast<uint32_t>(bands[k].start) * w;
    jobs[k].pub_y = planar + first;
    jobs[k].pub_u = planar + n + first / 2u;
    jobs[k].pub_v = planar + n + n / 2u + first / 2u;
    if (dir == Direction::kToYuy2)
      jobs[k].pub_aux = packed + 2u * first;
    else
      jobs[k].pub_src = packed + 2u * first;
    jobs[k].si_rows = bands[k].rows;
    jobs[k].si_width = width;
    jobs[k].ui_exitThread = 1;
  }
  RunBands(dir == Direction::kToYuy2 ? &v_run_convertYU16ToYUY2 : &v_run_convertYUY2ToYU16,
           jobs, 4, BandSchedule::kAllAtOnce);
}

int32_t ConvertInPlace(QX_ImageBuffer *frame, uint8_t *scratch, Direction dir) {
  if (frame == nullptr || frame->pub_data == nullptr || scratch == nullptr ||
      frame->si_width <= 0 || frame->si_height <= 0)
    return QX_STATUS_OK;
  uint8_t *p = frame->pub_data;
  const uint32_t n = static_cast<uint32_t>(frame->si_width) *
                     static_cast<uint32_t>(frame->si_height);
  if (dir == Direction::kToYuy2)
    RunFourBands(p, scratch, frame->si_width, frame->si_height, dir);
  else
    RunFourBands(scratch, p, frame->si_width, frame->si_height, dir);
  std::memcpy(p, scratch, 2u * static_cast<size_t>(n));
  return QX_STATUS_OK;
}

}  // namespace
}  // namespace tarvex

extern "C" {

// The exit flag only says whether the body ends its thread; returning from
// the body does that here, so both settings give the same result.
QX_API void *v_run_convertYU16ToYUY2(void *record) {
  const ConvertBandJob *job = static_cast<const ConvertBandJob *>(record);
  tarvex::PackYu16Pairs(job->pub_y, job->pub_u, job->pub_v, job->pub_aux,
                        tarvex::BandPairs(job));
  return nullptr;
}

QX_API void *v_run_convertYUY2ToYU16(void *record) {
  const ConvertBandJob *job = static_cast<const ConvertBandJob *>(record);
  tarvex::UnpackYuy2Pairs(job->pub_src, job->pub_y, job->pub_u, job->pub_v,
                          tarvex::BandPairs(job));
  return nullptr;
}

static int32_t si_ConvertYU16ToYUY2Unguarded(QX_ImageBuffer *frame, uint8_t *scratch) {
  return tarvex::ConvertInPlace(frame, scratch, tarvex::Direction::kToYuy2);
}

QX_API int32_t si_ConvertYU16ToYUY2(QX_ImageBuffer *frame, uint8_t *scratch) {
  return tarvex::Guarded(QX_STATUS_NOMEM,
                         [&] { return si_ConvertYU16ToYUY2Unguarded(frame, scratch); });
}

static int32_t si_ConvertYUY2ToYU16Unguarded(QX_ImageBuffer *frame, uint8_t *scratch) {
  return tarvex::ConvertInPlace(frame, scratch, tarvex::Direction::kToYu16);
}

QX_API int32_t si_ConvertYUY2ToYU16(QX_ImageBuffer *frame, uint8_t *scratch) {
  return tarvex::Guarded(QX_STATUS_NOMEM,
                         [&] { return si_ConvertYUY2ToYU16Unguarded(frame, scratch); });
}

}  // extern "C"
