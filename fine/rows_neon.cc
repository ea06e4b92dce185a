// NEON forms of the fine fusion's rows, in the narrowest lanes that hold
// every value exactly; borders and tails go through the same scalar
// formulas as the plain bodies. Ranges (the mode's formats):
//   image samples G (Q4)       -2048 .. 4080 (a reduce rounds a weighted
//                              mean, so every level stays inside level 1's
//                              range: 16 (0..255 - offset), offset 0 or 128)
//   weights                    0 .. 32768, se + ae <= 32769
//   Laplacians                 G - expand(G): -6128 .. 6128
//   collapse sums R            top G plus one blended Laplacian per level:
//                              |R| < 4080 + 13 * 6129 < 2^17
// Multipliers are vectors made outside the loops: gcc rebuilds the scalar
// operand of the by-scalar forms (vmlaq_n_*) in every iteration.
#include "fine/fine_rows.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "fine/rows_inline.h"

namespace tarvex {
namespace fine {
namespace {

// ------------------------------------------------------------------ reduce
// One reduce output from the vertical sums t (w samples), reflect-101.
template <typename T>
inline int32_t HorizontalSum(const T *t, int32_t w, int32_t j) {
  auto at = [&](int32_t x) { return static_cast<int32_t>(t[Reflect(x, w)]); };
  return at(2 * j - 2) + 4 * at(2 * j - 1) + 6 * at(2 * j) + 4 * at(2 * j + 1) + at(2 * j + 2);
}

// From 8-bit rows: a + 4b + 6c + 4d + e <= 16 * 255 = 4080 and the
// horizontal sum of those <= 16 * 4080 = 65280, so both passes fit u16.
// The plain result rnd8(16 (HV - 256 offset)) equals rnd4(HV) - 16 offset:
// 16 * 256 offset / 256 is whole and (16 HV + 128) >> 8 = (HV + 8) >> 4.
void ReduceU8(const uint8_t *const r[5], int32_t w, int32_t offset, int32_t *tmp, int16_t *out) {
  uint16_t *v = reinterpret_cast<uint16_t *>(tmp);
  const uint8_t *a = r[0], *b = r[1], *c = r[2], *d = r[3], *e = r[4];
  const uint8x8_t four = vdup_n_u8(4), six = vdup_n_u8(6);
  int32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const uint8x16_t va = vld1q_u8(a + x), vb = vld1q_u8(b + x), vc = vld1q_u8(c + x);
    const uint8x16_t vd = vld1q_u8(d + x), ve = vld1q_u8(e + x);
    uint16x8_t lo = vaddl_u8(vget_low_u8(va), vget_low_u8(ve));
    uint16x8_t hi = vaddl_u8(vget_high_u8(va), vget_high_u8(ve));
    lo = vmlal_u8(vmlal_u8(lo, vget_low_u8(vb), four), vget_low_u8(vd), four);
    hi = vmlal_u8(vmlal_u8(hi, vget_high_u8(vb), four), vget_high_u8(vd), four);
    vst1q_u16(v + x, vmlal_u8(lo, vget_low_u8(vc), six));
    vst1q_u16(v + x + 8, vmlal_u8(hi, vget_high_u8(vc), six));
  }
  for (; x < w; ++x) v[x] = static_cast<uint16_t>(a[x] + 4 * b[x] + 6 * c[x] + 4 * d[x] + e[x]);

