// Bilinear resampling of grid maps onto pyramid levels: position
// (i + 0.5) / s - 0.5 cells, clamped to the grid; fractions exact in Q8.
#include "fine/fine_internal.h"
#include "fine/fine_rows.h"

namespace tarvex {
namespace fine {

Tap BilinearTap(int32_t i, int32_t s, int32_t nq) {
  // p = (2i + 1 - s) / (2s)
  const int32_t num = 2 * i + 1 - s, den = 2 * s;
  if (num <= 0) return Tap{0, nq > 1 ? 1 : 0, 0};
  const int32_t i0 = num / den;
  if (i0 >= nq - 1) return Tap{nq - 1, nq - 1, 0};
  return Tap{i0, i0 + 1, 256 * (num % den) / den};
}

void BilinearColumns(const uint16_t *a, const Tap *cols, int32_t w, uint32_t *h) {
  for (int32_t x = 0; x < w; ++x) {
    const Tap &t = cols[x];
    h[x] = a[t.i0] * static_cast<uint32_t>(256 - t.f) + a[t.i1] * static_cast<uint32_t>(t.f);
  }
}

namespace {

// The taps of cells of S samples (S even): x < S/2 takes cell 0, then cell c
// covers x = S c + S/2 + r (r < S) with f = (128 / S)(2 r + 1) between c and
// c + 1, and x from S (nq - 1) + S/2 on takes the last cell; no tap per sample.
// put(x, a[i0] (256 - f) + a[i1] f).
template <int32_t S, typename In, typename Put>
void ByCells(const In *a, int32_t nq, int32_t w, Put put) {
  int32_t x = 0;
  const uint32_t first = a[0] * 256u;
  for (; x < S / 2 && x < w; ++x) put(x, first);
  int32_t c = 0;
  for (; c < nq - 1 && x + S <= w; ++c, x += S) {
    const uint32_t a0 = a[c], a1 = a[c + 1];
    for (int32_t r = 0; r < S; ++r) {
      const uint32_t f = (128 / S) * static_cast<uint32_t>(2 * r + 1);
      put(x + r, a0 * (256 - f) + a1 * f);
    }
  }
  // A cell cut by the row's end, then the last cell's value.
  if (c < nq - 1)
    for (int32_t r = 0; x < w; ++r, ++x) {
      const uint32_t f = (128 / S) * static_cast<uint32_t>(2 * r + 1);
      put(x, a[c] * (256 - f) + a[c + 1] * f);
    }
  const uint32_t last = a[nq - 1] * 256u;
  for (; x < w; ++x) put(x, last);
}

// The same for any cell size s: period forms for 1, 2 and 4 (every map of
// levels 0 and 1), else the taps.
template <typename In, typename Put>
void ByCellsOf(const In *a, int32_t nq, int32_t s, const Tap *cols, int32_t w, Put put) {
  switch (s) {
    case 1:
      for (int32_t x = 0; x < w; ++x) put(x, a[x < nq ? x : nq - 1] * 256u);
      return;
    case 2: ByCells<2>(a, nq, w, put); return;
    case 4: ByCells<4>(a, nq, w, put); return;
    default:
      for (int32_t x = 0; x < w; ++x) {
        const Tap &t = cols[x];
        put(x, a[t.i0] * static_cast<uint32_t>(256 - t.f) + a[t.i1] * static_cast<uint32_t>(t.f));
      }
  }
}

}  // namespace

void BilinearColumnsOfCells(const uint16_t *a, int32_t nq, int32_t s, const Tap *cols,
                            int32_t w, uint32_t *h) {
  ByCellsOf(a, nq, s, cols, w, [h](int32_t x, uint32_t v) { h[x] = v; });
}

// v <= 256 * 32768 = 2^23, so v[i0] (256 - fx) + v[i1] fx <= 2^31 and its
// rounding fits u32.
void BilinearMapRowPlain(const uint16_t *a0, const uint16_t *a1, int32_t fy, int32_t nq,
                         int32_t s, const Tap *cols, int32_t w, uint32_t *v, uint16_t *out) {
  const uint32_t gy = static_cast<uint32_t>(256 - fy), f = static_cast<uint32_t>(fy);
  for (int32_t c = 0; c < nq; ++c) v[c] = a0[c] * gy + a1[c] * f;
  ByCellsOf(v, nq, s, cols, w,
            [out](int32_t x, uint32_t h) { out[x] = static_cast<uint16_t>((h + 32768u) >> 16); });
}

void BilinearCombine(const uint32_t *h0, const uint32_t *h1, int32_t fy, int32_t w,
                     uint16_t *out) {
  Rows().bilinear_combine(h0, h1, fy, w, out);
}

}  // namespace fine
}  // namespace tarvex
