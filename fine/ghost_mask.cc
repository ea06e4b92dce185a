#include "fine/ghost_mask.h"

#include <algorithm>
#include <cstring>

#include "core/buffer.h"
#include "core/workers.h"
#include "fine/fine_context.h"
#include "fine/ghost_cells.h"
#include "fusion/capture_plan.h"
#include "fusion/weight_map_internal.h"
#include "tarvex.h"

namespace tarvex {
namespace fine {
namespace {

// Well-exposedness of a cell's mean luma (0 .. 1024): 1024 at mid grey, 0 at
// the ends.
int32_t WellExposed(int32_t mean) {
  const int32_t d = mean > 128 ? mean - 128 : 128 - mean;
  const int32_t v = 1024 - 8 * d;
  return v > 0 ? v : 0;
}


// Luma histogram over every second row and column (fourth from 4 megapixels:
// a million samples are plenty).
void Histogram(const uint8_t *y, int32_t w, int32_t h, int64_t *hist) {
  // 32-bit counts (at most a quarter of the pixels), four tables so that
  // neighbouring samples of one level do not wait on each other's count.
  uint32_t c[4][256] = {};
  const int32_t step = static_cast<int64_t>(w) * h >= 4 * 1024 * 1024 ? 4 : 2;
  const int32_t n = (w + step - 1) / step;
  for (int32_t r = 0; r < h; r += step) {
    const uint8_t *p = y + static_cast<ptrdiff_t>(r) * w;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4, p += 4 * step) {
      ++c[0][p[0]];
      ++c[1][p[step]];
      ++c[2][p[2 * step]];
      ++c[3][p[3 * step]];
    }
    for (; i < n; ++i, p += step) ++c[0][p[0]];
  }
  for (int32_t i = 0; i < 256; ++i)
    hist[i] = static_cast<int64_t>(c[0][i]) + c[1][i] + c[2][i] + c[3][i];
}

// Intensity map from frame o to frame k by matching their histograms: m[v]
// is the level of k at the share of pixels where o has v. Histograms do not
// care where a thing is, so motion does not bend the map.
void MatchHistograms(const int64_t *ho, const int64_t *hk, int32_t *m) {
  int64_t co = 0, ck = hk[0];
  int32_t u = 0;
  for (int32_t v = 0; v < 256; ++v) {
    // Middle of v's share in o, found in k's cumulative counts.
    const int64_t at = 2 * co + ho[v];  // twice the rank of the middle
    while (u < 255 && 2 * ck < at) ck += hk[++u];
    m[v] = u;
    co += ho[v];
  }
}

}  // namespace

namespace {

// The work planes, carved from one block (16-byte pieces); a null base only
// measures.
struct GhostWork {
  // temp also serves as the cells' level ranges, the growth queue and as s
  int32_t *marks, *temp, *b;
  uint16_t *sums;  // 3 per cell: se, ae, le
  uint8_t *motion, *flags, *hard, *own, *weak, *clip;
  uint16_t *colFlags, *rowFlags;
  size_t Layout(uint8_t *base, int32_t w, int32_t h) {
    const size_t n = static_cast<size_t>(h / 4) * (w / 4);
    const size_t lines = static_cast<size_t>(w > h ? w : h) + 1;
    size_t used = 0;
    auto take = [&](size_t bytes) {
      used = (used + 15) & ~size_t{15};
      uint8_t *p = base ? base + used : nullptr;
      used += bytes;
      return p;
    };
    marks = reinterpret_cast<int32_t *>(take(4 * n));
    temp = reinterpret_cast<int32_t *>(take(4 * (n + 2 * static_cast<size_t>(h / 4 + w / 4))));
    b = reinterpret_cast<int32_t *>(take(4 * n));
    sums = reinterpret_cast<uint16_t *>(take(2 * 3 * n));
    motion = take(n);
    flags = take(2 * n);
    hard = take(n);
    own = take(n);
    weak = take(n);
    clip = take(n);
    colFlags = reinterpret_cast<uint16_t *>(take(2 * lines));
    rowFlags = reinterpret_cast<uint16_t *>(take(2 * lines));
    return used + 16;
  }
};

}  // namespace

size_t GhostWorkBytes(int32_t w, int32_t h) {
  GhostWork g;
  return g.Layout(nullptr, w, h);
}

int32_t GhostOwners(const uint8_t *se, const uint8_t *ae, const uint8_t *le, int32_t w, int32_t h,
                    bool se_absent, uint8_t *owner, void *work_block, size_t work_bytes,
                    LumaHistograms *hist_out) {
  const int32_t hq = h / 4, wq = w / 4;
  const size_t n = static_cast<size_t>(hq) * wq;
  std::memset(owner, 0, n);
  const size_t need = GhostWorkBytes(w, h);
  Buffer<uint8_t> own_block;
  if (work_block == nullptr) {
    own_block = Buffer<uint8_t>(need);
    if (!own_block.ok()) return -1;
    work_block = own_block.get();
  } else if (work_bytes < need) {
    return -1;
  }
  uint8_t *base = static_cast<uint8_t *>(work_block);
  base += (16 - reinterpret_cast<uintptr_t>(base) % 16) % 16;
  GhostWork g;
  g.Layout(base, w, h);
  // The survey clears its marks; every other plane is written before it is
  // read.
  int32_t *const marks = g.marks, *const temp = g.temp, *const b = g.b;
  uint16_t *const sums = g.sums;
  uint8_t *const motion = g.motion, *const flags = g.flags, *const hard = g.hard, *const own = g.own,
                 *const weak = g.weak, *const clip = g.clip;

  // 1. The designed survey sees only exposures out of order; an object that keeps the
  // order (a dark one where se's background is darker still) shows as a
  // frame that, brought to ae's exposure through the intensity maps se -> ae
  // and le -> ae, differs from ae. A cell disagrees strongly where that
  // difference of the cell means reaches kStrong levels of ae, both
  // unclipped. The survey's cells count only where they disagree strongly
  // too: texture that moves a little (water, leaves) is left to the fusion.
  constexpr int32_t kStrong = 72, kWeak = 24;
  LumaHistograms local;
  LumaHistograms &hist = hist_out != nullptr ? *hist_out : local;
  const uint8_t *y3[3] = {se, ae, le};
  // The three histograms on workers of their own (sparse reads over whole
  // frames).
  struct HistJob {
    const uint8_t *y;
    int32_t w, h;
    int64_t *out;
  } jobs[3];
  for (int k = 0; k < 3; ++k) jobs[k] = HistJob{y3[k], w, h, hist.h[k]};
  RunBands(
      [](void *p) -> void * {
        auto *j = static_cast<HistJob *>(p);
        Histogram(j->y, j->w, j->h, j->out);
        return nullptr;
      },
      jobs, 3, PreferredSchedule());
  uint8_t to_ae[2][256];
  for (int k = 0; k < 2; ++k) {
    int32_t m[256];
    MatchHistograms(hist.h[2 * k], hist.h[1], m);
    for (int32_t v = 0; v < 256; ++v) to_ae[k][v] = static_cast<uint8_t>(m[v]);
  }
  const uint8_t *const maps[2] = {to_ae[0], to_ae[1]};
  const bool rise = GhostMapsRise(maps);
  // One pass over the cells, in bands of whole cell rows (one per worker,
  // each writing its own cells): per cell the lumas' sums (for the repair's
  // maps and the owners), and from the mapped sums of se and le and the clip
  // bits, whether the cell disagrees strongly (hard) or at least weakly.
  int32_t band_strong[kMaxWorkers] = {};
  ForBands(hq, QuadCore() ? 4 : 2, 1, [&](int32_t r0, int32_t r1, int32_t band) {
    uint8_t *const range = reinterpret_cast<uint8_t *>(temp) + 4 * static_cast<size_t>(r0) * wq;
    int32_t strong = 0;
    for (int32_t r = r0; r < r1; ++r) {
      const size_t e0 = static_cast<size_t>(r) * wq;
      GhostCellRowIn in{{}, w, wq, {to_ae[0], to_ae[1]}, rise};
      for (int k = 0; k < 3; ++k) in.y[k] = y3[k] + static_cast<ptrdiff_t>(4 * r) * w;
      const GhostCellRowOut cells{sums + 3 * e0, range, clip + e0};
      GhostCellRow(in, cells);
      strong += GhostDisagreement(in, cells, se_absent, kStrong, kWeak, hard + e0, weak + e0);
    }
    band_strong[band] = strong;
  });
  // Without a strongly disagreeing cell nothing can be owned (every owned
  // region grows from solid strong cells): a still scene ends here.
  int32_t strong_cells = 0;
  for (int32_t k = 0; k < kMaxWorkers; ++k) strong_cells += band_strong[k];
  if (strong_cells < 13) return 0;

  // 2. The designed survey on the grid (it also fills the process-wide luma
  // histograms, as every capture does) and its blurred mask, threshold and
  // blur levels from the motion per mille as the weight map chooses them;
  // much motion (51 per mille and more) keeps the strongest mask instead of
  // dropping le.
  std::memset(asi_hist, 0, sizeof(asi_hist));
  std::memset(asi_histH, 0, sizeof(asi_histH));
  std::memset(motion, 0, n);
  std::memset(marks, 0, sizeof(int32_t) * n);
  const int32_t inconsistent = MotionSurvey(marks, se, ae, le, w, hq, wq, 4, 4, 1, 0);
  const int32_t m = static_cast<int32_t>((static_cast<int64_t>(inconsistent) * 1000) / static_cast<int64_t>(n));
  if (m > 0) {
    const int32_t lv0 = (PyramidDepth(h, w) + 1) / 2;
    const int32_t threshold = m <= 6 ? m + 8 : 16;
    int32_t levels = m <= 6 ? lv0 : lv0 + 1;
    int32_t rows[16] = {}, cols[16] = {};
    rows[0] = hq;
    cols[0] = wq;
    rows[1] = hq >> 1;
    cols[1] = wq >> 1;
    for (int32_t l = 2; l < 16; ++l) {
      rows[l] = (rows[l - 1] + 1) >> 1;
      cols[l] = (cols[l - 1] + 1) >> 1;
    }
    if (levels > 15) levels = 15;
    int32_t maskCount = 0;
    if (levels >= 2 &&
        BuildMotionMask(marks, motion, temp, rows, cols, levels, threshold,
                        &maskCount) != 0)
      return -1;  // the blur could not get its line buffers
  }

  for (size_t e = 0; e < n; ++e)
    if (motion[e]) weak[e] = 1;

  // A moving object disagrees over a solid region, noise and sparkle over
  // scattered cells: a cell counts where most of its 5 x 5 neighbourhood
  // disagrees strongly.
  uint8_t *const colsum = flags;  // flags are not needed before the repair
  const int32_t candidates = GhostBoxAtLeast(hard, motion, hq, wq, 13, colsum, own);
  if (candidates == 0) return 0;
  // An object seen in part is taken whole: from those cells the region grows
  // through neighbouring cells that disagree at least kWeak levels (or that
  // the survey marked), so no part of it stays a ghost with a hard edge.
  std::memset(flags, 0, 2 * n);
  int32_t *const queue = temp;  // the mask is made: temp is free
  int32_t qn = 0;
  for (size_t e = 0; e < n; ++e)
    if (own[e]) queue[qn++] = static_cast<int32_t>(e);
  for (int32_t qi = 0; qi < qn; ++qi) {
    const int32_t e = queue[qi], r = e / wq, c = e % wq;
    const int32_t nb[4][2] = {{r - 1, c}, {r + 1, c}, {r, c - 1}, {r, c + 1}};
    for (const auto &q : nb) {
      if (q[0] < 0 || q[0] >= hq || q[1] < 0 || q[1] >= wq) continue;
      const size_t f = static_cast<size_t>(q[0]) * wq + q[1];
      if (own[f] || !weak[f]) continue;
      own[f] = 1;
      queue[qn++] = static_cast<int32_t>(f);
    }
  }
  std::memcpy(motion, own, n);

  int32_t *const a = marks, *const s_map = temp;  // survey, mask and growth are done
  // 3. Region repair on well-exposedness maps: rectangles of moving rows and
  // columns go to the exposure with the most of it (codes 2 ae, 3 le; a
  // rectangle given to se, and a cell outside every rectangle, keep 1).
  // The per-cell passes below run in bands of cell rows (each writes its own
  // cells; the widening reads only own, finished before it).
  const int32_t workers = QuadCore() ? 4 : 2;
  ForBands(hq, workers, 1, [&](int32_t r0, int32_t r1, int32_t) {
    for (size_t e = static_cast<size_t>(r0) * wq; e < static_cast<size_t>(r1) * wq; ++e) {
      a[e] = WellExposed(sums[3 * e + 1] >> 4);
      s_map[e] = se_absent ? 0 : WellExposed(sums[3 * e] >> 4);
      b[e] = WellExposed(sums[3 * e + 2] >> 4);
    }
  });
  RepairMovingRegions(RepairPlanes{a, b, s_map, flags, flags + n, motion, g.colFlags, g.rowFlags,
                                   hq, wq});
  // Owners: the repair's, and for the cells it left to se or to none, ae where
  // it is well exposed, else the better exposed of se and le.
  ForBands(hq, workers, 1, [&](int32_t r0, int32_t r1, int32_t) {
    for (size_t e = static_cast<size_t>(r0) * wq; e < static_cast<size_t>(r1) * wq; ++e) {
      uint8_t o = 0;
      if (motion[e] == 2) {
        o = 2;
      } else if (motion[e] == 3) {
        o = 3;
      } else if (motion[e] == 1) {
        const int32_t ma = sums[3 * e + 1] >> 4;
        if (ma >= 16 && ma <= 240) {
          o = 2;
        } else {
          const int32_t ws = se_absent ? -1 : WellExposed(sums[3 * e] >> 4);
          const int32_t wl = WellExposed(sums[3 * e + 2] >> 4);
          o = ws > wl ? 1 : 3;
        }
      }
      own[e] = o;
      hard[e] = o != 0;
    }
  });
  // 4. Widened by 2 cells (the reach of the aggregation and the bilinear
  // maps): an unowned cell near owned ones takes the owner of the nearest.
  // Cells with no owned cell within 2 (the 5 x 5 box, from column sums) are
  // left at once.
  GhostColumnSums5(hard, hq, wq, colsum);
  int32_t band_owned[kMaxWorkers] = {};
  ForBands(hq, workers, 1, [&](int32_t r0, int32_t r1, int32_t band) {
    int32_t count = 0;
    for (int32_t r = r0; r < r1; ++r) {
      const uint8_t *const cs = colsum + static_cast<size_t>(r) * wq;
      for (int32_t c = 0; c < wq; ++c) {
        uint8_t o = own[static_cast<size_t>(r) * wq + c];
        if (o == 0) {
          int32_t near = 0;
          for (int32_t cc = c - 2; cc <= c + 2; ++cc)
            if (cc >= 0 && cc < wq) near += cs[cc];
          for (int32_t d = 1; d <= 2 && o == 0 && near != 0; ++d)
            for (int32_t dr = -d; dr <= d && o == 0; ++dr)
              for (int32_t dc = -d; dc <= d && o == 0; ++dc) {
                const int32_t rr = r + dr, cc = c + dc;
                if (rr >= 0 && rr < hq && cc >= 0 && cc < wq)
                  o = own[static_cast<size_t>(rr) * wq + cc];
              }
        }
        owner[static_cast<size_t>(r) * wq + c] = o;
        count += o != 0;
      }
    }
    band_owned[band] = count;
  });
  int32_t owned = 0;
  for (int32_t k = 0; k < kMaxWorkers; ++k) owned += band_owned[k];
  return owned;
}

void ReplaceByOwner(const Planes f[3], uint8_t *const y[3], uint8_t *const u[3],
                    uint8_t *const v[3], int32_t w, int32_t h, bool se_absent, const uint8_t *owner,
                    const LumaHistograms *hist_in) {
  const int32_t wq = w / 4;
  const int32_t cs = f[0].chroma_rows_shift;
  // Intensity maps between the frames (the luma planes' histograms, as the
  // owners were found from).
  LumaHistograms local;
  if (hist_in == nullptr)
    for (int k = 0; k < 3; ++k) Histogram(f[k].y, w, h, local.h[k]);
  const LumaHistograms &hist = hist_in != nullptr ? *hist_in : local;
  uint8_t map[3][3][256];
  for (int o = 0; o < 3; ++o)
    for (int k = 0; k < 3; ++k)
      if (o != k) {
        int32_t m[256];
        MatchHistograms(hist.h[o], hist.h[k], m);
        for (int32_t i = 0; i < 256; ++i) map[o][k][i] = static_cast<uint8_t>(m[i]);
      }
  // In owned cells every other frame shows the owner's content at its own
  // exposure; chroma is the owner's. A row visits its cells and skips the
  // unowned ones whole.
  const int32_t workers = QuadCore() ? 4 : 2;
  ForBands(h, workers, 4, [&](int32_t r0, int32_t r1, int32_t) {
    for (int32_t r = r0; r < r1; ++r) {
      const uint8_t *const cells = owner + static_cast<size_t>(r / 4) * wq;
      for (int32_t x0 = 0; x0 < w; x0 += 4) {
        const int o = cells[x0 / 4] - 1;
        if (o < 0) continue;
        const int32_t x1 = x0 + 4 < w ? x0 + 4 : w;
        const uint8_t *const yo = f[o].y + static_cast<ptrdiff_t>(r) * f[o].y_stride;
        for (int k = 0; k < 3; ++k) {
          if (k == o || (k == 0 && se_absent)) continue;
          uint8_t *const yk = y[k] + static_cast<ptrdiff_t>(r) * f[k].y_stride;
          const uint8_t *const mk = map[o][k];
          for (int32_t x = x0; x < x1; ++x) yk[x] = mk[yo[x]];
        }
      }
    }
  });
  ForBands(h >> cs, workers, 2, [&](int32_t c0, int32_t c1, int32_t) {
    for (int32_t cr = c0; cr < c1; ++cr) {
      const uint8_t *const cells = owner + static_cast<size_t>((cr << cs) / 4) * wq;
      const ptrdiff_t row = static_cast<ptrdiff_t>(cr) * f[0].c_stride;
      // Two pairs per cell.
      for (int32_t p0 = 0; p0 < w / 2; p0 += 2) {
        const int o = cells[p0 / 2] - 1;
        if (o < 0) continue;
        const int32_t p1 = p0 + 2 < w / 2 ? p0 + 2 : w / 2;
        for (int k = 0; k < 3; ++k) {
          if (k == o || (k == 0 && se_absent)) continue;
          for (int32_t p = p0; p < p1; ++p) {
            u[k][row + p] = f[o].u[row + p];
            v[k][row + p] = f[o].v[row + p];
          }
        }
      }
    }
  });
}

}  // namespace fine
}  // namespace tarvex
