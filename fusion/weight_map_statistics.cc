// Decisions of the HDR weight map taken from its statistics: the long
// exposure's attenuation, the short exposure's curve blend, and whether le
// is kept and moving regions repaired.
#include <cstdint>

#include "fusion/weight_map_internal.h"

namespace tarvex {

int32_t AttenuationShift(int32_t darkPercent, int32_t m) {
  const int32_t k = darkPercent <= 50 ? (100 - darkPercent) >> 5 : 0;
  if (m >= 11) return 4;
  int32_t u = k + m / 2;
  if (u > 4) u = 4;
  if (m != 0 && darkPercent <= 50 && u < 1) u = 1;
  return u;
}

int32_t ShortBlend(int32_t h5, int32_t s5) {
  if (h5 < 65) {
    if (h5 != 0 && s5 == 0) return h5 / 2 > 8 ? h5 / 2 : 8;
    return h5;
  }
  int32_t sigma = (s5 * 1024) / h5;
  if (sigma < 16) sigma = 16;
  if (sigma > 64) sigma = 64;
  return sigma;
}

LeDecision KeepOrDropLe(int32_t *countB, int32_t darkPercent, int32_t *maskCount) {
  LeDecision d{false, true};
  if (*countB == 0) {
    d.leDropped = true;
    return d;
  }
  if (darkPercent < 2) {
    *countB = 0;
    d.leDropped = true;
  }
  // Without a repair the mask is dropped as a whole: the diffusions must
  // not quantise or boost regions nobody was handed.
  if (darkPercent >= 86) {
    d.repair = false;
    *maskCount = 0;
  }
  return d;
}

}  // namespace tarvex
