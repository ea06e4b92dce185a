// HDR weight map: for every 4 x 4 block, the weights of ae (map A) and le
// (map B); se gets the rest of 1024. The exported function is the sequence
// of its steps: work memory, motion survey, motion mask, statistics (with
// the driver's frame slots exchanged, the mode flags settled and the blend
// line printed), per-sample weights on two or four workers, the choice of
// le, moving-region repair, three diffusions and a renormalisation.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/guarded.h"
#include "core/log.h"
#include "core/progress.h"
#include "core/workers.h"
#include "fusion/capture_plan.h"
#include "fusion/diffusion_internal.h"
#include "fusion/weight_map_internal.h"
#include "tarvex.h"

// Set to 0 by every call; nothing reads it.
int32_t g_si_processmid = 0;

namespace tarvex {

namespace {
void *CheckedAlloc(size_t bytes, bool zero) {
  return zero ? std::calloc(bytes > 0 ? bytes : 1, 1) : std::malloc(bytes > 0 ? bytes : 1);
}

// One diffusion and its status, for a band of a fan-out or a plain call.
struct DiffusionTask {
  DiffusionJob *job = nullptr;
  int32_t status = QX_STATUS_OK;
};

void *RunDiffusionTask(void *record) {
  DiffusionTask *t = static_cast<DiffusionTask *>(record);
  t->status = PerformDiffusion(t->job);
  return nullptr;
}
}  // namespace

DiffusionJob WeightDiffusionJob(int32_t **map, int32_t *cols, int32_t *rows, uint8_t *temp,
                                uint8_t *flags, uint8_t *motion, int32_t levels, int32_t depth,
                                int32_t own, int32_t o1, int32_t o2, int32_t maskCount) {
  DiffusionJob j{};
  j.ppi_map = map;
  j.psi_cols = cols;
  j.psi_rows = rows;
  j.pi_temp = reinterpret_cast<int32_t *>(temp);
  j.pub_flags = flags;
  j.pub_motion = motion;
  j.pi_reduceFilter = kWeightReduceFilter;
  j.si_reduceTaps = 3;
  j.pi_expandFilter = kWeightExpandFilter;
  j.si_expandTaps = 2;
  j.si_levels = levels;
  j.si_depth = depth;
  j.si_ownMode = own;
  j.si_otherMode1 = o1;
  j.si_otherMode2 = o2;
  j.si_maskCount = maskCount;
  return j;
}

namespace {

constexpr int32_t kMaxLevels = 64;

// Work buffers either from calloc or carved from the scrap memory at the
// cursor. The cursor moves by the exact buffer sizes (it is logged, and the
// capture relies on its value); the padding that keeps each buffer aligned
// for its element type is tracked here and given back with the buffer.
struct WorkBuffer {
  void *ptr = nullptr;
  size_t carved = 0;
  size_t pad = 0;
};

class WorkMemory {
 public:
  explicit WorkMemory(bool scrap) : scrap_(scrap) {}
  bool Get(WorkBuffer *b, size_t bytes, size_t align) {
    if (scrap_) {
      const size_t at = static_cast<size_t>(g_si_MemCount) + pad_;
      const size_t pos = (at + align - 1) & ~(align - 1);
      b->ptr = g_pub_MemoryBlock + pos;
      b->carved = bytes;
      b->pad = pos - at;
      pad_ += b->pad;
      std::memset(b->ptr, 0, bytes);
      g_si_MemCount += static_cast<int32_t>(bytes);
      return true;
    }
    b->ptr = CheckedAlloc(bytes, true);
    return b->ptr != nullptr;
  }
  void Put(WorkBuffer *b) {
    if (b->ptr == nullptr) return;
    if (scrap_) {
      g_si_MemCount -= static_cast<int32_t>(b->carved);
      pad_ -= b->pad;
    } else {
      std::free(b->ptr);
    }
    b->ptr = nullptr;
    b->carved = 0;
    b->pad = 0;
  }
  // Temporary plane at the cursor (scrap) without moving it.
  uint8_t *AtCursor(size_t offset) const { return g_pub_MemoryBlock + CursorAligned() + offset; }
  size_t CursorAligned() const {
    return (static_cast<size_t>(g_si_MemCount) + pad_ + 3) & ~static_cast<size_t>(3);
  }

