// Bilinear resampling of grid maps onto pyramid levels: position
// (i + 0.5) / s - 0.5 cells, clamped to the grid; fractions exact in Q8.
#include "core/cpu.h"
#include "fine/fine_internal.h"
#include "fine/fine_rows.h"
#include "fine/rows_avx2.h"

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
template <int32_t S>
void ColumnsByCells(const uint16_t *a, int32_t nq, int32_t w, uint32_t *h) {
  int32_t x = 0;
  const uint32_t first = a[0] * 256u;
  for (; x < S / 2 && x < w; ++x) h[x] = first;
  int32_t c = 0;
  for (; c < nq - 1 && x + S <= w; ++c, x += S) {
    const uint32_t a0 = a[c], a1 = a[c + 1];
    for (int32_t r = 0; r < S; ++r) {
      const uint32_t f = (128 / S) * static_cast<uint32_t>(2 * r + 1);
      h[x + r] = a0 * (256 - f) + a1 * f;
    }
  }
  // A cell cut by the row's end, then the last cell's value.
  if (c < nq - 1)
    for (int32_t r = 0; x < w; ++r, ++x) {
      const uint32_t f = (128 / S) * static_cast<uint32_t>(2 * r + 1);
      h[x] = a[c] * (256 - f) + a[c + 1] * f;
    }
  const uint32_t last = a[nq - 1] * 256u;
  for (; x < w; ++x) h[x] = last;
}

}  // namespace

void BilinearColumnsOfCells(const uint16_t *a, int32_t nq, int32_t s, const Tap *cols,
                            int32_t w, uint32_t *h) {
#if defined(__x86_64__) || defined(__i386__)
  if (Cpu().avx2 && avx2::ColumnsOfCells(a, nq, s, w, h)) return;
#endif
  switch (s) {
    case 1:
      for (int32_t x = 0; x < w; ++x) h[x] = a[x < nq ? x : nq - 1] * 256u;
      return;
    case 2: ColumnsByCells<2>(a, nq, w, h); return;
    case 4: ColumnsByCells<4>(a, nq, w, h); return;
    default: BilinearColumns(a, cols, w, h);
  }
}

void BilinearCombine(const uint32_t *h0, const uint32_t *h1, int32_t fy, int32_t w,
                     uint16_t *out) {
  Rows().bilinear_combine(h0, h1, fy, w, out);
}

}  // namespace fine
}  // namespace tarvex
