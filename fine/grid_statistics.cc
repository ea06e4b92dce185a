// Per-cell statistics on the 4x4 grid: sums for the structure windows and the
// base weights (local contrast times saturation).
#include <cmath>
#include <initializer_list>

#include "core/cpu.h"
#include "fine/fine_internal.h"

namespace tarvex {
namespace fine {
namespace {

// Maps a chroma pair, indexed u * 256 + v, to the rounded RMS spread of R, G, B about their mean.
// Neutral chroma (128, 128) gives 0; u = 128, v = 228 gives 0.879 * 100, stored as 88.
struct SatTable {
  uint8_t t[256 * 256 + 3];  // three bytes to spare for 4-byte gathers
  SatTable() {
    // Spread of R, G, B about their mean per unit of centred chroma (BT.601
    // full range); the quadratic form's coefficients as means over R, G, B.
    const double cu[3] = {0.0, -0.344136, 1.772};
    const double cv[3] = {1.402, -0.714136, 0.0};
    const double mu = (cu[0] + cu[1] + cu[2]) / 3, mv = (cv[0] + cv[1] + cv[2]) / 3;
    double du[3], dv[3];
    for (int i = 0; i < 3; ++i) {
      du[i] = cu[i] - mu;
      dv[i] = cv[i] - mv;
    }
    // Expanding the mean of (du * uu + dv * vv)^2 gives these three coefficients; b carries the 2
    // of the cross term.
    const double a = (du[0] * du[0] + du[1] * du[1] + du[2] * du[2]) / 3;
    const double b = 2 * ((du[0] * dv[0] + du[1] * dv[1] + du[2] * dv[2]) / 3);
    const double c = (dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2]) / 3;
    for (int u = 0; u < 256; ++u) {
      for (int v = 0; v < 256; ++v) {
        const double uu = u - 128, vv = v - 128;
        const double q = a * (uu * uu) + b * uu * vv + c * (vv * vv);
        const double s = std::floor(std::sqrt(q) + 0.5);
        t[u * 256 + v] = static_cast<uint8_t>(s > 255 ? 255 : s);
      }
    }
  }
};

}  // namespace

const uint8_t *SaturationTable() {
  // Built on the first call; C++ makes the initialisation of a local static thread-safe, so bands
  // running at once can share the table.
  static const SatTable table;
  return table.t;
}

void GridSumsRow(const Planes f[3], int32_t w, int32_t h, int32_t grid_row, CellSums *out) {
#if defined(__ARM_NEON)
  if (Cpu().neon) return GridSumsRowNeon(f, w, h, grid_row, out);
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (Cpu().avx2) return GridSumsRowAvx2(f, w, h, grid_row, out);
#endif
  GridSumsRowPlain(f, w, h, grid_row, out, 0);
}

// Fills cells first_cell to wq - 1 and leaves earlier ones untouched, so the vector forms can hand
// over the cells left after their last group of four. grid_row must already lie inside the grid,
// as GridStage's clamp ensures: rows are not reflected here.
void GridSumsRowPlain(const Planes f[3], int32_t w, int32_t h, int32_t grid_row, CellSums *out,
                      int32_t first_cell) {
  (void)h;
  const int32_t wq = w / 4;
  const uint8_t *r[3][4];
  for (int k = 0; k < 3; ++k)
    for (int32_t dy = 0; dy < 4; ++dy)
      r[k][dy] = f[k].y + static_cast<ptrdiff_t>(4 * grid_row + dy) * f[k].y_stride;
  // A cell's sums in registers, stored once.
  for (int32_t j = first_cell; j < wq; ++j) {
    // 32 bits are ample: a sum of products reaches at most 16 * 255^2 = 1040400.
    int32_t s0 = 0, s1 = 0, s2 = 0, q0 = 0, q1 = 0, q2 = 0, x01 = 0, x02 = 0, x12 = 0;
    for (int32_t dy = 0; dy < 4; ++dy) {
      const uint8_t *p0 = r[0][dy] + 4 * j, *p1 = r[1][dy] + 4 * j, *p2 = r[2][dy] + 4 * j;
      for (int32_t dx = 0; dx < 4; ++dx) {
        const int32_t a = p0[dx], b = p1[dx], e = p2[dx];
        s0 += a;
        s1 += b;
        s2 += e;
        q0 += a * a;
        q1 += b * b;
        q2 += e * e;
        x01 += a * b;
        x02 += a * e;
        x12 += b * e;
      }
    }
    // The vector forms write these nine words by position, so the field order must stay the same
    // in all of them.
    out[j] = CellSums{{s0, s1, s2}, {q0, q1, q2}, {x01, x02, x12}};
  }
}

void BaseWeightsRow(const Planes f[3], int32_t w, int32_t h, int32_t grid_row, bool se_absent,
                    uint16_t *wb0, uint16_t *wb1) {
#if defined(__ARM_NEON)
  if (Cpu().neon) return BaseWeightsRowNeon(f, w, h, grid_row, se_absent, wb0, wb1);
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (Cpu().avx2) return BaseWeightsRowAvx2(f, w, h, grid_row, se_absent, wb0, wb1);
#endif
  BaseWeightsRowPlain(f, w, h, grid_row, se_absent, wb0, wb1);
}

void BaseWeightsRowPlain(const Planes f[3], int32_t w, int32_t h, int32_t grid_row,
                         bool se_absent, uint16_t *wb0, uint16_t *wb1) {
  const int32_t wq = w / 4;
  const uint8_t *sat = SaturationTable();
  // Chunks of 512 cells keep the rows on the stack small.
  constexpr int32_t kCells = 512;
  int64_t raw[3][kCells];
  int32_t lap[4 * kCells];
  for (int32_t j0 = 0; j0 < wq; j0 += kCells) {
    const int32_t n = wq - j0 < kCells ? wq - j0 : kCells;
    const int32_t x0 = 4 * j0, x1 = 4 * (j0 + n);
    for (int k = 0; k < 3; ++k) {
      // Contrast and saturation sums per cell, restarted for each frame and chunk.
      int32_t lc[kCells] = {}, st[kCells] = {};
      for (int32_t dy = 0; dy < 4; ++dy) {
        const int32_t y = 4 * grid_row + dy;
        const uint8_t *row = f[k].y + static_cast<ptrdiff_t>(y) * f[k].y_stride;
        const uint8_t *up = f[k].y + static_cast<ptrdiff_t>(Reflect(y - 1, h)) * f[k].y_stride;
        const uint8_t *dn = f[k].y + static_cast<ptrdiff_t>(Reflect(y + 1, h)) * f[k].y_stride;
        // Interior columns without the border rule, then the two ends.
        const int32_t a = x0 > 0 ? x0 : 1, b = x1 < w ? x1 : w - 1;
        // Neighbours are read from the full row, across chunk seams, so the chunk size does not
        // affect the result.
        for (int32_t x = a; x < b; ++x) {
          const int32_t l = up[x] + dn[x] + row[x - 1] + row[x + 1] - 4 * row[x];
          lap[x - x0] = l < 0 ? -l : l;
        }
        // Reflection matters only at x = 0 and x = w - 1; at inner chunk ends this repeats the
        // plain formula.
        for (int32_t x : {x0, x1 - 1}) {
          const int32_t l = up[x] + dn[x] + row[Reflect(x - 1, w)] + row[Reflect(x + 1, w)] - 4 * row[x];
          lap[x - x0] = l < 0 ? -l : l;
        }
        for (int32_t j = 0; j < n; ++j)
          lc[j] += lap[4 * j] + lap[4 * j + 1] + lap[4 * j + 2] + lap[4 * j + 3];
        // Each pixel counts its chroma sample (4:2:0: one per 2 x 2 pixels).
        const ptrdiff_t cy = y >> f[k].chroma_rows_shift;
        const uint8_t *u = f[k].u + cy * f[k].c_stride + 2 * j0;
        const uint8_t *v = f[k].v + cy * f[k].c_stride + 2 * j0;
        for (int32_t j = 0; j < n; ++j)
          st[j] += 2 * (sat[u[2 * j] * 256 + v[2 * j]] + sat[u[2 * j + 1] * 256 + v[2 * j + 1]]);
      }
      // The added 4s keep a flat or grey cell above zero (flat and grey: 4 * 4 = 16), so
      // featureless cells weigh the frames equally. An absent se gets exactly 0, yet its planes
      // are still read above and must be readable.
      for (int32_t j = 0; j < n; ++j)
        raw[k][j] = k == 0 && se_absent ? 0 : static_cast<int64_t>(lc[j] + 4) * (st[j] + 4);
    }
    for (int32_t j = 0; j < n; ++j) {
      int32_t n0, n1;
      // Only the weights of frames 0 and 1 are stored.
      Normalise(raw[0][j], raw[1][j], raw[2][j], &n0, &n1);
      wb0[j0 + j] = static_cast<uint16_t>(n0);
      wb1[j0 + j] = static_cast<uint16_t>(n1);
    }
  }
}

}  // namespace fine
}  // namespace tarvex
