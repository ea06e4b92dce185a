// Capture driver: checks one bracketed capture, orders its frames, and either
// copies a frame to the output (exposures not distinct) or hands the capture
// to the processing path.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "api/capture.h"
#include "api/caller_layout.h"
#include "core/buffer.h"
#include "core/frame.h"
#include "core/guarded.h"
#include "core/log.h"
#include "core/process_lock.h"
#include "core/progress.h"
#include "tarvex.h"

namespace tarvex {

// Writes the three frames one after the other (each its own byte size).
// Returns false when the file cannot be opened; that is not an error.
bool WriteFrameDump(const char *path, QX_ImageBuffer *const frames[3],
                    int32_t width, int32_t height) {
  FILE *f = std::fopen(path, "wb");
  QX_LOG("opening %s  file", path);
  if (f == nullptr) return false;
  QX_LOG("writing %s  file", path);
  for (int i = 0; i < 3; ++i) {
    const uint32_t bytes = FrameBytes(frames[i]->si_format, width, height);
    std::fwrite(frames[i]->pub_data, 1, bytes, f);
  }
  std::fclose(f);
  return true;
}

namespace {

constexpr const char *kDumpPath = "/data/sampleYUYV.yuv";

double Milliseconds(uint32_t start) { return ui_ElapsedTicks(start) / 10.0; }

// Frames a capture can take together: one code, or the two 4:2:0 codes,
// which the stages treat alike. Codes that differ in the order within a
// pair (YUYV and UYVY, NV16 and NV61) would be read with the first frame's
// order and their chroma swapped.
bool SameLayout(int32_t a, int32_t b) { return a == b || (Is420Format(a) && Is420Format(b)); }

// Sizes every stage handles: see the geometry note in tarvex.h.
bool IsAcceptedDimension(int32_t n) {
  return n >= QX_MIN_DIMENSION && n <= QX_MAX_DIMENSION &&
         n % QX_DIMENSION_MULTIPLE == 0;
}

// Exposures not distinct enough to fuse: one input frame becomes the result.
int32_t CopyFallback(QX_ImageBuffer **callerFrames, int32_t count,
                     QX_ImageBuffer *const ordered[3], QX_ImageBuffer *out, int32_t width,
                     int32_t height) {
  const int32_t le = g_asi_average[0];
  const int32_t ae = g_asi_average[1];
  const int32_t se = g_asi_average[2];
  QX_LOG("copy AE to output %d %d", ae, le);

  const uint32_t size = FrameBytes(callerFrames[0]->si_format, width, height);
  // The conversions borrow the third frame's buffer as scratch. Two frames
  // (the fine mode) have no third, and the caller's array may end after the
  // second: they borrow the scrap memory (2 * W * H) or a block of their own.
  QX_ImageBuffer third = {};
  Buffer<uint8_t> own;
  QX_ImageBuffer *frames[3] = {callerFrames[0], callerFrames[1], nullptr};
  if (count >= 3) {
    frames[2] = callerFrames[2];
  } else {
    third = *callerFrames[0];
    third.pub_data = g_pub_MemoryBlock;
    if (third.pub_data == nullptr) {
      own = Buffer<uint8_t>(FrameBytes(QX_FMT_YUYV, width, height));
      if (!own.ok()) return si_CallbackComplete(QX_STATUS_NOMEM);
      third.pub_data = own.get();
    }
    frames[2] = &third;
  }
  // A zero ae mean (the only way to get ae < le here) takes the le frame.
  const QX_ImageBuffer *source = (ae < le && ae <= se) ? ordered[0] : ordered[1];
  uint8_t *dest = g_pub_MemoryBlock != nullptr ? frames[0]->pub_data : out->pub_data;
  std::memmove(dest, source->pub_data, size);
  QX_LOG("copy AE to output");

  QX_ImageBuffer *a = frames[1];
  const int32_t iformat = a->si_format;
  const int32_t oformat = out->si_format;
  if (iformat == QX_FMT_UYVY) {
    if (oformat == QX_FMT_YUYV)
      si_ConvertUYVYvsYUYV(a->pub_data, dest, nullptr, height, width, 2);
  } else if (oformat == QX_FMT_YUYV && iformat == QX_FMT_YU16) {
    QX_ImageBuffer o = OutputShaped(out, width, height);
    si_ConvertYU16ToYUY2(&o, frames[2]->pub_data);
    si_ConvertYU16ToYUY2(a, frames[0]->pub_data);
  } else if (iformat == QX_FMT_NV61) {
    if (oformat == QX_FMT_NV16) {
      const QX_ImageBuffer o = OutputShaped(out, width, height);
      si_ConvertNV61vsNV16(o.pub_data, o.si_height, o.si_width);
      si_ConvertNV61vsNV16(a->pub_data, height, width);
    }
  } else if (iformat == QX_FMT_NV16 && oformat == QX_FMT_YUYV) {
    si_convertNV16toYUY2(frames);
    std::memcpy(dest, a->pub_data, 2u * static_cast<uint32_t>(width) *
                                       static_cast<uint32_t>(height));
  }
  // The pairs the designed conversions leave alone (out-buffer mode only:
  // scrap memory takes only pairs they convert).
  if (g_pub_MemoryBlock == nullptr)
    ConvertResultToCallerLayout(dest, DesignedResultLayout(iformat, oformat, false), oformat, width,
                                height, frames[2]->pub_data);
  return si_CallbackComplete(QX_STATUS_OK);
}

}  // namespace
}  // namespace tarvex