 private:
  bool scrap_;
  size_t pad_ = 0;
};

void LogCursor() { QX_LOG("\tg_si_MemCount= %d\n", g_si_MemCount); }

void Zero(int32_t *map, size_t n) {
  if (map != nullptr) std::memset(map, 0, n * sizeof(int32_t));
}

bool RatioAbove(int32_t mid, int32_t low, double limit) {
  // mid / low in double precision; a zero low mean gives +inf (or no
  // number for 0 / 0, which compares false) without dividing by zero.
  if (low == 0) return mid > 0;
  return static_cast<double>(mid) / static_cast<double>(low) > limit;
}

// One call of the weight map: its arguments, work memory and what each step
// hands the next.
struct WeightMapRun {
  explicit WeightMapRun(bool scrapMode) : scrap(scrapMode), mem(scrapMode) {}
  WeightMapRun(const WeightMapRun &) = delete;
  WeightMapRun &operator=(const WeightMapRun &) = delete;
  // What is still held goes back also when a stage lets an exception out.
  ~WeightMapRun() { Release(); }

  // Gives back every work buffer still held (each once) and the records.
  void Release() {
    mem.Put(&bRow);
    mem.Put(&bCol);
    mem.Put(&bPS);
    mem.Put(&bS);
    mem.Put(&bM);
    mem.Put(&bPA);
    mem.Put(&bPB);
    for (DiffusionJob **job : {&jobS, &jobA, &jobB}) {
      std::free(*job);
      *job = nullptr;
    }
  }

  // Arguments.
  int32_t **A = nullptr, **B = nullptr;
  uint8_t *out = nullptr, *se = nullptr, *ae = nullptr, *le = nullptr;
  int32_t W = 0, H = 0, depth = 0, low = 0, mid = 0;
  const bool scrap;
  int32_t yf = 0, xf = 0, hq = 0, wq = 0;
  int32_t *mapA = nullptr, *mapB = nullptr;
  bool bGiven = false;  // a long exposure can be weighed: its map and frame are given
  size_t entries = 0;   // hq * wq
  WeightMapWork work;
  int32_t bpp = 1, ystart = 0;

  // Work memory.
  WorkMemory mem;
  DiffusionJob *jobS = nullptr, *jobA = nullptr, *jobB = nullptr;
  WorkBuffer bPB, bPA, bM, bS, bPS, bCol, bRow;
  uint8_t *flagB = nullptr, *flagA = nullptr, *flagS = nullptr, *motion = nullptr;
  int32_t *mapS = nullptr;
  uint16_t *colFlags = nullptr, *rowFlags = nullptr;

  // Survey and statistics.
  int32_t lv0 = 0;  // depth / 2
  int32_t motionPerMille = 0;
  int32_t threshold = 0, maskLevels = 0;
  bool maskWanted = false;
  bool leUsed = false;
  int32_t rows[kMaxLevels] = {}, cols[kMaxLevels] = {};
  int32_t maskCount = 0;
  int32_t n = 0, nd = 1;  // map entries; at least 1 as a divisor
  int32_t u = 0, sigma = 0;

