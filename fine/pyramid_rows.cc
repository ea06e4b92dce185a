// Rows of the 5-tap binomial pyramid: reduce (1 4 6 4 1 both ways, every
// other sample, rounded by 256) and expand (1 6 1 / 4 4 both ways, rounded
// by 64), reflect-101 at the borders. Vertical pass first: both passes are
// exact, so the order does not change the result.
#include "fine/fine_internal.h"

namespace tarvex {
namespace fine {
namespace {

template <typename Out>
void ReduceHorizontal(const int32_t *t, int32_t w, Out *out) {
  const int32_t wo = (w + 1) / 2;
  auto at = [&](int32_t x) { return t[Reflect(x, w)]; };
  int32_t j = 0;
  for (; j < wo && 2 * j - 2 < 0; ++j)
    out[j] = static_cast<Out>(Rnd32(at(2 * j - 2) + 4 * at(2 * j - 1) + 6 * t[2 * j] +
                                        4 * at(2 * j + 1) + at(2 * j + 2), 8));
  for (; j < wo && 2 * j + 2 < w; ++j) {
    const int32_t *p = t + 2 * j;
    out[j] = static_cast<Out>(Rnd32(p[-2] + 4 * p[-1] + 6 * p[0] + 4 * p[1] + p[2], 8));
  }
  for (; j < wo; ++j)
    out[j] = static_cast<Out>(Rnd32(at(2 * j - 2) + 4 * at(2 * j - 1) + 6 * t[2 * j] +
                                        4 * at(2 * j + 1) + at(2 * j + 2), 8));
}

template <typename In>
void Vertical5(const In *const r[5], int32_t w, int32_t *t) {
  for (int32_t x = 0; x < w; ++x)
    t[x] = r[0][x] + 4 * r[1][x] + 6 * r[2][x] + 4 * r[3][x] + r[4][x];
}

// Horizontal expand of t (w_c samples) to w samples, then rnd6.
void ExpandHorizontal(const int32_t *t, int32_t w_c, int32_t w, int32_t *out) {
  auto at = [&](int32_t i) { return t[Reflect(i, w_c)]; };
  auto one = [&](int32_t x) {
    const int32_t i = x >> 1;
    const int32_t v = (x & 1) == 0 ? at(i - 1) + 6 * t[i] + at(i + 1) : 4 * (t[i] + at(i + 1));
    out[x] = Rnd32(v, 6);
  };
  // Pairs 2i, 2i + 1 with 1 <= i and i + 1 < w_c need no border rule.
  for (int32_t x = 0; x < 2 && x < w; ++x) one(x);
  int32_t i = 1;
  for (; i + 1 < w_c && 2 * i + 1 < w; ++i) {
    out[2 * i] = Rnd32(t[i - 1] + 6 * t[i] + t[i + 1], 6);
    out[2 * i + 1] = Rnd32(4 * (t[i] + t[i + 1]), 6);
  }
  for (int32_t x = 2 * i; x < w; ++x) one(x);
}

template <typename In>
void ExpandRow(const In *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *tmp,
               int32_t *out) {
  if (odd) {
    for (int32_t x = 0; x < w_c; ++x) tmp[x] = 4 * (rows[0][x] + rows[1][x]);
  } else {
    for (int32_t x = 0; x < w_c; ++x) tmp[x] = rows[0][x] + 6 * rows[1][x] + rows[2][x];
  }
  ExpandHorizontal(tmp, w_c, w, out);
}

}  // namespace

void ReduceRowI16(const int16_t *const rows[5], int32_t w_in, int32_t *tmp, int16_t *out) {
  Vertical5(rows, w_in, tmp);
  ReduceHorizontal(tmp, w_in, out);
}

void ReduceRowU16(const uint16_t *const rows[5], int32_t w_in, int32_t *tmp, uint16_t *out) {
  Vertical5(rows, w_in, tmp);
  ReduceHorizontal(tmp, w_in, out);
}

void ReduceRowU8(const uint8_t *const rows[5], int32_t w_in, int32_t offset, int32_t *tmp,
                 int16_t *out) {
  const int32_t bias = 16 * offset;
  for (int32_t x = 0; x < w_in; ++x)
    tmp[x] = 16 * (rows[0][x] + 4 * rows[1][x] + 6 * rows[2][x] + 4 * rows[3][x] + rows[4][x] - bias);
  ReduceHorizontal(tmp, w_in, out);
}

void ExpandRowI16(const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *tmp,
                  int32_t *out) {
  ExpandRow(rows, odd, w_c, w, tmp, out);
}

void ExpandRowI32(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *tmp,
                  int32_t *out) {
  ExpandRow(rows, odd, w_c, w, tmp, out);
}

void BlendRow(const int32_t *const l[3], const uint16_t *w0, const uint16_t *w1, int32_t w,
              int32_t *f) {
  for (int32_t x = 0; x < w; ++x) {
    const int32_t a = w0[x], b = w1[x], c = kOne - a - b;
    f[x] = Rnd32(a * l[0][x] + b * l[1][x] + c * l[2][x], 15);
  }
}

}  // namespace fine
}  // namespace tarvex
