// Planar YU16 <-> packed YUY2, in place through a scratch frame. Four bands
// at once, whatever the core preference.
#include <cstdint>
#include <cstring>

#include "core/workers.h"
#include "tarvex.h"

namespace tarvex {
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
  RunFourAtOnce(dir == Direction::kToYuy2 ? &v_run_convertYU16ToYUY2
                                          : &v_run_convertYUY2ToYU16,
                jobs);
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
  const uint32_t pairs = tarvex::BandPairs(job);
  uint8_t *out = job->pub_aux;
  for (uint32_t k = 0; k < pairs; ++k) {
    out[4 * k] = job->pub_y[2 * k];
    out[4 * k + 1] = job->pub_u[k];
    out[4 * k + 2] = job->pub_y[2 * k + 1];
    out[4 * k + 3] = job->pub_v[k];
  }
  return nullptr;
}

QX_API void *v_run_convertYUY2ToYU16(void *record) {
  const ConvertBandJob *job = static_cast<const ConvertBandJob *>(record);
  const uint32_t pairs = tarvex::BandPairs(job);
  const uint8_t *in = job->pub_src;
  for (uint32_t k = 0; k < pairs; ++k) {
    job->pub_y[2 * k] = in[4 * k];
    job->pub_u[k] = in[4 * k + 1];
    job->pub_y[2 * k + 1] = in[4 * k + 2];
    job->pub_v[k] = in[4 * k + 3];
  }
  return nullptr;
}

QX_API int32_t si_ConvertYU16ToYUY2(QX_ImageBuffer *frame, uint8_t *scratch) {
  return tarvex::ConvertInPlace(frame, scratch, tarvex::Direction::kToYuy2);
}

QX_API int32_t si_ConvertYUY2ToYU16(QX_ImageBuffer *frame, uint8_t *scratch) {
  return tarvex::ConvertInPlace(frame, scratch, tarvex::Direction::kToYu16);
}

}  // extern "C"
