// Internal interface of the luminance-proportional unsharp mask and of the
// detail stage that runs it on overlapping bands.
#ifndef TARVEX_DETAIL_UNSHARP_H
#define TARVEX_DETAIL_UNSHARP_H

#include <cstddef>
#include <cstdint>

#include "core/buffer.h"
#include "tarvex.h"

namespace tarvex {

// Luma addressing of a band: pixel j of row y is at y * S + st + (j - 1) * P.
struct LumaLayout {
  int32_t S = 0;   // bytes per row
  int32_t P = 0;   // bytes between neighbouring luma samples
  int32_t st = 0;  // offset of pixel 1's luma
};

// Layout for a format code at width w; false for codes the filter leaves
// alone. Taken from the code (the values equal g_si_Yoffset and its packed
// counterparts in every layout), so a stale plane offset cannot move the
// filter outside its rows.
bool SelectUnsharpLayout(int32_t format, int32_t w, LumaLayout *layout);

// Strength of the detail worker from the middle mean: (100 * mean) >> 7,
// at most 27, three quarters of that in the medium mode.
int32_t UnsharpStrength(int32_t midmean);

// Filter pass and copy-back of v_UnsharpYUV_new. Row y of the source is
// rowCopy[y] when rowCopy is given and that entry is set, else src + y * S.
// Writes luma pixels 1..W-2 of rows 1..rows-2 of dst. No logging. simd =
// false keeps to the scalar rows (the reference for the NEON rows).
void UnsharpFilter(const uint8_t *src, const uint8_t *const *rowCopy, uint8_t *dst,
                   uint8_t *scratch, int32_t w, int32_t rows, int32_t strength,
                   const LumaLayout &layout, bool simd = true);

// v_UnsharpYUV_new with optional row copies (see UnsharpFilter), logs included.
void UnsharpYUVNew(const uint8_t *src, const uint8_t *const *rowCopy, uint8_t *dst,
                   uint8_t *scratch, int32_t width, int32_t rows, int32_t strength,
                   int32_t format);

// The detail stage over n band records (as the fusion driver fills them:
// band k starts at row (k-1)R and has R + 2 rows, the last band the rest).
// Before any worker starts, every row that one band reads and another band
// rewrites is copied, so the result equals filtering the whole frame from
// its state before the stage, whatever the thread timing. Start order as
// the driver's: n = 4: 3, 4, 1, 2, join 3, 4; then join 1, call
// afterFirstJoin(user) (may be null), join 2. Returns 0, or
// QX_STATUS_NOMEM when the row copies cannot be allocated (the frame is
// then left unchanged).
int32_t RunUnsharpMaskingStage(HdrBandJob *const *records, int32_t n,
                               void (*afterFirstJoin)(void *), void *user);

// Pieces of the stage, for callers that schedule the bands themselves.
class UnsharpStage {
 public:
  // Copies the shared rows of the n records (at most 4). False on failure.
  bool Prepare(HdrBandJob *const *records, int32_t n);
  // Sharpens band i as v_run_UnsharpMasking does, reading the copies. May
  // run concurrently with the other bands, in any order.
  void RunBand(int32_t i) const;

 private:
  struct Band {
    HdrBandJob *job = nullptr;
    LumaLayout layout;
    bool supported = false;  // a layout it filters and rows > 2
    int32_t strength = 0;
    Buffer<const uint8_t *> rowCopy;  // per band row: copy or nullptr
  };
  Band bands_[4];
  int32_t n_ = 0;
  Buffer<uint8_t> copies_;
};

}  // namespace tarvex

#endif