  const int32_t wo = (w + 1) / 2, bias = 16 * offset;
  auto one = [&](int32_t j) {
    out[j] = static_cast<int16_t>(((HorizontalSum(v, w, j) + 8) >> 4) - bias);
  };
  one(0);
  const int16x8_t vbias = vdupq_n_s16(static_cast<int16_t>(bias));
  const uint16x8_t four16 = vdupq_n_u16(4), six16 = vdupq_n_u16(6);
  int32_t j = 1;
  for (; 2 * j + 18 <= w; j += 8) {  // vld2q at 2j + 2 reads up to 2j + 17
    const uint16x8x2_t p0 = vld2q_u16(v + 2 * j - 2), p1 = vld2q_u16(v + 2 * j);
    const uint16x8_t e2 = vld2q_u16(v + 2 * j + 2).val[0];
    uint16x8_t s = vaddq_u16(p0.val[0], e2);
    s = vmlaq_u16(s, vaddq_u16(p0.val[1], p1.val[1]), four16);
    s = vmlaq_u16(s, p1.val[0], six16);
    vst1q_s16(out + j, vsubq_s16(vreinterpretq_s16_u16(vrshrq_n_u16(s, 4)), vbias));
  }
  for (; j < wo; ++j) one(j);
}

// From int16 or uint16 rows in 32-bit lanes: 16 * 4080 and 16 * 32768 fit,
// and so do 256 times them; Narrow rounds by 256 into the output's lanes.
template <typename In, typename Out>
void Reduce16(const In *const r[5], int32_t w, int32_t *t, Out *out) {
  const In *a = r[0], *b = r[1], *c = r[2], *d = r[3], *e = r[4];
  int32_t x = 0;
  if constexpr (static_cast<In>(-1) < 0) {
    const int16x4_t four = vdup_n_s16(4), six = vdup_n_s16(6);
    for (; x + 4 <= w; x += 4) {
      int32x4_t s = vaddl_s16(vld1_s16(a + x), vld1_s16(e + x));
      s = vmlal_s16(vmlal_s16(s, vld1_s16(b + x), four), vld1_s16(d + x), four);
      vst1q_s32(t + x, vmlal_s16(s, vld1_s16(c + x), six));
    }
  } else {
    const uint16x4_t four = vdup_n_u16(4), six = vdup_n_u16(6);
    for (; x + 4 <= w; x += 4) {
      uint32x4_t s = vaddl_u16(vld1_u16(a + x), vld1_u16(e + x));
      s = vmlal_u16(vmlal_u16(s, vld1_u16(b + x), four), vld1_u16(d + x), four);
      vst1q_s32(t + x, vreinterpretq_s32_u32(vmlal_u16(s, vld1_u16(c + x), six)));
    }
  }
  for (; x < w; ++x) t[x] = a[x] + 4 * b[x] + 6 * c[x] + 4 * d[x] + e[x];

  const int32_t wo = (w + 1) / 2;
  auto one = [&](int32_t j) { out[j] = static_cast<Out>(Rnd32(HorizontalSum(t, w, j), 8)); };
  one(0);
  const int32x4_t four = vdupq_n_s32(4), six = vdupq_n_s32(6);
  int32_t j = 1;
  for (; 2 * j + 10 <= w; j += 4) {  // vld2q at 2j + 2 reads up to 2j + 9
    const int32x4x2_t p0 = vld2q_s32(t + 2 * j - 2), p1 = vld2q_s32(t + 2 * j);
    const int32x4_t e2 = vld2q_s32(t + 2 * j + 2).val[0];
    int32x4_t s = vaddq_s32(p0.val[0], e2);
    s = vmlaq_s32(s, vaddq_s32(p0.val[1], p1.val[1]), four);
    s = vmlaq_s32(s, p1.val[0], six);
    if constexpr (static_cast<Out>(-1) < 0) {
      vst1_s16(reinterpret_cast<int16_t *>(out + j), vrshrn_n_s32(s, 8));
    } else {
      vst1_u16(reinterpret_cast<uint16_t *>(out + j), vqrshrun_n_s32(s, 8));  // 0 .. 32768
    }
  }
  for (; j < wo; ++j) one(j);
}

void ReduceI16(const int16_t *const rows[5], int32_t w_in, int32_t *tmp, int16_t *out) {
  Reduce16(rows, w_in, tmp, out);
}
void ReduceU16(const uint16_t *const rows[5], int32_t w_in, int32_t *tmp, uint16_t *out) {
  Reduce16(rows, w_in, tmp, out);
}

// ------------------------------------------------------------------ expand
// Expanded sample x from the vertical sums t (w_c samples), before rounding.
template <typename T>
inline int32_t ExpandSum(const T *t, int32_t w_c, int32_t x) {
  auto at = [&](int32_t i) { return static_cast<int32_t>(t[Reflect(i, w_c)]); };
  const int32_t i = x >> 1;
  return (x & 1) == 0 ? at(i - 1) + 6 * at(i) + at(i + 1) : 4 * (at(i) + at(i + 1));
}

// Coarse index end for 8-sample blocks: the plain form's interior end.
inline int32_t InteriorEnd(int32_t w_c, int32_t w) {
  int32_t end = w_c - 1;
  if (2 * end > w - 1) end = (w - 1) / 2;
  return end;
}

// Runs the horizontal expand of t (w_c samples) to w samples: the interior
// in blocks of 8 coarse samples (16 fine), given to block(x, even, odd)
// with even lanes x, x + 2, .. and odd lanes x + 1, x + 3, .. as lo/hi
// halves; every other sample to one(x, value) with the value rounded.
// even = rnd6(a + 6b + c); odd = rnd6(4 (b + c)) = rnd4(b + c).
template <typename Sums, typename Block, typename One, typename T>
inline void ExpandHorizontalNeon(const T *t, int32_t w_c, int32_t w, Sums sums, Block block,
                                 One one) {
  for (int32_t x = 0; x < 2 && x < w; ++x) one(x, Rnd32(ExpandSum(t, w_c, x), 6));
  const int32_t end = InteriorEnd(w_c, w);
  int32_t i = 1;
  for (; i + 8 <= end; i += 8) {
    int32x4_t ev[2], od[2];
    sums(t + i, ev, od);
    block(2 * i, ev, od);
  }
  for (; i < end; ++i) {
    one(2 * i, Rnd32(t[i - 1] + 6 * t[i] + t[i + 1], 6));
    one(2 * i + 1, Rnd32(4 * (t[i] + t[i + 1]), 6));
  }
  for (int32_t x = end > 1 ? 2 * end : 2; x < w; ++x) one(x, Rnd32(ExpandSum(t, w_c, x), 6));
}

// int16 vertical sums (a + 6b + c and 4 (a + b) of G lie in
// -16384 .. 32640) widened by the adds themselves.
struct SumsI16 {
  int16x4_t six = vdup_n_s16(6);
  void operator()(const int16_t *t, int32x4_t ev[2], int32x4_t od[2]) const {
    const int16x8_t a = vld1q_s16(t - 1), b = vld1q_s16(t), c = vld1q_s16(t + 1);
    ev[0] = vrshrq_n_s32(vmlal_s16(vaddl_s16(vget_low_s16(a), vget_low_s16(c)), vget_low_s16(b), six), 6);
    ev[1] = vrshrq_n_s32(vmlal_s16(vaddl_s16(vget_high_s16(a), vget_high_s16(c)), vget_high_s16(b), six), 6);
    od[0] = vrshrq_n_s32(vaddl_s16(vget_low_s16(b), vget_low_s16(c)), 4);
    od[1] = vrshrq_n_s32(vaddl_s16(vget_high_s16(b), vget_high_s16(c)), 4);
  }
};
struct SumsI32 {
  int32x4_t six = vdupq_n_s32(6);
  void operator()(const int32_t *t, int32x4_t ev[2], int32x4_t od[2]) const {
    for (int h = 0; h < 2; ++h) {
      const int32x4_t a = vld1q_s32(t - 1 + 4 * h), b = vld1q_s32(t + 4 * h), c = vld1q_s32(t + 1 + 4 * h);
      ev[h] = vrshrq_n_s32(vmlaq_s32(vaddq_s32(a, c), b, six), 6);
      od[h] = vrshrq_n_s32(vaddq_s32(b, c), 4);
    }
  }
};

void VerticalI16(const int16_t *const rows[3], bool odd, int32_t w_c, int16_t *t) {
  int32_t x = 0;
  if (odd) {
    const int16_t *a = rows[0], *b = rows[1];
    for (; x + 8 <= w_c; x += 8) vst1q_s16(t + x, vshlq_n_s16(vaddq_s16(vld1q_s16(a + x), vld1q_s16(b + x)), 2));
    for (; x < w_c; ++x) t[x] = static_cast<int16_t>(4 * (a[x] + b[x]));
  } else {
    const int16_t *a = rows[0], *b = rows[1], *c = rows[2];
    const int16x8_t six = vdupq_n_s16(6);
    for (; x + 8 <= w_c; x += 8)
      vst1q_s16(t + x, vmlaq_s16(vaddq_s16(vld1q_s16(a + x), vld1q_s16(c + x)), vld1q_s16(b + x), six));
    for (; x < w_c; ++x) t[x] = static_cast<int16_t>(a[x] + 6 * b[x] + c[x]);
  }
}
// int32 vertical sums of collapse sums: 8 * 2^17 fits, and 8 times that.
void VerticalI32(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t *t) {
  int32_t x = 0;
  if (odd) {
    const int32_t *a = rows[0], *b = rows[1];
    for (; x + 4 <= w_c; x += 4) vst1q_s32(t + x, vshlq_n_s32(vaddq_s32(vld1q_s32(a + x), vld1q_s32(b + x)), 2));
    for (; x < w_c; ++x) t[x] = 4 * (a[x] + b[x]);
  } else {
    const int32_t *a = rows[0], *b = rows[1], *c = rows[2];
    const int32x4_t six = vdupq_n_s32(6);
    for (; x + 4 <= w_c; x += 4)
      vst1q_s32(t + x, vmlaq_s32(vaddq_s32(vld1q_s32(a + x), vld1q_s32(c + x)), vld1q_s32(b + x), six));
    for (; x < w_c; ++x) t[x] = a[x] + 6 * b[x] + c[x];
  }
}

inline void StoreEvenOdd(int32_t *out, const int32x4_t ev[2], const int32x4_t od[2]) {
  vst2q_s32(out, (int32x4x2_t{{ev[0], od[0]}}));
  vst2q_s32(out + 8, (int32x4x2_t{{ev[1], od[1]}}));
}

void ExpandI16(const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *tmp,
               int32_t *out) {
  int16_t *t = reinterpret_cast<int16_t *>(tmp);
  VerticalI16(rows, odd, w_c, t);
  ExpandHorizontalNeon(
      t, w_c, w, SumsI16{}, [&](int32_t x, const int32x4_t *ev, const int32x4_t *od) { StoreEvenOdd(out + x, ev, od); },
      [&](int32_t x, int32_t v) { out[x] = v; });
}
void ExpandI32(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *tmp,
               int32_t *out) {
  VerticalI32(rows, odd, w_c, tmp);
  ExpandHorizontalNeon(
      tmp, w_c, w, SumsI32{}, [&](int32_t x, const int32x4_t *ev, const int32x4_t *od) { StoreEvenOdd(out + x, ev, od); },
      [&](int32_t x, int32_t v) { out[x] = v; });
}

// e = 16 (src - offset) - expand, the level-0 Laplacian, without the
// expanded row in memory; 16 (src - offset) fits int16 (-2048 .. 4080).
void ExpandLevelZero(const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *tmp,
                     const uint8_t *src, int32_t offset, int32_t *e) {
  int16_t *t = reinterpret_cast<int16_t *>(tmp);
  VerticalI16(rows, odd, w_c, t);
  const int16x8_t bias = vdupq_n_s16(static_cast<int16_t>(16 * offset));
  ExpandHorizontalNeon(
      t, w_c, w, SumsI16{},
      [&](int32_t x, const int32x4_t *ev, const int32x4_t *od) {
        const uint8x8x2_t s = vld2_u8(src + x);
        const int16x8_t se = vsubq_s16(vreinterpretq_s16_u16(vshll_n_u8(s.val[0], 4)), bias);
        const int16x8_t so = vsubq_s16(vreinterpretq_s16_u16(vshll_n_u8(s.val[1], 4)), bias);
        const int32x4_t le[2] = {vsubq_s32(vmovl_s16(vget_low_s16(se)), ev[0]),
                                 vsubq_s32(vmovl_s16(vget_high_s16(se)), ev[1])};
        const int32x4_t lo[2] = {vsubq_s32(vmovl_s16(vget_low_s16(so)), od[0]),
                                 vsubq_s32(vmovl_s16(vget_high_s16(so)), od[1])};
        StoreEvenOdd(e + x, le, lo);
      },
      [&](int32_t x, int32_t v) { e[x] = 16 * (src[x] - offset) - v; });
}

// out = clamp(rnd4(expand + f') + offset) with f' = rnd10(f g) when g is
// given, else f: the gain, the coarser sum and the output sample in one
// sweep. rnd4(y) + offset = rnd4(y + 16 offset); the saturating narrowings
// clamp to 0 .. 65535 and then 0 .. 255, which is the clamp to 0 .. 255.
void ExpandOutput(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *tmp,
                  const int32_t *f, const uint16_t *g, int32_t offset, uint8_t *out) {
  VerticalI32(rows, odd, w_c, tmp);
  const int32x4_t bias = vdupq_n_s32(16 * offset);
  auto gained = [&](int32_t x) { return g ? Rnd32(f[x] * g[x], 10) : f[x]; };
  ExpandHorizontalNeon(
      tmp, w_c, w, SumsI32{},
      [&](int32_t x, const int32x4_t *ev, const int32x4_t *od) {
        const int32x4x2_t f0 = vld2q_s32(f + x), f1 = vld2q_s32(f + x + 8);
        int32x4_t fe[2] = {f0.val[0], f1.val[0]}, fo[2] = {f0.val[1], f1.val[1]};
        if (g) {
          const uint16x8x2_t gv = vld2q_u16(g + x);
          fe[0] = vrshrq_n_s32(vmulq_s32(fe[0], vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(gv.val[0])))), 10);
          fe[1] = vrshrq_n_s32(vmulq_s32(fe[1], vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(gv.val[0])))), 10);
          fo[0] = vrshrq_n_s32(vmulq_s32(fo[0], vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(gv.val[1])))), 10);
          fo[1] = vrshrq_n_s32(vmulq_s32(fo[1], vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(gv.val[1])))), 10);
        }
        uint16x4_t n[4];
        for (int h = 0; h < 2; ++h) {
          n[h] = vqrshrun_n_s32(vaddq_s32(vaddq_s32(ev[h], fe[h]), bias), 4);
          n[2 + h] = vqrshrun_n_s32(vaddq_s32(vaddq_s32(od[h], fo[h]), bias), 4);
        }
        const uint8x8x2_t o = {{vqmovn_u16(vcombine_u16(n[0], n[1])), vqmovn_u16(vcombine_u16(n[2], n[3]))}};
        vst2_u8(out + x, o);
      },
      [&](int32_t x, int32_t v) {
        const int32_t y = Rnd32(v + gained(x), 4) + offset;
        out[x] = static_cast<uint8_t>(y < 0 ? 0 : (y > 255 ? 255 : y));
      });
}