extern "C" {

QX_API int32_t si_ParameterSanityCheck(int32_t inFormat, int32_t outFormat,
                                       int32_t /*corePreference*/,
                                       const uint8_t *scrap) {
  const auto pair = [&](int32_t i, int32_t o) { return inFormat == i && outFormat == o; };
  if (pair(QX_FMT_SP420, QX_FMT_SP420) || pair(QX_FMT_NV16, QX_FMT_YUYV) ||
      pair(QX_FMT_SP420_ALT, QX_FMT_SP420_ALT) || pair(QX_FMT_YU16, QX_FMT_YU16) ||
      pair(QX_FMT_YU16, QX_FMT_SP420_ALT))
    g_si_CorePreference = 4;
  if (scrap == nullptr) return QX_STATUS_OK;
  if (pair(QX_FMT_SP420, QX_FMT_SP420) || pair(QX_FMT_SP420_ALT, QX_FMT_SP420_ALT) ||
      pair(QX_FMT_NV16, QX_FMT_YUYV) || pair(QX_FMT_YUYV, QX_FMT_YUYV)) {
    g_si_CorePreference = 4;
    return QX_STATUS_OK;
  }
  return QX_STATUS_BADPARAM;
}

}  // extern "C"

namespace tarvex {
namespace {

int32_t RunCapture(QX_Handle *handle, const QX_Tuning *tuning, QX_ImageBuffer **frames,
                   int32_t count, QX_ImageBuffer *out, QX_ProgressCallback callback,
                   int32_t appdata) {
  const uint32_t start = ui_GetTimeTicks();
  LoadHandleSettings(handle);
  tarvex::RefreshLogLevels();  // the system's log levels, once per capture
  g_appdata = appdata;
  g_progresscallback = 0;
  g_statuscallback = 0;
  gf_progresscallback = callback;
  if (callback != nullptr) callback(0, 0, appdata);

  QX_LOG_TIME("\t**** New Capture *****\n");
  if (g_si_CorePreference == 4)
    QX_LOG("QC QX RUN %s\n", QX_VERSION_TEXT);
  else
    QX_LOG("DC QX RUN %s\n", QX_VERSION_TEXT);

  // A handle QX_Init has not seen holds no settings to run with.
  if (handle == nullptr || frames == nullptr || !tarvex::IsInitialisedHandle(handle))
    return si_CallbackComplete(QX_STATUS_NULLPTR);
  // The array holds `count` frame pointers: a count beyond the three a
  // capture takes is refused before any of them is read.
  if (count > 3 || count < 1) return si_CallbackComplete(QX_STATUS_BADPARAM);
  // The first frame describes the capture before the frame checks run, so
  // it has to exist as well.
  if (frames[0] == nullptr) return si_CallbackComplete(QX_STATUS_NULLPTR);

  // Output record: the caller's, or (scrap-memory processing) one shaped
  // like the first frame with the handle's output format and no buffer.
  QX_ImageBuffer internal_out = {};
  QX_ImageBuffer *o = out;
  if (out != nullptr) {
    g_pub_MemoryBlock = nullptr;
  } else {
    internal_out.si_width = frames[0]->si_width;
    internal_out.si_height = frames[0]->si_height;
    internal_out.si_reserved = frames[0]->si_reserved;
    internal_out.si_stride = frames[0]->si_stride;
    internal_out.si_format = handle->si_outFormat;
    internal_out.pub_data = nullptr;
    o = &internal_out;
    QX_LOG("HDR Pocessing using Scrap Memory\n");
  }

  const int32_t r = si_ParameterSanityCheck(frames[0]->si_format, o->si_format,
                                            g_si_CorePreference, g_pub_MemoryBlock);
  if (r != 0) {
    QX_LOG("%d %d InPlace processing not supported for the YUV format used",
           frames[0]->si_format, o->si_format);
    return si_CallbackComplete(r);
  }

  for (int32_t i = 0; i < count; ++i) {
    const QX_ImageBuffer *f = frames[i];
    if (f == nullptr || f->pub_data == nullptr) return si_CallbackComplete(QX_STATUS_NULLPTR);
    switch (f->si_format) {
      case QX_FMT_YUYV: case QX_FMT_SP420: case QX_FMT_NV16: case QX_FMT_SP420_ALT:
        break;
      case QX_FMT_UYVY: case QX_FMT_NV61: case QX_FMT_YU16:
        if (o->pub_data == nullptr) return si_CallbackComplete(QX_STATUS_BADPARAM);
        break;
      default:
        return si_CallbackComplete(QX_STATUS_BADPARAM);
    }
  }
  if (out != nullptr && out->pub_data == nullptr) return si_CallbackComplete(QX_STATUS_NULLPTR);
  if (count < 2) return si_CallbackComplete(QX_STATUS_BADPARAM);
  if (!tarvex::IsKnownFormat(o->si_format)) return si_CallbackComplete(QX_STATUS_BADPARAM);
  // The fine mode also fuses two frames.
  const bool two_frames = count == 2 && handle->si_mode == QX_MODE_HDR_FINE;
  if (count != 3 && !two_frames) return si_CallbackComplete(QX_STATUS_BADPARAM);

  const int32_t width = frames[0]->si_width;
  const int32_t height = frames[0]->si_height;
  for (int i = 1; i < count; ++i) {
    if (frames[i]->si_height != height || frames[i]->si_width != width)
      return si_CallbackComplete(QX_STATUS_BADPARAM);
    // Every stage addresses all three frames with the plane offsets of the
    // first one: frames of another layout (4:2:0 frames are also smaller)
    // would be read and written past their ends, or misread.
    if (!tarvex::SameLayout(frames[i]->si_format, frames[0]->si_format))
      return si_CallbackComplete(QX_STATUS_BADPARAM);
  }
  if (!tarvex::IsAcceptedDimension(width) || !tarvex::IsAcceptedDimension(height))
    return si_CallbackComplete(QX_STATUS_BADPARAM);
  handle->si_width = width;
  handle->si_height = height;

  g_si_mode = handle->si_mode;
  g_si_hdrstrong1 = 0;
  g_si_hdrlight = 0;
  g_si_hdrmedium = 0;
  switch (handle->si_mode) {
    case QX_MODE_HDR_STRONG:
      g_si_hdrstrong1 = 1;
      if (g_si_satrange == -1) g_si_satrange = 4;
      break;
    case QX_MODE_HDR_LIGHT:
      g_si_hdrlight = 1;
      if (g_si_satrange == -1) g_si_satrange = 7;
      break;
    case QX_MODE_HDR_MEDIUM:
      g_si_hdrmedium = 1;
      if (g_si_satrange == -1) g_si_satrange = 3;
      break;
    default:
      break;
  }
  // The variants run as mode 3 for this capture only: the handle keeps its
  // mode, so the next capture on it is a strong (light, medium) one again.
  if (g_si_hdrstrong1 || g_si_hdrlight || g_si_hdrmedium) g_si_mode = QX_MODE_HDR;
  QX_LOG("Color Saturation Setting %d", g_si_satrange);

  const int32_t in_format = frames[0]->si_format;
  // UYVY input simulated from YUYV frames. 4:2:0 frames are not 2*W*H bytes
  // and cannot be swapped as packed frames; the simulation leaves them be.
  bool uyvy_simulated = false;
  if (ui_simUYVYM0 != 0 && !tarvex::Is420Format(frames[0]->si_format)) {
    QX_LOG("UYVY FormatConversion - Start\n");
    const uint32_t t = ui_GetTimeTicks();
    si_ConvertUYVYvsYUYV(frames[0]->pub_data, frames[1]->pub_data,
                         two_frames ? nullptr : frames[2]->pub_data, height, width, 2);
    for (int i = 0; i < count; ++i) frames[i]->si_format = QX_FMT_UYVY;
    uyvy_simulated = true;
    QX_LOG_TIME("\tUYVY FormatConversion: %f\n", tarvex::Milliseconds(t));
  }

  if (ui_dumpYUYV == 1 && !two_frames) tarvex::WriteFrameDump(tarvex::kDumpPath, frames, width, height);

  QX_LOG("Frame Rearrage - Start");
  tarvex::DerivePlaneOffsets(frames[0]->si_format, width, height);
  const uint32_t t_order = ui_GetTimeTicks();
  QX_ImageBuffer *ordered[3] = {nullptr, nullptr, nullptr};
  const int32_t ro = RearrangeExpBracketedYUVBuffer(frames, count, ordered);
  if (ro != 0) return si_CallbackComplete(ro);
  if (callback != nullptr) tarvex::ProgressStep(5);
  QX_LOG("Frame Rearrage - end");
  QX_LOG("Frame Rearrage - end");
  QX_LOG_TIME("\tFrame Rearrage: %f\n", tarvex::Milliseconds(t_order));

  // Nudge equal means apart so that the fusion weights can tell the frames
  // apart; what is still not distinct falls back to a copy.
  int32_t &le = g_asi_average[0];
  const int32_t ae = g_asi_average[1];
  int32_t &se = g_asi_average[2];
  if (se < ae && ae == le)
    le = ae <= 253 ? ae + 1 : 255;
  else if (se == ae)
    se = le > 1 ? le - 1 : 0;

  if (g_pub_MemoryBlock == nullptr && o->pub_data == nullptr) {
    QX_LOG("No output buffer defined\n");
    return si_CallbackComplete(QX_STATUS_NULLPTR);
  }

  if (ae == 0 || se == 0 || ae >= le)
    return tarvex::CopyFallback(frames, count, ordered, o, width, height);

  tarvex::CaptureContext ctx;
  ctx.handle = handle;
  ctx.tuning = tuning;
  ctx.frames = frames;
  ctx.count = count;
  ctx.out = o;
  ctx.out_is_internal = out == nullptr;
  for (int i = 0; i < 3; ++i) ctx.ordered[i] = ordered[i];
  ctx.width = width;
  ctx.height = height;
  ctx.callback = callback;
  ctx.start_ticks = start;
  ctx.uyvy_simulated = uyvy_simulated;
  ctx.in_format = in_format;
  ctx.mode = g_si_mode;
  return tarvex::RunCaptureProcessingPath(&ctx);
}

}  // namespace
}  // namespace tarvex

extern "C" {

QX_API int32_t QX_Run(QX_Handle *handle, const QX_Tuning *tuning, QX_ImageBuffer **frames,
                      int32_t count, QX_ImageBuffer *out, int32_t /*ignored*/,
                      QX_ProgressCallback callback, int32_t appdata) {
  const tarvex::ProcessLock lock;
  int32_t status = QX_STATUS_NOMEM;
  const bool returned = tarvex::Guarded(false, [&] {
    status = tarvex::RunCapture(handle, tuning, frames, count, out, callback, appdata);
    return true;
  });
  // A stage let an exception out: the capture fails like a failed
  // allocation, through the completion routine.
  if (!returned)
    status = tarvex::Guarded(QX_STATUS_NOMEM, [] { return si_CallbackComplete(QX_STATUS_NOMEM); });
  tarvex::StoreHandleSettings(handle);
  return status;
}

}  // extern "C"
