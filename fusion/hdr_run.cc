// The fusion driver: memory plan, band records, stage order with its joins,
// progress, timing logs and clean-up. The stages themselves live in their
// own files; this file only decides which buffer each of them reads and
// writes and when it may start.
#include <cstdlib>
#include <cstring>

#include "core/frame.h"
#include "core/log.h"
#include "core/progress.h"
#include "core/workers.h"
#include "detail/unsharp.h"
#include "fusion/hdr_memory_plan.h"
#include "fusion/weight_map_fus.h"
#include "tarvex.h"

namespace tarvex {
namespace {

unsigned Hex(const void *p) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

double Ms(uint32_t start) { return ui_ElapsedTicks(start) / 10.0; }

// Map storage of one weight map: a one-level pyramid, or in scrap mode a
// one-entry pointer array whose entry points into the scrap memory.
struct MapHandle {
  int32_t **levels = nullptr;
};

// Everything the driver allocates, released on every path by Release().
struct FusionRun {
  HdrBandJob *rec[4] = {nullptr, nullptr, nullptr, nullptr};
  int32_t n = 2;
  bool scrap = false;
  int32_t Hq = 0, Wq = 0;
  MapHandle A, B;

  void ReleaseMap(MapHandle *m) {
    if (m->levels == nullptr) return;
    if (scrap) {
      if (m->levels[0] != nullptr) {
        m->levels[0] = nullptr;
        g_si_MemCount -= Hq * Wq * 4;
      }
      std::free(m->levels);
    } else {
      ReleasePyramid(m->levels, 1);
    }
    m->levels = nullptr;
  }
  void ReleaseRecords() {
    for (auto &r : rec) {
      std::free(r);
      r = nullptr;
    }
  }
};

HdrBandJob *NewRecord() {
  if (InjectedFault(kFaultRecords) != 0) return nullptr;
  void *p = std::malloc(sizeof(HdrBandJob));
  if (p != nullptr) std::memset(p, 0, sizeof(HdrBandJob));
  return static_cast<HdrBandJob *>(p);
}

// Map storage at the scrap cursor. 0, or 2 when the handle cannot be had.
int32_t ScrapMap(FusionRun *run, MapHandle *m, int site) {
  if (InjectedFault(site) != 0) return QX_STATUS_NOMEM;
  m->levels = static_cast<int32_t **>(std::calloc(1, sizeof(int32_t *)));
  if (m->levels == nullptr) return QX_STATUS_NOMEM;
  m->levels[0] = reinterpret_cast<int32_t *>(g_pub_MemoryBlock + g_si_MemCount);
  g_si_MemCount += run->Hq * (run->Wq + 1) * 4;
  std::memset(m->levels[0], 0, static_cast<size_t>(run->Hq) * run->Wq * 4);
  return 0;
}

int32_t PyramidMap(FusionRun *run, MapHandle *m, int site) {
  int32_t r = InitializePyramid(&m->levels, 1, run->Hq, run->Wq);
  if (r == 0 && (r = InjectedFault(site)) != 0) {
    ReleasePyramid(m->levels, 1);
    m->levels = nullptr;
  }
  return r;
}

// Reported between the joins of the first and second detail band.
void ReportDetailProgress(void *) {
  if (gf_progresscallback != nullptr)
    gf_progresscallback(95, g_statuscallback, g_appdata);
}

}  // namespace
}  // namespace tarvex

