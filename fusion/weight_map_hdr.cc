// HDR weight map: for every 4 x 4 block, the weights of ae (map A) and le
// (map B); se gets the rest of 1024. Motion survey, statistics, per-sample
// weights on two or four workers, moving-region repair, three diffusions and
// a renormalisation.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/log.h"
#include "core/progress.h"
#include "core/workers.h"
#include "fusion/weight_map_internal.h"
#include "tarvex.h"

// Set to 0 by every call; nothing reads it.
int32_t g_si_processmid = 0;

namespace tarvex {

namespace {
int32_t g_failAt = 0;  // test seam, see SetWeightMapAllocFailure
int32_t g_allocCount = 0;

void *CheckedAlloc(size_t bytes, bool zero) {
  if (g_failAt != 0 && ++g_allocCount == g_failAt) return nullptr;
  return zero ? std::calloc(bytes > 0 ? bytes : 1, 1) : std::malloc(bytes > 0 ? bytes : 1);
}
}  // namespace

void SetWeightMapAllocFailure(int32_t nth) {
  g_failAt = nth;
  g_allocCount = 0;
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

DiffusionJob MakeJob(int32_t **map, int32_t *cols, int32_t *rows, uint8_t *temp,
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

}  // namespace
}  // namespace tarvex

extern "C" QX_API int32_t v_CreateWeightMap_hdr(
    int32_t **A, int32_t /*ignored*/, int32_t **B, uint8_t *out, uint8_t *se,
    uint8_t *ae, uint8_t *le, int32_t W, int32_t H, int32_t depth, int32_t low,
    int32_t mid, int32_t /*high*/, HdrBandJob *record1, HdrBandJob *record2) {
  using namespace tarvex;
  const bool scrap = out == nullptr;
  const int32_t yf = g_si_yfactor, xf = g_si_xfactor;
  if (A == nullptr || A[0] == nullptr || (B != nullptr && B[0] == nullptr) ||
      se == nullptr || ae == nullptr || (scrap && g_pub_MemoryBlock == nullptr) ||
      yf <= 0 || xf <= 0)
    return QX_STATUS_NULLPTR;
  const int32_t hq = H / yf, wq = W / xf;
  int32_t *mapA = A[0];
  int32_t *mapB = B != nullptr ? B[0] : nullptr;
  // A long exposure can only be weighed when both its map and its frame
  // are given.
  const bool bGiven = mapB != nullptr && le != nullptr;
  const size_t n0 = static_cast<size_t>(hq > 0 ? hq : 0) * static_cast<size_t>(wq > 0 ? wq : 0);
  const WeightMapWork work = WeightMapWorkFor(W, H, hq, wq);
  const size_t E = work.flagPlane;
  const size_t flagBytes = work.runList;
  const int32_t bpp = (g_si_Yoffset == 2 || g_si_Yoffset == 3) ? 2 : 1;
  const int32_t ys = g_si_Ystart;

  // 1. Records and work buffers.
  WorkMemory mem(scrap);
  DiffusionJob *jobS = static_cast<DiffusionJob *>(CheckedAlloc(sizeof(DiffusionJob), false));
  DiffusionJob *jobA = static_cast<DiffusionJob *>(CheckedAlloc(sizeof(DiffusionJob), false));
  DiffusionJob *jobB = static_cast<DiffusionJob *>(CheckedAlloc(sizeof(DiffusionJob), false));
  WorkBuffer bPB, bPA, bM, bS, bPS, bCol, bRow;
  LogCursor();
  bool ok = jobS != nullptr && jobA != nullptr && jobB != nullptr;
  ok = ok && mem.Get(&bPB, E, 1);
  ok = ok && mem.Get(&bPA, E, 1);
  ok = ok && mem.Get(&bM, E, 1);
  ok = ok && mem.Get(&bS, 4 * E, 4);
  ok = ok && mem.Get(&bPS, E, 1);
  ok = ok && mem.Get(&bCol, flagBytes, 2);
  ok = ok && mem.Get(&bRow, flagBytes, 2);
  LogCursor();
  auto releaseAll = [&]() {
    mem.Put(&bRow);
    mem.Put(&bCol);
    mem.Put(&bPS);
    mem.Put(&bS);
    mem.Put(&bM);
    mem.Put(&bPA);
    mem.Put(&bPB);
    std::free(jobS);
    std::free(jobA);
    std::free(jobB);
  };
  if (!ok) {
    releaseAll();
    ProgressStep(4);
    LogCursor();
    return QX_STATUS_NOMEM;
  }
  uint8_t *PB = static_cast<uint8_t *>(bPB.ptr);
  uint8_t *PA = static_cast<uint8_t *>(bPA.ptr);
  uint8_t *M = static_cast<uint8_t *>(bM.ptr);
  int32_t *S = static_cast<int32_t *>(bS.ptr);
  uint8_t *PS = static_cast<uint8_t *>(bPS.ptr);
  uint16_t *colFlags = static_cast<uint16_t *>(bCol.ptr);
  uint16_t *rowFlags = static_cast<uint16_t *>(bRow.ptr);

  // 2. Process-wide results start afresh.
  g_si_processmid = 0;
  std::memset(asi_hist, 0, sizeof(asi_hist));
  std::memset(asi_histH, 0, sizeof(asi_histH));
  const int32_t lv0 = depth / 2;

  // 3. Motion survey and histograms on the grid; A holds the motion marks.
  const int32_t inconsistent =
      MotionSurvey(mapA, se, ae, bGiven ? le : nullptr, W, hq, wq, yf, xf, bpp, ys);

  // 4. Motion per mille, mask threshold, blur levels, use of le.
  const int64_t grid = static_cast<int64_t>(hq) * wq;
  const int32_t m =
      grid > 0 ? static_cast<int32_t>((static_cast<int64_t>(inconsistent) * 1000) / grid) : 0;
  int32_t threshold = 0, lv = 0;
  bool maskWanted = false;
  bool leUsed = bGiven;
  if (m >= 1 && m <= 6) {
    maskWanted = true;
    if (g_si_hdrstrong1 == 0 && g_si_hdrmedium == 0) {
      threshold = m + 8;
      lv = lv0;
    } else {
      threshold = m;
      lv = lv0 + 1;
    }
  } else if (m >= 7 && m <= 50) {
    maskWanted = true;
    threshold = 16;
    lv = lv0 + 1;
  } else if (m >= 51) {
    leUsed = false;
    Zero(mapB, n0);
  }
  int32_t rows[kMaxLevels] = {}, cols[kMaxLevels] = {};
  rows[0] = hq;
  cols[0] = wq;
  rows[1] = rows[0] >> 1;
  cols[1] = cols[0] >> 1;
  for (int32_t l = 2; l < depth && l < kMaxLevels; ++l) {
    rows[l] = (rows[l - 1] + 1) >> 1;
    cols[l] = (cols[l - 1] + 1) >> 1;
  }
  if (lv > kMaxLevels) lv = kMaxLevels;

  // 5. Motion mask: blur the motion marks and threshold them.
  int32_t maskCount = 0;
  if (maskWanted && lv >= 2) {
    int32_t *temp = reinterpret_cast<int32_t *>(scrap ? mem.AtCursor(0) : out);
    maskCount = BuildMotionMask(mapA, M, temp, rows, cols, lv, threshold);
  }
  ProgressStep(5);

  // 6. Statistics, sigma and u.
  const int32_t n = rows[0] * cols[0];
  const int32_t nd = n > 0 ? n : 1;  // an empty map has no shares
  if (g_si_hdrmedium == 1 || g_si_hdrstrong1 == 1)
    maskCount = static_cast<int32_t>((static_cast<int64_t>(maskCount) * 1000) / nd);
  const int32_t raw0 = asi_hist[0];
  for (int i = 0; i <= 4; ++i) asi_hist[i] = asi_hist[i] * 100 / nd;
  asi_hist[6] = ((raw0 * 1000) / nd * 1000) / nd;
  asi_hist[5] = static_cast<int32_t>((static_cast<int64_t>(asi_hist[5]) * 1000) / nd);
  asi_histH[5] = static_cast<int32_t>((static_cast<int64_t>(asi_histH[5]) * 1000) / nd);
  const int32_t u = AttenuationShift(asi_hist[1], m);
  for (HdrBandJob *r : {record1, record2}) {
    if (r == nullptr) continue;
    uint8_t *t = r->pub_frame1;
    r->pub_frame1 = r->pub_frame2;
    r->pub_frame2 = t;
  }
  int32_t sigma = ShortBlend(asi_hist[5], asi_histH[5]);
  if (g_si_hdrlight == 1) {
    g_si_hdrstrong1 = 0;
    g_si_hdrmedium = 0;
  } else if (g_si_hdrmedium == 1 || g_si_hdrstrong1 == 1) {
    if (sigma > 64) sigma = 64;
    const int32_t floor = asi_hist[6] < 2 ? 24 : 32;
    if (sigma < floor) sigma = floor;
  }
  std::printf("***%d %d %d\n", sigma, u, m);

  // 7. Per-sample weights.
  WeightMapJob jobs[4];
  for (int i = 0; i < 4; ++i) {
    WeightMapJob &j = jobs[i];
    j = WeightMapJob{};
    j.pub_le = le;
    j.pub_se = se;
    j.pub_ae = ae;
    j.pi_weightB = leUsed ? mapB : nullptr;
    j.pi_weightS = S;
    j.pi_weightA = mapA;
    j.pub_flagB = PB;
    j.pub_flagS = PS;
    j.pub_flagA = PA;
    j.pub_motion = M;
    j.si_width = W;
    j.si_height = H;
    j.si_mapWidth = wq;
    j.si_mapHeight = hq;
    j.si_bpp = bpp;
    j.si_ystart = ys;
    j.si_sigma = sigma;
    j.si_shift = u;
    j.si_exitThread = 1;
  }
  const int32_t q1 = (H / 4) & ~3, q2 = (H / 2) & ~3, q3 = (3 * H / 4) & ~3;
  int32_t workers;
  if (g_si_CorePreference == 4) {
    workers = 4;
    const int32_t b[5] = {0, q1, q2, q3, H};
    for (int i = 0; i < 4; ++i) {
      jobs[i].si_rowStart = b[i];
      jobs[i].si_rowEnd = b[i + 1];
    }
    RunFourAtOnce(v_run_createweightmap, jobs);
  } else if (g_si_CorePreference != 0) {
    workers = 2;
    jobs[0].si_rowStart = 0;
    jobs[0].si_rowEnd = q2;
    jobs[1].si_rowStart = q2;
    jobs[1].si_rowEnd = H;
    RunTwo(v_run_createweightmap, &jobs[0], &jobs[1]);
  } else {
    workers = 1;
    jobs[0].si_rowStart = 0;
    jobs[0].si_rowEnd = H;
    jobs[0].si_exitThread = 0;
    v_run_createweightmap(&jobs[0]);
  }
  int32_t countA = 0, countB = 0, countBright = 0;
  for (int i = 0; i < workers; ++i) {
    countA += jobs[i].si_countA;
    countB += jobs[i].si_countB;
    countBright += jobs[i].si_countBright;
  }
  if (workers > 1)
    g_si_bright = static_cast<int32_t>((static_cast<int64_t>(countBright) * 100) / nd);
  if (g_si_hdrstrong1 == 2) g_si_hdrstrong1 = 1;
  ProgressStep(7);

  // 8. Keep or drop le; repair moving regions.
  const LeDecision keep = KeepOrDropLe(&countB, asi_hist[1], &maskCount);
  const bool leDropped = keep.leDropped;
  const bool repair = keep.repair;
  if (leDropped) {
    // Map B and its flags go to 0 (when B held no weight they already are).
    Zero(mapB, n0);
    std::memset(PB, 0, E);
  }
  const bool leLive = leUsed && !leDropped;
  if (repair && maskCount != 0) {
    RepairPlanes p;
    p.a = mapA;
    p.b = leLive ? mapB : nullptr;
    p.s = S;
    p.flagB = PB;
    p.flagA = PA;
    p.motion = M;
    p.colFlags = colFlags;
    p.rowFlags = rowFlags;
    p.hq = hq;
    p.wq = wq;
    RepairMovingRegions(p);
  }

  // 9. The run lists are no longer needed.
  mem.Put(&bRow);
  mem.Put(&bCol);
  LogCursor();

  // 10. Coverage of A and B.
  bool diffuseB = leLive;
  if (!leLive) {
    Zero(mapB, n0);
  } else {
    const int32_t cB = static_cast<int32_t>((static_cast<int64_t>(countB) * 100) / nd);
    if (cB == 0) {
      Zero(mapB, n0);
      diffuseB = false;
    }
  }
  const int32_t cA = static_cast<int32_t>((static_cast<int64_t>(countA) * 100) / nd);
  if (cA == 0) Zero(mapA, n0);

  // 11. Diffusion of A and S; 12. of B. In scrap mode the S plane sits at
  // the cursor and the A/B plane after it; the two never overlap, since S
  // may run beside B.
  uint8_t *tempS = nullptr;
  uint8_t *tempAB = nullptr;
  if (scrap) {
    tempS = mem.AtCursor(0);
    tempAB = mem.AtCursor(DiffusionPlaneGap(W, H, hq, wq, mem.CursorAligned()));
  } else {
    tempS = out;
    tempAB = out + OutDiffusionPlaneOffset(W, H);
  }
  int32_t *mapS = S;
  *jobS = MakeJob(&mapS, cols, rows, tempS, PS, M, (depth + 1) / 2 - 1, depth, 1, 2, 3,
                  maskCount);
  int32_t levelsA = lv0 + 2;
  if ((cA < 50 && RatioAbove(mid, low, 1.9)) ||
      (cA >= 50 && cA < 90 && RatioAbove(mid, low, 2.25)))
    levelsA = lv0 + 3;
  *jobA = MakeJob(A, cols, rows, tempAB, PA, M, levelsA, depth, 2, 1, 3, maskCount);
  Worker sThread;
  if (cA == 0) {
    jobS->si_exitThread = 1;
    sThread.Start(v_performDiffusion, jobS);
  } else if (g_si_hdrmedium >= 2) {
    jobA->si_exitThread = 1;
    {
      Worker aThread(v_performDiffusion, jobA);
      aThread.Join();
    }
    jobS->si_exitThread = 1;
    sThread.Start(v_performDiffusion, jobS);
  } else {
    jobA->si_exitThread = 0;
    v_performDiffusion(jobA);
    jobS->si_exitThread = 0;
    v_performDiffusion(jobS);
  }
  ProgressStep(7);

  if (diffuseB) {
    const int32_t cB = static_cast<int32_t>((static_cast<int64_t>(countB) * 100) / nd);
    int32_t levelsB = cB < 6 ? depth - 3 : (cB < 61 ? depth - 2 : depth - 1);
    if (levelsB < lv0 + 2) levelsB = lv0 + 2;
    if (levelsB > depth - 1) levelsB = depth - 1;
    *jobB = MakeJob(B, cols, rows, tempAB, PB, M, levelsB, depth, 7, 1, 2, maskCount);
    jobB->si_exitThread = 0;
    v_performDiffusion(jobB);
  }
  sThread.Join();

  // 13. PS and M are done with (scrap memory is given back at the end).
  if (!scrap) {
    mem.Put(&bPS);
    mem.Put(&bM);
  }
  ProgressStep(10);

  // 14. Renormalise.
  RenormJob rj[4];
  for (int i = 0; i < 4; ++i) {
    rj[i].pi_weightB = leUsed ? mapB : nullptr;
    rj[i].pi_weightS = S;
    rj[i].pi_weightA = mapA;
  }
  if (g_si_CorePreference == 4) {
    const int32_t qb[5] = {0, n / 4, n / 2,
                           static_cast<int32_t>((3 * static_cast<int64_t>(n)) / 4), n};
    for (int i = 0; i < 4; ++i) {
      rj[i].si_first = qb[i];
      rj[i].si_last = qb[i + 1];
    }
    RunFourAtOnce(v_run_renormalize, rj);
  } else {
    rj[0].si_first = 0;
    rj[0].si_last = n / 2;
    rj[1].si_first = n / 2;
    rj[1].si_last = n;
    RunTwo(v_run_renormalize, &rj[0], &rj[1]);
  }
  ProgressStep(5);

  // 15. Give everything back (the flag arrays already went back above).
  releaseAll();
  ProgressStep(4);
  LogCursor();
  return QX_STATUS_OK;
}
