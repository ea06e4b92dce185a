#include "fine/fine_capture.h"

#include <cstring>

#include "core/buffer.h"
#include "core/frame.h"
#include "core/log.h"
#include "core/progress.h"
#include "core/workers.h"
#include "fine/fine_context.h"
#include "fine/fine_internal.h"
#include "fine/frame_layout.h"
#include "fine/ghost_mask.h"
#include "fine/shift_check.h"
#include "tarvex.h"

namespace tarvex {
namespace fine {
namespace {

// The frame in its own buffer as planes, through temp (one frame's bytes).
void ToPlanes(QX_ImageBuffer *f, uint8_t *temp, int32_t w, int32_t h, const Shifts &s) {
  CopyAndConvert(f->pub_data, temp, FrameBytes(f->si_format, w, h), LayoutOf(f->si_format, w, h),
                 PlanarLayoutOf(f->si_format, w, h), w, h, s, QuadCore() ? 4 : 2);
}

OutPlane At(uint8_t *base, const PlaneAt &p) { return OutPlane{base + p.off, p.stride, p.step}; }

LumaView Luma(const QX_ImageBuffer *f, int32_t w, int32_t h) {
  const FrameLayout l = LayoutOf(f->si_format, w, h);
  return LumaView{f->pub_data + l.y.off, l.y.stride, l.y.step};
}

// The table halves of the moving frames, checked against ae (entries that do
// not help become 0): each frame's dx and dy tables on their own workers.
struct CheckedShifts {
  int32_t dx[QX_OFFSET_HALF], dy[QX_OFFSET_HALF];
};

struct TableCheck {
  LumaView ae, moving;
  int32_t gain, w, h;
  bool rows;
  int32_t *t;
  int32_t changed;
};

struct MeanJob {
  LumaView v;
  int32_t w, h;
  int64_t mean;
};

void *RunMean(void *p) {
  auto *m = static_cast<MeanJob *>(p);
  m->mean = ShiftMean(m->v, m->w, m->h);
  return nullptr;
}

void *RunTableCheck(void *p) {
  auto *c = static_cast<TableCheck *>(p);
  c->changed = CheckShiftTable(c->ae, c->moving, c->gain, c->w, c->h, c->rows, c->t);
  return nullptr;
}

// moving[k] against ae into out[k] (k < n), from table half k.
void CheckHalves(const QX_ImageBuffer *ae, const QX_ImageBuffer *const *moving, int n, int32_t w,
                 int32_t h, CheckedShifts *out, Shifts *shifts) {
  // The means first (sparse reads over whole frames: on workers too), ae's
  // last.
  MeanJob means[3];
  for (int k = 0; k <= n; ++k) means[k] = MeanJob{Luma(k < n ? moving[k] : ae, w, h), w, h, 0};
  RunBands(RunMean, means, n + 1, PreferredSchedule());
  TableCheck jobs[4];
  const LumaView a = means[n].v;
  for (int k = 0; k < n; ++k) {
    std::memcpy(out[k].dx, asi_offsetindex_w + k * QX_OFFSET_HALF, sizeof(int32_t) * h);
    std::memcpy(out[k].dy, asi_offsetindex_h + k * QX_OFFSET_HALF, sizeof(int32_t) * w);
    const LumaView m = means[k].v;
    const int32_t gain = ShiftGain(means[n].mean, means[k].mean);
    jobs[2 * k] = TableCheck{a, m, gain, w, h, true, out[k].dx, 0};
    jobs[2 * k + 1] = TableCheck{a, m, gain, w, h, false, out[k].dy, 0};
  }
  RunBands(RunTableCheck, jobs, 2 * n, PreferredSchedule());
  for (int k = 0; k < n; ++k) {
    QX_LOG("fine: %d of %d shift entries of half %d changed\n",
           jobs[2 * k].changed + jobs[2 * k + 1].changed, w + h, k);
    shifts[k] = Shifts{out[k].dx, out[k].dy};
  }
}

}  // namespace

int32_t RunFineCapture(CaptureContext *ctx) {
  QX_Handle *const handle = ctx->handle;
  QX_ImageBuffer *const O = ctx->out;
  // The frames by exposure (plain names, not a structured binding: lambdas
  // below capture them, which C++17 compilers need not allow).
  QX_ImageBuffer *const le = ctx->ordered[0];
  QX_ImageBuffer *const ae = ctx->ordered[1];
  QX_ImageBuffer *const se = ctx->ordered[2];
  const bool two = ctx->count == 2 || se == ae;
  const int32_t W = ctx->width, H = ctx->height;
  const bool scrap = O->pub_data == nullptr;
  uint8_t *const temp = scrap ? g_pub_MemoryBlock : O->pub_data;
  const int32_t in_code = ae->si_format;
  const FrameLayout out_layout = LayoutOf(O->si_format, W, H);
  // The result keeps the frames' chroma sampling.
  if (!out_layout.ok || out_layout.chroma_rows_shift != LayoutOf(in_code, W, H).chroma_rows_shift)
    return si_CallbackComplete(QX_STATUS_BADPARAM);

  const bool registered = handle->ui_registration != 0;
  if (!registered) {
    QX_LOG("Process Start\n");
  } else {
    QX_LOG("Registration - Start\n");
    const uint32_t timer = ui_GetTimeTicks();
    // The registration of mode 3: its search limits and fit follow the
    // process-wide mode. Two frames: the brighter against the darker, into
    // half 0.
    const int32_t mode = g_si_mode;
    g_si_mode = QX_MODE_HDR;
    int32_t r = two ? si_ImregRun3(temp, le->pub_data, ae->pub_data, nullptr, H, W, in_code)
                    : si_ImregRun3(temp, se->pub_data, ae->pub_data, le->pub_data, H, W, in_code);
    g_si_mode = mode;
    // Registration works in out (or the scrap memory): as in the designed
    // modes, out then gets the auto frame; frames[0] is not touched yet.
    if (r != 0) return O->pub_data != nullptr ? FailWithAutoFrame(ctx, r) : si_CallbackComplete(r);
    QX_LOG_TIME("\tAlignment Estimation: %f\n", ui_ElapsedTicks(timer) / 10.0);
    QX_LOG("Registration Ends\n");
    QX_LOG("Process Start\n");
  }

  uint32_t timer = ui_GetTimeTicks();
  const Shifts none{nullptr, nullptr};
  const uint32_t check_timer = timer;
  // The tables are checked while ae is still in its own layout.
  static CheckedShifts checked[2];  // one capture at a time per process
  Shifts s[2] = {none, none};
  if (two) {
    const QX_ImageBuffer *const moving[1] = {le};
    if (registered) CheckHalves(ae, moving, 1, W, H, checked, s);
    ToPlanes(le, temp, W, H, s[0]);
  } else {
    const QX_ImageBuffer *const moving[2] = {se, le};
    if (registered) CheckHalves(ae, moving, 2, W, H, checked, s);
    QX_LOG_TIME("\tFine Shift Check: %f\n", ui_ElapsedTicks(check_timer) / 10.0);
    ToPlanes(se, temp, W, H, s[0]);
    ToPlanes(le, temp, W, H, s[1]);
  }
  ToPlanes(ae, temp, W, H, none);
  QX_LOG_TIME("\tFine Planes: %f\n", ui_ElapsedTicks(timer) / 10.0);
  ProgressStep(10);

  timer = ui_GetTimeTicks();
  const FrameLayout planar = PlanarLayoutOf(in_code, W, H);
  QX_ImageBuffer *const slot[3] = {se, ae, le};
  Planes p[3];
  for (int k = 0; k < 3; ++k) {
    const uint8_t *b = slot[k]->pub_data;
    p[k] = Planes{b + planar.y.off, b + planar.u.off, b + planar.v.off, planar.y.stride,
                  planar.u.stride, planar.chroma_rows_shift};
  }
  const int32_t workers = QuadCore() ? 4 : 2;
  uint8_t *const res = ctx->frames[0]->pub_data;
  const size_t bytes = FrameBytes(in_code, W, H);
  auto to_output = [&](uint8_t *planes) {
    if (scrap) {
      CopyAndConvert(planes, temp, bytes, planar, out_layout, W, H, none, workers);
    } else {
      ForBands(H, workers, 2, [&](int32_t a, int32_t b, int32_t) {
        ConvertShiftedRows(planes, planar, O->pub_data, out_layout, W, H, none, a, b);
      });
    }
  };
  // A failure from here on leaves the caller the auto frame (in planes now)
  // rather than nothing, or a picture made without a stage.
  auto fail_with_auto_frame = [&](int32_t status) {
    if (scrap && ae->pub_data != res) std::memcpy(res, ae->pub_data, bytes);
    to_output(scrap ? res : ae->pub_data);
    return si_CallbackComplete(status);
  };
  // Moving regions: one owner frame per masked cell.
  Buffer<uint8_t> owner(static_cast<size_t>(W / 4) * (H / 4));
  int32_t owned = -1;
  LumaHistograms hist;
  // The output (or scrap) block is free between the planes and the fusion.
  if (owner.ok())
    owned = GhostOwners(p[0].y, p[1].y, p[2].y, W, H, two, owner.get(), temp,
                        2 * static_cast<size_t>(W) * H, &hist);
  if (owned < 0) return fail_with_auto_frame(QX_STATUS_ALLOC);
  QX_LOG("fine: %d cells with one owner\n", owned);
  QX_LOG_TIME("\tFine Ghosts: %f\n", ui_ElapsedTicks(timer) / 10.0);
  if (owned > 0) {
    uint8_t *y[3], *u[3], *v[3];
    for (int k = 0; k < 3; ++k) {
      y[k] = slot[k]->pub_data + planar.y.off;
      u[k] = slot[k]->pub_data + planar.u.off;
      v[k] = slot[k]->pub_data + planar.v.off;
    }
    ReplaceByOwner(p, y, u, v, W, H, two, owner.get(), &hist);
  }
  // The stored planes take the output (or scrap) block, free now; the
  // result is made over the first frame's planes and then written in the
  // output's layout (scrap processing leaves it in the first frame's buffer).
  Context *c = FineBegin(p, W, H, workers, two, temp, 2 * static_cast<size_t>(W) * H);
  if (c == nullptr) return fail_with_auto_frame(QX_STATUS_ALLOC);
  // With an output buffer, level 1 is kept whole (1.5 W H bytes more; the
  // same bytes as rebuilding its rows, which scrap processing and a refused
  // allocation do).
  if (!scrap) FineKeepLevelOne(c);
  ProgressStep(20);
  FineFusePlane(c, 0, At(res, planar.y));
  ProgressStep(30);
  FineFusePlane(c, 1, At(res, planar.u));
  FineFusePlane(c, 2, At(res, planar.v));
  FineEnd(c);
  ProgressStep(20);
  to_output(res);
  QX_LOG_TIME("\tFine Fusion: %f\n", ui_ElapsedTicks(timer) / 10.0);
  if (ctx->uyvy_simulated)
    for (int i = 0; i < ctx->count; ++i) ctx->frames[i]->si_format = QX_FMT_YUYV;
  QX_LOG("Process Ends\n");
  if (ctx->callback != nullptr) ctx->callback(100, g_statuscallback, g_appdata);
  QX_LOG_TIME("\tTotal Process: %f\n", ui_ElapsedTicks(ctx->start_ticks) / 10.0);
  return QX_STATUS_OK;
}

}  // namespace fine
}  // namespace tarvex
