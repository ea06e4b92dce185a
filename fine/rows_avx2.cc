// The AVX2 forms of the hot rows: the plain bodies compiled for AVX2 (the
// compiler vectorises them), chosen at run time by Rows().
#if defined(__x86_64__) || defined(__i386__)
#include "fine/fine_rows.h"
#include "fine/rows_inline.h"

#define TARVEX_AVX2 __attribute__((target("avx2")))

namespace tarvex {
namespace fine {
namespace {

TARVEX_AVX2 void ReduceI16(const int16_t *const rows[5], int32_t w_in, int32_t *tmp, int16_t *out) {
  body::Vertical5(rows, w_in, tmp);
  body::ReduceHorizontal(tmp, w_in, out);
}
TARVEX_AVX2 void ReduceU16(const uint16_t *const rows[5], int32_t w_in, int32_t *tmp, uint16_t *out) {
  body::Vertical5(rows, w_in, tmp);
  body::ReduceHorizontal(tmp, w_in, out);
}
TARVEX_AVX2 void ReduceU8(const uint8_t *const rows[5], int32_t w_in, int32_t offset, int32_t *tmp,
                          int16_t *out) {
  body::Vertical5U8(rows, w_in, offset, tmp);
  body::ReduceHorizontal(tmp, w_in, out);
}
TARVEX_AVX2 void ExpandI16(const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                           int32_t *tmp, int32_t *out) {
  body::ExpandVertical(rows, odd, w_c, tmp);
  body::ExpandHorizontal(tmp, w_c, w, out);
}
TARVEX_AVX2 void ExpandI32(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                           int32_t *tmp, int32_t *out) {
  body::ExpandVertical(rows, odd, w_c, tmp);
  body::ExpandHorizontal(tmp, w_c, w, out);
}
TARVEX_AVX2 void Blend(const int32_t *const l[3], const uint16_t *w0, const uint16_t *w1, int32_t w,
                       int32_t *f) {
  body::Blend(l, w0, w1, w, f);
}
TARVEX_AVX2 void Combine(const uint32_t *h0, const uint32_t *h1, int32_t fy, int32_t w,
                         uint16_t *out) {
  body::BilinearCombine(h0, h1, fy, w, out);
}
TARVEX_AVX2 void LevelZero(const uint8_t *src, int32_t offset, int32_t w, int32_t *e) {
  body::LevelZero(src, offset, w, e);
}
TARVEX_AVX2 void Gain(const uint16_t *g, int32_t w, int32_t *f) { body::Gain(g, w, f); }
TARVEX_AVX2 void Output(const int32_t *r, const int32_t *f, int32_t offset, int32_t w, uint8_t *out) {
  body::Output(r, f, offset, w, out);
}

}  // namespace

// In field order; every field has its own type, so a slip does not compile.
RowSet Avx2Rows() {
  return RowSet{ReduceI16, ReduceU16, ReduceU8, ExpandI16, ExpandI32,
                Blend,     Combine,   LevelZero, Gain,    Output};
}

}  // namespace fine
}  // namespace tarvex
#endif
