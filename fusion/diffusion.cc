// Multi-scale diffusion of one weight map: reduce level by level, keep zero
// weights at zero, expand back while quantising regions another exposure
// owns, boosting the map's own regions, and pulling one middle level toward
// its undiffused copy. All levels live in the map's own plane (stride
// cols[0]); the caller's temporary plane serves the reduce and expand passes.
#include <cstdlib>

#include "core/guarded.h"
#include "core/wrap32.h"
#include "fusion/diffusion_internal.h"
#include "tarvex.h"

namespace tarvex {
void MaskLevel(int32_t *map, int32_t s, int32_t rows, int32_t cols, int32_t rows0,
               const uint8_t *motion, int32_t k, int32_t own, int32_t other1,
               int32_t other2, int32_t boost, bool boostOn) {
  if (rows <= 0 || cols <= 0) return;
  const int32_t q = static_cast<int32_t>(0xFFFFFu << k);
  const int32_t fr = (rows0 + 1) / rows;
  const int32_t fc = (s + 1) / cols;
  for (int32_t y = 1; y <= rows - 1; ++y) {
    for (int32_t x = 1; x <= cols - 1; ++x) {
      const int32_t mk = motion[x * fc + s * (y * fr)];
      int32_t &v = map[y * s + x];
      if (mk == other1 || mk == other2) {
        v &= q;
      } else if (boostOn && mk == own) {
        const int32_t b = Add32(v, boost);
        v = b < 1024 ? b : 1024;
      }
    }
  }
}

int32_t PerformDiffusion(DiffusionJob *job) {
  if (job == nullptr || job->ppi_map == nullptr || *job->ppi_map == nullptr)
    return QX_STATUS_OK;
  int32_t *map = *job->ppi_map;
  const int32_t *cols = job->psi_cols;
  const int32_t *rows = job->psi_rows;
  const int32_t n = job->si_levels;
  const int32_t m = job->si_ownMode;
  const int32_t lp = job->si_depth;
  const int32_t h = lp / 2;
  const int32_t s = cols[0];
  const int32_t exitFlag = -job->si_exitThread;
  // Levels outside 1..depth are never asked for; nothing sensible can be
  // done with them, so the map is left as it is.
  if (n < 1) return QX_STATUS_OK;

  int32_t *copy = nullptr;
  int32_t keep = 0, pull = 0;
  if (m >= 2) {
    // Sized for level n/2 + 1 as designed, and never smaller than the level
    // h + 1 actually copied when the down pass reaches it.
    int64_t count = 1;
    if (n >= 2) {
      const int32_t lc = n / 2 + 1 <= n - 1 ? n / 2 + 1 : n - 1;
      count = static_cast<int64_t>(rows[lc]) * cols[lc];
      if (h + 1 <= n - 1) {
        const int64_t need = static_cast<int64_t>(rows[h + 1]) * cols[h + 1];
        if (need > count) count = need;
      }
      if (count < 1) count = 1;
    }
    copy = static_cast<int32_t *>(std::calloc(static_cast<size_t>(count), sizeof(int32_t)));
    if (copy == nullptr) return QX_STATUS_NOMEM;
    if (g_si_hdrstrong1 != 0) {
      keep = 1;
      pull = 15;
    } else {
      keep = m > 4 ? m : 4;
      if (g_si_hdrmedium != 0) keep = (keep + 1) >> 1;
      pull = 16 - keep;
    }
  }
  if (n == 1) {
    std::free(copy);
    return QX_STATUS_OK;
  }
  // A pass that cannot get its line buffers leaves the map half diffused:
  // the whole diffusion has failed then.
  int32_t status = QX_STATUS_OK;
  auto pass = [&status](int32_t r) {
    if (r != QX_STATUS_OK) status = r;
    return r == QX_STATUS_OK;
  };

  const uint8_t *flags = job->pub_flags;
  const uint8_t *motion = job->pub_motion;
  int32_t *temp = job->pi_temp;

  for (int32_t l = 0; l <= n - 2; ++l) {
    if (!pass(Reduce2DBy2(map, cols[l], rows[l], temp, job->pi_reduceFilter,
                          job->si_reduceTaps, 0, s, exitFlag)))
      break;
    if (copy != nullptr && l == h) {
      const int32_t cw = cols[l + 1];
      for (int32_t y = 0; y < rows[l + 1]; ++y)
        for (int32_t x = 0; x < cw; ++x) copy[y * cw + x] = map[y * s + x];
    }
    if (m == 1 && l == n - 2 && lp != 0) {
      for (int32_t r = 0; r < lp && status == QX_STATUS_OK; ++r) {
        if (pass(Expand2DBy2(map, cols[l + 1], rows[l + 1], temp, job->pi_expandFilter,
                             job->si_expandTaps, cols[l], rows[l], s, exitFlag)))
          pass(Reduce2DBy2(map, cols[l], rows[l], temp, job->pi_reduceFilter,
                           job->si_reduceTaps, 0, s, exitFlag));
      }
      if (status != QX_STATUS_OK) break;
    }
    if (l <= h + 1 && rows[l + 1] > 2 && cols[l + 1] > 0 && flags != nullptr) {
      const int32_t fr = rows[0] / rows[l + 1];
      const int32_t fc = s / cols[l + 1];
      for (int32_t y = 1; y <= rows[l + 1] - 2; ++y)
        for (int32_t x = 1; x <= cols[l + 1] - 2; ++x)
          if (flags[x * fc + s * (y * fr)] == 0) map[y * s + x] = 0;
    }
  }

  const int32_t top = n - 1;
  const int32_t boost = static_cast<int32_t>(1u << (top & 31));
  for (int32_t k = top; k >= 1 && status == QX_STATUS_OK; --k) {
    if (!pass(Expand2DBy2(map, cols[k], rows[k], temp, job->pi_expandFilter,
                          job->si_expandTaps, cols[k - 1], rows[k - 1], s, exitFlag)))
      break;
    if (k >= 4 && job->si_maskCount != 0 && motion != nullptr)
      tarvex::MaskLevel(map, s, rows[k - 1], cols[k - 1], rows[0], motion, k, m,
                        job->si_otherMode1, job->si_otherMode2, boost, k > h + 1);
    if (k - 1 == h + 1 && copy != nullptr) {
      const int32_t cw = cols[k - 1];
      for (int32_t y = 0; y < rows[k - 1]; ++y) {
        for (int32_t x = 0; x < cw; ++x) {
          int32_t &v = map[y * s + x];
          const int32_t c = copy[y * cw + x];
          v = Add32(Mul32(v, keep), Mul32(pull, c < v ? c : v)) >> 4;
        }
      }
    }
  }
  std::free(copy);
  return status;
}

}  // namespace tarvex

extern "C" QX_API void *v_performDiffusion(void *record) {
  tarvex::Guarded([&] { tarvex::PerformDiffusion(static_cast<DiffusionJob *>(record)); });
  return nullptr;
}