  // Per-sample weights and what follows from them.
  int32_t countA = 0, countB = 0, countBright = 0;
  bool leLive = false, diffuseB = false;
  int32_t coverA = 0;
  bool sBesideB = false;  // the S diffusion runs beside the B diffusion
  // A diffusion cut short (no copy plane, no line buffers) leaves its map
  // half smoothed: then this is not 0 and the stage fails.
  int32_t diffusionStatus = QX_STATUS_OK;
  void Note(const DiffusionTask &t) {
    if (t.status != QX_STATUS_OK) diffusionStatus = t.status;
  }
};

// 1. Diffusion records and work buffers: flags of B and A, the motion mask,
// the S map, flags of S, and the column and row run lists.
bool ReserveWorkMemory(WeightMapRun &run) {
  run.jobS = static_cast<DiffusionJob *>(CheckedAlloc(sizeof(DiffusionJob), false));
  run.jobA = static_cast<DiffusionJob *>(CheckedAlloc(sizeof(DiffusionJob), false));
  run.jobB = static_cast<DiffusionJob *>(CheckedAlloc(sizeof(DiffusionJob), false));
  const size_t E = run.work.flagPlane;
  LogCursor();
  bool ok = run.jobS != nullptr && run.jobA != nullptr && run.jobB != nullptr;
  ok = ok && run.mem.Get(&run.bPB, E, 1);
  ok = ok && run.mem.Get(&run.bPA, E, 1);
  ok = ok && run.mem.Get(&run.bM, E, 1);
  ok = ok && run.mem.Get(&run.bS, 4 * E, 4);
  ok = ok && run.mem.Get(&run.bPS, E, 1);
  ok = ok && run.mem.Get(&run.bCol, run.work.runList, 2);
  ok = ok && run.mem.Get(&run.bRow, run.work.runList, 2);
  LogCursor();
  if (!ok) return false;
  run.flagB = static_cast<uint8_t *>(run.bPB.ptr);
  run.flagA = static_cast<uint8_t *>(run.bPA.ptr);
  run.motion = static_cast<uint8_t *>(run.bM.ptr);
  run.mapS = static_cast<int32_t *>(run.bS.ptr);
  run.flagS = static_cast<uint8_t *>(run.bPS.ptr);
  run.colFlags = static_cast<uint16_t *>(run.bCol.ptr);
  run.rowFlags = static_cast<uint16_t *>(run.bRow.ptr);
  return true;
}

// 15. Everything given back (what went back earlier is skipped), on the
// failure path as at the normal end.
int32_t GiveBackWorkMemory(WeightMapRun &run, int32_t status) {
  run.Release();
  ProgressStep(4);
  LogCursor();
  return status;
}

// 2. Process-wide results start afresh.
void ResetProcessWideResults() {
  g_si_processmid = 0;
  std::memset(asi_hist, 0, sizeof(asi_hist));
  std::memset(asi_histH, 0, sizeof(asi_histH));
}

// 3. Motion survey and histograms on the grid; A holds the motion marks.
void SurveyMotion(WeightMapRun &run) {
  const int32_t inconsistent =
      MotionSurvey(run.mapA, run.se, run.ae, run.bGiven ? run.le : nullptr, run.W, run.hq, run.wq,
                   run.yf, run.xf, run.bpp, run.ystart);
  const int64_t grid = static_cast<int64_t>(run.hq) * run.wq;
  run.motionPerMille =
      grid > 0 ? static_cast<int32_t>((static_cast<int64_t>(inconsistent) * 1000) / grid) : 0;
}

// 4. From the motion per mille: the mask threshold and blur levels, or (much
// motion) no use of le at all; and the sizes of the pyramid levels.
void ChooseMaskAndLevels(WeightMapRun &run) {
  const int32_t m = run.motionPerMille;
  run.leUsed = run.bGiven;
  if (m >= 1 && m <= 6) {
    run.maskWanted = true;
    if (g_si_hdrstrong1 == 0 && g_si_hdrmedium == 0) {
      run.threshold = m + 8;
      run.maskLevels = run.lv0;
    } else {
      run.threshold = m;
      run.maskLevels = run.lv0 + 1;
    }
  } else if (m >= 7 && m <= 50) {
    run.maskWanted = true;
    run.threshold = 16;
    run.maskLevels = run.lv0 + 1;
  } else if (m >= 51) {
    run.leUsed = false;
    Zero(run.mapB, run.entries);
  }
  run.rows[0] = run.hq;
  run.cols[0] = run.wq;
  run.rows[1] = run.rows[0] >> 1;
  run.cols[1] = run.cols[0] >> 1;
  for (int32_t l = 2; l < run.depth && l < kMaxLevels; ++l) {
    run.rows[l] = (run.rows[l - 1] + 1) >> 1;
    run.cols[l] = (run.cols[l - 1] + 1) >> 1;
  }
  if (run.maskLevels > kMaxLevels) run.maskLevels = kMaxLevels;
}

// 5. Motion mask: blur the motion marks and threshold them. False when a
// pass could not get its line buffers (marks and mask are unusable then).
bool BuildMask(WeightMapRun &run) {
  if (run.maskWanted && run.maskLevels >= 2) {
    int32_t *temp = reinterpret_cast<int32_t *>(run.scrap ? run.mem.AtCursor(0) : run.out);
    if (BuildMotionMask(run.mapA, run.motion, temp, run.rows, run.cols, run.maskLevels,
                        run.threshold, &run.maskCount) != 0)
      return false;
  }
  ProgressStep(5);
  return true;
}

// 6a. Histogram shares (percent and per mille) and the attenuation shift u.
void NormaliseStatistics(WeightMapRun &run) {
  run.n = run.rows[0] * run.cols[0];
  run.nd = run.n > 0 ? run.n : 1;  // an empty map has no shares
  const int32_t nd = run.nd;
  if (g_si_hdrmedium == 1 || g_si_hdrstrong1 == 1)
    run.maskCount = static_cast<int32_t>((static_cast<int64_t>(run.maskCount) * 1000) / nd);
  const int32_t raw0 = asi_hist[0];
  for (int i = 0; i <= 4; ++i) asi_hist[i] = asi_hist[i] * 100 / nd;
  asi_hist[6] = ((raw0 * 1000) / nd * 1000) / nd;
  asi_hist[5] = static_cast<int32_t>((static_cast<int64_t>(asi_hist[5]) * 1000) / nd);
  asi_histH[5] = static_cast<int32_t>((static_cast<int64_t>(asi_histH[5]) * 1000) / nd);
  run.u = AttenuationShift(asi_hist[1], run.motionPerMille);
}

// 6b. The driver's records 1 and 2 get their first two frame slots
// exchanged (se <-> ae), as step 1 expects them.
void ExchangeDriverFrameSlots(HdrBandJob *record1, HdrBandJob *record2) {
  for (HdrBandJob *rec : {record1, record2}) {
    if (rec == nullptr) continue;
    uint8_t *t = rec->pub_frame1;
    rec->pub_frame1 = rec->pub_frame2;
    rec->pub_frame2 = t;
  }
}

// 6c. The short-exposure blend sigma. The light mode switches the strong and
// medium modes off for the rest of the capture (the detail stage reads
// them); in those modes sigma is held to a range.
void SettleBlendAndClearModes(WeightMapRun &run) {
  run.sigma = ShortBlend(asi_hist[5], asi_histH[5]);
  if (g_si_hdrlight == 1) {
    g_si_hdrstrong1 = 0;
    g_si_hdrmedium = 0;
  } else if (g_si_hdrmedium == 1 || g_si_hdrstrong1 == 1) {
    if (run.sigma > 64) run.sigma = 64;
    const int32_t floor = asi_hist[6] < 2 ? 24 : 32;
    if (run.sigma < floor) run.sigma = floor;
  }
}

// 6d. The blend line on standard output, as designed.
void PrintBlendLine(const WeightMapRun &run) {
  std::printf("***%d %d %d\n", run.sigma, run.u, run.motionPerMille);
}

// 7. Per-sample weights on four bands (quad core), two, or inline (no
// preference). A strong mode of 2 becomes 1 once they are made.
void WeighSamples(WeightMapRun &run) {
  WeightMapJob jobs[4];
  for (int i = 0; i < 4; ++i) {
    WeightMapJob &j = jobs[i];
    j = WeightMapJob{};
    j.pub_le = run.le;
    j.pub_se = run.se;
    j.pub_ae = run.ae;
    j.pi_weightB = run.leUsed ? run.mapB : nullptr;
    j.pi_weightS = run.mapS;
    j.pi_weightA = run.mapA;
    j.pub_flagB = run.flagB;
    j.pub_flagS = run.flagS;
    j.pub_flagA = run.flagA;
    j.pub_motion = run.motion;
    j.si_width = run.W;
    j.si_height = run.H;
    j.si_mapWidth = run.wq;
    j.si_mapHeight = run.hq;
    j.si_bpp = run.bpp;
    j.si_ystart = run.ystart;
    j.si_sigma = run.sigma;
    j.si_shift = run.u;
    j.si_exitThread = 1;
  }
  const int32_t H = run.H;
  const int32_t q1 = (H / 4) & ~3, q2 = (H / 2) & ~3, q3 = (3 * H / 4) & ~3;
  int32_t workers = 4;
  if (g_si_CorePreference == 4) {
    const int32_t b[5] = {0, q1, q2, q3, H};
    for (int i = 0; i < 4; ++i) {
      jobs[i].si_rowStart = b[i];
      jobs[i].si_rowEnd = b[i + 1];
    }
  } else if (g_si_CorePreference != 0) {
    workers = 2;
    jobs[0].si_rowStart = 0;
    jobs[0].si_rowEnd = q2;
    jobs[1].si_rowStart = q2;
    jobs[1].si_rowEnd = H;
  } else {
    workers = 1;
    jobs[0].si_rowStart = 0;
    jobs[0].si_rowEnd = H;
    jobs[0].si_exitThread = 0;
  }
  if (workers > 1) {
    void *const records[4] = {&jobs[0], &jobs[1], &jobs[2], &jobs[3]};
    RunBands(v_run_createweightmap, records, workers, BandSchedule::kAllAtOnce);
  } else {
    v_run_createweightmap(&jobs[0]);
  }
  for (int i = 0; i < workers; ++i) {
    run.countA += jobs[i].si_countA;
    run.countB += jobs[i].si_countB;
    run.countBright += jobs[i].si_countBright;
  }
  if (workers > 1)
    g_si_bright = static_cast<int32_t>((static_cast<int64_t>(run.countBright) * 100) / run.nd);
  if (g_si_hdrstrong1 == 2) g_si_hdrstrong1 = 1;
  ProgressStep(7);
}

// 8. Keep or drop le; repair moving regions.
void KeepOrDropLeAndRepair(WeightMapRun &run) {
  const LeDecision keep = KeepOrDropLe(&run.countB, asi_hist[1], &run.maskCount);
  if (keep.leDropped) {
    // Map B and its flags go to 0 (when B held no weight they already are).
    Zero(run.mapB, run.entries);
    std::memset(run.flagB, 0, run.work.flagPlane);
  }
  run.leLive = run.leUsed && !keep.leDropped;
  if (keep.repair && run.maskCount != 0) {
    RepairMovingRegions(RepairPlanes{run.mapA, run.leLive ? run.mapB : nullptr, run.mapS, run.flagB,
                                     run.flagA, run.motion, run.colFlags, run.rowFlags, run.hq,
                                     run.wq});
  }
}

// 9. The run lists are no longer needed.
void GiveBackRunLists(WeightMapRun &run) {
  run.mem.Put(&run.bRow);
  run.mem.Put(&run.bCol);
  LogCursor();
}

int32_t Percent(int32_t count, int32_t nd) {
  return static_cast<int32_t>((static_cast<int64_t>(count) * 100) / nd);
}

// 10. Coverage of A and B: a map that weighs nothing is cleared and not
// diffused.
void CheckCoverage(WeightMapRun &run) {
  run.diffuseB = run.leLive;
  if (!run.leLive) {
    Zero(run.mapB, run.entries);
  } else if (Percent(run.countB, run.nd) == 0) {
    Zero(run.mapB, run.entries);
    run.diffuseB = false;
  }
  run.coverA = Percent(run.countA, run.nd);
  if (run.coverA == 0) Zero(run.mapA, run.entries);
}

// 11. Diffusion of A, then of S (which may run beside B). In scrap mode the
// S plane sits at the cursor and the A/B plane after it; the two never
// overlap, since S may run beside B.
void DiffuseAAndS(WeightMapRun &run, uint8_t **tempAB) {
  uint8_t *tempS = nullptr;
  if (run.scrap) {
    tempS = run.mem.AtCursor(0);
    *tempAB =
        run.mem.AtCursor(DiffusionPlaneGap(run.W, run.H, run.hq, run.wq, run.mem.CursorAligned()));
  } else {
    tempS = run.out;
    *tempAB = run.out + OutDiffusionPlaneOffset(run.W, run.H);
  }
  *run.jobS = WeightDiffusionJob(&run.mapS, run.cols, run.rows, tempS, run.flagS, run.motion,
                                 (run.depth + 1) / 2 - 1, run.depth, 1, 2, 3, run.maskCount);
  int32_t levelsA = run.lv0 + 2;
  const int32_t cA = run.coverA;
  if ((cA < 50 && RatioAbove(run.mid, run.low, 1.9)) ||
      (cA >= 50 && cA < 90 && RatioAbove(run.mid, run.low, 2.25)))
    levelsA = run.lv0 + 3;
  *run.jobA = WeightDiffusionJob(run.A, run.cols, run.rows, *tempAB, run.flagA, run.motion, levelsA,
                                 run.depth, 2, 1, 3, run.maskCount);
  if (cA == 0) {
    run.sBesideB = true;
  } else if (g_si_hdrmedium >= 2) {
    run.jobA->si_exitThread = 1;
    DiffusionTask a{run.jobA};
    RunDiffusionTask(&a);  // alone: nothing to run beside it
    run.Note(a);
    run.sBesideB = true;
  } else {
    // A and S have their own maps, flags and temporary planes (S's never
    // overlaps the one A shares with B), so they diffuse side by side.
    run.jobA->si_exitThread = 0;
    run.jobS->si_exitThread = 0;
    DiffusionTask a{run.jobA}, s{run.jobS};
    void *const records[2] = {&a, &s};
    RunBands(RunDiffusionTask, records, 2, BandSchedule::kAllAtOnce);
    run.Note(a);
    run.Note(s);
  }
  run.jobS->si_exitThread = run.sBesideB ? 1 : 0;
  ProgressStep(7);
}

// 12. Diffusion of B, with S beside it where step 11 left it. A and B share
// their temporary plane, so B comes only after A.
void DiffuseB(WeightMapRun &run, uint8_t *tempAB) {
  DiffusionTask tasks[2];
  void *records[2] = {nullptr, nullptr};
  int32_t count = 0;
  if (run.sBesideB) {
    tasks[count].job = run.jobS;
    records[count] = &tasks[count];
    ++count;
  }
  if (run.diffuseB) {
    const int32_t cB = Percent(run.countB, run.nd);
    const int32_t depth = run.depth;
    int32_t levelsB = cB < 6 ? depth - 3 : (cB < 61 ? depth - 2 : depth - 1);
    if (levelsB < run.lv0 + 2) levelsB = run.lv0 + 2;
    if (levelsB > depth - 1) levelsB = depth - 1;
    *run.jobB = WeightDiffusionJob(run.B, run.cols, run.rows, tempAB, run.flagB, run.motion,
                                   levelsB, depth, 7, 1, 2, run.maskCount);
    run.jobB->si_exitThread = 0;
    tasks[count].job = run.jobB;
    records[count] = &tasks[count];
    ++count;
  }
  if (count > 0) RunBands(RunDiffusionTask, records, count, BandSchedule::kAllAtOnce);
  for (int32_t i = 0; i < count; ++i) run.Note(tasks[i]);
}

// 13. The S flags and the mask are done with (scrap memory is given back at
// the end).
void GiveBackMaskPlanes(WeightMapRun &run) {
  if (!run.scrap) {
    run.mem.Put(&run.bPS);
    run.mem.Put(&run.bM);
  }
  ProgressStep(10);
}

// 14. Renormalise A, B and S to 1024 on four or two bands of entries.
void Renormalise(WeightMapRun &run) {
  RenormJob rj[4];
  for (int i = 0; i < 4; ++i) {
    rj[i].pi_weightB = run.leUsed ? run.mapB : nullptr;
    rj[i].pi_weightS = run.mapS;
    rj[i].pi_weightA = run.mapA;
  }
  const int32_t n = run.n;
  int32_t bands = 2;
  if (g_si_CorePreference == 4) {
    bands = 4;
    const int32_t qb[5] = {0, n / 4, n / 2, static_cast<int32_t>((3 * static_cast<int64_t>(n)) / 4),
                           n};
    for (int i = 0; i < 4; ++i) {
      rj[i].si_first = qb[i];
      rj[i].si_last = qb[i + 1];
    }
  } else {
    rj[0].si_first = 0;
    rj[0].si_last = n / 2;
    rj[1].si_first = n / 2;
    rj[1].si_last = n;
  }
  void *const records[4] = {&rj[0], &rj[1], &rj[2], &rj[3]};
  RunBands(v_run_renormalize, records, bands, BandSchedule::kAllAtOnce);
  ProgressStep(5);
}

}  // namespace
}  // namespace tarvex