// ------------------------------------------------------------------ blend
// a l0 + b l1 + (32768 - a - b) l2 = a (l0 - l2) + b (l1 - l2) + 32768 l2,
// so F = l2 + rnd15(a (l0 - l2) + b (l1 - l2)); |l0 - l2| <= 12256 and
// a + b <= 32769 keep the sum under 2^29.
void Blend(const int32_t *const l[3], const uint16_t *w0, const uint16_t *w1, int32_t w, int32_t *f) {
  const int32_t *l0 = l[0], *l1 = l[1], *l2 = l[2];
  int32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    const uint16x8_t a = vld1q_u16(w0 + x), b = vld1q_u16(w1 + x);
    const int32x4_t a4[2] = {vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(a))),
                             vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(a)))};
    const int32x4_t b4[2] = {vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(b))),
                             vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(b)))};
    for (int h = 0; h < 2; ++h) {
      const int32x4_t c = vld1q_s32(l2 + x + 4 * h);
      int32x4_t s = vmulq_s32(vsubq_s32(vld1q_s32(l0 + x + 4 * h), c), a4[h]);
      s = vmlaq_s32(s, vsubq_s32(vld1q_s32(l1 + x + 4 * h), c), b4[h]);
      vst1q_s32(f + x + 4 * h, vaddq_s32(c, vrshrq_n_s32(s, 15)));
    }
  }
  for (; x < w; ++x) {
    const int32_t a = w0[x], b = w1[x], c = kOne - a - b;
    f[x] = Rnd32(a * l0[x] + b * l1[x] + c * l2[x], 15);
  }
}

