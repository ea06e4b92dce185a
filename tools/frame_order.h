// Putting three frames into the library's order (short, auto, long) when
// nothing else says which is which: by their mean luma, the measure the
// library itself orders and checks exposures by. The library takes three
// frames in the caller's order, and copies instead of fusing when that
// order does not hold.
#ifndef TARVEX_TOOLS_FRAME_ORDER_H
#define TARVEX_TOOLS_FRAME_ORDER_H

#include <cstdint>
#include <vector>

#include "yuv.h"

namespace tarvex_cli {

// Mean of the luma samples of a tightly packed frame, times 256.
int64_t MeanLuma(const uint8_t *frame, int width, int height, Layout layout);

// Reorders frames[0..2] (and views alongside) from the darkest to the
// brightest; equal means keep their order. Returns the permutation
// applied: order[i] is the original index now at position i.
std::vector<int> OrderFramesByMean(std::vector<uint8_t> frames[3], RgbImage views[3], int width, int height,
                                   Layout layout);

}  // namespace tarvex_cli

#endif
