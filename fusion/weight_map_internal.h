// Pieces of the HDR weight map shared by its files; not part of the C
// interface.
#ifndef TARVEX_FUSION_WEIGHT_MAP_INTERNAL_H
#define TARVEX_FUSION_WEIGHT_MAP_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "fusion/capture_plan.h"
#include "tarvex.h"

namespace tarvex {

// Filters of the weight map's reduce and expand passes, in 1/256 units (the
// reduce pass does not use its filter).
inline constexpr int32_t kWeightReduceFilter[3] = {103, 64, 12};
inline constexpr int32_t kWeightExpandFilter[2] = {256, 126};

// Motion survey on the hq x wq grid: marks (map A as scratch) get 1024 for
// inconsistent samples, 0 for consistent ones (and their left neighbour);
// fills the raw asi_hist / asi_histH counts. le is nullptr when no long
// exposure is weighed. Returns the number of inconsistent samples.
int32_t MotionSurvey(int32_t *marks, const uint8_t *se, const uint8_t *ae,
                     const uint8_t *le, int32_t W, int32_t hq, int32_t wq, int32_t yf,
                     int32_t xf, int32_t bpp, int32_t ystart);

// Blurs the marks over lv levels (reduce lv - 1 times, expand back) and
// sets mask = 1 where they exceed threshold, clearing the marks; the mask
// count goes to *count. Returns 0, or the failing pass's code (marks and
// mask then unusable).
int32_t BuildMotionMask(int32_t *marks, uint8_t *mask, int32_t *temp, const int32_t *rows,
                        const int32_t *cols, int32_t lv, int32_t threshold, int32_t *count);

// The record of one diffusion of the weight map (its filters, levels and
// modes) over map, with the level sizes, temporary plane, flags and mask.
DiffusionJob WeightDiffusionJob(int32_t **map, int32_t *cols, int32_t *rows, uint8_t *temp,
                                uint8_t *flags, uint8_t *motion, int32_t levels,
                                int32_t depth, int32_t own, int32_t o1, int32_t o2,
                                int32_t maskCount);

// Long-exposure attenuation shift u from the share of dark ae samples
// (percent) and the motion per mille m.
int32_t AttenuationShift(int32_t darkPercent, int32_t m);

// Short-exposure blend sigma from the per mille of ae samples above 240
// (h5) and of se samples above 180 (s5), before the strength modes.
int32_t ShortBlend(int32_t h5, int32_t s5);

// Keep or drop le after the weight workers, and whether moving regions
// are repaired. countB and maskCount are updated in place.
struct LeDecision {
  bool leDropped;
  bool repair;  // the repair runs only when this holds and maskCount != 0
};
LeDecision KeepOrDropLe(int32_t *countB, int32_t darkPercent, int32_t *maskCount);

// Turns n flags (0 or 1) into the list of run boundaries in place and
// returns the list's length: pairs [b0, b1) are the runs. The array must
// have room for n + 1 entries.
int32_t FlagsToRuns(uint16_t *flags, int32_t n);

// Maps and masks of one capture on the hq x wq grid (row stride wq).
struct RepairPlanes {
  int32_t *a;
  int32_t *b;       // nullptr when le is not used
  int32_t *s;
  uint8_t *flagB;
  uint8_t *flagA;
  uint8_t *motion;
  uint16_t *colFlags;  // room for max(W, H) entries each
  uint16_t *rowFlags;
  int32_t hq, wq;
};

// Hands every moving region to one exposure (ae, se or le) and rewrites the
// weights of its moving samples.
void RepairMovingRegions(const RepairPlanes &p);

}  // namespace tarvex

#endif