// ------------------------------------------------------------------ maps
// rnd16(h0 (256 - fy) + h1 fy): h <= 256 * 32768 = 2^23, so the sum stays
// under 2^31 in u32 lanes and the rounding narrowing by 16 gives u16.
void Combine(const uint32_t *h0, const uint32_t *h1, int32_t fy, int32_t w, uint16_t *out) {
  const uint32_t gy = static_cast<uint32_t>(256 - fy), f = static_cast<uint32_t>(fy);
  const uint32x4_t vg = vdupq_n_u32(gy), vf = vdupq_n_u32(f);
  int32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    const uint32x4_t lo = vmlaq_u32(vmulq_u32(vld1q_u32(h0 + x), vg), vld1q_u32(h1 + x), vf);
    const uint32x4_t hi = vmlaq_u32(vmulq_u32(vld1q_u32(h0 + x + 4), vg), vld1q_u32(h1 + x + 4), vf);
    vst1q_u16(out + x, vcombine_u16(vrshrn_n_u32(lo, 16), vrshrn_n_u32(hi, 16)));
  }
  for (; x < w; ++x) out[x] = static_cast<uint16_t>((h0[x] * gy + h1[x] * f + 32768u) >> 16);
}

// One map row, rows first: v = a0 (256 - fy) + a1 fy <= 2^23 per cell, then
// across cells of S = 2 or 4 samples, four cells at a time:
// h = 256 v0 + f (v1 - v0) (the same integers modulo 2^32 as
// v0 (256 - f) + v1 f, which is at most 2^31), rnd16 narrowed to u16 and
// stored interleaved by phase.
template <int32_t S>
void AcrossCells(const uint32_t *v, int32_t nq, int32_t w, uint16_t *out) {
  auto put = [out](int32_t x, uint32_t h) { out[x] = static_cast<uint16_t>((h + 32768u) >> 16); };
  int32_t x = 0;
  const uint32_t first = v[0] * 256u;
  for (; x < S / 2 && x < w; ++x) put(x, first);
  int32_t c = 0;
  const uint32x4_t f0 = vdupq_n_u32(128 / S), f1 = vdupq_n_u32(3 * 128 / S);
  const uint32x4_t f2 = vdupq_n_u32(5 * 128 / S), f3 = vdupq_n_u32(7 * 128 / S);
  for (; c + 4 <= nq - 1 && x + 4 * S <= w; c += 4, x += 4 * S) {
    const uint32x4_t v0 = vld1q_u32(v + c), v1 = vld1q_u32(v + c + 1);
    const uint32x4_t base = vshlq_n_u32(v0, 8), diff = vsubq_u32(v1, v0);
    if constexpr (S == 4) {
      const uint16x4x4_t o = {{vrshrn_n_u32(vmlaq_u32(base, diff, f0), 16),
                               vrshrn_n_u32(vmlaq_u32(base, diff, f1), 16),
                               vrshrn_n_u32(vmlaq_u32(base, diff, f2), 16),
                               vrshrn_n_u32(vmlaq_u32(base, diff, f3), 16)}};
      vst4_u16(out + x, o);
    } else {
      const uint16x4x2_t o = {{vrshrn_n_u32(vmlaq_u32(base, diff, f0), 16),
                               vrshrn_n_u32(vmlaq_u32(base, diff, f1), 16)}};
      vst2_u16(out + x, o);
      (void)f2;
      (void)f3;
    }
  }
  for (; c < nq - 1 && x + S <= w; ++c, x += S) {
    const uint32_t a0 = v[c], a1 = v[c + 1];
    for (int32_t r = 0; r < S; ++r) {
      const uint32_t f = (128 / S) * static_cast<uint32_t>(2 * r + 1);
      put(x + r, a0 * (256 - f) + a1 * f);
    }
  }
  if (c < nq - 1)
    for (int32_t r = 0; x < w; ++r, ++x) {
      const uint32_t f = (128 / S) * static_cast<uint32_t>(2 * r + 1);
      put(x, v[c] * (256 - f) + v[c + 1] * f);
    }
  const uint32_t last = v[nq - 1] * 256u;
  for (; x < w; ++x) put(x, last);
}