static int32_t CreateWeightMapHdrUnguarded(int32_t **A, int32_t /*ignored*/, int32_t **B,
                                           uint8_t *out, uint8_t *se, uint8_t *ae, uint8_t *le,
                                           int32_t W, int32_t H, int32_t depth, int32_t low,
                                           int32_t mid, int32_t /*high*/, HdrBandJob *record1,
                                           HdrBandJob *record2) {
  using namespace tarvex;
  const bool scrap = out == nullptr;
  const int32_t yf = g_si_yfactor, xf = g_si_xfactor;
  if (A == nullptr || A[0] == nullptr || (B != nullptr && B[0] == nullptr) || se == nullptr ||
      ae == nullptr || (scrap && g_pub_MemoryBlock == nullptr) || yf <= 0 || xf <= 0)
    return QX_STATUS_NULLPTR;
  WeightMapRun run(scrap);
  run.A = A;
  run.B = B;
  run.out = out;
  run.se = se;
  run.ae = ae;
  run.le = le;
  run.W = W;
  run.H = H;
  run.depth = depth;
  run.low = low;
  run.mid = mid;
  run.yf = yf;
  run.xf = xf;
  run.hq = H / yf;
  run.wq = W / xf;
  run.mapA = A[0];
  run.mapB = B != nullptr ? B[0] : nullptr;
  run.bGiven = run.mapB != nullptr && le != nullptr;
  run.entries =
      static_cast<size_t>(run.hq > 0 ? run.hq : 0) * static_cast<size_t>(run.wq > 0 ? run.wq : 0);
  run.work = WeightMapWorkFor(W, H, run.hq, run.wq);
  // Luma bytes per pixel and the first luma byte, from the plane offsets.
  run.bpp = (g_si_Yoffset == 2 || g_si_Yoffset == 3) ? 2 : 1;
  run.ystart = g_si_Ystart;
  run.lv0 = depth / 2;

  if (!ReserveWorkMemory(run)) return GiveBackWorkMemory(run, QX_STATUS_NOMEM);
  ResetProcessWideResults();
  SurveyMotion(run);
  ChooseMaskAndLevels(run);
  if (!BuildMask(run)) return GiveBackWorkMemory(run, QX_STATUS_NOMEM);
  NormaliseStatistics(run);
  ExchangeDriverFrameSlots(record1, record2);
  SettleBlendAndClearModes(run);
  PrintBlendLine(run);
  WeighSamples(run);
  KeepOrDropLeAndRepair(run);
  GiveBackRunLists(run);
  CheckCoverage(run);
  uint8_t *tempAB = nullptr;
  DiffuseAAndS(run, &tempAB);
  DiffuseB(run, tempAB);
  if (run.diffusionStatus != 0) return GiveBackWorkMemory(run, QX_STATUS_NOMEM);
  GiveBackMaskPlanes(run);
  Renormalise(run);
  return GiveBackWorkMemory(run, QX_STATUS_OK);
}

extern "C" QX_API int32_t v_CreateWeightMap_hdr(int32_t **A, int32_t ignored, int32_t **B,
                                                uint8_t *out, uint8_t *se, uint8_t *ae, uint8_t *le,
                                                int32_t W, int32_t H, int32_t depth, int32_t low,
                                                int32_t mid, int32_t high, HdrBandJob *record1,
                                                HdrBandJob *record2) {
  return tarvex::Guarded(QX_STATUS_NOMEM, [&] {
    return CreateWeightMapHdrUnguarded(A, ignored, B, out, se, ae, le, W, H, depth, low, mid, high,
                                       record1, record2);
  });
}
