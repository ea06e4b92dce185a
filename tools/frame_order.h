// Putting three frames into the library's order (short, auto, long) when
// nothing else says which is which: by their mean luma, the measure the
// library itself orders and checks exposures by. The library takes three
// frames in the caller's order, and copies instead of fusing when that
// order does not hold.
#ifndef TARVEX_TOOLS_FRAME_ORDER_H
#define TARVEX_TOOLS_FRAME_ORDER_H

#include <array>
#include <cstdint>
#include <utility>

#include "yuv.h"

namespace tarvex_cli {

// Mean of the luma samples of a tightly packed frame, times 256.
int64_t MeanLuma(const uint8_t *frame, int width, int height, Layout layout);

// The order from the darkest frame to the brightest: order[i] is the index
// of the frame to put at position i; equal means keep their order.
std::array<int, 3> MeanOrder(const uint8_t *const frames[3], int width, int height, Layout layout);

// items[i] = the old items[order[i]].
template <typename T>
void ApplyOrder(const std::array<int, 3> &order, T items[3]) {
  T moved[3] = {std::move(items[order[0]]), std::move(items[order[1]]), std::move(items[order[2]])};
  for (int i = 0; i < 3; ++i) items[i] = std::move(moved[i]);
}

}  // namespace tarvex_cli

#endif
