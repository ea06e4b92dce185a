#include "fine/ghost_mask.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/buffer.h"
#include "fine/fine_context.h"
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

int32_t CellMean(const uint8_t *y, int32_t w, int32_t r, int32_t c) {
  int32_t s = 0;
  for (int32_t dy = 0; dy < 4; ++dy)
    for (int32_t dx = 0; dx < 4; ++dx) s += y[static_cast<ptrdiff_t>(4 * r + dy) * w + 4 * c + dx];
  return s >> 4;
}

// Intensity map from frame o to frame k by matching their histograms
// (every second row and column): m[v] is the level of k at the share of
// pixels where o has v. Histograms do not care where a thing is, so motion
// does not bend the map.
void IntensityMap(const uint8_t *yo, const uint8_t *yk, int32_t w, int32_t h, int32_t *m) {
  int64_t ho[256] = {}, hk[256] = {};
  for (int32_t r = 0; r < h; r += 2)
    for (int32_t x = 0; x < w; x += 2) {
      ++ho[yo[static_cast<ptrdiff_t>(r) * w + x]];
      ++hk[yk[static_cast<ptrdiff_t>(r) * w + x]];
    }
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

int32_t GhostOwners(const uint8_t *se, const uint8_t *ae, const uint8_t *le, int32_t w, int32_t h,
                    bool se_absent, uint8_t *owner) {
  const int32_t hq = h / 4, wq = w / 4;
  const size_t n = static_cast<size_t>(hq) * wq;
  std::memset(owner, 0, n);
  Buffer<int32_t> marks(n), temp(n + 2 * static_cast<size_t>(hq + wq)), a(n), s(n), b(n);
  Buffer<uint8_t> motion(n), flags(2 * n), hard(n), own(n);
  Buffer<uint16_t> colFlags(static_cast<size_t>(w > h ? w : h) + 1),
      rowFlags(static_cast<size_t>(w > h ? w : h) + 1);
  if (!marks.ok() || !temp.ok() || !a.ok() || !s.ok() || !b.ok() || !motion.ok() || !flags.ok() ||
      !hard.ok() || !own.ok() || !colFlags.ok() || !rowFlags.ok())
    return -1;

  // 1. The designed survey on the grid (it also fills the process-wide luma
  // histograms, as every capture does) and its blurred mask, threshold and
  // blur levels from the motion per mille as the weight map chooses them;
  // much motion (51 per mille and more) keeps the strongest mask instead of
  // dropping le.
  std::memset(asi_hist, 0, sizeof(asi_hist));
  std::memset(asi_histH, 0, sizeof(asi_histH));
  const int32_t inconsistent = MotionSurvey(marks.get(), se, ae, le, w, hq, wq, 4, 4, 1, 0);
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
    if (levels >= 2) BuildMotionMask(marks.get(), motion.get(), temp.get(), rows, cols, levels, threshold);
  }

  // 2. The survey only sees exposures out of order; an object that keeps the
  // order (a dark one where se's background is darker still) shows as a
  // frame that, brought to ae's exposure through the intensity maps se -> ae
  // and le -> ae, differs from ae. A cell disagrees strongly where that
  // difference of the cell means reaches kStrong levels of ae, both
  // unclipped. The survey's cells count only where they disagree strongly
  // too: texture that moves a little (water, leaves) is left to the fusion.
  constexpr int32_t kStrong = 72;
  const uint8_t *y3[3] = {se, ae, le};
  int32_t to_ae[3][256];
  for (int k = 0; k < 3; k += 2) IntensityMap(y3[k], ae, w, h, to_ae[k]);
  for (int32_t r = 0; r < hq; ++r)
    for (int32_t c = 0; c < wq; ++c) {
      bool strong = false;
      for (int k = 0; k < 3 && !strong; k += 2) {
        if (k == 0 && se_absent) continue;
        int32_t sk = 0, sa = 0, lo = 255, hi = 0;
        for (int32_t dy = 0; dy < 4; ++dy)
          for (int32_t dx = 0; dx < 4; ++dx) {
            const ptrdiff_t i = static_cast<ptrdiff_t>(4 * r + dy) * w + 4 * c + dx;
            sk += to_ae[k][y3[k][i]];
            sa += ae[i];
            lo = std::min<int32_t>(lo, std::min<int32_t>(y3[k][i], ae[i]));
            hi = std::max<int32_t>(hi, std::max<int32_t>(y3[k][i], ae[i]));
          }
        strong = lo >= 4 && hi <= 251 && std::abs(sk - sa) >= 16 * kStrong;
      }
      hard[static_cast<size_t>(r) * wq + c] = strong;
    }
  // A moving object disagrees over a solid region, noise and sparkle over
  // scattered cells: a cell counts where most of its 5 x 5 neighbourhood
  // disagrees strongly.
  int32_t candidates = 0;
  for (int32_t r = 0; r < hq; ++r)
    for (int32_t c = 0; c < wq; ++c) {
      int32_t k = 0;
      for (int32_t dr = -2; dr <= 2; ++dr)
        for (int32_t dc = -2; dc <= 2; ++dc) {
          const int32_t rr = r + dr, cc = c + dc;
          if (rr >= 0 && rr < hq && cc >= 0 && cc < wq) k += hard[static_cast<size_t>(rr) * wq + cc];
        }
      const size_t e = static_cast<size_t>(r) * wq + c;
      const bool take = k >= 13 && (hard[e] || motion[e]);
      motion[e] = take ? 1 : 0;
      candidates += take;
    }
  if (candidates == 0) return 0;

  // 3. Region repair on well-exposedness maps: rectangles of moving rows and
  // columns go to the exposure with the most of it (codes 2 ae, 3 le; a
  // rectangle given to se, and a cell outside every rectangle, keep 1).
  for (int32_t r = 0; r < hq; ++r)
    for (int32_t c = 0; c < wq; ++c) {
      const size_t e = static_cast<size_t>(r) * wq + c;
      a[e] = WellExposed(CellMean(ae, w, r, c));
      s[e] = se_absent ? 0 : WellExposed(CellMean(se, w, r, c));
      b[e] = WellExposed(CellMean(le, w, r, c));
    }
  RepairMovingRegions(RepairPlanes{a.get(), b.get(), s.get(), flags.get(), flags.get() + n,
                                   motion.get(), colFlags.get(), rowFlags.get(), hq, wq});
  // Owners: the repair's, and for the cells it left to se or to none, ae where
  // it is well exposed, else the better exposed of se and le.
  for (size_t e = 0; e < n; ++e) {
    uint8_t o = 0;
    if (motion[e] == 2) {
      o = 2;
    } else if (motion[e] == 3) {
      o = 3;
    } else if (motion[e] == 1) {
      const int32_t r = static_cast<int32_t>(e / wq), c = static_cast<int32_t>(e % wq);
      const int32_t ma = CellMean(ae, w, r, c);
      if (ma >= 16 && ma <= 240) {
        o = 2;
      } else {
        const int32_t ws = se_absent ? -1 : WellExposed(CellMean(se, w, r, c));
        const int32_t wl = WellExposed(CellMean(le, w, r, c));
        o = ws > wl ? 1 : 3;
      }
    }
    own[e] = o;
  }
  // 4. Widened by 2 cells (the reach of the aggregation and the bilinear
  // maps): an unowned cell near owned ones takes the owner of the nearest.
  int32_t owned = 0;
  for (int32_t r = 0; r < hq; ++r)
    for (int32_t c = 0; c < wq; ++c) {
      uint8_t o = own[static_cast<size_t>(r) * wq + c];
      for (int32_t d = 1; d <= 2 && o == 0; ++d)
        for (int32_t dr = -d; dr <= d && o == 0; ++dr)
          for (int32_t dc = -d; dc <= d && o == 0; ++dc) {
            const int32_t rr = r + dr, cc = c + dc;
            if (rr >= 0 && rr < hq && cc >= 0 && cc < wq) o = own[static_cast<size_t>(rr) * wq + cc];
          }
      owner[static_cast<size_t>(r) * wq + c] = o;
      owned += o != 0;
    }
  return owned;
}

