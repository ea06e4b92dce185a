// Bodies of the hot rows, written once: pyramid_rows.cc makes the plain
// forms of them and rows_avx2.cc the AVX2 forms (the same code compiled for
// AVX2, so both give the same integers).
#ifndef TARVEX_FINE_ROWS_INLINE_H
#define TARVEX_FINE_ROWS_INLINE_H

#include <cstdint>

#include "fine/fine_internal.h"

#define TARVEX_FINE_INLINE inline __attribute__((always_inline))

namespace tarvex {
namespace fine {
namespace body {

template <typename Out>
TARVEX_FINE_INLINE void ReduceHorizontal(const int32_t *t, int32_t w, Out *out) {
  const int32_t wo = (w + 1) / 2;
  auto edge = [&](int32_t j) {
    auto at = [&](int32_t x) { return t[Reflect(x, w)]; };
    out[j] = static_cast<Out>(
        Rnd32(at(2 * j - 2) + 4 * at(2 * j - 1) + 6 * t[2 * j] + 4 * at(2 * j + 1) + at(2 * j + 2), 8));
  };
  int32_t j = 0;
  for (; j < wo && j < 1; ++j) edge(j);
  const int32_t inner = (w - 3) / 2 + 1;  // last j with 2j + 2 < w, plus one
  for (; j < inner && j < wo; ++j) {
    const int32_t *p = t + 2 * j;
    out[j] = static_cast<Out>(Rnd32(p[-2] + 4 * p[-1] + 6 * p[0] + 4 * p[1] + p[2], 8));
  }
  for (; j < wo; ++j) edge(j);
}

template <typename In>
TARVEX_FINE_INLINE void Vertical5(const In *const r[5], int32_t w, int32_t *t) {
  const In *a = r[0], *b = r[1], *c = r[2], *d = r[3], *e = r[4];
  for (int32_t x = 0; x < w; ++x) t[x] = a[x] + 4 * b[x] + 6 * c[x] + 4 * d[x] + e[x];
}

TARVEX_FINE_INLINE void Vertical5U8(const uint8_t *const r[5], int32_t w, int32_t offset,
                                    int32_t *t) {
  const uint8_t *a = r[0], *b = r[1], *c = r[2], *d = r[3], *e = r[4];
  const int32_t bias = 16 * offset;
  for (int32_t x = 0; x < w; ++x) t[x] = 16 * (a[x] + 4 * b[x] + 6 * c[x] + 4 * d[x] + e[x] - bias);
}

// Horizontal expand of t (w_c samples) to w samples, then rnd6; each sample
// x goes to sink(x, value).
template <typename Sink>
TARVEX_FINE_INLINE void ExpandHorizontalTo(const int32_t *t, int32_t w_c, int32_t w, Sink sink) {
  auto one = [&](int32_t x) {
    auto at = [&](int32_t i) { return t[Reflect(i, w_c)]; };
    const int32_t i = x >> 1;
    const int32_t v = (x & 1) == 0 ? at(i - 1) + 6 * t[i] + at(i + 1) : 4 * (t[i] + at(i + 1));
    sink(x, Rnd32(v, 6));
  };
  // Pairs 2i, 2i + 1 with 1 <= i and i + 1 < w_c need no border rule.
  for (int32_t x = 0; x < 2 && x < w; ++x) one(x);
  int32_t end = w_c - 1;
  if (2 * end > w - 1) end = (w - 1) / 2;
  for (int32_t i = 1; i < end; ++i) {
    sink(2 * i, Rnd32(t[i - 1] + 6 * t[i] + t[i + 1], 6));
    sink(2 * i + 1, Rnd32(4 * (t[i] + t[i + 1]), 6));
  }
  for (int32_t x = end > 1 ? 2 * end : 2; x < w; ++x) one(x);
}
TARVEX_FINE_INLINE void ExpandHorizontal(const int32_t *t, int32_t w_c, int32_t w, int32_t *out) {
  ExpandHorizontalTo(t, w_c, w, [out](int32_t x, int32_t v) { out[x] = v; });
}

template <typename In>
TARVEX_FINE_INLINE void ExpandVertical(const In *const rows[3], bool odd, int32_t w_c, int32_t *tmp) {
  if (odd) {
    const In *a = rows[0], *b = rows[1];
    for (int32_t x = 0; x < w_c; ++x) tmp[x] = 4 * (a[x] + b[x]);
  } else {
    const In *a = rows[0], *b = rows[1], *c = rows[2];
    for (int32_t x = 0; x < w_c; ++x) tmp[x] = a[x] + 6 * b[x] + c[x];
  }
}

template <typename L>
TARVEX_FINE_INLINE void Blend(const L *const l[3], const uint16_t *w0, const uint16_t *w1,
                              int32_t w, int32_t *f) {
  const L *l0 = l[0], *l1 = l[1], *l2 = l[2];
  for (int32_t x = 0; x < w; ++x) {
    const int32_t a = w0[x], b = w1[x], c = kOne - a - b;
    f[x] = Rnd32(a * l0[x] + b * l1[x] + c * l2[x], 15);
  }
}

TARVEX_FINE_INLINE void BilinearCombine(const uint32_t *h0, const uint32_t *h1, int32_t fy,
                                        int32_t w, uint16_t *out) {
  const uint32_t gy = static_cast<uint32_t>(256 - fy), f = static_cast<uint32_t>(fy);
  for (int32_t x = 0; x < w; ++x) out[x] = static_cast<uint16_t>((h0[x] * gy + h1[x] * f + 32768u) >> 16);
}

// Level-0 Laplacian: e = 16 (src - offset) - e.
TARVEX_FINE_INLINE void LevelZero(const uint8_t *src, int32_t offset, int32_t w, int32_t *e) {
  for (int32_t x = 0; x < w; ++x) e[x] = 16 * (src[x] - offset) - e[x];
}

// f = rnd10(f g); then the output sample clamp(rnd4(r + f) + offset).
TARVEX_FINE_INLINE void Gain(const uint16_t *g, int32_t w, int32_t *f) {
  for (int32_t x = 0; x < w; ++x) f[x] = Rnd32(f[x] * g[x], 10);
}
TARVEX_FINE_INLINE void Output(const int32_t *r, const int32_t *f, int32_t offset, int32_t w,
                               uint8_t *out) {
  for (int32_t x = 0; x < w; ++x) {
    const int32_t v = Rnd32(r[x] + f[x], 4) + offset;
    out[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

// The level-0 Laplacian of an expanded row: e = 16 (src - offset) - expand.
TARVEX_FINE_INLINE void ExpandLevelZero(const int16_t *const rows[3], bool odd, int32_t w_c,
                                        int32_t w, int32_t *tmp, const uint8_t *src,
                                        int32_t offset, int16_t *e) {
  ExpandVertical(rows, odd, w_c, tmp);
  ExpandHorizontalTo(tmp, w_c, w, [&](int32_t x, int32_t v) {
    e[x] = static_cast<int16_t>(16 * (src[x] - offset) - v);
  });
}

// A level's collapse sum: sum += expand.
TARVEX_FINE_INLINE void ExpandAdd(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                                  int32_t *tmp, int32_t *sum) {
  ExpandVertical(rows, odd, w_c, tmp);
  ExpandHorizontalTo(tmp, w_c, w, [&](int32_t x, int32_t v) { sum[x] += v; });
}

// A level's Laplacian from its expanded coarser level: e = g - expand.
TARVEX_FINE_INLINE void ExpandLaplacian(const int16_t *const rows[3], bool odd, int32_t w_c,
                                        int32_t w, int32_t *tmp, const int16_t *g, int16_t *e) {
  ExpandVertical(rows, odd, w_c, tmp);
  ExpandHorizontalTo(tmp, w_c, w, [&](int32_t x, int32_t v) { e[x] = static_cast<int16_t>(g[x] - v); });
}

// Output samples from an expanded coarser sum and the blended level f, with
// the gain g on f when given.
TARVEX_FINE_INLINE void ExpandOutput(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                                     int32_t *tmp, const int32_t *f, const uint16_t *g,
                                     int32_t offset, uint8_t *out) {
  ExpandVertical(rows, odd, w_c, tmp);
  auto put = [&](int32_t x, int32_t v) {
    const int32_t y = Rnd32(v, 4) + offset;
    out[x] = static_cast<uint8_t>(y < 0 ? 0 : (y > 255 ? 255 : y));
  };
  if (g) {
    ExpandHorizontalTo(tmp, w_c, w, [&](int32_t x, int32_t v) { put(x, v + Rnd32(f[x] * g[x], 10)); });
  } else {
    ExpandHorizontalTo(tmp, w_c, w, [&](int32_t x, int32_t v) { put(x, v + f[x]); });
  }
}

}  // namespace body
}  // namespace fine
}  // namespace tarvex

#endif
