// The hot rows as one set of function pointers: the plain forms and, on x86,
// the AVX2 forms (hand-written, rows_avx2*.cc; the same integers on the
// fusion's data). Rows() is the set the fusion uses, chosen once
// (TARVEX_CPU=scalar keeps the plain forms).
#ifndef TARVEX_FINE_FINE_ROWS_H
#define TARVEX_FINE_FINE_ROWS_H

#include <cstdint>

namespace tarvex {
namespace fine {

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
};

RowSet PlainRows();
#if defined(__x86_64__) || defined(__i386__)
RowSet Avx2Rows();  // only where the processor has AVX2
#endif
const RowSet &Rows();

}  // namespace fine
}  // namespace tarvex

#endif
