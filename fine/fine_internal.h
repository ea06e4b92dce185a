// Fine fusion: a full-depth Laplacian-pyramid blend of three registered 4:2:2
// frames whose weights come from statistics on a grid of 4x4-pixel cells
// (local contrast and saturation for the coarse levels and chroma, structure
// weights and a contrast gain for the three finest luma levels). Everything
// is integer, so any number of row bands gives the same bytes.
//
// Formats: weights Q15 (32768 = 1), gain Q10, pyramid samples Q4.
// Only the se and ae planes of a weight map are stored; le = 32768 - se - ae.
#ifndef TARVEX_FINE_FINE_INTERNAL_H
#define TARVEX_FINE_FINE_INTERNAL_H

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/divide.h"

namespace tarvex {
namespace fine {

constexpr int32_t kOne = 32768;

// round half up by 2^s (arithmetic shift, also for negative x).
inline int64_t Rnd(int64_t x, int s) { return (x + (int64_t{1} << (s - 1))) >> s; }
inline int32_t Rnd32(int32_t x, int s) { return (x + (1 << (s - 1))) >> s; }

// reflect-101 (... 2 1 | 0 1 .. n-1 | n-2 ...); a 1-sample axis maps to 0.
inline int32_t Reflect(int32_t i, int32_t n) {
  if (n == 1) return 0;
  const int32_t period = 2 * (n - 1);
  i = i < 0 ? -i : i;
  i %= period;
  return i >= n ? period - i : i;
}
inline int32_t Clamp(int32_t i, int32_t n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// x as a double (correctly rounded; exact for |x| < 2^53) from its two 32-bit
// halves: 32-bit ARM has no 64-bit conversion instruction and the library's
// routine costs far more than these two conversions and one add.
inline double ToDouble(int64_t x) {
  const int32_t hi = static_cast<int32_t>(x >> 32);
  const uint32_t lo = static_cast<uint32_t>(x);
  return static_cast<double>(hi) * 4294967296.0 + static_cast<double>(lo);
}
// Truncation of a double of magnitude below 2^63 toward zero; through 32 bits
// where it fits (one instruction on 32-bit ARM instead of a library call).
inline int64_t TruncToInt64(double d) {
  if (d > -2147483648.0 && d < 2147483648.0) return static_cast<int32_t>(d);
  return static_cast<int64_t>(d);
}
// floor(a / b) for b > 0 and |a| < 2^53, without a 64-bit division (a
// library call on 32-bit ARM): the double quotient is within one of the
// exact one, and two exact 64-bit products settle it.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = TruncToInt64(ToDouble(a) / ToDouble(b));
  while (q * b > a) --q;
  while ((q + 1) * b <= a) ++q;
  return q;
}
// The same for several dividends over one divisor: inv_b = 1 / ToDouble(b)
// makes an estimate as close, which the same products settle.
inline int64_t FloorDivBy(int64_t a, int64_t b, double inv_b) {
  int64_t q = TruncToInt64(ToDouble(a) * inv_b);
  while (q * b > a) --q;
  while ((q + 1) * b <= a) ++q;
  return q;
}
// floor(sqrt(x)) for x >= 0, exact on 64 bits (inline: four per grid cell).
inline int64_t Isqrt(int64_t x) {
  if (x <= 0) return 0;
  int64_t r = TruncToInt64(std::sqrt(ToDouble(x)));
  while (r * r > x) --r;
  while ((r + 1) * (r + 1) <= x) ++r;
  return r;
}

// floor(sqrt(x)) for 32-bit x from the double root alone: below (r + 1)^2
// the root lies at least 1 / (2 (r + 1)) under r + 1, far more than its
// rounding error (r < 2^16), and r is exact.
inline uint32_t Isqrt32(uint32_t x) {
  return static_cast<uint32_t>(std::sqrt(static_cast<double>(x)));
}
// floor(a / b) for integers a, b > 0 held exactly as doubles, |a| < 2^53,
// and a quotient within 32 bits: the rounded quotient is off by less than
// |a / b| 2^-53 < 1 / b, while a quotient that is not an integer lies at
// least 1 / b from every integer, so it keeps its floor.
inline int32_t FloorQuotient(double a, double b) {
  const double d = a / b;
  int32_t t = static_cast<int32_t>(d);
  if (t > d) --t;
  return t;
}
// Number of pyramid levels for a short side of n samples: bit length of n.
inline int32_t Depth(int32_t n) {
  int32_t d = 0;
  while (n > 0) {
    ++d;
    n >>= 1;
  }
  return d;
}

// One frame as three planes: Y is w x h, U and V are w/2 x h (4:2:2) or,
// with chroma_rows_shift 1, w/2 x h/2 (4:2:0).
struct Planes {
  const uint8_t *y, *u, *v;
  int32_t y_stride, c_stride;
  int32_t chroma_rows_shift;
};
// Output samples are step bytes apart in a row (1 planar, 2 semi-planar
// chroma, 2 or 4 packed), rows stride bytes apart.
struct OutPlane {
  uint8_t *p;
  int32_t stride, step;
};
struct OutPlanes {
  uint8_t *y, *u, *v;
  int32_t y_stride, c_stride;
};

// ---------------------------------------------------------------- grid
// Saturation table [U][V] -> 0..166 (standard deviation of R, G, B).
const uint8_t *SaturationTable();

// Statistics of one grid row (cells of 4x4 pixels) for one frame set: per cell
// and frame S1, S2, and the cross sums X01, X02, X12.
struct CellSums {
  int32_t s1[3], s2[3], x[3];  // x: 01, 02, 12
};
void GridSumsRow(const Planes f[3], int32_t w, int32_t h, int32_t grid_row, CellSums *out);
// Its forms: plain (cells first_cell .. w/4 - 1) and NEON (where built).
void GridSumsRowPlain(const Planes f[3], int32_t w, int32_t h, int32_t grid_row, CellSums *out,
                      int32_t first_cell);
#if defined(__ARM_NEON)
void GridSumsRowNeon(const Planes f[3], int32_t w, int32_t h, int32_t grid_row, CellSums *out);
#endif
#if defined(__x86_64__) || defined(__i386__)
void GridSumsRowAvx2(const Planes f[3], int32_t w, int32_t h, int32_t grid_row, CellSums *out);
#endif
// Base weights of one grid row: (Lc + 4)(Sat + 4) normalised; se and ae planes.
void BaseWeightsRow(const Planes f[3], int32_t w, int32_t h, int32_t grid_row, bool se_absent,
                    uint16_t *wb0, uint16_t *wb1);
// Its forms: plain (the reference), NEON and AVX2 (where built), and their
// normalisation of cells' (Lc + 4)(Sat + 4) (each below 2^26).
void BaseWeightsRowPlain(const Planes f[3], int32_t w, int32_t h, int32_t grid_row,
                         bool se_absent, uint16_t *wb0, uint16_t *wb1);
#if defined(__ARM_NEON)
void BaseWeightsRowNeon(const Planes f[3], int32_t w, int32_t h, int32_t grid_row,
                        bool se_absent, uint16_t *wb0, uint16_t *wb1);
void NormaliseCellsNeon(const uint32_t *x0, const uint32_t *x1, const uint32_t *x2, int32_t n,
                        uint16_t *n0, uint16_t *n1);
#endif
#if defined(__x86_64__) || defined(__i386__)
void BaseWeightsRowAvx2(const Planes f[3], int32_t w, int32_t h, int32_t grid_row,
                        bool se_absent, uint16_t *wb0, uint16_t *wb1);
void NormaliseCellsAvx2(const uint32_t *x0, const uint32_t *x1, const uint32_t *x2, int32_t n,
                        uint16_t *n0, uint16_t *n1);
#endif

// N(x0, x1, x2): Q15 normalisation of three non-negative values (sum > 0).
// Non-negative a / b, in 32 bits where both fit.
inline int64_t DivNonNegative(int64_t a, int64_t b) {
  if (a < (int64_t{1} << 32) && b < (int64_t{1} << 32))
    return DivU32(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
  return FloorDiv(a, b);
}
inline void Normalise(int64_t x0, int64_t x1, int64_t x2, int32_t *n0, int32_t *n1) {
  const int64_t t = x0 + x1 + x2;
  *n0 = static_cast<int32_t>(DivNonNegative(x0 * kOne + t / 2, t));
  *n1 = static_cast<int32_t>(DivNonNegative(x1 * kOne + t / 2, t));
}

// Structure weights and gain of one cell from its 5x5-window sums.
struct WindowSums {
  int64_t a1[3], a2[3], ax[3];  // ax: 01, 02, 12
};
// se_absent: a two-frame fusion in the ae and le places; the se place holds a
// copy of ae and gets no weight (left out of m, no strength). The gain is
// held at kGainCap (below).
void SpdCell(const WindowSums &s, bool se_absent, int32_t *s0, int32_t *s1, int64_t *gain);
// Window sums of grid row r from cell sums of rows r-2..r+2 (clamped rows
// already chosen by the caller): rows[a] is the row r-2+a, wq cells each.
void SpdRow(const CellSums *const rows[5], int32_t wq, bool se_absent, uint16_t *sp0,
            uint16_t *sp1, int64_t *gain);
// Gains are held at kGainCap: every gain is at least 0 (g >= 0, f <= 1024),
// and an aggregated gain is 1536 once its window's sum reaches 38380
// (rnd15(38380 x 1311) = 1536), so the cap leaves every aggregated gain as it
// was, and AggregateRow (which expects gains in 0 .. kGainCap) sums them in
// 32 bits.
constexpr int64_t kGainCap = 40000;
// SpdCell on n cells' window sums, nine per cell (a1, a2, ax as in
// WindowSums): plain, and NEON or AVX2 four cells at a time (where built).
void SpdCellsPlain(const int32_t *win, int32_t n, bool se_absent, uint16_t *sp0, uint16_t *sp1,
                   int64_t *gain);
#if defined(__ARM_NEON)
void SpdCellsNeon(const int32_t *win, int32_t n, bool se_absent, uint16_t *sp0, uint16_t *sp1,
                  int64_t *gain);
#endif
#if defined(__x86_64__) || defined(__i386__)
void SpdCellsAvx2(const int32_t *win, int32_t n, bool se_absent, uint16_t *sp0, uint16_t *sp1,
                  int64_t *gain);
#endif
// Aggregation of one grid row: Sa = N(box sums of S), Ga = clamp(rnd15(box G * 1311)).
void AggregateRow(const uint16_t *const s0[5], const uint16_t *const s1[5],
                  const int64_t *const g[5], int32_t wq, uint16_t *sa0, uint16_t *sa1,
                  uint16_t *ga);
// Its forms: plain (the reference) and NEON (where built).
void AggregateRowPlain(const uint16_t *const s0[5], const uint16_t *const s1[5],
                       const int64_t *const g[5], int32_t wq, uint16_t *sa0, uint16_t *sa1,
                       uint16_t *ga);
#if defined(__ARM_NEON)
void AggregateRowNeon(const uint16_t *const s0[5], const uint16_t *const s1[5],
                      const int64_t *const g[5], int32_t wq, uint16_t *sa0, uint16_t *sa1,
                      uint16_t *ga);
#endif

// ---------------------------------------------------------------- resampling
// Bilinear position of output index i on a grid axis of nq cells where one
// cell covers s samples.
struct Tap {
  int32_t i0, i1, f;  // f in 0..255 (Q8)
};
Tap BilinearTap(int32_t i, int32_t s, int32_t nq);
// Bilinear resampling in two passes (exact): the horizontal pass of one grid
// row, h[x] = a[i0] (256 - f) + a[i1] f, kept for the several
// output rows between two grid rows, then rnd16(h0 (256 - fy) + h1 fy).
void BilinearColumns(const uint16_t *a, const Tap *cols, int32_t w, uint32_t *h);
// The same for cols[x] = BilinearTap(x, s, nq), with the taps of s = 1, 2 and
// 4 made from their period instead of read per sample.
void BilinearColumnsOfCells(const uint16_t *a, int32_t nq, int32_t s, const Tap *cols,
                            int32_t w, uint32_t *h);
// One output row of a map from its two grid rows a0, a1 (nq cells, Q8
// fraction fy between them), for cols[x] = BilinearTap(x, s, nq): the two
// passes above summed the other way, rows first into v (nq values), then
// across with the cells' period; the same integers as BilinearColumnsOfCells
// of both rows and BilinearCombine (the reference of the row sets' map_row).
void BilinearMapRowPlain(const uint16_t *a0, const uint16_t *a1, int32_t fy, int32_t nq,
                         int32_t s, const Tap *cols, int32_t w, uint32_t *v, uint16_t *out);
void BilinearCombine(const uint32_t *h0, const uint32_t *h1, int32_t fy, int32_t w,
                     uint16_t *out);

// ---------------------------------------------------------------- pyramid rows
// reduce: one output row from five input rows (reflect-101 already applied),
// input width w_in, output (w_in + 1) / 2 samples. tmp holds w_in int32.
void ReduceRowI16(const int16_t *const rows[5], int32_t w_in, int32_t *tmp, int16_t *out);
void ReduceRowU16(const uint16_t *const rows[5], int32_t w_in, int32_t *tmp, uint16_t *out);
// From 8-bit samples: the input is 16 * (x - offset).
void ReduceRowU8(const uint8_t *const rows[5], int32_t w_in, int32_t offset, int32_t *tmp,
                 int16_t *out);
// expand: one fine row r of width w, rounded, from the coarse rows around r/2
// (reflect-101 already applied). Even r: rows c[r/2-1], c[r/2], c[r/2+1]
// (1 6 1); odd r: rows[0] = c[(r-1)/2], rows[1] = c[(r+1)/2] (4 4).
// tmp holds w_c int32.

// ---------------------------------------------------------------- driver
// Bytes of memory the fusion needs beyond the caller's frames for w x h:
// the stored planes (from the caller's scratch when given) and the rows of
// the workers (always allocated, a few hundred kB).
size_t FinePlaneBytes(int32_t w, int32_t h);
size_t FineRowBytes(int32_t w, int32_t h, int32_t workers);
inline size_t FineScratchBytes(int32_t w, int32_t h, int32_t workers) {
  const size_t p = FinePlaneBytes(w, h);
  return p ? p + FineRowBytes(w, h, workers) : 0;
}

struct Context;
// A fusion in steps: Begin makes the grid weights (reads every plane of the
// three frames); then each plane (0 Y, 1 U, 2 V, any order) is fused into its
// destination, reading only that plane of the frames; End frees.
// scratch, when given, must hold FinePlaneBytes(). w, h: multiples of 4,
// min(w / 2, h) >= 8. Begin returns null when they are not, or memory is
// short. workers: 1 .. 4, the same bytes.
Context *FineBegin(const Planes f[3], int32_t w, int32_t h, int32_t workers, bool se_absent,
                   void *scratch, size_t scratch_bytes);
// Stores level 1 of the frames whole (1.5 W H bytes, allocated) so the last
// stage reads it instead of rebuilding its rows: the same bytes, fewer
// instructions. False (and the rows rebuilt) when memory is short.
bool FineKeepLevelOne(Context *c);
void FineFusePlane(Context *c, int plane, const OutPlane &dst);
void FineEnd(Context *c);
// All three planes.
bool FineFuse(const Planes f[3], const OutPlanes &out, int32_t w, int32_t h, int32_t workers,
              void *scratch, size_t scratch_bytes);

}  // namespace fine
}  // namespace tarvex

#endif
