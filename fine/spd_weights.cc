// Structure weights (structural patch decomposition with exponent 4) and the
// contrast gain of each cell, from sums over 5x5-cell windows (400 pixels).
#include "core/cpu.h"
#include "fine/spd_parts.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace tarvex {
namespace fine {

int64_t QuadraticWide(const int32_t a1[3], const int32_t ax[3], uint32_t ckk0, uint32_t ckk1,
                      uint32_t ckk2, uint32_t m, uint32_t u0, uint32_t u1, uint32_t u2) {
  constexpr int kPair[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  const int64_t u[3] = {u0, u1, u2};
  const uint32_t ckk[3] = {ckk0, ckk1, ckk2};
  int64_t ckl[3];
  for (int p = 0; p < 3; ++p) {
    const int k = kPair[p][0], l = kPair[p][1];
    ckl[p] = int64_t{400} * ax[p] - int64_t{a1[k]} * a1[l];
  }
  // cq = floor(c x 65536 / m^2): c x 65536 < 2^49 and m^2 are exact
  // doubles, and |cq| <= 2601000000 x 65536 / 907^2 < 2^28.
  const double m2 = static_cast<double>(m * m);
  int64_t cq[3][3];
  for (int k = 0; k < 3; ++k) cq[k][k] = FloorQuotient(static_cast<double>(ckk[k]) * 65536.0, m2);
  for (int p = 0; p < 3; ++p)
    cq[kPair[p][0]][kPair[p][1]] = FloorQuotient(ToDouble(ckl[p]) * 65536.0, m2);
  // The symmetric form's nine terms as three squares and three doubled
  // cross terms (the same sum, modulo 2^64 too).
  int64_t q = 0;
  for (int k = 0; k < 3; ++k) {
    q += u[k] * u[k] * cq[k][k];
    for (int l = k + 1; l < 3; ++l) q += 2 * (u[k] * u[l] * cq[k][l]);
  }
  return q;
}

namespace {

// The front half in 32 bits (window sums each below 2^31).
inline void SpdFront(const int32_t a1[3], const int32_t a2[3], bool se_absent, SpdFrontHalf *o) {
  // Ranges (400 samples of 0..255 per frame): a1 <= 102000, a2 and ax <=
  // 26010000. c_kk = 400^2 x variance lies in 0 .. 160000 x 127.5^2 =
  // 2601000000 < 2^32, so its 32-bit wrap-around form is exact (never
  // negative: Cauchy-Schwarz on the same samples).
  uint32_t e[3];
  uint32_t m = kFloor;
  for (int k = 0; k < 3; ++k) {
    const uint32_t b = static_cast<uint32_t>(a1[k]);
    o->ckk[k] = 400u * static_cast<uint32_t>(a2[k]) - b * b;
    e[k] = Isqrt32(o->ckk[k]) + kEps;
    if (e[k] > m && !(k == 0 && se_absent)) m = e[k];
  }
  // e, m <= 51005: e * 32768 and S * m below 2^31. r = e * 32768 / m <= 32768
  // where e enters m, so each p <= 2 x 32768 and N's dividends fit 32 bits.
  const uint32_t pc = Fourth32(DivU32(kFloor * 32768u, m));
  uint32_t p[3];
  for (int k = 0; k < 3; ++k) p[k] = Fourth32(DivU32(e[k] * 32768u, m)) + pc;
  // S0 = 0, so u0 = 0 and se drops out of the gain (its r, above 32768 where
  // e0 > m, wraps in Fourth32 and is dropped here).
  if (se_absent) p[0] = 0;
  const uint32_t t = p[0] + p[1] + p[2];
  o->m = m;
  o->n0 = DivU32(p[0] * 32768u + t / 2, t);
  o->n1 = DivU32(p[1] * 32768u + t / 2, t);
  const uint32_t sk[3] = {o->n0, o->n1, kOne - o->n0 - o->n1};
  for (int k = 0; k < 3; ++k) o->u[k] = DivU32(sk[k] * m, e[k]);
}

// c[x] = r[0][x] + ... + r[4][x] for x < count.
inline void FiveRowSums(const int32_t *const r[5], int32_t count, int32_t *c) {
  int32_t x = 0;
#if defined(__ARM_NEON)
  // Each row's own pointer, moved on by every load (the compiler's form
  // spends an address sum on each load).
  const int32_t *p0 = r[0], *p1 = r[1], *p2 = r[2], *p3 = r[3], *p4 = r[4];
  for (; x + 4 <= count; x += 4) {
    int32x4_t v = vaddq_s32(vld1q_s32(p0), vld1q_s32(p1));
    v = vaddq_s32(v, vaddq_s32(vld1q_s32(p2), vld1q_s32(p3)));
    vst1q_s32(c + x, vaddq_s32(v, vld1q_s32(p4)));
    p0 += 4;
    p1 += 4;
    p2 += 4;
    p3 += 4;
    p4 += 4;
  }
#endif
  for (; x < count; ++x) c[x] = r[0][x] + r[1][x] + r[2][x] + r[3][x] + r[4][x];
}

}  // namespace

void SpdCell(const WindowSums &s, bool se_absent, int32_t *s0, int32_t *s1, int64_t *gain) {
  int32_t a1[3], a2[3], ax[3];
  for (int k = 0; k < 3; ++k) {
    a1[k] = static_cast<int32_t>(s.a1[k]);
    a2[k] = static_cast<int32_t>(s.a2[k]);
    ax[k] = static_cast<int32_t>(s.ax[k]);
  }
  SpdFrontHalf h;
  SpdFront(a1, a2, se_absent, &h);
  *s0 = static_cast<int32_t>(h.n0);
  *s1 = static_cast<int32_t>(h.n1);
  *gain = SpdGain(a1, ax, h.ckk[0], h.ckk[1], h.ckk[2], h.m, h.u[0], h.u[1], h.u[2]);
}

void SpdCellsPlain(const int32_t *win, int32_t n, bool se_absent, uint16_t *sp0, uint16_t *sp1,
                   int64_t *gain) {
  for (int32_t j = 0; j < n; ++j) {
    const int32_t *v = win + 9 * j;
    SpdFrontHalf h;
    SpdFront(v, v + 3, se_absent, &h);
    sp0[j] = static_cast<uint16_t>(h.n0);
    sp1[j] = static_cast<uint16_t>(h.n1);
    gain[j] = SpdGain(v, v + 6, h.ckk[0], h.ckk[1], h.ckk[2], h.m, h.u[0], h.u[1], h.u[2]);
  }
}

void SpdRow(const CellSums *const rows[5], int32_t wq, bool se_absent, uint16_t *sp0,
            uint16_t *sp1, int64_t *gain) {
  // Sums of the five rows per column, then of five columns (clamped at the
  // ends), each pass over the cells' nine sums as one flat row (vector
  // lanes). A window's sums reach 400 x 255^2 < 2^31, so 32 bits hold them
  // exactly.
  static_assert(sizeof(CellSums) == 9 * sizeof(int32_t), "nine sums per cell");
  constexpr int32_t kChunk = 128;
  int32_t col[(kChunk + 4) * 9], win[kChunk * 9];
  const int32_t *r[5];
  for (int t = 0; t < 5; ++t) r[t] = reinterpret_cast<const int32_t *>(rows[t]);
#if defined(__ARM_NEON)
  const bool neon = Cpu().neon;
#endif
#if defined(__x86_64__) || defined(__i386__)
  const bool avx2 = Cpu().avx2;
#endif
  for (int32_t j0 = 0; j0 < wq; j0 += kChunk) {
    const int32_t n = wq - j0 < kChunk ? wq - j0 : kChunk;
    // Columns a .. a + n + 3; those outside the grid repeat the end ones.
    const int32_t a = j0 - 2, lo = a < 0 ? 0 : a, hi = j0 + n + 2 < wq ? j0 + n + 2 : wq;
    const int32_t *rl[5];
    for (int t = 0; t < 5; ++t) rl[t] = r[t] + 9 * lo;
    FiveRowSums(rl, 9 * (hi - lo), col + 9 * (lo - a));
    for (int32_t i = 0; i < lo - a; ++i)
      for (int t = 0; t < 9; ++t) col[9 * i + t] = col[9 * (lo - a) + t];
    for (int32_t i = hi - a; i < n + 4; ++i)
      for (int t = 0; t < 9; ++t) col[9 * i + t] = col[9 * (hi - 1 - a) + t];
    // The first cell's window, then each next one slid along by a column
    // (nine sums apart, so vector lanes never wait on each other).
    for (int32_t x = 0; x < 9; ++x)
      win[x] = col[x] + col[x + 9] + col[x + 18] + col[x + 27] + col[x + 36];
    for (int32_t x = 9; x < 9 * n; ++x) win[x] = win[x - 9] + col[x + 36] - col[x - 9];
#if defined(__ARM_NEON)
    if (neon) {
      SpdCellsNeon(win, n, se_absent, sp0 + j0, sp1 + j0, gain + j0);
      continue;
    }
#endif
#if defined(__x86_64__) || defined(__i386__)
    if (avx2) {
      SpdCellsAvx2(win, n, se_absent, sp0 + j0, sp1 + j0, gain + j0);
      continue;
    }
#endif
    SpdCellsPlain(win, n, se_absent, sp0 + j0, sp1 + j0, gain + j0);
  }
}

void AggregateRow(const uint16_t *const s0[5], const uint16_t *const s1[5],
                  const int64_t *const g[5], int32_t wq, uint16_t *sa0, uint16_t *sa1,
                  uint16_t *ga) {
#if defined(__ARM_NEON)
  if (Cpu().neon) return AggregateRowNeon(s0, s1, g, wq, sa0, sa1, ga);
#endif
  AggregateRowPlain(s0, s1, g, wq, sa0, sa1, ga);
}

void AggregateRowPlain(const uint16_t *const s0[5], const uint16_t *const s1[5],
                       const int64_t *const g[5], int32_t wq, uint16_t *sa0, uint16_t *sa1,
                       uint16_t *ga) {
  // Box sums of five rows, then of five columns (clamped at the ends), in
  // 32 bits: S sums reach 25 x 32768, G sums 25 x kGainCap, and G x 1311 <
  // 2^31.
  static_assert(25 * kGainCap * 1311 < (int64_t{1} << 31), "gain sums in 32 bits");
  constexpr int32_t kChunk = 256;
  uint32_t v[3][kChunk + 4];
  for (int32_t j0 = 0; j0 < wq; j0 += kChunk) {
    const int32_t n = wq - j0 < kChunk ? wq - j0 : kChunk;
    const int32_t a = j0 - 2, lo = a < 0 ? 0 : a, hi = j0 + n + 2 < wq ? j0 + n + 2 : wq;
    for (int32_t jj = lo; jj < hi; ++jj) {
      v[0][jj - a] =
          static_cast<uint32_t>(s0[0][jj] + s0[1][jj] + s0[2][jj] + s0[3][jj] + s0[4][jj]);
      v[1][jj - a] =
          static_cast<uint32_t>(s1[0][jj] + s1[1][jj] + s1[2][jj] + s1[3][jj] + s1[4][jj]);
      v[2][jj - a] = static_cast<uint32_t>(g[0][jj]) + static_cast<uint32_t>(g[1][jj]) +
                     static_cast<uint32_t>(g[2][jj]) + static_cast<uint32_t>(g[3][jj]) +
                     static_cast<uint32_t>(g[4][jj]);
    }
    for (int k = 0; k < 3; ++k) {
      for (int32_t i = 0; i < lo - a; ++i) v[k][i] = v[k][lo - a];
      for (int32_t i = hi - a; i < n + 4; ++i) v[k][i] = v[k][hi - 1 - a];
    }
    uint32_t b[3];
    for (int k = 0; k < 3; ++k) b[k] = v[k][0] + v[k][1] + v[k][2] + v[k][3] + v[k][4];
    for (int32_t j = 0; j < n; ++j) {
      if (j > 0)
        for (int k = 0; k < 3; ++k) b[k] += v[k][j + 4] - v[k][j - 1];
      StoreAggregated(b, j0 + j, sa0, sa1, ga);
    }
  }
}

}  // namespace fine
}  // namespace tarvex
