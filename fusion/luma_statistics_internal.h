// The two forms of one min/max/mean quarter: the scalar reference and the
// form the library runs (NEON on ARM, the same scalar code elsewhere).
// `available` = samples from the quarter's start to the buffer's end.
#ifndef TARVEX_FUSION_LUMA_STATISTICS_INTERNAL_H
#define TARVEX_FUSION_LUMA_STATISTICS_INTERNAL_H

#include <cstdint>

#include "tarvex.h"

namespace tarvex {

void MinMaxQuarterScalar(MinMaxJob *job, int64_t available);
void MinMaxQuarter(MinMaxJob *job, int64_t available);

}  // namespace tarvex

#endif
