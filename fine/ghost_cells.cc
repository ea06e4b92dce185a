#include "fine/ghost_cells.h"

#include <cstdlib>
#include <cstring>

#include "core/cpu.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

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

// Per cell i < n and frame f (0 se, 1 le), from the mapped ends of the
// frame's range (ends: 4 per cell) and ae's sum (sm: 3 per cell): bit 0
// strong, bit 1 weak, or 4 where the bounds leave it open; 0 where the
// frame is not compared (its clip bit in cl or skip).
void BoundCodes(const uint8_t *ends, const uint16_t *sm, const uint8_t *cl, uint8_t skip, int32_t n,
                int32_t ts, int32_t tw, uint8_t *code) {
  int32_t i = 0;
#if defined(__ARM_NEON)
  // Eight cells at a time in 16 bits (|D| bounds within 4080).
  const int16x8_t vts = vdupq_n_s16(static_cast<int16_t>(ts)),
                  vtw = vdupq_n_s16(static_cast<int16_t>(tw));
  const uint8x8_t c0 = vdup_n_u8(0), c2 = vdup_n_u8(2), c3 = vdup_n_u8(3), c4 = vdup_n_u8(4);
  const uint8x8_t vskip = vdup_n_u8(skip);
  for (; i + 8 <= n; i += 8) {
    const uint8x8x4_t e = vld4_u8(ends + 4 * i);
    const int16x8_t sa = vreinterpretq_s16_u16(vld3q_u16(sm + 3 * i).val[1]);
    const uint8x8_t off = vorr_u8(vld1_u8(cl + i), vskip);
    uint8x8x2_t out;
    for (int f = 0; f < 2; ++f) {
      const int16x8_t lo = vsubq_s16(vreinterpretq_s16_u16(vshll_n_u8(e.val[2 * f], 4)), sa);
      const int16x8_t hi = vsubq_s16(vreinterpretq_s16_u16(vshll_n_u8(e.val[2 * f + 1], 4)), sa);
      const int16x8_t least = vmaxq_s16(vmaxq_s16(lo, vnegq_s16(hi)), vdupq_n_s16(0));
      const int16x8_t most = vmaxq_s16(vnegq_s16(lo), hi);
      const uint8x8_t m3 = vmovn_u16(vcgeq_s16(least, vts));
      const uint8x8_t m0 = vmovn_u16(vcltq_s16(most, vtw));
      const uint8x8_t m2 = vmovn_u16(vandq_u16(vcgeq_s16(least, vtw), vcltq_s16(most, vts)));
      const uint8x8_t c = vbsl_u8(m3, c3, vbsl_u8(m0, c0, vbsl_u8(m2, c2, c4)));
      const uint8x8_t on = vceq_u8(vand_u8(off, vdup_n_u8(static_cast<uint8_t>(1 << f))), c0);
      out.val[f] = vand_u8(c, on);
    }
    vst2_u8(code + 2 * i, out);
  }
#endif
  for (; i < n; ++i) {
    const int32_t sa = sm[3 * i + 1];
    for (int f = 0; f < 2; ++f) {
      const int32_t lo = 16 * ends[4 * i + 2 * f] - sa, hi = 16 * ends[4 * i + 2 * f + 1] - sa;
      // The least and the most |D| can be, D within lo .. hi.
      const int32_t least = lo > 0 ? lo : (hi < 0 ? -hi : 0);
      const int32_t most = -lo > hi ? -lo : hi;
      const int32_t c = least >= ts ? 3 : most < tw ? 0 : (least >= tw && most < ts) ? 2 : 4;
      const bool on = ((cl[i] | skip) & (1 << f)) == 0;
      code[2 * i + f] = static_cast<uint8_t>(on ? c : 0);
    }
  }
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
  const uint16_t *const sum = cells.sum;
  const uint8_t *const range = cells.range, *const clip = cells.clip;
  const uint8_t *const ms = in.to_ae[0], *const ml = in.to_ae[1];
  int32_t count = 0;
  // In pieces of kPiece cells: the mapped ends of the ranges (lookups), then
  // per cell and frame a code from the bounds alone (a loop without lookups
  // or branches, for the compiler to vectorise), then the sums of the cells
  // the bounds leave open.
  constexpr int32_t kPiece = 256;
  uint8_t ends[4 * kPiece];
  uint8_t code[2 * kPiece + 4] = {};
  for (int32_t j0 = 0; j0 < in.wq; j0 += kPiece) {
    const int32_t n = in.wq - j0 < kPiece ? in.wq - j0 : kPiece;
    const uint8_t *const r = range + 4 * j0;
    // A cell's four levels stored as one word (the compiler would otherwise
    // vectorise the lookups into lane-by-lane inserts, which do not pay).
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t *const c = r + 4 * i;
      const uint8_t b[4] = {ms[c[0]], ms[c[1]], ml[c[2]], ml[c[3]]};
      std::memcpy(ends + 4 * i, b, 4);
    }
    BoundCodes(ends, sum + 3 * j0, clip + j0, se_absent ? 1 : 0, n, ts, tw, code);
    // The decided cells at once (a loop the compiler vectorises), then the
    // open ones, found two cells (four codes) to a word.
    uint8_t *const hj = hard + j0, *const wj = weak + j0;
    uint32_t any = 0;
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t b = code[2 * i] | code[2 * i + 1];
      hj[i] = static_cast<uint8_t>(b & 1);
      wj[i] = static_cast<uint8_t>((b >> 1) & 1);
      any |= b;
    }
    if (any & 4) {
      const uint16_t *const sm = sum + 3 * j0;
      for (int32_t i = 0; i < n; i += 2) {
        uint32_t word;
        std::memcpy(&word, code + 2 * i, 4);  // the code array has room for it
        if ((word & 0x04040404u) == 0) continue;
        for (int32_t k = i; k < i + 2 && k < n; ++k) {
          if (((code[2 * k] | code[2 * k + 1]) & 4) == 0) continue;
          const int32_t sa = sm[3 * k + 1];
          uint32_t bits = 0;
          for (int f = 0; f < 2; ++f) {
            uint32_t c = code[2 * k + f];
            if (c == 4) {
              const int32_t d = std::abs(MappedSum(in, j0 + k, 2 * f) - sa);
              c = (d >= ts ? 1u : 0u) | (d >= tw ? 2u : 0u);
            }
            bits |= c;
          }
          hj[k] = static_cast<uint8_t>(bits & 1);
          wj[k] = static_cast<uint8_t>((bits >> 1) & 1);
        }
      }
    }
    for (int32_t i = 0; i < n; ++i) count += hj[i];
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
