// The AVX2 forms of the fine fusion's rows, hand-written with the narrowest
// lanes the data allow. They give the plain forms' integers for the data the
// fusion feeds them:
// - image samples (the rows of reduce_i16 and of the 16-bit expands) are Q4
//   samples of 8-bit data, 16 (x - offset) with offset 0 or 128: -2048 .. 4080;
// - Laplacians (blend, blend_i16) are differences of two such: |l| <= 6128;
// - weights are Q15, 0 .. 32768.
// (The expands of 32-bit collapse sums, the map rows and the per-sample rows
// hold wherever the plain sums do not overflow; combine, in uint32 like the
// plain form, for any input.)
// The plain forms hold for any int32; these only inside those ranges.
#ifndef TARVEX_FINE_ROWS_AVX2_H
#define TARVEX_FINE_ROWS_AVX2_H

#if defined(__x86_64__) || defined(__i386__)
#include <cstdint>

namespace tarvex {
namespace fine {
struct Tap;
namespace avx2 {

void ReduceI16(const int16_t *const rows[5], int32_t w, int32_t *tmp, int16_t *out);
void ReduceU16(const uint16_t *const rows[5], int32_t w, int32_t *tmp, uint16_t *out);
void ReduceU8(const uint8_t *const rows[5], int32_t w, int32_t offset, int32_t *tmp,
              int16_t *out);
void ExpandI16(const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *tmp,
               int32_t *out);
void ExpandI32(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *tmp,
               int32_t *out);
// The fused rows: expand_i16 then level_zero, and g - expand_i16, into
// int16; expand_i32, gain (g not null) and output.
void ExpandLevelZero(const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *tmp,
                     const uint8_t *src, int32_t offset, int16_t *e);
void ExpandLaplacian(const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *tmp,
                     const int16_t *g, int16_t *e);
// blend of int16 Laplacians.
void BlendI16(const int16_t *const l[3], const uint16_t *w0, const uint16_t *w1, int32_t w,
              int32_t *f);
void ExpandOutput(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *tmp,
                  const int32_t *f, const uint16_t *g, int32_t offset, uint8_t *out);
// sum += expand_i32 of the rows.
void ExpandAdd(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *tmp,
               int32_t *sum);
// One row of a bilinear map from its two grid rows, rows first into v (nq
// values): the integers of BilinearColumns of both rows and BilinearCombine.
void MapRow(const uint16_t *a0, const uint16_t *a1, int32_t fy, int32_t nq, int32_t s,
            const Tap *cols, int32_t w, uint32_t *v, uint16_t *out);

}  // namespace avx2
}  // namespace fine
}  // namespace tarvex

#endif
#endif