extern "C" QX_API int32_t QXFUS_HDR_Run(uint8_t *out, uint8_t *se, uint8_t *ae,
                                        uint8_t *le, int32_t H, int32_t W,
                                        int32_t I, int32_t O) {
  using namespace tarvex;
  QX_LOG("Core HDR processing Starts");
  g_si_yfactor = 4;
  g_si_xfactor = 4;

  const int32_t N = QuadCore() ? 4 : 2;
  const bool scrap = out == nullptr;
  // Conditions the capture driver guarantees; a direct caller that breaks
  // them gets a status instead of stray writes.
  if (se == nullptr || ae == nullptr || (scrap && g_pub_MemoryBlock == nullptr))
    return QX_STATUS_NULLPTR;
  if (!IsKnownFormat(I) || H > QX_OFFSET_HALF || W > QX_OFFSET_HALF ||
      (scrap && N != 4))
    return QX_STATUS_BADPARAM;
  const CapturePlan plan = MakeCapturePlan(I, O, H, W, N, scrap);
  if (!plan.ok) return QX_STATUS_BADPARAM;

  uint8_t *const D = scrap ? g_pub_MemoryBlock : out;
  const size_t b = IsPackedFormat(I) ? 2 : 1;
  const size_t FI = FrameBytes(I, W, H);
  const size_t WH = static_cast<size_t>(W) * H;
  const size_t R = plan.R;
  const int32_t L = plan.L;

  FusionRun run;
  run.n = N;
  run.scrap = scrap;
  run.Hq = plan.Hq;
  run.Wq = plan.Wq;
  HdrBandJob **rec = run.rec;

  // Records: 2, then 1, then 3 and 4.
  rec[1] = NewRecord();
  if (rec[1] != nullptr) rec[0] = NewRecord();
  if (rec[0] != nullptr && N == 4) {
    rec[2] = NewRecord();
    if (rec[2] != nullptr) rec[3] = NewRecord();
  }
  if (rec[0] == nullptr || rec[1] == nullptr ||
      (N == 4 && (rec[2] == nullptr || rec[3] == nullptr))) {
    run.ReleaseRecords();
    return QX_STATUS_ALLOC;
  }
  for (int k = 0; k < N; ++k) {
    rec[k]->si_fmt_in = I;
    rec[k]->si_fmt_out = O;
  }

  // Compensation set-up.
  auto off = [&](int k) { return static_cast<size_t>(plan.first[k]) * W * b; };
  for (int k = 0; k < N; ++k) {
    HdrBandJob *r = rec[k];
    r->si_thread = k + 1;
    r->si_rows = plan.rows[k];
    r->si_width = W;
    r->si_bandrows = plan.R;
    r->pus_fused = reinterpret_cast<uint16_t *>(D + off(k));
    r->pub_Img = se + off(k);
    r->psi_offsetindex_w = asi_offsetindex_w;
    r->psi_offsetindex_h = asi_offsetindex_h;
  }
  for (int k = 0; k < 2; ++k) {
    rec[k]->pub_frame1 = se + off(k);
    rec[k]->pub_frame2 = ae + off(k);
    rec[k]->pub_frame3 = le != nullptr ? le + off(k) : nullptr;
  }
  QX_LOG("temp log - compensate data initialize");
  const int32_t low = le != nullptr ? g_asi_average[2] : g_asi_average[1];
  const int32_t mid = le != nullptr ? g_asi_average[1] : g_asi_average[0];
  const int32_t high = g_asi_average[0];

  uint32_t timer = ui_GetTimeTicks();
  QX_LOG("HDR Align Compensate: start");
  auto compensate = [&]() {
    Worker w[4];
    for (int k = 0; k < N; ++k) w[k].Start(run_Compensate_Offset, rec[k]);
    for (int k = 0; k < N; ++k) w[k].Join();
  };
  compensate();
  QX_LOG("Memcpy start 1\n");
  std::memcpy(se, D, FI);
  QX_LOG("Memcpy end 1\n");
  ProgressStep(10);
  if (g_si_mode == 3 && le != nullptr) {
    for (int k = 0; k < N; ++k) {
      rec[k]->pub_Img = le + off(k);
      rec[k]->psi_offsetindex_w = asi_offsetindex_w + QX_OFFSET_HALF;
      rec[k]->psi_offsetindex_h = asi_offsetindex_h + QX_OFFSET_HALF;
    }
    compensate();
    QX_LOG("Memcpy start 2\n");
    std::memcpy(le, D, FI);
    QX_LOG("Memcpy end 2\n");
    ProgressStep(5);
  }
  for (int k = 0; k < N; ++k) {
    rec[k]->ui_lowmean = low;
    rec[k]->ui_highmean = high;
    rec[k]->ui_midmean = mid;
  }
  QX_LOG("ui_lowmean=%d ui_midmean=%d ui_highmean=%d\n", low, mid, high);
  QX_LOG("HDR Align Compensate: end");
  QX_LOG("HDR Weight Map: start");
  QX_LOG_TIME("\tHDR Align Compensate: %f\n", Ms(timer));
  timer = ui_GetTimeTicks();

  int32_t result = 0;
  auto finish = [&](int32_t status) {
    run.ReleaseMap(&run.B);
    run.ReleaseMap(&run.A);
    run.ReleaseRecords();
    QX_LOG("Core HDR processing Ends");
    return status;
  };

  // Map A.
  if (scrap) {
    g_si_MemCount = 0;
    if (ScrapMap(&run, &run.A, kFaultMapA) != 0) {
      run.ReleaseRecords();
      return QX_STATUS_NOMEM;
    }
  } else if ((result = PyramidMap(&run, &run.A, kFaultMapA)) != 0) {
    return finish(result);
  }

  // Weight maps.
  if (g_si_mode != 3) {
    // The two-frame map needs a temporary plane; in scrap mode there is no
    // out, so it takes the scrap memory after map A.
    // The map samples bytes of a 4:2:2 frame, which reach past the end of
    // 4:2:0 frames: it reads no further than the frames' own size.
    uint8_t *tmp = scrap ? g_pub_MemoryBlock + g_si_MemCount : out;
    CreateWeightMapFus(run.A.levels, tmp, se, ae, W, H, L, FI);
  } else if (static_cast<uint32_t>(mid) < static_cast<uint32_t>(high) &&
             le != nullptr && le != ae) {
    if (scrap) {
      if (ScrapMap(&run, &run.B, kFaultMapB) != 0) {
        std::free(run.B.levels);
        run.B.levels = nullptr;
        run.ReleaseMap(&run.A);
        run.ReleaseRecords();
        return QX_STATUS_NOMEM;
      }
    } else if ((result = PyramidMap(&run, &run.B, kFaultMapB)) != 0) {
      return finish(result);
    }
    result = v_CreateWeightMap_hdr(run.A.levels, 0, run.B.levels, out, se, ae,
                                   le, W, H, L + 1, low, mid, high, rec[0],
                                   rec[1]);
    if (result == 0) result = InjectedFault(kFaultWeightMap);
    if (result != 0) return finish(result);
  } else {
    result = v_CreateWeightMap_hdr(run.A.levels, 0, nullptr, out, se, ae,
                                   nullptr, W, H, L + 1, low, mid, high, rec[0],
                                   rec[1]);
    // A failure of the stage says more than "only one map".
    if (result != 0) return finish(result);
  }
  if (run.B.levels == nullptr) {
    // Fusion needs both maps. This ending releases what was allocated
    // without the closing log of the clean-up.
    run.ReleaseMap(&run.A);
    run.ReleaseRecords();
    return QX_STATUS_NULLPTR;
  }

  int32_t *const mapA = run.A.levels[0];
  int32_t *const mapB = run.B.levels[0];
  for (int k = 0; k < N; ++k) {
    rec[k]->pi_weightA = mapA + plan.mapOffset[k];
    rec[k]->pi_weightB = mapB + plan.mapOffset[k];
  }
  QX_LOG_TIME("\tHDR Weight Map: %f\n", Ms(timer));
  timer = ui_GetTimeTicks();
  QX_LOG("HDR Weight Map: end");
  QX_LOG("HDR Step 1: start");

  // Tone-mapping step 1.
  const bool planar8 = I == 4 || I == 5 || I == 7 || I == 8 || I == 9;
  const bool gatherCodes = I == 4 || I == 9 || I == 5;
  const size_t band16 = 2 * R * W;  // bytes of one nominal fused-luma band
  uint8_t *fusedBand[4] = {};
  if (!scrap) {
    for (int k = 0; k < N; ++k) fusedBand[k] = out + k * band16;
  } else if (gatherCodes) {
    fusedBand[0] = g_pub_MemoryBlock +
                   2 * static_cast<size_t>(plan.Hq) * (plan.Wq + 1) * 4;
    fusedBand[1] = fusedBand[0] + band16;
    fusedBand[2] = le;
    fusedBand[3] = se;
  } else {
    for (int k = 0; k < N; ++k) fusedBand[k] = le + k * band16;
  }
  for (int k = 0; k < N; ++k) {
    HdrBandJob *r = rec[k];
    if (planar8) r->pub_out = rec[0]->pub_frame2 + k * R * W;
    r->pus_fused = reinterpret_cast<uint16_t *>(fusedBand[k]);
    if (k > 0) {
      r->pub_frame1 = rec[0]->pub_frame1 + off(k);
      r->pub_frame2 = rec[0]->pub_frame2 + off(k);
      r->pub_frame3 =
          rec[0]->pub_frame3 != nullptr ? rec[0]->pub_frame3 + off(k) : nullptr;
    }
    r->si_thread = k + 1;
    r->si_rows = plan.rows[k];
    r->si_width = W;
  }
  {
    Worker w[4];
    if (N == 2) {
      QX_LOG("HDR Step 1: thread 1 & 2");
      w[0].Start(run_tmo_step1, rec[0]);
      w[1].Start(run_tmo_step1, rec[1]);
      w[0].Join();
      ProgressStep(5);
      w[1].Join();
      ProgressStep(5);
    } else {
      QX_LOG("HDR Step 1: thread 3 & 4");
      QX_LOG("ae = %x, se = %x, le = %x", Hex(rec[0]->pub_frame2),
             Hex(rec[0]->pub_frame1), Hex(rec[0]->pub_frame3));
      QX_LOG("now ae = %x, se = %x, le = %x", Hex(rec[3]->pub_frame2),
             Hex(rec[3]->pub_frame1), Hex(rec[3]->pub_frame3));
      if (!scrap) {
        w[2].Start(run_tmo_step1, rec[2]);
        w[3].Start(run_tmo_step1, rec[3]);
      }
      QX_LOG("HDR Step 1: thread 1 & 2");
      w[0].Start(run_tmo_step1, rec[0]);
      w[1].Start(run_tmo_step1, rec[1]);
      w[0].Join();
      ProgressStep(5);
      w[1].Join();
      ProgressStep(5);
      // In scrap mode bands 3 and 4 write their fused luma over the first
      // rows of le and se, which bands 1 and 2 have only now finished
      // reading.
      if (scrap) {
        w[2].Start(run_tmo_step1, rec[2]);
        w[3].Start(run_tmo_step1, rec[3]);
      }
      w[2].Join();
      w[3].Join();
    }
  }
  QX_LOG("HDR Step 1: ends");
  QX_LOG("HDR Step 2: start");
  QX_LOG_TIME("\tHDR Step1: %f\n", Ms(timer));
  timer = ui_GetTimeTicks();

  // Statistics and tone-mapping step 2. The gathering has to come after all
  // step-1 joins and before any step-2 worker: step 2 writes its result into
  // the se rows that hold band 4's fused luma.
  if (scrap && gatherCodes) {
    size_t dst = 0;
    for (int k = 0; k < N; ++k) {
      const size_t n = 2 * static_cast<size_t>(W) * plan.rows[k];
      std::memmove(g_pub_MemoryBlock + dst, fusedBand[k], n);
      rec[k]->pus_fused = reinterpret_cast<uint16_t *>(g_pub_MemoryBlock + dst);
      dst += n;
    }
  }
  int32_t lmin = 0, lmax = 0, lmean = 0;
  si_FindMinMax(rec[0]->pus_fused, &lmin, &lmax, &lmean, W * H);
  for (int k = 0; k < N; ++k) {
    rec[k]->si_lummin = lmin;
    rec[k]->si_lummax = lmax;
    rec[k]->si_midmean = lmean;
    rec[k]->si_satrange = g_si_satrange;
  }
  {
    Worker w[4];
    if (N == 2) {
      w[0].Start(run_tmo_step2, rec[0]);
      w[1].Start(run_tmo_step2, rec[1]);
    } else {
      w[2].Start(run_tmo_step2, rec[2]);
      w[3].Start(run_tmo_step2, rec[3]);
      w[0].Start(run_tmo_step2, rec[0]);
      w[1].Start(run_tmo_step2, rec[1]);
    }
    for (int k = 0; k < N; ++k) w[k].Join();
  }
  const bool relaid = I == QX_FMT_NV16 && O == QX_FMT_YUYV && N == 4;
  if (relaid) {
    // The result is YUYV now: later stages address it as such. The re-lay
    // ends the step: neither the copies into out nor its closing logs.
    if (scrap) {
      std::memcpy(se, g_pub_MemoryBlock, 2 * WH);
      rec[0]->pus_fused = reinterpret_cast<uint16_t *>(se);
      rec[0]->pub_frame1 = ae;
      rec[0]->pub_frame2 = se;
      rec[0]->pub_frame3 = le;
    }
    uint8_t *P = reinterpret_cast<uint8_t *>(rec[0]->pus_fused);
    SetYuyvPlaneOffsets();
    for (int k = 0; k < N; ++k) rec[k]->si_fmt_in = QX_FMT_YUYV;
    for (int k = 1; k < N; ++k) {
      rec[k]->pus_fused = reinterpret_cast<uint16_t *>(P + k * band16);
      rec[k]->pub_frame1 = ae + k * band16;
      rec[k]->pub_frame2 = se + k * band16;
      rec[k]->pub_frame3 = le + k * band16;
    }
  } else if (!scrap) {
    uint8_t *dst = reinterpret_cast<uint8_t *>(rec[0]->pus_fused);
    if (I == 5 || I == 7 || I == 8)
      std::memcpy(dst, rec[0]->pub_frame2, 2 * WH);
    else if (I == 4 || I == 9)
      std::memcpy(dst, rec[0]->pub_frame2, 3 * WH / 2);
    if (I == QX_FMT_YU16 && O == QX_FMT_SP420_ALT)
      std::memcpy(out, rec[0]->pub_frame3, 3 * WH / 2);
  }
  if (!relaid) {
    QX_LOG("HDR Step 2: ends");
    QX_LOG_TIME("\tHDR Step2: %f\n", Ms(timer));
  }

  // Detail.
  if (g_si_hdrstrong1 != 0 || g_si_hdrmedium != 0) {
    timer = ui_GetTimeTicks();
    QX_LOG("Detail: start");
    uint8_t *const frame = scrap ? se : out;
    const size_t bp = (IsPackedFormat(I) || O == QX_FMT_YUYV) ? 2 : 1;
    const bool planarOut = planar8 && O != QX_FMT_YUYV;
    for (int k = 0; k < N; ++k) {
      HdrBandJob *r = rec[k];
      r->pus_fused = reinterpret_cast<uint16_t *>(frame + k * R * W * bp);
      r->si_rows = k + 1 < N ? plan.R + 2 : plan.rows[k];
      if (N == 4)
        r->pub_scratch = r->pub_frame3;
      else if (!scrap && planarOut)
        r->pub_scratch = rec[0]->pub_frame2 + (k == 0 ? 0 : WH);
      else
        r->pub_scratch = rec[k]->pub_frame2;
    }
    QX_LOG("\tformat %d, cores = %d\n", I, g_si_CorePreference);
    if (N == 4 && !scrap && planarOut) {
      QX_LOG("\tdata1 : %x\n", Hex(rec[0]->pus_fused));
      QX_LOG("\tdata2 : %x\n", Hex(rec[1]->pus_fused));
      QX_LOG("\tdata3 : %x\n", Hex(rec[2]->pus_fused));
      QX_LOG("\tdata4 : %x\n", Hex(rec[3]->pus_fused));
    }
    // The bands overlap by two rows and rewrite each other's boundary rows;
    // the stage copies those rows first, so every band filters the frame as
    // it was before the stage.
    HdrBandJob *const bands[4] = {rec[0], rec[1], rec[2], rec[3]};
    // Without memory for the row copies the frame stays unsharpened; the
    // caller still sees the stage's progress report.
    if (RunUnsharpMaskingStage(bands, N, &ReportDetailProgress, nullptr) != 0)
      ReportDetailProgress(nullptr);
    QX_LOG_TIME("\tHDR Details: %f\n", Ms(timer));
  }
  QX_LOG("Detail: ends");
  return finish(0);
}
