#include "fine/ghost_cells.h"

#include <cstdlib>

#include "core/cpu.h"

namespace tarvex {
namespace fine {
namespace {

// Sum of the mapped levels of frame k (0 se, 2 le) over cell j.
inline int32_t MappedSum(const GhostCellRowIn &in, int32_t j, int k) {
  const uint8_t *const m = in.to_ae[k / 2];
  const uint8_t *p = in.y[k] + 4 * j;
  int32_t s = 0;
  for (int32_t dy = 0; dy < 4; ++dy, p += in.stride) s += m[p[0]] + m[p[1]] + m[p[2]] + m[p[3]];
  return s;
}

}  // namespace

bool GhostMapsRise(const uint8_t *const to_ae[2]) {
  for (int k = 0; k < 2; ++k)
    for (int32_t v = 1; v < 256; ++v)
      if (to_ae[k][v] < to_ae[k][v - 1]) return false;
  return true;
}

void GhostCellRowPlain(const GhostCellRowIn &in, const GhostCellRowOut &out, int32_t j0) {
  const ptrdiff_t st = in.stride;
  for (int32_t j = j0; j < in.wq; ++j) {
    uint32_t sum[3] = {0, 0, 0};
    bool clipped[3] = {false, false, false};
    uint8_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k)
      for (int32_t dy = 0; dy < 4; ++dy)
        for (int32_t i = 0; i < 4; ++i) {
          const uint8_t v = in.y[k][dy * st + 4 * j + i];
          sum[k] += v;
          clipped[k] = clipped[k] || v < 4 || v > 251;
          if (v < lo[k]) lo[k] = v;
          if (v > hi[k]) hi[k] = v;
        }
    for (int k = 0; k < 3; ++k) out.sum[3 * j + k] = static_cast<uint16_t>(sum[k]);
    out.range[4 * j] = lo[0];
    out.range[4 * j + 1] = hi[0];
    out.range[4 * j + 2] = lo[2];
    out.range[4 * j + 3] = hi[2];
    out.clip[j] = static_cast<uint8_t>((clipped[0] || clipped[1] ? 1 : 0) |
                                       (clipped[2] || clipped[1] ? 2 : 0));
  }
}

void GhostCellRow(const GhostCellRowIn &in, const GhostCellRowOut &out) {
#if defined(__ARM_NEON)
  GhostCellRowNeon(in, out);
#else
#if defined(__x86_64__) || defined(__i386__)
  if (Cpu().avx2) {
    GhostCellRowAvx2(in, out);
    return;
  }
#endif
  GhostCellRowPlain(in, out);
#endif
}

int32_t GhostDisagreementPlain(const GhostCellRowIn &in, const GhostCellRowOut &cells,
                               bool se_absent, int32_t strong, int32_t weak_levels, uint8_t *hard,
                               uint8_t *weak) {
  int32_t count = 0;
  for (int32_t j = 0; j < in.wq; ++j) {
    const int32_t sa = cells.sum[3 * j + 1];
    const int32_t ds = std::abs(MappedSum(in, j, 0) - sa), dl = std::abs(MappedSum(in, j, 2) - sa);
    const bool s_ok = !se_absent && (cells.clip[j] & 1) == 0, l_ok = (cells.clip[j] & 2) == 0;
    hard[j] = (s_ok && ds >= 16 * strong) || (l_ok && dl >= 16 * strong);
    weak[j] = (s_ok && ds >= 16 * weak_levels) || (l_ok && dl >= 16 * weak_levels);
    count += hard[j];
  }
  return count;
}

int32_t GhostDisagreement(const GhostCellRowIn &in, const GhostCellRowOut &cells, bool se_absent,
                          int32_t strong, int32_t weak_levels, uint8_t *hard, uint8_t *weak) {
  if (!in.maps_rise)
    return GhostDisagreementPlain(in, cells, se_absent, strong, weak_levels, hard, weak);
  const int32_t ts = 16 * strong, tw = 16 * weak_levels;
  // Locals: the byte stores below could alias anything read through in or
  // cells.
  const int32_t wq = in.wq;
  const uint16_t *const sum = cells.sum;
  const uint8_t *const range = cells.range, *const clip = cells.clip;
  const uint8_t *const maps[2] = {in.to_ae[0], in.to_ae[1]};
  // Bits 0 and 1 of a cell's clip byte: se and le are not compared (se too
  // when absent).
  const uint8_t skip = se_absent ? 1 : 0;
  // Bit 0: strong, bit 1: weak, of frame f (0 se, 1 le) at cell j.
  auto test = [&](int32_t j, int f, int32_t sa) -> uint32_t {
    const uint8_t *const m = maps[f];
    const int32_t lo = 16 * m[range[4 * j + 2 * f]] - sa, hi = 16 * m[range[4 * j + 2 * f + 1]] - sa;
    // The least and the most |D| can be, D within lo .. hi.
    const int32_t least = lo > 0 ? lo : hi < 0 ? -hi : 0;
    const int32_t most = -lo > hi ? -lo : hi;
    if (least >= ts) return 3;
    if (most < tw) return 0;
    if (least >= tw && most < ts) return 2;
    const int32_t d = std::abs(MappedSum(in, j, 2 * f) - sa);
    return (d >= ts ? 1u : 0u) | (d >= tw ? 2u : 0u);
  };
  int32_t count = 0;
  for (int32_t j = 0; j < wq; ++j) {
    const int32_t sa = sum[3 * j + 1];
    const uint8_t c = clip[j] | skip;
    uint32_t bits = 0;
    if ((c & 1) == 0) bits = test(j, 0, sa);
    if ((c & 2) == 0 && bits != 3) bits |= test(j, 1, sa);
    hard[j] = static_cast<uint8_t>(bits & 1);
    weak[j] = static_cast<uint8_t>(bits >> 1);
    count += static_cast<int32_t>(bits & 1);
  }
  return count;
}

void GhostColumnSums5(const uint8_t *set, int32_t hq, int32_t wq, uint8_t *colsum) {
  // Each row of colsum adds the (up to) five rows around it, whole rows at a
  // time so that the compiler vectorises.
  for (int32_t r = 0; r < hq; ++r) {
    uint8_t *c = colsum + static_cast<ptrdiff_t>(r) * wq;
    const int32_t ra = r - 2 < 0 ? 0 : r - 2, rb = r + 2 >= hq ? hq - 1 : r + 2;
    const uint8_t *s = set + static_cast<ptrdiff_t>(ra) * wq;
    for (int32_t x = 0; x < wq; ++x) c[x] = s[x];
    for (int32_t rr = ra + 1; rr <= rb; ++rr) {
      s = set + static_cast<ptrdiff_t>(rr) * wq;
      for (int32_t x = 0; x < wq; ++x) c[x] = static_cast<uint8_t>(c[x] + s[x]);
    }
  }
}

int32_t GhostBoxAtLeast(const uint8_t *set, const uint8_t *also, int32_t hq, int32_t wq,
                        int32_t least, uint8_t *colsum, uint8_t *out) {
  GhostColumnSums5(set, hq, wq, colsum);
  int32_t count = 0;
  for (int32_t r = 0; r < hq; ++r) {
    const uint8_t *c = colsum + static_cast<ptrdiff_t>(r) * wq;
    const uint8_t *s = set + static_cast<ptrdiff_t>(r) * wq;
    const uint8_t *a = also ? also + static_cast<ptrdiff_t>(r) * wq : nullptr;
    uint8_t *o = out + static_cast<ptrdiff_t>(r) * wq;
    auto box = [&](int32_t x) {
      int32_t k = 0;
      for (int32_t j = x - 2; j <= x + 2; ++j)
        if (j >= 0 && j < wq) k += c[j];
      return k;
    };
    auto take = [&](int32_t x, int32_t k) {
      const bool t = k >= least && (s[x] != 0 || (a != nullptr && a[x] != 0));
      o[x] = t ? 1 : 0;
    };
    int32_t x = 0;
    for (; x < wq && x < 2; ++x) take(x, box(x));
    const int32_t inner = wq - 2;
    if (a != nullptr) {
      for (; x < inner; ++x) {
        const int32_t k = c[x - 2] + c[x - 1] + c[x] + c[x + 1] + c[x + 2];
        o[x] = (k >= least) & ((s[x] | a[x]) != 0);
      }
    } else {
      for (; x < inner; ++x) {
        const int32_t k = c[x - 2] + c[x - 1] + c[x] + c[x + 1] + c[x + 2];
        o[x] = (k >= least) & (s[x] != 0);
      }
    }
    for (; x < wq; ++x) take(x, box(x));
    for (int32_t i = 0; i < wq; ++i) count += o[i];
  }
  return count;
}

}  // namespace fine
}  // namespace tarvex
