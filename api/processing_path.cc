// The part of a capture after the checks and the ordering: registration,
// fusion, the end-of-processing report, the conversions back into the
// caller's layouts and the total-time log.
#include <cstring>

#include "api/capture.h"
#include "api/caller_layout.h"
#include "core/frame.h"
#include "core/log.h"
#include "fine/fine_capture.h"
#include "tarvex.h"

namespace tarvex {
namespace {

unsigned Hex(const void *p) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

// A capture that fails once the buffers are in use leaves the caller a
// whole frame where the result would have gone (out, or the first frame in
// scrap memory): the auto exposure in the result's layout. Registration may
// have used out as scratch, and fusion se, le and out, so nothing else would
// do.
int32_t FailWithAutoFrame(const CaptureContext *ctx, int32_t status) {
  const QX_ImageBuffer *ae = ctx->ordered[1];
  uint8_t *dest = ctx->out->pub_data != nullptr ? ctx->out->pub_data : ctx->frames[0]->pub_data;
  ConvertFrameLayout(ae->pub_data, ae->si_format, dest, ctx->out->si_format, ctx->width,
                     ctx->height, nullptr);
  return si_CallbackComplete(status);
}

int32_t RunCaptureProcessingPath(CaptureContext *ctx) {
  QX_Handle *const handle = ctx->handle;
  QX_ImageBuffer *const O = ctx->out;
  const auto [le, ae, se] = ctx->ordered;  // the frames by exposure
  const int32_t W = ctx->width;
  const int32_t H = ctx->height;
  const int32_t mode = ctx->mode;
  if (mode == QX_MODE_HDR_FINE) return fine::RunFineCapture(ctx);

  if (handle->ui_registration == 0) {
    // No displacement anywhere.
    std::memset(asi_offsetindex_w, 0, sizeof asi_offsetindex_w);
    std::memset(asi_offsetindex_h, 0, sizeof asi_offsetindex_h);
    QX_LOG("Process Start\n");
  } else {
    QX_LOG("Registration - Start\n");
    const uint32_t timer = ui_GetTimeTicks();
    int32_t r = 0;
    if (mode == QX_MODE_HDR) {
      if (O->pub_data != nullptr) {
        std::memset(O->pub_data, 0, static_cast<size_t>(W) * H);
        r = si_ImregRun3(O->pub_data, se->pub_data, ae->pub_data, le->pub_data,
                         H, W, le->si_format);
      } else {
        QX_LOG("resgister with scrap memory %d",
               static_cast<int>(reinterpret_cast<intptr_t>(g_pub_MemoryBlock)));
        r = si_ImregRun3(g_pub_MemoryBlock, se->pub_data, ae->pub_data,
                         le->pub_data, H, W, le->si_format);
      }
    } else if (mode == QX_MODE_2FRAME) {
      r = si_ImregRun3(O->pub_data, ae->pub_data, le->pub_data, nullptr, H, W,
                       le->si_format);
    }
    // Registration works in out (its first W x H bytes) or in the scrap
    // memory; the caller's first frame is not touched before fusion.
    if (r != 0) return O->pub_data != nullptr ? FailWithAutoFrame(ctx, r) : si_CallbackComplete(r);
    QX_LOG_TIME("\tAlignment Estimation: %f\n", ui_ElapsedTicks(timer) / 10.0);
    QX_LOG("Registration Ends\n");
    QX_LOG("Process Start\n");
  }

  if (mode == QX_MODE_HDR) {
    if (ctx->tuning != nullptr && ctx->tuning->ui_colorSaturation <= 7)
      g_si_satrange = ctx->tuning->ui_colorSaturation;
    QX_LOG("se=%x ae=%x le=%x out=%x\n", Hex(se->pub_data), Hex(ae->pub_data),
           Hex(le->pub_data), Hex(O->pub_data));
    // A pair the design does not deliver is fused as the frames' own layout
    // (the stages would treat out as the other layout, e.g. sharpen planar
    // rows as packed ones) and converted at the end.
    const int32_t fuseOut = O->pub_data == nullptr || O->si_format == ctx->in_format ||
                                    IsDesignedPair(ctx->in_format, O->si_format, true)
                                ? O->si_format
                                : le->si_format;
    const int32_t r =
        QXFUS_HDR_Run(O->pub_data, se->pub_data, ae->pub_data, le->pub_data, H,
                      W, le->si_format, fuseOut);
    if (r != 0) return FailWithAutoFrame(ctx, r);
  } else if (mode == QX_MODE_2FRAME) {
    const int32_t r = QXFUS_HDR_Run(O->pub_data, ae->pub_data, le->pub_data,
                                    nullptr, H, W, le->si_format, O->si_format);
    // Two frames make one weight map: the designed end, which leaves out as
    // fusion left it.
    if (r == QX_STATUS_NULLPTR) return si_CallbackComplete(r);
    if (r != 0) return FailWithAutoFrame(ctx, r);
  }

  QX_LOG("Process Ends\n");
  if (ctx->callback != nullptr)
    ctx->callback(100, g_statuscallback, g_appdata);

  QX_ImageBuffer **const frames = ctx->frames;
  QX_ImageBuffer *const A = frames[1];
  if (ui_simUYVYM0 != 0) {
    if (ctx->uyvy_simulated) {
      si_ConvertUYVYvsYUYV(A->pub_data, O->pub_data, nullptr, H, W, 0);
      for (int i = 0; i < 3; ++i) frames[i]->si_format = QX_FMT_YUYV;
    }
  }
  if (A->si_format == QX_FMT_UYVY && O->si_format == QX_FMT_YUYV)
    si_ConvertUYVYvsYUYV(A->pub_data, O->pub_data, nullptr, H, W, 0);
  const QX_ImageBuffer shaped = OutputShaped(O, W, H);
  if (A->si_format == QX_FMT_NV61 && O->si_format == QX_FMT_NV16) {
    if (O->pub_data != nullptr)
      si_ConvertNV61vsNV16(shaped.pub_data, shaped.si_height, shaped.si_width);
    si_ConvertNV61vsNV16(A->pub_data, A->si_height, A->si_width);
  }
  if (O->si_format == QX_FMT_YUYV) {
    if (A->si_format == QX_FMT_YU16) {
      if (O->pub_data != nullptr) {
        QX_ImageBuffer o = shaped;
        si_ConvertYU16ToYUY2(&o, frames[2]->pub_data);
      }
      si_ConvertYU16ToYUY2(A, frames[2]->pub_data);
    } else if (A->si_format == QX_FMT_NV16) {
      si_convertNV16toYUY2(frames);
    }
  }
  if (mode == QX_MODE_HDR && O->pub_data != nullptr)
    ConvertResultToCallerLayout(O->pub_data,
                                DesignedResultLayout(ctx->in_format, O->si_format, true),
                                O->si_format, W, H, frames[2]->pub_data);

  QX_LOG_TIME("\tTotal Process: %f\n", ui_ElapsedTicks(ctx->start_ticks) / 10.0);
  return QX_STATUS_OK;
}

}  // namespace tarvex