void MapRow(const uint16_t *a0, const uint16_t *a1, int32_t fy, int32_t nq, int32_t s,
            const Tap *cols, int32_t w, uint32_t *v, uint16_t *out) {
  if (s != 1 && s != 2 && s != 4) {
    BilinearMapRowPlain(a0, a1, fy, nq, s, cols, w, v, out);
    return;
  }
  const uint32_t gy = static_cast<uint32_t>(256 - fy), f = static_cast<uint32_t>(fy);
  const uint16x4_t vg = vdup_n_u16(static_cast<uint16_t>(gy)), vf = vdup_n_u16(static_cast<uint16_t>(f));
  int32_t c = 0;
  if (s == 1) {
    // Cells of one sample: out = rnd16(256 v) = rnd8(v), straight from the rows.
    for (const int32_t n = nq < w ? nq : w; c + 4 <= n; c += 4)
      vst1_u16(out + c, vrshrn_n_u32(vmlal_u16(vmull_u16(vld1_u16(a0 + c), vg), vld1_u16(a1 + c), vf), 8));
    for (; c < w; ++c) {
      const int32_t k = c < nq ? c : nq - 1;
      out[c] = static_cast<uint16_t>(((a0[k] * gy + a1[k] * f) * 256u + 32768u) >> 16);
    }
    return;
  }
  for (; c + 4 <= nq; c += 4) vst1q_u32(v + c, vmlal_u16(vmull_u16(vld1_u16(a0 + c), vg), vld1_u16(a1 + c), vf));
  for (; c < nq; ++c) v[c] = a0[c] * gy + a1[c] * f;
  if (s == 2) {
    AcrossCells<2>(v, nq, w, out);
  } else {
    AcrossCells<4>(v, nq, w, out);
  }
}

