// Single global translation between two three-byte-per-pixel frames, and the
// pixel shifts that crop both to their common overlap.
#include <cstddef>
#include <cstring>

#include "registration/imreg_internal.h"

namespace {

// Capacity of each of the two shift lists si_ImregRun keeps on the stack, together 32 KiB;
// estimates past it are dropped.
constexpr int32_t kMaxShifts = 4096;

inline uint8_t Luma(const uint8_t *p) {
  // The weights add up to 256, so the shift by 8 divides by their sum and 255, 255, 255 gives
  // exactly 255 without overflowing the byte.
  return static_cast<uint8_t>((54 * p[0] + 183 * p[1] + 19 * p[2]) >> 8);
}

inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

void LumaPlane(const uint8_t *rgb, uint8_t *out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = Luma(rgb + 3 * i);
}

// The shift of si_globalShiftCompensate done in place: sources never lie
// before their targets, so a forward copy is safe. si_ImregRun uses it
// because its work buffer is smaller than a three-byte frame.
void ShiftInPlace(uint8_t *image, int32_t W, int32_t H, int32_t dx,
                  int32_t dy) {
  // Only a negative shift moves the source start; a positive one just drops the far columns or
  // rows. With W = 100, dx = 3 keeps columns 0 to 96 in place, while dx = -3 brings columns 3 to
  // 99 to 0 to 96.
  const int32_t ox = dx < 0 ? -dx : 0;
  const int32_t oy = dy < 0 ? -dy : 0;
  const int32_t rows = H - Abs(dy);
  const int32_t cols = W - Abs(dx);
  const size_t row = static_cast<size_t>(W) * 3;
  for (int32_t y = 0; y < H; ++y) {
    uint8_t *d = image + static_cast<size_t>(y) * row;
    // Covers shifts as large as the frame too: rows or cols is then zero or negative and the whole
    // image is cleared, before cols is cast to an unsigned size.
    if (y >= rows || cols <= 0) {
      std::memset(d, 0, row);
      continue;
    }
    // Source and target can overlap within one row when dy is not negative, hence memmove. Rows
    // must run upwards, since row y + oy has to be read before it is overwritten.
    std::memmove(d, image + static_cast<size_t>(y + oy) * row + 3 * static_cast<size_t>(ox),
                 3 * static_cast<size_t>(cols));
    std::memset(d + 3 * static_cast<size_t>(cols), 0, row - 3 * static_cast<size_t>(cols));
  }
}

}  // namespace

extern "C" {

QX_API uint32_t si_ComputeThreshold(const uint8_t *frame, int32_t H,
                                    int32_t W) {
  if (frame == nullptr || H < 1 || W < 1) return 0;
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += Luma(frame + 3 * i);
  // Mean luma, rounded down; the size check above keeps n from being zero.
  return static_cast<uint32_t>(sum / n);
}

QX_API int32_t si_globalShiftCompensate(uint8_t *image, uint8_t *temp,
                                        int32_t W, int32_t H, int32_t W2,
                                        int32_t H2, int32_t dx, int32_t dy) {
  if (image == nullptr || temp == nullptr || W < 1 || H < 1) return 0;
  const size_t bytes = static_cast<size_t>(W) * static_cast<size_t>(H) * 3;
  std::memset(temp, 0, bytes);
  // Rows of W2 pixels, H2 rows: pixels that would fall outside the W x H
  // buffers are skipped, all others are moved as given.
  if (W2 < 1 || H2 < 1) W2 = H2 = 0;
  const int32_t ox = dx < 0 ? -dx : 0;
  const int32_t oy = dy < 0 ? -dy : 0;
  const int32_t rows = H2 - Abs(dy);
  const int32_t cols = W2 - Abs(dx);
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < cols; ++x) {
      const size_t s = (static_cast<size_t>(y + oy) * W2 + (x + ox)) * 3;
      const size_t d = (static_cast<size_t>(y) * W2 + x) * 3;
      // Skipped pixels stay zero from the clearing of temp.
      if (s + 3 > bytes || d + 3 > bytes) continue;
      temp[d] = image[s];
      temp[d + 1] = image[s + 1];
      temp[d + 2] = image[s + 2];
    }
  std::memset(image, 0, bytes);
  std::memcpy(image, temp, bytes);
  return 0;
}

// Works on two bytes per pixel, luma first and chroma second. Here the sign gives the direction:
// pixel x lands at x + dx, and temp must hold 2 * W * H bytes.
QX_API int32_t si_globalShiftCompensateStatic(uint8_t *image, uint8_t *temp,
                                              int32_t W, int32_t H, int32_t dx,
                                              int32_t dy) {
  if (image == nullptr || temp == nullptr || W < 1 || H < 1) return 0;
  const size_t row = 2 * static_cast<size_t>(W);
  const size_t bytes = row * static_cast<size_t>(H);
  // For dx = 3 chroma first goes one pixel left, then three right with the luma, a net move of 2.
  // For dx = -3 it nets -2.
  if (Abs(dx) % 2 == 1) {
    // Chroma moves by one pixel first so that the remaining move is even
    // and U and V keep alternating.
    for (int32_t y = 0; y < H; ++y) {
      uint8_t *r = image + static_cast<size_t>(y) * row;
      if (dx >= 0) {
        for (size_t j = 1; j + 2 < row; j += 2) r[j] = r[j + 2];
      } else {
        // Runs downwards because each source lies below its target; an upward loop would smear the
        // first value along the row.
        for (size_t j = row - 1; j >= 3; j -= 2) r[j] = r[j - 2];
      }
      r[row - 2] = 0;
      r[row - 1] = 128;
    }
  }
  // Luma 0 with chroma 128 is neutral black, which stays wherever no source pixel lands.
  for (size_t i = 0; i < bytes; i += 2) {
    temp[i] = 0;
    temp[i + 1] = 128;
  }
  for (int32_t y = 0; y < H; ++y) {
    const int32_t ty = y + dy;
    if (ty >= H) break;
    if (ty < 0) continue;
    const uint8_t *s = image + static_cast<size_t>(y) * row;
    uint8_t *d = temp + static_cast<size_t>(ty) * row;
    for (int32_t x = 0; x < W; ++x) {
      const int32_t tx = x + dx;
      if (tx < 0 || tx >= W) continue;
      d[2 * tx] = s[2 * x];
      d[2 * tx + 1] = s[2 * x + 1];
    }
  }
  std::memcpy(image, temp, bytes);
  return 0;
}

