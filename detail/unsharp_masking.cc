// Detail stage: one unsharp-mask worker per band, the bands overlapping by
// two rows and rewritten in place.
#include <cstdint>
#include <cstring>

#include "core/log.h"
#include "core/workers.h"
#include "detail/unsharp.h"
#include "tarvex.h"

namespace tarvex {

// Sharpens the luma of up to four overlapping bands in place and in parallel. Within one band that
// is harmless, since the filter puts its new rows in scratch before writing back, but a neighbour
// may rewrite a row this band still has to read. Prepare therefore saves such rows before a worker
// starts, and RunBand then filters with those copies. RunUnsharpMaskingStage ties the two
// together, while v_run_UnsharpMasking handles a lone band without copies.
bool UnsharpStage::Prepare(HdrBandJob *const *records, int32_t n) {
  if (!records || n < 0 || n > 4) return false;
  n_ = n;
  size_t copies = 0;
  for (int32_t i = 0; i < n; ++i) {
    Band &b = bands_[i];
    b.job = records[i];
    b.supported = b.job && b.job->pus_fused &&
                  SelectUnsharpLayout(b.job->si_fmt_in, b.job->si_width, &b.layout) &&
                  b.job->si_rows > 2 && b.job->si_width > 2;
    // Strength is 0 for a midmean of 0 or 1 (100 >> 7 = 0); such a band is not filtered, so it
    // neither needs copies nor forces them on others.
    b.strength = b.job ? UnsharpStrength(b.job->ui_midmean) : 0;
  }
  // Rows that band a reads and another band b rewrites (b's rows 1..rows-2).
  auto rowStart = [&](int32_t i, int32_t y) {
    return reinterpret_cast<const uint8_t *>(bands_[i].job->pus_fused) +
           static_cast<ptrdiff_t>(y) * bands_[i].layout.S;
  };
  auto shared = [&](int32_t a, int32_t y) {
    const uint8_t *lo = rowStart(a, y), *hi = lo + bands_[a].layout.S;
    for (int32_t b = 0; b < n; ++b) {
      if (b == a || !bands_[b].supported || bands_[b].strength == 0) continue;
      // Half-open byte range: the first and last rows of a band are read but not rewritten. If b
      // starts at row 8 of a ten-row a, b rewrites from a's row 9 on and a rewrites up to its row
      // 8, so a's row 9 and b's row 0 get marked.
      const uint8_t *wlo = rowStart(b, 1), *whi = rowStart(b, bands_[b].job->si_rows - 1);
      if (lo < whi && wlo < hi) return true;
    }
    return false;
  };
  for (int32_t a = 0; a < n; ++a) {
    Band &b = bands_[a];
    if (!b.supported || b.strength == 0) continue;
    b.rowCopy = Buffer<const uint8_t *>(static_cast<size_t>(b.job->si_rows));
    if (!b.rowCopy.ok()) return false;
    for (int32_t y = 0; y < b.job->si_rows; ++y)
      if (shared(a, y)) {
        b.rowCopy[y] = rowStart(a, y);  // marked; pointed at its copy below
        copies += static_cast<size_t>(b.layout.S);
      }
  }
  if (copies) {
    copies_ = Buffer<uint8_t>(copies);
    if (!copies_.ok()) return false;
  }
  uint8_t *next = copies_.get();
  for (int32_t a = 0; a < n; ++a) {
    Band &b = bands_[a];
    // Bands skipped above have no row table.
    if (!b.rowCopy.ok()) continue;
    for (int32_t y = 0; y < b.job->si_rows; ++y) {
      if (!b.rowCopy[y]) continue;
      std::memcpy(next, b.rowCopy[y], static_cast<size_t>(b.layout.S));
      b.rowCopy[y] = next;
      next += b.layout.S;
    }
  }
  return true;
}

void UnsharpStage::RunBand(int32_t i) const {
  if (i < 0 || i >= n_ || !bands_[i].job) return;
  const Band &b = bands_[i];
  const HdrBandJob &job = *b.job;
  if (b.strength != 0) {
    uint8_t *frame = reinterpret_cast<uint8_t *>(job.pus_fused);
    // Rows with a null entry in the table are read straight from the frame.
    UnsharpYUVNew(frame, b.rowCopy.get(), frame, job.pub_scratch, job.si_width, job.si_rows,
                  b.strength, job.si_fmt_in);
  }
  QX_LOG("v_UnsharpYUV_new exit %d", job.si_thread);
}

namespace {

struct StageBand {
  const UnsharpStage *stage;
  int32_t index;
};

void *RunStageBand(void *record) {
  const StageBand *sb = static_cast<const StageBand *>(record);
  sb->stage->RunBand(sb->index);
  return nullptr;
}

}  // namespace

int32_t RunUnsharpMaskingStage(HdrBandJob *const *records, int32_t n,
                               void (*afterFirstJoin)(void *), void *user) {
  if (n < 1 || n > 4) return QX_STATUS_BADPARAM;
  UnsharpStage stage;
  if (!stage.Prepare(records, n)) return QX_STATUS_NOMEM;
  StageBand sb[4];
  // The workers hold pointers to stage and sb, which live on this stack, so they must be finished
  // before this function returns.
  for (int32_t i = 0; i < n; ++i) sb[i] = StageBand{&stage, i};
  RunBands(RunStageBand, sb, n, BandSchedule::kThreeFourThenOneTwo, [&](int32_t k) {
    if (k == 0 && afterFirstJoin) afterFirstJoin(user);
  });
  return 0;
}

}  // namespace tarvex

// Alone on a band this worker filters straight from the frame; bands that
// overlap and run at once must go through tarvex::RunUnsharpMaskingStage.
extern "C" QX_API void *v_run_UnsharpMasking(void *record) {
  using namespace tarvex;
  const HdrBandJob *job = static_cast<const HdrBandJob *>(record);
  if (!job) return nullptr;
  // For example, midmean 30 gives 3000 >> 7 = 23, or 69 >> 2 = 17 with g_si_hdrmedium set.
  const int32_t k = UnsharpStrength(job->ui_midmean);
  if (k != 0) {
    uint8_t *frame = reinterpret_cast<uint8_t *>(job->pus_fused);
    UnsharpYUVNew(frame, nullptr, frame, job->pub_scratch, job->si_width, job->si_rows, k,
                  job->si_fmt_in);
  }
  QX_LOG("v_UnsharpYUV_new exit %d", job->si_thread);
  return nullptr;
}