// ------------------------------------------------------------------ level 0
void LevelZero(const uint8_t *src, int32_t offset, int32_t w, int32_t *e) {
  const int16x8_t bias = vdupq_n_s16(static_cast<int16_t>(16 * offset));
  int32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    const int16x8_t s = vsubq_s16(vreinterpretq_s16_u16(vshll_n_u8(vld1_u8(src + x), 4)), bias);
    vst1q_s32(e + x, vsubq_s32(vmovl_s16(vget_low_s16(s)), vld1q_s32(e + x)));
    vst1q_s32(e + x + 4, vsubq_s32(vmovl_s16(vget_high_s16(s)), vld1q_s32(e + x + 4)));
  }
  for (; x < w; ++x) e[x] = 16 * (src[x] - offset) - e[x];
}

// f g <= 6128 * 1536 (gain 1 .. 1.5 in Q10).
void Gain(const uint16_t *g, int32_t w, int32_t *f) {
  int32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    const uint16x8_t gv = vld1q_u16(g + x);
    const int32x4_t glo = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(gv)));
    const int32x4_t ghi = vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(gv)));
    vst1q_s32(f + x, vrshrq_n_s32(vmulq_s32(vld1q_s32(f + x), glo), 10));
    vst1q_s32(f + x + 4, vrshrq_n_s32(vmulq_s32(vld1q_s32(f + x + 4), ghi), 10));
  }
  for (; x < w; ++x) f[x] = Rnd32(f[x] * g[x], 10);
}

