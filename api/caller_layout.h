// Delivering a frame in the layout the caller asked for.
#ifndef TARVEX_API_CALLER_LAYOUT_H
#define TARVEX_API_CALLER_LAYOUT_H

#include <cstdint>

namespace tarvex {

// Rewrites the W x H frame of layout `from` at src as layout `to` at dst
// (any two of the seven accepted codes). 4:2:2 to 4:2:0 keeps the chroma of
// the even rows, as the fusion's own planar-to-4:2:0 step does; 4:2:0 to
// 4:2:2 gives each chroma row to both of its rows. Code 4 stores its chroma
// pairs U, V and code 9 V, U (NV12 and NV21). dst may be src (in place);
// scratch then holds a copy of the source frame and must not overlap it.
// Without scratch an in-place conversion between different layouts is not
// made and false is returned.
bool ConvertFrameLayout(const uint8_t *src, int32_t from, uint8_t *dst, int32_t to,
                        int32_t width, int32_t height, uint8_t *scratch);

// The output conversion both capture paths end with (the copy of a frame
// when the exposures are not distinct, and the processing path): the
// designed conversions have run, `dest` holds the result in layout `have`;
// brings it into layout `want`, the caller's output layout, with the third
// frame's buffer (at least FrameBytes(have) bytes) as scratch.
void ConvertResultToCallerLayout(uint8_t *dest, int32_t have, int32_t want, int32_t width,
                                 int32_t height, uint8_t *scratch);

// True for the (input, output) pairs the designed capture path delivers in
// the output layout itself: 6 -> 1, 5 -> 1, 7 -> 5, 8 -> 1, and 8 -> 9 when
// the frames are fused (tone mapping writes 4:2:0); the copy of a frame for
// exposures that are not distinct (fused false) does not convert 8 -> 9.
bool IsDesignedPair(int32_t in, int32_t out, bool fused);

// The layout the designed conversions leave the result in: `out` for the
// designed pairs (and out == in), else `in`.
inline int32_t DesignedResultLayout(int32_t in, int32_t out, bool fused) {
  return IsDesignedPair(in, out, fused) ? out : in;
}

}  // namespace tarvex

#endif
