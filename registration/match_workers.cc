// Strip matching of one frame pair: each inner strip's profile of the moving
// frame is matched against the reference's, plausible shifts are kept and
// fitted into the pair's half of an offset table.
#include "registration/imreg_internal.h"

namespace {

// x: profiles along the width give the horizontal shift per row band, so
// the fit is stretched over the rows; y the other way round.
void MatchAndFit(const ImregMatchJob *job, bool horizontal) {
  const int32_t len = horizontal ? job->si_width : job->si_height;
  const int32_t out_n = horizontal ? job->si_height : job->si_width;
  uint8_t **mov = horizontal ? job->ppub_movX : job->ppub_movY;
  uint8_t **ref = horizontal ? job->ppub_refX : job->ppub_refY;
  int32_t *list = horizontal ? job->psi_shiftX : job->psi_shiftY;
  int32_t *table = (horizontal ? asi_offsetindex_w : asi_offsetindex_h) +
                   QX_OFFSET_HALF * (job->si_pair != 0 ? 1 : 0);

  const int32_t lim = static_cast<int32_t>(
      static_cast<float>(len) * job->rl_maxShiftPercent / 100.0);
  const int32_t r = static_cast<int32_t>(len * 1.6 / 100.0);
  int32_t count = 0;
  for (int32_t k = 1; k <= si_IMREG_SEGMENT - 2; ++k) {
    const int32_t s = si_findBestSADMatch(mov[k], ref[k], len, r);
    if ((s < 0 ? -s : s) < lim) list[count++] = s;
  }
  if (count == 0) {
    list[0] = 0;
    count = 1;
  }
  si_fitoffsetindex(list, count, out_n, table);
}

}  // namespace

extern "C" {

QX_API void *v_run_Match_xProjection(void *record) {
  MatchAndFit(static_cast<const ImregMatchJob *>(record), true);
  return nullptr;
}

QX_API void *v_run_Match_yProjection(void *record) {
  MatchAndFit(static_cast<const ImregMatchJob *>(record), false);
  return nullptr;
}

}  // extern "C"