void ReplaceByOwner(const Planes f[3], uint8_t *const y[3], uint8_t *const u[3],
                    uint8_t *const v[3], int32_t w, int32_t h, bool se_absent,
                    const uint8_t *owner) {
  const int32_t hq = h / 4, wq = w / 4;
  const int32_t cs = f[0].chroma_rows_shift;
  auto owned = [&](int32_t x, int32_t r) { return owner[static_cast<size_t>(r / 4) * wq + x / 4]; };
  // Intensity maps between the frames.
  int32_t map[3][3][256];
  for (int o = 0; o < 3; ++o)
    for (int k = 0; k < 3; ++k)
      if (o != k) IntensityMap(f[o].y, f[k].y, w, h, map[o][k]);
  // In owned cells every other frame shows the owner's content at its own
  // exposure; chroma is the owner's.
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t x = 0; x < w; ++x) {
      const int o = owned(x, r) - 1;
      if (o < 0) continue;
      const uint8_t yo = f[o].y[static_cast<ptrdiff_t>(r) * f[o].y_stride + x];
      for (int k = 0; k < 3; ++k) {
        if (k == o || (k == 0 && se_absent)) continue;
        y[k][static_cast<ptrdiff_t>(r) * f[k].y_stride + x] = static_cast<uint8_t>(map[o][k][yo]);
      }
    }
  }
  for (int32_t cr = 0; cr < (h >> cs); ++cr) {
    for (int32_t p = 0; p < w / 2; ++p) {
      const int o = owned(2 * p, cr << cs) - 1;
      if (o < 0) continue;
      const ptrdiff_t i = static_cast<ptrdiff_t>(cr) * f[0].c_stride + p;
      for (int k = 0; k < 3; ++k) {
        if (k == o || (k == 0 && se_absent)) continue;
        u[k][i] = f[o].u[i];
        v[k][i] = f[o].v[i];
      }
    }
  }
  (void)hq;
}

}  // namespace fine
}  // namespace tarvex