void Output(const int32_t *r, const int32_t *f, int32_t offset, int32_t w, uint8_t *out) {
  const int32x4_t bias = vdupq_n_s32(16 * offset);
  int32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    const int32x4_t lo = vaddq_s32(vaddq_s32(vld1q_s32(r + x), vld1q_s32(f + x)), bias);
    const int32x4_t hi = vaddq_s32(vaddq_s32(vld1q_s32(r + x + 4), vld1q_s32(f + x + 4)), bias);
    vst1_u8(out + x, vqmovn_u16(vcombine_u16(vqrshrun_n_s32(lo, 4), vqrshrun_n_s32(hi, 4))));
  }
  body::Output(r + x, f + x, offset, w - x, out + x);
}

}  // namespace

RowSet NeonRows() {
  RowSet s = PlainRows();
  s.reduce_i16 = ReduceI16;
  s.reduce_u16 = ReduceU16;
  s.reduce_u8 = ReduceU8;
  s.expand_i16 = ExpandI16;
  s.expand_i32 = ExpandI32;
  s.blend = Blend;
  s.bilinear_combine = Combine;
  s.level_zero = LevelZero;
  s.gain = Gain;
  s.output = Output;
  s.expand_level_zero = ExpandLevelZero;
  s.expand_output = ExpandOutput;
  s.map_row = MapRow;
  return s;
}

}  // namespace fine
}  // namespace tarvex
#endif
