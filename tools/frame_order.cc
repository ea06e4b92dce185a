/*
 * Ranks three frames by average brightness: MeanOrder measures each with MeanLuma and sorts their
 * indices, leaving the frames themselves in place.
 */
#include "frame_order.h"

#include <algorithm>

namespace tarvex_cli {

int64_t MeanLuma(const uint8_t *frame, int width, int height, Layout layout) {
  const size_t n = static_cast<size_t>(width) * height;
  if (n == 0) return 0;
  uint64_t sum = 0;
  switch (layout) {
    case Layout::kYuyv:
      for (size_t i = 0; i < n; ++i) sum += frame[2 * i];
      break;
    case Layout::kUyvy:
      for (size_t i = 0; i < n; ++i) sum += frame[2 * i + 1];
      break;
    default:  // the semi-planar and planar layouts begin with the Y plane
      for (size_t i = 0; i < n; ++i) sum += frame[i];
      break;
  }
  // The factor 256 keeps fractions of a level: sums of 401 and 402 over 4 pixels give 25664 and
  // 25728, not 100 twice.
  return static_cast<int64_t>(sum * 256 / n);
}

std::array<int, 3> MeanOrder(const uint8_t *const frames[3], int width, int height, Layout layout) {
  int64_t mean[3];
  for (int i = 0; i < 3; ++i) mean[i] = MeanLuma(frames[i], width, height, layout);
  std::array<int, 3> order = {{0, 1, 2}};
  // Means of 90, 40 and 200 give the order 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return mean[a] < mean[b]; });
  return order;
}

}  // namespace tarvex_cli
