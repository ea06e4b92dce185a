// The fusion driver: a fixed sequence of stages (compensate, build maps,
// fuse, tone, sharpen, hand back) over one run context and the capture
// plan. The stages' work lives in their own files; this file only decides
// which buffer each of them reads and writes and when it may start.
#include <cstdlib>
#include <cstring>

#include "core/band_failure.h"
#include "core/frame.h"
#include "core/guarded.h"
#include "core/log.h"
#include "core/progress.h"
#include "core/workers.h"
#include "detail/unsharp.h"
#include "fusion/capture_plan.h"
#include "fusion/weight_map_fus.h"
#include "tarvex.h"

namespace tarvex {
namespace {

unsigned Hex(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

double Ms(uint32_t start) { return ui_ElapsedTicks(start) / 10.0; }

// Map storage of one weight map: a one-level pyramid, or in scrap mode a
// one-entry pointer array whose entry points into the scrap memory.
struct MapHandle {
  int32_t **levels = nullptr;
};

// One capture through the driver. Everything it allocates is released by
// the destructor, on every path; closingLog says whether that release ends
// with the clean-up's log (the early endings have none).
struct RunContext {
  uint8_t *out = nullptr;  // nullptr in scrap mode
  uint8_t *se = nullptr, *ae = nullptr, *le = nullptr;
  bool scrap = false;
  uint8_t *dest = nullptr;  // working destination: out or the scrap memory
  HdrBandJob *rec[4] = {nullptr, nullptr, nullptr, nullptr};
  MapHandle mapA, mapB;
  int32_t lowMean = 0, midMean = 0, highMean = 0;
  // Frames of band 1 after the weight map has exchanged the first two slots.
  uint8_t *aWeighted = nullptr;     // weighed by map A (ae)
  uint8_t *restWeighted = nullptr;  // gets what A and B leave (se)
  uint8_t *bWeighted = nullptr;     // weighed by map B (le, may be nullptr)
  uint8_t *fusedBand[4] = {};       // step 1's fused-luma band k
  uint32_t timer = 0;
  bool closingLog = false;
  const CapturePlan *plan = nullptr;

  RunContext() = default;
  RunContext(const RunContext &) = delete;
  RunContext &operator=(const RunContext &) = delete;
  ~RunContext() {
    ReleaseMap(&mapB);
    ReleaseMap(&mapA);
    for (auto &r : rec) {
      std::free(r);
      r = nullptr;
    }
    if (closingLog) QX_LOG("Core HDR processing Ends");
  }

  void ReleaseMap(MapHandle *m) {
    if (m->levels == nullptr) return;
    if (scrap) {
      if (m->levels[0] != nullptr) {
        m->levels[0] = nullptr;
        g_si_MemCount -= static_cast<int32_t>(plan->mapBytes);
      }
      std::free(m->levels);
    } else {
      ReleasePyramid(m->levels, 1);
    }
    m->levels = nullptr;
  }

  // The records as a stage's fan-out takes them.
  struct RecordList {
    void *r[4];
  };
  RecordList Records() const { return RecordList{{rec[0], rec[1], rec[2], rec[3]}}; }
};

HdrBandJob *NewRecord() {
  void *p = std::malloc(sizeof(HdrBandJob));
  if (p != nullptr) std::memset(p, 0, sizeof(HdrBandJob));
  return static_cast<HdrBandJob *>(p);
}

// Records 2, then 1, then 3 and 4.
int32_t AllocateRecords(RunContext &run, const CapturePlan &plan) {
  HdrBandJob **rec = run.rec;
  rec[1] = NewRecord();
  if (rec[1] != nullptr) rec[0] = NewRecord();
  if (rec[0] != nullptr && plan.n == 4) {
    rec[2] = NewRecord();
    if (rec[2] != nullptr) rec[3] = NewRecord();
  }
  for (int k = 0; k < plan.n; ++k)
    if (rec[k] == nullptr) return QX_STATUS_ALLOC;
  for (int k = 0; k < plan.n; ++k) {
    rec[k]->si_fmt_in = plan.in;
    rec[k]->si_fmt_out = plan.out;
  }
  return QX_STATUS_OK;
}

// Map storage at the plan's place in the scrap memory (where the cursor
// stands), which it reserves. 0, or 2 when the handle cannot be had.
int32_t ScrapMap(const CapturePlan &plan, MapHandle *m, int slot) {
  m->levels = static_cast<int32_t **>(std::calloc(1, sizeof(int32_t *)));
  if (m->levels == nullptr) return QX_STATUS_NOMEM;
  m->levels[0] = reinterpret_cast<int32_t *>(g_pub_MemoryBlock + plan.scrapMapOffset[slot]);
  g_si_MemCount += static_cast<int32_t>(plan.mapReserve);
  std::memset(m->levels[0], 0, plan.mapBytes);
  return QX_STATUS_OK;
}

int32_t PyramidMap(const CapturePlan &plan, MapHandle *m) {
  return InitializePyramid(&m->levels, 1, plan.Hq, plan.Wq);
}

// Storage of map A (slot 0) or B (slot 1), in the scrap memory or as a
// pyramid. A scrap handle that cannot be had ends the run without the
// closing log.
int32_t AllocateMap(RunContext &run, const CapturePlan &plan, int slot) {
  MapHandle *m = slot == 0 ? &run.mapA : &run.mapB;
  if (!run.scrap) return PyramidMap(plan, m);
  const int32_t r = ScrapMap(plan, m, slot);
  if (r != 0) run.closingLog = false;
  return r;
}

// Compensation pass over every band: sources in pub_Img, result through D,
// copied back over the source frame. A band that could not get its clip
// tables is left unshifted: the pass fails (2) rather than copy it over.
int32_t CompensatePass(RunContext &run, const CapturePlan &plan, uint8_t *frame, int pass) {
  TakeBandFailure();  // a note left by a worker called outside a capture
  RunBands(run_Compensate_Offset, run.Records().r, plan.n, BandSchedule::kAllAtOnce);
  if (TakeBandFailure()) return QX_STATUS_NOMEM;
  QX_LOG(pass == 1 ? "Memcpy start 1\n" : "Memcpy start 2\n");
  std::memcpy(frame, run.dest, plan.layout.frameBytes);
  QX_LOG(pass == 1 ? "Memcpy end 1\n" : "Memcpy end 2\n");
  ProgressStep(pass == 1 ? 10 : 5);
  return QX_STATUS_OK;
}

int32_t Compensate(RunContext &run, const CapturePlan &plan) {
  const int32_t W = plan.W;
  for (int k = 0; k < plan.n; ++k) {
    HdrBandJob *r = run.rec[k];
    r->si_thread = k + 1;
    r->si_rows = plan.rows[k];
    r->si_width = W;
    r->si_bandrows = plan.R;
    r->pus_fused = reinterpret_cast<uint16_t *>(run.dest + plan.bandOffset[k]);
    r->pub_Img = run.se + plan.bandOffset[k];
    r->psi_offsetindex_w = asi_offsetindex_w;
    r->psi_offsetindex_h = asi_offsetindex_h;
  }
  for (int k = 0; k < 2; ++k) {
    run.rec[k]->pub_frame1 = run.se + plan.bandOffset[k];
    run.rec[k]->pub_frame2 = run.ae + plan.bandOffset[k];
    run.rec[k]->pub_frame3 = run.le != nullptr ? run.le + plan.bandOffset[k] : nullptr;
  }
  QX_LOG("temp log - compensate data initialize");
  const bool le = run.le != nullptr;
  run.lowMean = le ? g_asi_average[2] : g_asi_average[1];
  run.midMean = le ? g_asi_average[1] : g_asi_average[0];
  run.highMean = g_asi_average[0];

  run.timer = ui_GetTimeTicks();
  QX_LOG("HDR Align Compensate: start");
  if (CompensatePass(run, plan, run.se, 1) != 0) return QX_STATUS_NOMEM;
  if (g_si_mode == 3 && le) {
    for (int k = 0; k < plan.n; ++k) {
      run.rec[k]->pub_Img = run.le + plan.bandOffset[k];
      run.rec[k]->psi_offsetindex_w = asi_offsetindex_w + QX_OFFSET_HALF;
      run.rec[k]->psi_offsetindex_h = asi_offsetindex_h + QX_OFFSET_HALF;
    }
    if (CompensatePass(run, plan, run.le, 2) != 0) return QX_STATUS_NOMEM;
  }
  for (int k = 0; k < plan.n; ++k) {
    run.rec[k]->ui_lowmean = run.lowMean;
    run.rec[k]->ui_highmean = run.highMean;
    run.rec[k]->ui_midmean = run.midMean;
  }
  QX_LOG("ui_lowmean=%d ui_midmean=%d ui_highmean=%d\n", run.lowMean, run.midMean, run.highMean);
  QX_LOG("HDR Align Compensate: end");
  QX_LOG("HDR Weight Map: start");
  QX_LOG_TIME("\tHDR Align Compensate: %f\n", Ms(run.timer));
  run.timer = ui_GetTimeTicks();
  return QX_STATUS_OK;
}

// Map A, then the weight map of the mode: the fusion map (one map), the
// three-map HDR map (A and B) or the two-map HDR map (A only). Fusion needs
// both maps; with one the run ends here.
int32_t BuildMaps(RunContext &run, const CapturePlan &plan) {
  run.closingLog = true;
  if (run.scrap) g_si_MemCount = 0;
  int32_t result = AllocateMap(run, plan, 0);
  if (result != 0) return result;

  const int32_t W = plan.W, H = plan.H, L = plan.L;
  if (g_si_mode != 3) {
    // The two-frame map needs a temporary plane; in scrap mode there is no
    // out, so it takes the scrap memory after map A.
    // The map samples bytes of a 4:2:2 frame, which reach past the end of
    // 4:2:0 frames: it reads no further than the frames' own size.
    uint8_t *tmp = run.scrap ? g_pub_MemoryBlock + g_si_MemCount : run.out;
    if (CreateWeightMapFus(run.mapA.levels, tmp, run.se, run.ae, W, H, L,
                           plan.layout.frameBytes) != 0)
      return QX_STATUS_NOMEM;
  } else if (static_cast<uint32_t>(run.midMean) < static_cast<uint32_t>(run.highMean) &&
             run.le != nullptr && run.le != run.ae) {
    if ((result = AllocateMap(run, plan, 1)) != 0) return result;
    result = v_CreateWeightMap_hdr(run.mapA.levels, 0, run.mapB.levels, run.out, run.se,
                                   run.ae, run.le, W, H, L + 1, run.lowMean, run.midMean,
                                   run.highMean, run.rec[0], run.rec[1]);
    if (result != 0) return result;
  } else {
    result = v_CreateWeightMap_hdr(run.mapA.levels, 0, nullptr, run.out, run.se, run.ae, nullptr, W,
                                   H, L + 1, run.lowMean, run.midMean, run.highMean, run.rec[0],
                                   run.rec[1]);
    // A failure of the stage says more than "only one map".
    if (result != 0) return result;
  }
  if (run.mapB.levels == nullptr) {
    run.closingLog = false;
    return QX_STATUS_NULLPTR;
  }
  // The weight map has exchanged the first two frame slots of records 1 and
  // 2: step 1 blends slot 1 by map A, slot 3 by map B and slot 2 by the rest,
  // and the weights it made are A for ae, B for le, the rest for se.
  run.aWeighted = run.rec[0]->pub_frame1;
  run.restWeighted = run.rec[0]->pub_frame2;
  run.bWeighted = run.rec[0]->pub_frame3;

  int32_t *const mapA = run.mapA.levels[0];
  int32_t *const mapB = run.mapB.levels[0];
  for (int k = 0; k < plan.n; ++k) {
    run.rec[k]->pi_weightA = mapA + plan.mapOffset[k];
    run.rec[k]->pi_weightB = mapB + plan.mapOffset[k];
  }
  QX_LOG_TIME("\tHDR Weight Map: %f\n", Ms(run.timer));
  run.timer = ui_GetTimeTicks();
  QX_LOG("HDR Weight Map: end");
  return QX_STATUS_OK;
}

// Where step 1 writes band k's fused luma: out; in scrap mode after the
// maps (bands 1 and 2) and over the first rows of le and se (bands 3 and 4)
// for the codes that gather it afterwards, else in le.
void PlaceFusedLuma(RunContext &run, const CapturePlan &plan) {
  for (int k = 0; k < plan.n; ++k) {
    const size_t at = k * plan.fusedBandBytes;
    run.fusedBand[k] = run.scrap ? run.le + at : run.out + at;
  }
  if (plan.gatherFused) {
    run.fusedBand[0] = g_pub_MemoryBlock + plan.scrapFusedOffset;
    run.fusedBand[1] = run.fusedBand[0] + plan.fusedBandBytes;
    run.fusedBand[2] = run.le;
    run.fusedBand[3] = run.se;
  }
}

// Tone-mapping step 1: the three frames blended into fused luma and chroma.
void Fuse(RunContext &run, const CapturePlan &plan) {
  QX_LOG("HDR Step 1: start");
  PlaceFusedLuma(run, plan);
  for (int k = 0; k < plan.n; ++k) {
    HdrBandJob *r = run.rec[k];
    if (plan.lumaPlaneOut) r->pub_out = run.restWeighted + static_cast<size_t>(k) * plan.R * plan.W;
    r->pus_fused = reinterpret_cast<uint16_t *>(run.fusedBand[k]);
    if (k > 0) {
      r->pub_frame1 = run.aWeighted + plan.bandOffset[k];
      r->pub_frame2 = run.restWeighted + plan.bandOffset[k];
      r->pub_frame3 = run.bWeighted != nullptr ? run.bWeighted + plan.bandOffset[k] : nullptr;
    }
    r->si_thread = k + 1;
    r->si_rows = plan.rows[k];
    r->si_width = plan.W;
  }
  auto stepAfterBandsOneAndTwo = [](int32_t k) {
    if (k < 2) ProgressStep(5);
  };
  BandSchedule order = BandSchedule::kAllAtOnce;
  if (plan.n == 4) {
    QX_LOG("HDR Step 1: thread 3 & 4");
    QX_LOG("ae = %x, se = %x, le = %x", Hex(run.rec[0]->pub_frame2), Hex(run.rec[0]->pub_frame1),
           Hex(run.rec[0]->pub_frame3));
    QX_LOG("now ae = %x, se = %x, le = %x", Hex(run.rec[3]->pub_frame2),
           Hex(run.rec[3]->pub_frame1), Hex(run.rec[3]->pub_frame3));
    // In scrap mode bands 3 and 4 write their fused luma over the first
    // rows of le and se, which bands 1 and 2 are still reading.
    order = run.scrap ? BandSchedule::kOneTwoThenThreeFour : BandSchedule::kThreeFourFirst;
  }
  QX_LOG("HDR Step 1: thread 1 & 2");
  RunBands(run_tmo_step1, run.Records().r, plan.n, order, stepAfterBandsOneAndTwo);
  QX_LOG("HDR Step 1: ends");
  QX_LOG("HDR Step 2: start");
  QX_LOG_TIME("\tHDR Step1: %f\n", Ms(run.timer));
  run.timer = ui_GetTimeTicks();
}

// The fused luma of all bands one after the other at the scrap start (over
// the maps), where the statistics and step 2 read it as one run. After all
// step-1 joins and before any step-2 worker: step 2 writes its result into
// the se rows that hold band 4's fused luma.
void GatherFusedLuma(RunContext &run, const CapturePlan &plan) {
  size_t dst = 0;
  for (int k = 0; k < plan.n; ++k) {
    const size_t n = 2 * static_cast<size_t>(plan.W) * plan.rows[k];
    std::memmove(g_pub_MemoryBlock + dst, run.fusedBand[k], n);
    run.rec[k]->pus_fused = reinterpret_cast<uint16_t *>(g_pub_MemoryBlock + dst);
    dst += n;
  }
}

// After an NV16 capture toned straight into YUYV, the later stages address
// the result as YUYV.
void RelayAsYuyv(RunContext &run, const CapturePlan &plan) {
  const size_t WH = static_cast<size_t>(plan.W) * plan.H;
  HdrBandJob *first = run.rec[0];
  if (run.scrap) {
    std::memcpy(run.se, g_pub_MemoryBlock, 2 * WH);
    first->pus_fused = reinterpret_cast<uint16_t *>(run.se);
    first->pub_frame1 = run.ae;
    first->pub_frame2 = run.se;
    first->pub_frame3 = run.le;
  }
  uint8_t *result = reinterpret_cast<uint8_t *>(first->pus_fused);
  SetYuyvPlaneOffsets();
  for (int k = 0; k < plan.n; ++k) run.rec[k]->si_fmt_in = QX_FMT_YUYV;
  for (int k = 1; k < plan.n; ++k) {
    const size_t at = k * plan.fusedBandBytes;
    run.rec[k]->pus_fused = reinterpret_cast<uint16_t *>(result + at);
    run.rec[k]->pub_frame1 = run.ae + at;
    run.rec[k]->pub_frame2 = run.se + at;
    run.rec[k]->pub_frame3 = run.le + at;
  }
}

// Step 1 left the 8-bit result in se (and, for YU16 to 4:2:0, in le): it goes
// into out. Packed codes need no copy: step 2 writes into out directly.
void CopyResultToOut(RunContext &run, const CapturePlan &plan) {
  uint8_t *dst = reinterpret_cast<uint8_t *>(run.rec[0]->pus_fused);
  if (plan.lumaPlaneOut) std::memcpy(dst, run.rec[0]->pub_frame2, plan.layout.frameBytes);
  if (plan.in == QX_FMT_YU16 && plan.out == QX_FMT_SP420_ALT)
    std::memcpy(run.out, run.rec[0]->pub_frame3,
                LayoutFor(QX_FMT_SP420_ALT, plan.W, plan.H).frameBytes);
}

// Luma statistics and tone-mapping step 2.
void Tone(RunContext &run, const CapturePlan &plan) {
  if (plan.gatherFused) GatherFusedLuma(run, plan);
  int32_t lmin = 0, lmax = 0, lmean = 0;
  si_FindMinMax(run.rec[0]->pus_fused, &lmin, &lmax, &lmean, plan.W * plan.H);
  for (int k = 0; k < plan.n; ++k) {
    run.rec[k]->si_lummin = lmin;
    run.rec[k]->si_lummax = lmax;
    run.rec[k]->si_midmean = lmean;
    run.rec[k]->si_satrange = g_si_satrange;
  }
  RunBands(run_tmo_step2, run.Records().r, plan.n,
           plan.n == 4 ? BandSchedule::kThreeFourFirst : BandSchedule::kAllAtOnce);
  const bool relaid = plan.in == QX_FMT_NV16 && plan.out == QX_FMT_YUYV && plan.n == 4;
  if (relaid) {
    // The re-lay ends the step: neither the copies into out nor its closing logs.
    RelayAsYuyv(run, plan);
    return;
  }
  if (!run.scrap) CopyResultToOut(run, plan);
  QX_LOG("HDR Step 2: ends");
  QX_LOG_TIME("\tHDR Step2: %f\n", Ms(run.timer));
}

// Reported between the joins of the first and second detail band.
void ReportDetailProgress(void *) {
  if (gf_progresscallback != nullptr) gf_progresscallback(95, g_statuscallback, g_appdata);
}

// Unsharp masking of the fused frame, in the strong and medium modes.
int32_t Sharpen(RunContext &run, const CapturePlan &plan) {
  if (g_si_hdrstrong1 == 0 && g_si_hdrmedium == 0) return QX_STATUS_OK;
  run.timer = ui_GetTimeTicks();
  QX_LOG("Detail: start");
  uint8_t *const frame = run.scrap ? run.se : run.out;
  const size_t WH = static_cast<size_t>(plan.W) * plan.H;
  const bool planarOut = plan.lumaPlaneOut && plan.out != QX_FMT_YUYV;
  for (int k = 0; k < plan.n; ++k) {
    HdrBandJob *r = run.rec[k];
    r->pus_fused = reinterpret_cast<uint16_t *>(frame + k * plan.detailStride);
    r->si_rows = plan.detailRows[k];
    if (plan.n == 4)
      r->pub_scratch = r->pub_frame3;
    else if (!run.scrap && planarOut)
      r->pub_scratch = run.rec[0]->pub_frame2 + (k == 0 ? 0 : WH);
    else
      r->pub_scratch = run.rec[k]->pub_frame2;
  }
  QX_LOG("\tformat %d, cores = %d\n", plan.in, g_si_CorePreference);
  if (plan.n == 4 && !run.scrap && planarOut) {
    QX_LOG("\tdata1 : %x\n", Hex(run.rec[0]->pus_fused));
    QX_LOG("\tdata2 : %x\n", Hex(run.rec[1]->pus_fused));
    QX_LOG("\tdata3 : %x\n", Hex(run.rec[2]->pus_fused));
    QX_LOG("\tdata4 : %x\n", Hex(run.rec[3]->pus_fused));
  }
  // The bands overlap by two rows and rewrite each other's boundary rows;
  // the stage copies those rows first, so every band filters the frame as
  // it was before the stage.
  HdrBandJob *const bands[4] = {run.rec[0], run.rec[1], run.rec[2], run.rec[3]};
  // Without memory for the row copies the frame cannot be sharpened: a
  // failure, not a softer picture. The caller still sees the stage's
  // progress report.
  if (RunUnsharpMaskingStage(bands, plan.n, &ReportDetailProgress, nullptr) != 0) {
    ReportDetailProgress(nullptr);
    return QX_STATUS_NOMEM;
  }
  QX_LOG_TIME("\tHDR Details: %f\n", Ms(run.timer));
  return QX_STATUS_OK;
}

// The result is in place; the run context releases everything on return,
// with the clean-up's closing log.
int32_t HandBack(RunContext &run) {
  QX_LOG("Detail: ends");
  run.closingLog = true;
  return QX_STATUS_OK;
}

}  // namespace
}  // namespace tarvex

static int32_t HdrRunUnguarded(uint8_t *out, uint8_t *se, uint8_t *ae, uint8_t *le, int32_t H,
                               int32_t W, int32_t I, int32_t O) {
  using namespace tarvex;
  QX_LOG("Core HDR processing Starts");
  g_si_yfactor = 4;
  g_si_xfactor = 4;

  const int32_t workers = QuadCore() ? 4 : 2;
  const bool scrap = out == nullptr;
  // Conditions the capture driver guarantees; a direct caller that breaks
  // them gets a status instead of stray writes.
  if (se == nullptr || ae == nullptr || (scrap && g_pub_MemoryBlock == nullptr))
    return QX_STATUS_NULLPTR;
  if (!IsKnownFormat(I) || H > QX_OFFSET_HALF || W > QX_OFFSET_HALF || (scrap && workers != 4))
    return QX_STATUS_BADPARAM;
  const CapturePlan plan = MakeCapturePlan(I, O, H, W, workers, scrap);
  if (!plan.ok) return QX_STATUS_BADPARAM;

  RunContext run;
  run.plan = &plan;
  run.out = out;
  run.se = se;
  run.ae = ae;
  run.le = le;
  run.scrap = scrap;
  run.dest = scrap ? g_pub_MemoryBlock : out;

  int32_t result = AllocateRecords(run, plan);
  if (result != 0) return result;
  if ((result = Compensate(run, plan)) != 0) return result;
  if ((result = BuildMaps(run, plan)) != 0) return result;
  Fuse(run, plan);
  Tone(run, plan);
  if ((result = Sharpen(run, plan)) != 0) return result;
  return HandBack(run);
}

extern "C" QX_API int32_t QXFUS_HDR_Run(uint8_t *out, uint8_t *se, uint8_t *ae, uint8_t *le,
                                        int32_t H, int32_t W, int32_t I, int32_t O) {
  // The run context releases what it holds while an exception unwinds.
  return tarvex::Guarded(QX_STATUS_NOMEM,
                         [&] { return HdrRunUnguarded(out, se, ae, le, H, W, I, O); });
}
