// Whole-profile translation estimates: one SAD match per direction with a
// radius that depends on the processing mode.
#include "core/guarded.h"
#include "core/workers.h"
#include "registration/imreg_internal.h"

namespace tarvex {

// Estimates how far two profiles are shifted against each other by passing them to
// si_findBestSADMatch with a search radius taken from their length. Mode 3 uses 1.6 percent of the
// length and other modes 4 percent, both rounded down, so 1024 entries give 16 or 40 and very
// short profiles give 0. The x result goes to result[0] and the y result to result[1], either one
// after the other or as two parallel jobs.
int32_t TranslationRadius(int32_t n) {
  if (g_si_mode == 3) return static_cast<int32_t>(n * 1.6 / 100.0);
  return n / 25;
}

}  // namespace tarvex

extern "C" {

QX_API int32_t si_globalXTranslationEstimate(const uint8_t *a,
                                             const uint8_t *b, int32_t n,
                                             int32_t *result) {
  result[0] = si_findBestSADMatch(a, b, n, tarvex::TranslationRadius(n));
  return 0;
}

// Writes only the second element, so result must have room for two even when x is not wanted.
QX_API int32_t si_globalYTranslationEstimate(const uint8_t *a,
                                             const uint8_t *b, int32_t n,
                                             int32_t *result) {
  result[1] = si_findBestSADMatch(a, b, n, tarvex::TranslationRadius(n));
  return 0;
}

QX_API int32_t si_globalTranslationEstimate(const uint8_t *ax,
                                            const uint8_t *ay,
                                            const uint8_t *bx,
                                            const uint8_t *by, int32_t nx,
                                            int32_t ny, int32_t *result) {
  result[0] = si_findBestSADMatch(ax, bx, nx, tarvex::TranslationRadius(nx));
  result[1] = si_findBestSADMatch(ay, by, ny, tarvex::TranslationRadius(ny));
  return 0;
}

static int32_t si_globalTranslationEstimate_threadUnguarded(const uint8_t *ax, const uint8_t *ay,
                                                            const uint8_t *bx, const uint8_t *by,
                                                            int32_t nx, int32_t ny,
                                                            int32_t *result) {
  // Both radii are worked out before any job starts. The jobs write different elements of result,
  // so they need no lock.
  SadMatchJob x{ax, bx, nx, tarvex::TranslationRadius(nx), &result[0]};
  SadMatchJob y{ay, by, ny, tarvex::TranslationRadius(ny), &result[1]};
  void *const records[2] = {&x, &y};
  // The records live on this stack frame, so the jobs must be finished before it returns.
  tarvex::RunBands(v_run_findBestSADMatch, records, 2, tarvex::BandSchedule::kAllAtOnce);
  return 0;
}

// Runs the threaded estimate inside Guarded, with QX_STATUS_NOMEM as the status given to it.
QX_API int32_t si_globalTranslationEstimate_thread(const uint8_t *ax, const uint8_t *ay,
                                                   const uint8_t *bx, const uint8_t *by, int32_t nx,
                                                   int32_t ny, int32_t *result) {
  return tarvex::Guarded(QX_STATUS_NOMEM, [&] {
    return si_globalTranslationEstimate_threadUnguarded(ax, ay, bx, by, nx, ny, result);
  });
}

}  // extern "C"
