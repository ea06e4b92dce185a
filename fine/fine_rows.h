// The hot rows as one set of function pointers: the plain forms and, on x86,
// the AVX2 forms (hand-written, rows_avx2*.cc), on ARM the NEON forms
// (rows_neon.cc); the same integers on the fusion's data. Rows() is the set
// the fusion uses, chosen once (TARVEX_CPU=scalar keeps the plain forms).
#ifndef TARVEX_FINE_FINE_ROWS_H
#define TARVEX_FINE_FINE_ROWS_H

#include <cstdint>

namespace tarvex {
namespace fine {

struct Tap;

// Members added after a vector set was written start null, and Rows() takes
// the plain form for any the chosen set leaves null (map_row, optional,
// stays null).
struct RowSet {
  void (*reduce_i16)(const int16_t *const rows[5], int32_t w_in, int32_t *tmp, int16_t *out);
  void (*reduce_u16)(const uint16_t *const rows[5], int32_t w_in, int32_t *tmp, uint16_t *out);
  void (*reduce_u8)(const uint8_t *const rows[5], int32_t w_in, int32_t offset, int32_t *tmp,
                    int16_t *out);
  void (*expand_i16)(const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *tmp,
                     int32_t *out);
  void (*expand_i32)(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *tmp,
                     int32_t *out);
  void (*blend)(const int32_t *const l[3], const uint16_t *w0, const uint16_t *w1, int32_t w,
                int32_t *f);
  void (*bilinear_combine)(const uint32_t *h0, const uint32_t *h1, int32_t fy, int32_t w,
                           uint16_t *out);
  // e = 16 (src - offset) - e
  void (*level_zero)(const uint8_t *src, int32_t offset, int32_t w, int32_t *e);
  // f = rnd10(f g)
  void (*gain)(const uint16_t *g, int32_t w, int32_t *f);
  // out = clamp(rnd4(r + f) + offset, 0, 255)
  void (*output)(const int32_t *r, const int32_t *f, int32_t offset, int32_t w, uint8_t *out);
  // expand_i16 then level_zero, in one sweep and in int16 (Laplacians lie
  // in -6128 .. 6128): e = 16 (src - offset) - expand.
  void (*expand_level_zero)(const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                            int32_t *tmp, const uint8_t *src, int32_t offset, int16_t *e) = nullptr;
  // expand_i32, gain (when g is not null) and output in one sweep:
  // out = clamp(rnd4(expand + (g ? rnd10(f g) : f)) + offset, 0, 255).
  void (*expand_output)(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                        int32_t *tmp, const int32_t *f, const uint16_t *g, int32_t offset,
                        uint8_t *out) = nullptr;
  // One row of a bilinear map, rows first (BilinearMapRowPlain in
  // fine_internal.h is its reference); optional: without it map rows go
  // through the cached horizontal passes and bilinear_combine.
  void (*map_row)(const uint16_t *a0, const uint16_t *a1, int32_t fy, int32_t nq, int32_t s,
                  const Tap *cols, int32_t w, uint32_t *v, uint16_t *out) = nullptr;
  // A level's Laplacian in int16: e = g - expand (expand_i16 of the coarser
  // level's rows).
  void (*expand_laplacian)(const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                           int32_t *tmp, const int16_t *g, int16_t *e) = nullptr;
  // blend of int16 Laplacians.
  void (*blend_i16)(const int16_t *const l[3], const uint16_t *w0, const uint16_t *w1, int32_t w,
                    int32_t *f) = nullptr;
  // sum += expand_i32 of the rows (a level's collapse sum).
  void (*expand_add)(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *tmp,
                     int32_t *sum) = nullptr;
  // blend_i16 of the Laplacians l then expand_output with the coarser sum's
  // rows, in one sweep without the blend in memory. Optional: null takes
  // the two rows.
  void (*blend_output)(const int16_t *const l[3], const uint16_t *w0, const uint16_t *w1,
                       const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                       const uint16_t *g, int32_t offset, uint8_t *out) = nullptr;
  // blend_i16 of the Laplacians l then expand_add of the coarser sum's rows
  // onto it: sum = blend + expand, in one sweep. Optional: null takes the
  // two rows.
  void (*blend_add)(const int16_t *const l[3], const uint16_t *w0, const uint16_t *w1,
                    const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                    int32_t *sum) = nullptr;
};

RowSet PlainRows();
#if defined(__x86_64__) || defined(__i386__)
RowSet Avx2Rows();  // only where the processor has AVX2
#endif
#if defined(__ARM_NEON)
RowSet NeonRows();
#endif
const RowSet &Rows();

}  // namespace fine
}  // namespace tarvex

#endif