QX_API int32_t si_memmove(uint8_t *destination, const uint8_t *source,
                          int32_t count) {
  if (destination == nullptr || source == nullptr || count <= 0) return 0;
  // Copies from the end when the target lies higher, so overlapping source bytes are read before
  // they are overwritten.
  if (destination > source) {
    for (int32_t i = count - 1; i >= 0; --i) destination[i] = source[i];
  } else {
    for (int32_t i = 0; i < count; ++i) destination[i] = source[i];
  }
  return 0;
}

// Estimates one shift from strip profiles and crops both frames in place. Returns 1 for unusable
// arguments, otherwise 0, even when the frames are left unshifted. work needs W * H bytes plus,
// per strip, 4 * L + 5.
QX_API int32_t si_ImregRun(uint8_t *work, uint8_t *A, uint8_t *B, int32_t H,
                           int32_t W) {
  if (work == nullptr || A == nullptr || B == nullptr || H < 1 || W < 1)
    return 1;
  const int32_t SEG = si_IMREG_SEGMENT;
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
  const size_t L = static_cast<size_t>(W > H ? W : H) + 1;
  int32_t dx = 0, dy = 0;
  int32_t countX = 0, countY = 0;
  if (SEG > 0) {
    const int32_t sW = W / SEG, sH = H / SEG;
    // Each block holds four profiles of L bytes with a spare byte before, between and after them.
    // For W = 640, H = 480, L is 641, a block takes 2569 bytes and yA starts at offset 643.
    auto block = [&](int32_t i) { return work + n + static_cast<size_t>(i) * (4 * L + 5); };
    auto xA = [&](int32_t i) { return block(i) + 1; };
    auto yA = [&](int32_t i) { return block(i) + 2 + L; };
    auto xB = [&](int32_t i) { return block(i) + 3 + 2 * L; };
    auto yB = [&](int32_t i) { return block(i) + 4 + 3 * L; };
    const uint32_t tA = si_ComputeThreshold(A, H, W);
    const uint32_t tB = si_ComputeThreshold(B, H, W);
    for (int f = 0; f < 2; ++f) {
      // Both frames share this luma plane, so the profiles of A must be finished before B replaces
      // it. The profiles lie behind the first n bytes and survive.
      LumaPlane(f == 0 ? A : B, work, n);
      const int32_t t = static_cast<int32_t>(f == 0 ? tA : tB);
      for (int32_t k = 0; k < SEG; ++k)
        si_xProjectionThresholded(f == 0 ? xA(k) : xB(k),
                                  work + static_cast<size_t>(k) * sH * W, W,
                                  sH, W, t);
      // Vertical strips sW wide over the full height, where the x profiles use horizontal bands sH
      // high; remainder columns past SEG * sW are not used.
      for (int32_t k = 0; k < SEG; ++k)
        si_yProjectionThresholded(f == 0 ? yA(k) : yB(k), work + k * sW, sW,
                                  H, W, t);
    }
    int32_t listX[kMaxShifts], listY[kMaxShifts];
    auto visit = [&](int32_t k, int32_t i) {
      int32_t res[2] = {0, 0};
      si_globalTranslationEstimate(xA(k), yA(i), xB(k), yB(i), W, H, res);
      // Each axis is accepted on its own, so the counts can differ. W = 640 gives a limit of 12
      // and keeps shifts from -11 to 11; below 50 pixels the limit is 0 and nothing is kept.
      if (Abs(res[0]) < W / 50 && countX < kMaxShifts) listX[countX++] = res[0];
      if (Abs(res[1]) < H / 50 && countY < kMaxShifts) listY[countY++] = res[1];
    };
    // Visits (0,0), (0,1), (1,1), (1,2) and so on to (SEG-1, SEG-1), 2 * SEG - 1 pairs in all.
    for (int32_t k = 0; k < SEG; ++k) {
      visit(k, k);
      if (k + 1 < SEG) visit(k, k + 1);
    }
    dx = countX > 0 ? si_findMedian(listX, countX) : 0;
    dy = countY > 0 ? si_findMedian(listY, countY) : 0;
    // The better axis decides: with SEG = 16, three accepted shifts out of 31 on either axis are
    // enough.
    const int32_t kept = countX > countY ? countX : countY;
    // Too few strips agree: leave the frames as they are.
    if (kept < ((2 * SEG - 1) >> 3)) return 0;
  }
  // Opposite signs make the frames lose opposite edges, so what remains in both starts at the top
  // left corner with equal size.
  ShiftInPlace(A, W, H, dx, dy);
  ShiftInPlace(B, W, H, -dx, -dy);
  return 0;
}

}  // extern "C"
