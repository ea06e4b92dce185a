#include "fine/shift_check.h"
#include "fine/fine_internal.h"

#include <cstdlib>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "tarvex.h"

namespace tarvex {
namespace fine {
namespace {

// Mean luma over every 4th sample of every 4th row.
int64_t MeanPlain(const LumaView &v, int32_t w, int32_t h) {
  int64_t s = 0, n = 0;
  for (int32_t y = 0; y < h; y += 4)
    for (int32_t x = 0; x < w; x += 4) {
      s += v.at(x, y);
      ++n;
    }
  return n ? s / n : 0;
}

// The same, vector rows where the samples' step allows.
int64_t Mean(const LumaView &v, int32_t w, int32_t h) {
  int64_t s = 0, n = 0;
  for (int32_t y = 0; y < h; y += 4) {
    int32_t x = 0;
#if defined(__ARM_NEON)
    // Sixteen samples a turn: every 4th byte (four-way loads) or every 8th
    // (their even lanes); a row's sum stays within 32 bits.
    const uint8_t *const row = v.p + static_cast<ptrdiff_t>(y) * v.stride;
    uint32x4_t acc = vdupq_n_u32(0);
    if (v.step == 1) {
      for (; x + 64 <= w; x += 64) acc = vpadalq_u16(acc, vpaddlq_u8(vld4q_u8(row + x).val[0]));
    } else if (v.step == 2) {
      // The last byte read, 2 x + 127, stays at or before the row's last
      // sample (2 w - 2).
      for (; x + 64 < w; x += 64) {
        const uint8x16_t a = vld4q_u8(row + 2 * x).val[0], b = vld4q_u8(row + 2 * x + 64).val[0];
        acc = vpadalq_u16(acc, vpaddlq_u8(vuzpq_u8(a, b).val[0]));
      }
    }
    const uint64x2_t t = vpaddlq_u32(acc);
    s += static_cast<int64_t>(vgetq_lane_u64(t, 0) + vgetq_lane_u64(t, 1));
    n += x / 4;
#endif
    for (; x < w; x += 4) {
      s += v.at(x, y);
      ++n;
    }
  }
  return n ? s / n : 0;
}

struct Scaled {
  const LumaView &v;
  int32_t gain;  // Q8, to ae's mean
  int32_t at(int32_t x, int32_t y) const {
    const int32_t s = (v.at(x, y) * gain) >> 8;
    return s > 255 ? 255 : s;
  }
};

// Sampling of the costs: every (4 s)-th row and (2 s)-th column along a run,
// s growing with the frame (1 up to 4 megapixels, at most 4): a million
// samples per shift are plenty.
int32_t SampleStep(int32_t w, int32_t h) {
  const int64_t s = 1 + static_cast<int64_t>(w) * h / (4 * 1024 * 1024);
  return static_cast<int32_t>(s > 4 ? 4 : s);
}

#if defined(__ARM_NEON)
// Sixteen levels times gain (Q8), at most 255: (v gain) >> 8 fits 16 bits
// (gain at most 64 x 256); the narrowing saturates at 255.
inline uint8x16_t ScaleLevels(uint8x16_t v, uint16_t g) {
  const uint16x8_t lo = vmovl_u8(vget_low_u8(v)), hi = vmovl_u8(vget_high_u8(v));
  const uint16x8_t slo = vcombine_u16(vshrn_n_u32(vmull_n_u16(vget_low_u16(lo), g), 8),
                                      vshrn_n_u32(vmull_n_u16(vget_high_u16(lo), g), 8));
  const uint16x8_t shi = vcombine_u16(vshrn_n_u32(vmull_n_u16(vget_low_u16(hi), g), 8),
                                      vshrn_n_u32(vmull_n_u16(vget_high_u16(hi), g), 8));
  return vcombine_u8(vqmovn_u16(slo), vqmovn_u16(shi));
}
#endif

#if defined(__ARM_NEON)
// Sixteen bytes step apart (lane loads).
inline uint8x16_t Gather16(const uint8_t *q, ptrdiff_t step) {
  uint8x16_t v = vdupq_n_u8(0);
#define TARVEX_LANE(k) v = vld1q_lane_u8(q + (k) * step, v, k)
  TARVEX_LANE(0);
  TARVEX_LANE(1);
  TARVEX_LANE(2);
  TARVEX_LANE(3);
  TARVEX_LANE(4);
  TARVEX_LANE(5);
  TARVEX_LANE(6);
  TARVEX_LANE(7);
  TARVEX_LANE(8);
  TARVEX_LANE(9);
  TARVEX_LANE(10);
  TARVEX_LANE(11);
  TARVEX_LANE(12);
  TARVEX_LANE(13);
  TARVEX_LANE(14);
  TARVEX_LANE(15);
#undef TARVEX_LANE
  return v;
}
#endif

// Every step-th level of p (n of them) times gain (Q8), at most 255: lut[v]
// for each.
void GatherScaled(const uint8_t *p, ptrdiff_t step, int32_t n, int32_t gain, const uint8_t *lut,
                  uint8_t *out) {
  int32_t i = 0;
#if defined(__ARM_NEON)
  const uint16_t g = static_cast<uint16_t>(gain);
  for (; i + 16 <= n; i += 16)
    vst1q_u8(out + i, ScaleLevels(Gather16(p + static_cast<ptrdiff_t>(i) * step, step), g));
#else
  (void)gain;
#endif
  for (; i < n; ++i) out[i] = lut[p[static_cast<ptrdiff_t>(i) * step]];
}

// Edges |p[(i sx + 1) st] - p[(i sx - 1) st]|, that is |u[i k] - d[i k]|
// for i < n (k = sx st), into e.
void GatheredEdges(const uint8_t *u, const uint8_t *d, ptrdiff_t k, int32_t n, uint8_t *e) {
  int32_t i = 0;
#if defined(__ARM_NEON)
  for (; i + 16 <= n; i += 16) {
    const ptrdiff_t o = static_cast<ptrdiff_t>(i) * k;
    vst1q_u8(e + i, vabdq_u8(Gather16(u + o, k), Gather16(d + o, k)));
  }
#endif
  for (; i < n; ++i) {
    const ptrdiff_t o = static_cast<ptrdiff_t>(i) * k;
    e[i] = static_cast<uint8_t>(std::abs(u[o] - d[o]));
  }
}

// The moving row's levels (every step-th byte of p) times gain (Q8), at most
// 255: lut[v] for each.
void ScaleRow(const uint8_t *p, ptrdiff_t step, int32_t w, int32_t gain, const uint8_t *lut,
              uint8_t *out) {
  int32_t x = 0;
#if defined(__ARM_NEON)
  if (step == 1 || step == 2) {
    // (v gain) >> 8 fits 16 bits (gain at most 64 x 256); the narrowing
    // saturates at 255.
    const uint16_t g = static_cast<uint16_t>(gain);
    for (; x + 16 <= w; x += 16) {
      const uint8x16_t v = step == 1 ? vld1q_u8(p + x) : vld2q_u8(p + 2 * x).val[0];
      const uint16x8_t lo = vmovl_u8(vget_low_u8(v)), hi = vmovl_u8(vget_high_u8(v));
      const uint16x8_t slo = vcombine_u16(vshrn_n_u32(vmull_n_u16(vget_low_u16(lo), g), 8),
                                          vshrn_n_u32(vmull_n_u16(vget_high_u16(lo), g), 8));
      const uint16x8_t shi = vcombine_u16(vshrn_n_u32(vmull_n_u16(vget_low_u16(hi), g), 8),
                                          vshrn_n_u32(vmull_n_u16(vget_high_u16(hi), g), 8));
      vst1q_u8(out + x, vcombine_u8(vqmovn_u16(slo), vqmovn_u16(shi)));
    }
  }
#else
  (void)gain;
#endif
  for (; x < w; ++x) out[x] = lut[p[x * step]];
}

// The sum of |e[i] - s[i * sx]| over i < n; the vector forms read up to 63
// bytes past the last sample of s.
int64_t SampledAbsDiff(const uint8_t *s, int32_t sx, const uint8_t *e, int32_t n) {
  int64_t c = 0;
  int32_t i = 0;
#if defined(__ARM_NEON)
  uint32x4_t acc = vdupq_n_u32(0);
  if (sx == 2 || sx == 4) {
    for (; i + 16 <= n; i += 16) {
      const uint8_t *p = s + static_cast<ptrdiff_t>(i) * sx;
      const uint8x16_t v = sx == 2 ? vld2q_u8(p).val[0] : vld4q_u8(p).val[0];
      acc = vpadalq_u16(acc, vpaddlq_u8(vabdq_u8(v, vld1q_u8(e + i))));
    }
  } else if (sx == 6 || sx == 8) {
    // Every second lane of a three- or four-way load.
    for (; i + 8 <= n; i += 8) {
      const uint8_t *p = s + static_cast<ptrdiff_t>(i) * sx;
      const uint8x16_t t = sx == 6 ? vld3q_u8(p).val[0] : vld4q_u8(p).val[0];
      const uint8x8_t v = vmovn_u16(vreinterpretq_u16_u8(t));
      acc = vpadalq_u16(acc, vmovl_u8(vabd_u8(v, vld1_u8(e + i))));
    }
  }
  c = static_cast<int64_t>(vgetq_lane_u32(acc, 0)) + vgetq_lane_u32(acc, 1) +
      vgetq_lane_u32(acc, 2) + vgetq_lane_u32(acc, 3);
#endif
  for (; i < n; ++i) c += std::abs(e[i] - s[static_cast<ptrdiff_t>(i) * sx]);
  return c;
}

// The sum of |e[i] - |u[i] - d[i]|| over i < n (at most 2^23 samples).
int32_t EdgeAbsDiff(const uint8_t *u, const uint8_t *d, const uint8_t *e, int32_t n) {
  int32_t i = 0, c = 0;
#if defined(__ARM_NEON)
  uint32x4_t acc = vdupq_n_u32(0);
  for (; i + 16 <= n; i += 16) {
    const uint8x16_t em = vabdq_u8(vld1q_u8(u + i), vld1q_u8(d + i));
    acc = vpadalq_u16(acc, vpaddlq_u8(vabdq_u8(vld1q_u8(e + i), em)));
  }
  c = static_cast<int32_t>(vgetq_lane_u32(acc, 0) + vgetq_lane_u32(acc, 1) +
                           vgetq_lane_u32(acc, 2) + vgetq_lane_u32(acc, 3));
#endif
  for (; i < n; ++i) c += std::abs(e[i] - std::abs(u[i] - d[i]));
  return c;
}

// Shifts tried per run at most (no shift and four others), and the room of a
// gathered row of column samples (every 4th column at the finest sampling).
constexpr int32_t kMaxShifts = 6;
constexpr int32_t kGathered = QX_OFFSET_HALF / 4 + 16;

}  // namespace

int64_t ShiftCostPlain(const LumaView &ae, const LumaView &moving, int32_t gain, int32_t w,
                       int32_t h, bool rows, int32_t a, int32_t b, int32_t d, int32_t step) {
  const Scaled m{moving, gain};
  int64_t cost = 0;
  if (rows) {
    // Differences of the horizontal edges of rows a..b-1 with the moving
    // frame shifted by d columns.
    for (int32_t y = a; y < b; y += 4 * step) {
      for (int32_t x = 2; x + 2 < w; x += 2 * step) {
        const int32_t ea = std::abs(ae.at(x + 1, y) - ae.at(x - 1, y));
        const int32_t xm = x - d;
        const int32_t em = std::abs(m.at(Clamp(xm + 1, w), y) - m.at(Clamp(xm - 1, w), y));
        cost += std::abs(ea - em);
      }
    }
  } else {
    for (int32_t y = 2; y + 2 < h; y += 2 * step) {
      const int32_t ym = y - d;
      for (int32_t x = a; x < b; x += 4 * step) {
        const int32_t ea = std::abs(ae.at(x, y + 1) - ae.at(x, y - 1));
        const int32_t em = std::abs(m.at(x, Clamp(ym + 1, h)) - m.at(x, Clamp(ym - 1, h)));
        cost += std::abs(ea - em);
      }
    }
  }
  return cost;
}

void ShiftCosts(const LumaView &ae, const LumaView &moving, int32_t gain, int32_t w, int32_t h,
                bool rows, int32_t a, int32_t b, const int32_t *ds, int32_t nd, int32_t step,
                int64_t *out) {
  // The moving frame's levels scaled once per level; ae's edges once per
  // sample for every shift tried.
  uint8_t lut[256];
  for (int32_t v = 0; v < 256; ++v) {
    const int32_t s = (v * gain) >> 8;
    lut[v] = static_cast<uint8_t>(s > 255 ? 255 : s);
  }
  for (int32_t k = 0; k < nd; ++k) out[k] = 0;
  const ptrdiff_t as = ae.step, ms = moving.step;
  uint8_t ea[QX_OFFSET_HALF];
  if (rows) {
    const int32_t sx = 2 * step;
    const int32_t nx = w > 4 ? (w - 4 + sx - 1) / sx : 0;  // x = 2, 2 + sx, .. while x + 2 < w
    // The moving row's scaled edges |m(x + 1) - m(x - 1)| for x = 1 .. w - 2,
    // once per row for every shift (slack for the vector reads).
    uint8_t edge[QX_OFFSET_HALF + 64] = {}, scaled[QX_OFFSET_HALF];
    for (int32_t y = a; y < b; y += 4 * step) {
      const uint8_t *pa = ae.p + static_cast<ptrdiff_t>(y) * ae.stride;
      GatheredEdges(pa + 3 * as, pa + as, sx * as, nx, ea);  // x = 2 + i sx
      const uint8_t *pm = moving.p + static_cast<ptrdiff_t>(y) * moving.stride;
      ScaleRow(pm, ms, w, gain, lut, scaled);
      int32_t x = 1;
#if defined(__ARM_NEON)
      for (; x + 17 <= w; x += 16)
        vst1q_u8(edge + x, vabdq_u8(vld1q_u8(scaled + x + 1), vld1q_u8(scaled + x - 1)));
#endif
      for (; x + 1 < w; ++x)
        edge[x] = static_cast<uint8_t>(std::abs(scaled[x + 1] - scaled[x - 1]));
      for (int32_t k = 0; k < nd; ++k) {
        const int32_t d = ds[k];
        // Samples whose x - d +- 1 lie inside the row need no clamp: i0 .. i1 - 1.
        int32_t i0 = 0, i1 = nx;
        while (i0 < nx && 2 + i0 * sx - d - 1 < 0) ++i0;
        while (i1 > i0 && 2 + (i1 - 1) * sx - d + 1 > w - 1) --i1;
        int64_t c = 0;
        auto clamped = [&](int32_t i) {
          const int32_t xm = 2 + i * sx - d;
          const int32_t em =
              std::abs(lut[pm[Clamp(xm + 1, w) * ms]] - lut[pm[Clamp(xm - 1, w) * ms]]);
          return std::abs(ea[i] - em);
        };
        for (int32_t i = 0; i < i0; ++i) c += clamped(i);
        if (i0 < i1)
          c += SampledAbsDiff(edge + 2 - d + static_cast<ptrdiff_t>(i0) * sx, sx, ea + i0, i1 - i0);
        for (int32_t i = i1; i < nx; ++i) c += clamped(i);
        out[k] += c;
      }
    }
  } else {
    const int32_t sxc = 4 * step;
    const int32_t nx = b > a ? (b - a + sxc - 1) / sxc : 0;
    static_assert(QX_OFFSET_HALF / 4 + 1 <= kGathered, "a sampled row fits");
    uint8_t gathered[2 * kMaxShifts][kGathered];
    for (int32_t y = 2; y + 2 < h; y += 2 * step) {
      const uint8_t *pa = ae.p + static_cast<ptrdiff_t>(a) * as;
      const uint8_t *up = pa + static_cast<ptrdiff_t>(y + 1) * ae.stride;
      const uint8_t *dn = pa + static_cast<ptrdiff_t>(y - 1) * ae.stride;
      const ptrdiff_t qs = sxc * as;
      GatheredEdges(up, dn, qs, nx, ea);
      const ptrdiff_t mstep = sxc * ms;
      // The shifts read a few neighbouring moving rows, most of them more
      // than once: each row's scaled samples gathered once.
      int32_t have[2 * kMaxShifts], nhave = 0;
      auto row = [&](int32_t r) -> const uint8_t * {
        for (int32_t j = 0; j < nhave; ++j)
          if (have[j] == r) return gathered[j];
        const uint8_t *m = moving.p + static_cast<ptrdiff_t>(r) * moving.stride +
                           static_cast<ptrdiff_t>(a) * ms;
        uint8_t *const g = gathered[nhave];
        GatherScaled(m, mstep, nx, gain, lut, g);
        have[nhave++] = r;
        return g;
      };
      for (int32_t k = 0; k < nd; ++k) {
        const int32_t ym = y - ds[k];
        // Room for both rows (more shifts than usual start the cache again).
        if (nhave > 2 * kMaxShifts - 2) nhave = 0;
        const uint8_t *const u = row(Clamp(ym + 1, h));
        out[k] += EdgeAbsDiff(u, row(Clamp(ym - 1, h)), ea, nx);
      }
    }
  }
}

namespace {

// Runs of equal nonzero entries of t (n of them); cost(a, b, ds, nd, out)
// measures a run at the shifts ds. Returns the entries changed.
template <typename Cost>
int32_t CheckRuns(int32_t *t, int32_t n, const Cost &cost) {
  int32_t zeroed = 0;
  for (int32_t a = 0; a < n;) {
    int32_t b = a + 1;
    while (b < n && t[b] == t[a]) ++b;
    // Short runs are measured over at least 16 rows (columns) around them.
    const int32_t mid = (a + b) / 2;
    const int32_t ma = b - a >= 16 ? a : Clamp(mid - 8, n), mb = b - a >= 16 ? b : Clamp(mid + 8, n) + 1;
    // The entry and its neighbours up to 2 pixels away are tried (the
    // registration can be a pixel or two short); the best is kept if it
    // lowers the difference clearly (by 3 %) against no shift: one that only
    // trades a little noise moves the frame off its own detail for nothing.
    // One pixel is within what the frames agree to anyway (moving by it costs
    // as much of the frame's own detail as it gains), so it is not used.
    if (t[a] != 0) {
      // No shift first, then the candidates in rising order.
      int32_t ds[6] = {0};
      int32_t nd = 1;
      for (int32_t d = t[a] - 2; d <= t[a] + 2; ++d)
        if (d < -1 || d > 1) ds[nd++] = d;
      int64_t costs[6];
      cost(ma, mb, ds, nd, costs);
      const int64_t c0 = costs[0];
      int32_t best = 0;
      int64_t best_cost = c0;
      for (int32_t k = 1; k < nd; ++k) {
        if (costs[k] < best_cost) {
          best_cost = costs[k];
          best = ds[k];
        }
      }
      if (best != 0 && best_cost * 100 >= c0 * 97) best = 0;
      if (best != t[a]) zeroed += b - a;
      for (int32_t i = a; i < b; ++i) t[i] = best;
    }
    a = b;
  }
  return zeroed;
}

}  // namespace

int64_t ShiftMean(const LumaView &v, int32_t w, int32_t h) { return Mean(v, w, h); }
int64_t ShiftMeanPlain(const LumaView &v, int32_t w, int32_t h) { return MeanPlain(v, w, h); }

int32_t ShiftGain(int64_t ma, int64_t mm) {
  int64_t g = mm > 0 ? (ma * 256) / mm : 256;
  if (g > 256 * 64) g = 256 * 64;
  return static_cast<int32_t>(g);
}

int32_t CheckShiftTable(const LumaView &ae, const LumaView &moving, int32_t gain, int32_t w,
                        int32_t h, bool rows, int32_t *t) {
  const int32_t step = SampleStep(w, h);
  return CheckRuns(t, rows ? h : w,
                   [&](int32_t a, int32_t b, const int32_t *ds, int32_t nd, int64_t *out) {
                     ShiftCosts(ae, moving, gain, w, h, rows, a, b, ds, nd, step, out);
                   });
}

int32_t CheckShifts(const LumaView &ae, const LumaView &moving, int32_t w, int32_t h, int32_t *dx,
                    int32_t *dy) {
  const int32_t gain = ShiftGain(Mean(ae, w, h), Mean(moving, w, h));
  return CheckShiftTable(ae, moving, gain, w, h, true, dx) +
         CheckShiftTable(ae, moving, gain, w, h, false, dy);
}

}  // namespace fine
}  // namespace tarvex
