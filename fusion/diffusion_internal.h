// Steps of the weight diffusion, for tests.
#ifndef TARVEX_FUSION_DIFFUSION_INTERNAL_H
#define TARVEX_FUSION_DIFFUSION_INTERNAL_H

#include <cstdint>

#include "tarvex.h"

namespace tarvex {

// The mask pass after the expansion to level k - 1 (rows x cols at stride
// s; rows0 = height of level 0): samples in regions of another exposure
// are rounded down to multiples of 2^k, samples in the map's own regions
// gain `boost` (at most up to 1024) when `boostOn`.
void MaskLevel(int32_t *map, int32_t s, int32_t rows, int32_t cols, int32_t rows0,
               const uint8_t *motion, int32_t k, int32_t own, int32_t other1,
               int32_t other2, int32_t boost, bool boostOn);

// v_performDiffusion with its status: 0, or the code of the allocation
// (QX_STATUS_NOMEM) or pyramid pass (QX_STATUS_REG_NULL) that failed, in
// which case the map is left part way and must not be used.
int32_t PerformDiffusion(DiffusionJob *job);

}  // namespace tarvex

#endif
