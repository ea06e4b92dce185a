// Rows of the 5-tap binomial pyramid: reduce (1 4 6 4 1 both ways, every
// other sample, rounded by 256) and expand (1 6 1 / 4 4 both ways, rounded
// by 64), reflect-101 at the borders; the blend and the output rows. Vertical
// pass first: both passes are exact, so the order does not change the
// result. Each row has a plain form and a vector form, AVX2 on x86
// (rows_avx2.cc, chosen once at run time) or NEON on ARM (rows_neon.cc).
#include "core/cpu.h"
#include "fine/fine_rows.h"
#include "fine/rows_inline.h"

namespace tarvex {
namespace fine {

RowSet PlainRows() {
  RowSet s;
  s.reduce_i16 = [](const int16_t *const rows[5], int32_t w_in, int32_t *tmp, int16_t *out) {
    body::Vertical5(rows, w_in, tmp);
    body::ReduceHorizontal(tmp, w_in, out);
  };
  s.reduce_u16 = [](const uint16_t *const rows[5], int32_t w_in, int32_t *tmp, uint16_t *out) {
    body::Vertical5(rows, w_in, tmp);
    body::ReduceHorizontal(tmp, w_in, out);
  };
  s.reduce_u8 = [](const uint8_t *const rows[5], int32_t w_in, int32_t offset, int32_t *tmp,
                   int16_t *out) {
    body::Vertical5U8(rows, w_in, offset, tmp);
    body::ReduceHorizontal(tmp, w_in, out);
  };
  s.expand_i16 = [](const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *tmp,
                    int32_t *out) {
    body::ExpandVertical(rows, odd, w_c, tmp);
    body::ExpandHorizontal(tmp, w_c, w, out);
  };
  s.expand_i32 = [](const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *tmp,
                    int32_t *out) {
    body::ExpandVertical(rows, odd, w_c, tmp);
    body::ExpandHorizontal(tmp, w_c, w, out);
  };
  s.blend = [](const int32_t *const l[3], const uint16_t *w0, const uint16_t *w1, int32_t w,
               int32_t *f) { body::Blend(l, w0, w1, w, f); };
  s.bilinear_combine = [](const uint32_t *h0, const uint32_t *h1, int32_t fy, int32_t w,
                          uint16_t *out) { body::BilinearCombine(h0, h1, fy, w, out); };
  s.level_zero = [](const uint8_t *src, int32_t offset, int32_t w, int32_t *e) {
    body::LevelZero(src, offset, w, e);
  };
  s.gain = [](const uint16_t *g, int32_t w, int32_t *f) { body::Gain(g, w, f); };
  s.output = [](const int32_t *r, const int32_t *f, int32_t offset, int32_t w, uint8_t *out) {
    body::Output(r, f, offset, w, out);
  };
  s.expand_level_zero = [](const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                           int32_t *tmp, const uint8_t *src, int32_t offset, int16_t *e) {
    body::ExpandLevelZero(rows, odd, w_c, w, tmp, src, offset, e);
  };
  s.expand_laplacian = [](const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                          int32_t *tmp, const int16_t *g, int16_t *e) {
    body::ExpandLaplacian(rows, odd, w_c, w, tmp, g, e);
  };
  s.blend_i16 = [](const int16_t *const l[3], const uint16_t *w0, const uint16_t *w1, int32_t w,
                   int32_t *f) { body::Blend(l, w0, w1, w, f); };
  s.expand_output = [](const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                       int32_t *tmp, const int32_t *f, const uint16_t *g, int32_t offset,
                       uint8_t *out) { body::ExpandOutput(rows, odd, w_c, w, tmp, f, g, offset, out); };
  s.expand_add = [](const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *tmp,
                    int32_t *sum) { body::ExpandAdd(rows, odd, w_c, w, tmp, sum); };
  return s;
}

namespace {

// A vector set written before a member was added leaves it null: the plain
// form stands in (map_row is optional and stays null).
RowSet Completed(RowSet s) {
  const RowSet p = PlainRows();
  auto fill = [](auto &member, auto plain) {
    if (member == nullptr) member = plain;
  };
  fill(s.reduce_i16, p.reduce_i16);
  fill(s.reduce_u16, p.reduce_u16);
  fill(s.reduce_u8, p.reduce_u8);
  fill(s.expand_i16, p.expand_i16);
  fill(s.expand_i32, p.expand_i32);
  fill(s.blend, p.blend);
  fill(s.bilinear_combine, p.bilinear_combine);
  fill(s.level_zero, p.level_zero);
  fill(s.gain, p.gain);
  fill(s.output, p.output);
  fill(s.expand_level_zero, p.expand_level_zero);
  fill(s.expand_output, p.expand_output);
  fill(s.expand_laplacian, p.expand_laplacian);
  fill(s.blend_i16, p.blend_i16);
  fill(s.expand_add, p.expand_add);
  return s;
}

}  // namespace

const RowSet &Rows() {
  static const RowSet rows = [] {
#if defined(__x86_64__) || defined(__i386__)
    if (Cpu().avx2) return Completed(Avx2Rows());
#endif
#if defined(__ARM_NEON)
    if (Cpu().neon) return Completed(NeonRows());
#endif
    return PlainRows();
  }();
  return rows;
}

void ReduceRowI16(const int16_t *const rows[5], int32_t w_in, int32_t *tmp, int16_t *out) {
  Rows().reduce_i16(rows, w_in, tmp, out);
}
void ReduceRowU16(const uint16_t *const rows[5], int32_t w_in, int32_t *tmp, uint16_t *out) {
  Rows().reduce_u16(rows, w_in, tmp, out);
}
void ReduceRowU8(const uint8_t *const rows[5], int32_t w_in, int32_t offset, int32_t *tmp,
                 int16_t *out) {
  Rows().reduce_u8(rows, w_in, offset, tmp, out);
}

}  // namespace fine
}  // namespace tarvex
