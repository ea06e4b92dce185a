// Where the samples of each layout the library accepts lie, and the
// conversions between a layout and three planes, with the registration's
// shifts applied on the way in.
#ifndef TARVEX_FINE_FRAME_LAYOUT_H
#define TARVEX_FINE_FRAME_LAYOUT_H

#include <cstddef>
#include <cstdint>

namespace tarvex {
namespace fine {

// Sample (x, row) of a plane is at base + off + row * stride + x * step.
struct PlaneAt {
  ptrdiff_t off;
  int32_t stride, step;
};
struct FrameLayout {
  PlaneAt y, u, v;
  int32_t chroma_rows_shift;  // 0: chroma on every row (4:2:2), 1: 4:2:0
  bool ok;
};

// Layout of format code `code` at w x h (ok false for an unknown code).
// The 4:2:0 codes: 4 holds U V pairs, 9 V U pairs.
FrameLayout LayoutOf(int32_t code, int32_t w, int32_t h);
// The planar layout of the same chroma sampling (Y, U, V one after another).
FrameLayout PlanarLayoutOf(int32_t code, int32_t w, int32_t h);

// Registration shifts of one moving frame: dx per row, dy per column (a
// feature at i in the frame is at i + d in the reference); null for none.
struct Shifts {
  const int32_t *dx, *dy;
};

// Writes the frame `src` (layout from) as planes into `dst` (layout to),
// moved by the shifts: luma Y'(x, i) = Y(x - dx[i], i - dy[x]) clamped to
// the frame. Chroma moves by whole samples: a row's shift in pairs is dx / 2
// rounded toward zero, a pair's vertical shift the mean of its two columns'
// shifts rounded toward zero, and in 4:2:0 that again halved toward zero.
// src and dst must not overlap.
void ConvertShifted(const uint8_t *src, const FrameLayout &from, uint8_t *dst,
                    const FrameLayout &to, int32_t w, int32_t h, const Shifts &s);
// The same, rows first_row .. end_row - 1 only (multiples of 2).
void ConvertShiftedRows(const uint8_t *src, const FrameLayout &from, uint8_t *dst,
                        const FrameLayout &to, int32_t w, int32_t h, const Shifts &s,
                        int32_t first_row, int32_t end_row);
// Copies `bytes` bytes and then converts, in row bands over the workers.
void CopyAndConvert(uint8_t *frame, uint8_t *temp, size_t bytes, const FrameLayout &from,
                    const FrameLayout &to, int32_t w, int32_t h, const Shifts &s, int32_t workers);

}  // namespace fine
}  // namespace tarvex

#endif
