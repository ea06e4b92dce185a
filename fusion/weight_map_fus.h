// Internal form of the two-frame weight map for callers that know how many
// bytes their frames hold.
#ifndef TARVEX_FUSION_WEIGHT_MAP_FUS_H
#define TARVEX_FUSION_WEIGHT_MAP_FUS_H

#include <cstddef>
#include <cstdint>

namespace tarvex {

// As v_CreateWeightMap_fus, which samples byte 2x + 2Wy of both frames as if
// they were packed. A 4:2:0 frame (codes 4, 9) holds only 3WH/2 bytes, so
// its last quarter of rows would be read past the buffer: samples at or past
// frameBytes are not read, and their entries stay as the zero-filled map had
// them (nothing uses the two-frame map's values for output).
int32_t CreateWeightMapFus(int32_t **A, uint8_t *out, const uint8_t *first,
                           const uint8_t *second, int32_t W, int32_t H,
                           int32_t depth, size_t frameBytes);

}  // namespace tarvex

#endif
