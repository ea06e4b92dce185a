// Steps of the weight diffusion, for tests.
#ifndef TARVEX_FUSION_DIFFUSION_INTERNAL_H
#define TARVEX_FUSION_DIFFUSION_INTERNAL_H

#include <cstdint>

namespace tarvex {

// The mask pass after the expansion to level k - 1 (rows x cols at stride
// s; rows0 = height of level 0): samples in regions of another exposure
// are rounded down to multiples of 2^k, samples in the map's own regions
// gain `boost` (at most up to 1024) when `boostOn`.
void MaskLevel(int32_t *map, int32_t s, int32_t rows, int32_t cols, int32_t rows0,
               const uint8_t *motion, int32_t k, int32_t own, int32_t other1,
               int32_t other2, int32_t boost, bool boostOn);

}  // namespace tarvex

#endif
