// Registration driver: edge images, strip profiles and strip matching of the
// first and third frame against the second, written into the offset tables.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/frame.h"
#include "core/guarded.h"
#include "core/log.h"
#include "core/progress.h"
#include "core/workers.h"
#include "registration/imreg_internal.h"

namespace {

// Second dimension of the slot table in the driver, which is indexed by strip number, so
// si_IMREG_SEGMENT must not exceed it.
constexpr int32_t kMaxStrips = 64;
// Room per shift list; a matcher stores at most one shift per inner strip, SEG - 2 in all.
constexpr size_t kShiftListEntries = 4096;

void ZeroBorderRows(uint8_t *out, int32_t H, int32_t W) {
  const size_t row = static_cast<size_t>(W);
  std::memset(out, 0, 3 * row);
  std::memset(out + static_cast<size_t>(H - 3) * row, 0, 3 * row);
}

}  // namespace

// Takes the frames one at a time through the single edge image in out: gradient, shared threshold,
// binarize, profiles. Only the profiles outlive a frame, and matching starts once those of all
// frames exist. f3 may be null, which leaves out the second pair.
static int32_t si_ImregRun3Unguarded(uint8_t *out, uint8_t *f1, uint8_t *f2, uint8_t *f3, int32_t H,
                                     int32_t W, int32_t format) {
  if (out == nullptr || f1 == nullptr || f2 == nullptr) return QX_STATUS_REG_NULL;
  if (H < 1) return QX_STATUS_REG_HEIGHT;
  if (W < 1) return QX_STATUS_REG_WIDTH;
  // Smaller frames make empty strips; larger ones do not fit a table half.
  if (H < QX_IMREG_MIN_DIMENSION || W < QX_IMREG_MIN_DIMENSION ||
      H > QX_OFFSET_HALF || W > QX_OFFSET_HALF)
    return QX_STATUS_BADPARAM;

  tarvex::SetImregTunables(H, W);
  QX_LOG("Dim: [%d %d]\n", H, W);
  QX_LOG("Set: [%d %d]\n", si_IMREG_SEGMENT, si_IMREG_MEDIAN_VARIANCE_HDR);
  // Read only after SetImregTunables, which picks the strip count for this frame size.
  const int32_t SEG = si_IMREG_SEGMENT;
  const bool three = f3 != nullptr;

  ZeroBorderRows(out, H, W);

  // One slot length serves both kinds of profile: an x-profile has W entries, a y-profile H. Each
  // strip owns six slots, x and y for three frames, so slot j of strip k starts at (6k + j) * L.
  const size_t L = static_cast<size_t>(W > H ? W : H) + 3;
  uint8_t *store = static_cast<uint8_t *>(
      std::calloc(static_cast<size_t>(SEG) * 6 * L, 1));
  if (store == nullptr) return QX_STATUS_NOMEM;
  uint8_t *slots[6][kMaxStrips] = {};
  for (int32_t k = 0; k < SEG; ++k)
    for (int j = 0; j < 6; ++j)
      slots[j][k] = store + 6 * L * static_cast<size_t>(k) + j * L;

  tarvex::ProgressStep(5);

  ImregBandJob *bands =
      static_cast<ImregBandJob *>(std::calloc(4, sizeof(ImregBandJob)));
  int32_t *lists = static_cast<int32_t *>(
      std::calloc(4 * kShiftListEntries, sizeof(int32_t)));
  if (bands == nullptr || lists == nullptr) {
    std::free(lists);
    std::free(bands);
    std::free(store);
    return QX_STATUS_NOMEM;
  }
  uint32_t hist[4][256];
  std::memset(hist, 0, sizeof hist);

  // The last band takes the remainder: H = 1003 gives q = 250, starts 0, 250, 500, 750 and 253
  // rows in the last band.
  const int32_t q = H >> 2;
  const int32_t starts[4] = {0, q, 2 * q, 3 * q};
  const size_t srcRow = static_cast<size_t>(W) * (tarvex::HasLumaPlane(format) ? 1 : 2);
  uint8_t *frames[3] = {f1, f2, f3};
  // The means are stored in reverse frame order: frame f uses entry 2 - f.
  const int32_t means[3] = {g_asi_average[2], g_asi_average[1],
                            g_asi_average[0]};
  const int32_t nframes = three ? 3 : 2;

  for (int32_t f = 0; f < nframes; ++f) {
    if (f > 0) {
      // Histograms accumulate and out still holds the previous frame's edges, so both are reset
      // before the next gradient pass.
      std::memset(hist, 0, sizeof hist);
      ZeroBorderRows(out, H, W);
    }
    for (int b = 0; b < 4; ++b) {
      ImregBandJob &job = bands[b];
      job.si_band = b + 1;
      job.si_width = W;
      job.si_format = format;
      job.pui_hist = hist[b];
      job.pub_src = frames[f] + srcRow * static_cast<size_t>(starts[b]);
      job.pub_grad = out + static_cast<size_t>(W) * static_cast<size_t>(starts[b]);
      // The upper three bands run four rows into the band below for the gradient.
      job.si_rows = b < 3 ? q + 4 : H - 3 * q;
      job.si_mean = means[f];
    }
    tarvex::RunGradientPass(bands);

    // Counts of all bands are merged first, so that one threshold applies to the whole frame.
    for (int b = 1; b < 4; ++b)
      for (int k = 0; k < 256; ++k) hist[0][k] += hist[b][k];
    const int32_t threshold = tarvex::ThresholdFromHistogram(hist[0]);

    for (int b = 0; b < 4; ++b) {
      // Back to disjoint bands, so no two binarize workers write the same row.
      bands[b].si_rows = b < 3 ? q : H - 3 * q;
      bands[b].si_threshold = threshold;
    }
    tarvex::RunBands(v_run_Binarize, bands, 4, tarvex::PreferredSchedule());

    // Record 0 now describes the whole frame; the band loop refills it for the next one.
    bands[0].si_rows = H;
    bands[0].pub_grad = out;
    bands[0].si_width = W;
    bands[0].ppub_xprofile = slots[2 * f];
    bands[0].ppub_yprofile = slots[2 * f + 1];
    tarvex::RunProjections(bands[0]);
    tarvex::ProgressStep(5);
  }

  QX_LOG("Estimate Translation shift 2 - start \n");
  ImregMatchJob match[2];
  for (int p = 0; p < 2; ++p) {
    // Slots 0-1 hold the first frame, 2-3 the second (the reference), 4-5 the third.
    const int mov = p == 0 ? 0 : 4;
    match[p].si_pair = p;
    match[p].si_height = H;
    match[p].si_width = W;
    match[p].ppub_movY = slots[mov + 1];
    match[p].ppub_movX = slots[mov];
    match[p].ppub_refY = slots[3];
    match[p].ppub_refX = slots[2];
    // Each matcher gets its own list, since the four may run at once.
    match[p].psi_shiftX = lists + (2 * p) * kShiftListEntries;
    match[p].psi_shiftY = lists + (2 * p + 1) * kShiftListEntries;
    // Limit on kept shifts as a percentage of the profile length: at length 1000, 1.0 keeps shifts
    // below 10 and 2.0 those below 20.
    match[p].rl_maxShiftPercent = (p == 0 || g_si_mode == 3) ? 1.0f : 2.0f;
  }
  // Both profiles of the first pair, then (three frames) of the second:
  // four at once on quad core, the pairs one after the other on dual.
  const tarvex::BandTask matchers[4] = {{v_run_Match_xProjection, &match[0]},
                                        {v_run_Match_yProjection, &match[0]},
                                        {v_run_Match_xProjection, &match[1]},
                                        {v_run_Match_yProjection, &match[1]}};
  tarvex::RunBands(matchers, three ? 4 : 2, tarvex::PreferredSchedule());

  tarvex::ProgressStep(5);
  // The fitted shifts are already in the offset tables, so nothing here is needed any longer.
  std::free(lists);
  std::free(bands);
  std::free(store);
  return QX_STATUS_OK;
}

extern "C" QX_API int32_t si_ImregRun3(uint8_t *out, uint8_t *f1, uint8_t *f2, uint8_t *f3,
                                       int32_t H, int32_t W, int32_t format) {
  return tarvex::Guarded(QX_STATUS_NOMEM,
                         [&] { return si_ImregRun3Unguarded(out, f1, f2, f3, H, W, format); });
}
