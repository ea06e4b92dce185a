// The part of a capture after the checks and the ordering: registration,
// fusion, the end-of-processing report, the conversions back into the
// caller's layouts and the total-time log.
#include <cstring>

#include "api/capture.h"
#include "core/frame.h"
#include "core/log.h"
#include "fine/fine_capture.h"
#include "fusion/hdr_memory_plan.h"
#include "tarvex.h"

namespace tarvex {
namespace {

unsigned Hex(const void *p) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

int32_t RunCaptureProcessingPath(CaptureContext *ctx) {
  QX_Handle *const handle = ctx->handle;
  QX_ImageBuffer *const O = ctx->out;
  QX_ImageBuffer *const le = ctx->ordered[0];
  QX_ImageBuffer *const ae = ctx->ordered[1];
  QX_ImageBuffer *const se = ctx->ordered[2];
  const int32_t W = ctx->width;
  const int32_t H = ctx->height;
  const int32_t mode = handle->si_mode;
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
    if (r == 0) r = InjectedFault(kFaultRegistration);
    if (r != 0) return si_CallbackComplete(r);
    QX_LOG_TIME("\tAlignment Estimation: %f\n", ui_ElapsedTicks(timer) / 10.0);
    QX_LOG("Registration Ends\n");
    QX_LOG("Process Start\n");
  }

  if (mode == QX_MODE_HDR) {
    if (ctx->tuning != nullptr && ctx->tuning->ui_colorSaturation <= 7)
      g_si_satrange = ctx->tuning->ui_colorSaturation;
    QX_LOG("se=%x ae=%x le=%x out=%x\n", Hex(se->pub_data), Hex(ae->pub_data),
           Hex(le->pub_data), Hex(O->pub_data));
    const int32_t r =
        QXFUS_HDR_Run(O->pub_data, se->pub_data, ae->pub_data, le->pub_data, H,
                      W, le->si_format, O->si_format);
    if (r != 0) {
      // The caller gets the auto frame rather than a half-fused one.
      if (O->pub_data != nullptr)
        std::memcpy(O->pub_data, ae->pub_data, FrameBytes(ae->si_format, W, H));
      return si_CallbackComplete(r);
    }
  } else if (mode == QX_MODE_2FRAME) {
    const int32_t r = QXFUS_HDR_Run(O->pub_data, ae->pub_data, le->pub_data,
                                    nullptr, H, W, le->si_format, O->si_format);
    if (r != 0) return si_CallbackComplete(r);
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

  QX_LOG_TIME("\tTotal Process: %f\n", ui_ElapsedTicks(ctx->start_ticks) / 10.0);
  return QX_STATUS_OK;
}

}  // namespace tarvex
