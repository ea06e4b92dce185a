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

#include <type_traits>

#include "fine/rows_inline.h"

// The row loops' helpers (lambdas and the expand drivers) are inlined by
// force: gcc's size limits left some out of line as the file grew, which
// costs a call and the registers' values per block.
#define TARVEX_NEON_INLINE __attribute__((always_inline))

namespace tarvex {
namespace fine {
namespace {

// Reflect for the few border samples, without a division where the index
// is at most one period out.
inline int32_t ReflectNear(int32_t i, int32_t n) {
  if (i >= 0 && i < n) return i;
  if (i < 0 && -i < n) return -i;
  if (i >= n && i < 2 * n - 1) return 2 * (n - 1) - i;
  return Reflect(i, n);
}

// ------------------------------------------------------------------ reduce
// One reduce output from the vertical sums t (w samples), reflect-101.
template <typename T>
inline int32_t HorizontalSum(const T *t, int32_t w, int32_t j) {
  auto at = [&](int32_t x) TARVEX_NEON_INLINE { return static_cast<int32_t>(t[ReflectNear(x, w)]); };
  return at(2 * j - 2) + 4 * at(2 * j - 1) + 6 * at(2 * j) + 4 * at(2 * j + 1) + at(2 * j + 2);
}

// From 8-bit rows: a + 4b + 6c + 4d + e <= 16 * 255 = 4080 and the
// horizontal sum of those <= 16 * 4080 = 65280, so both passes fit u16.
// The plain result rnd8(16 (HV - 256 offset)) equals rnd4(HV) - 16 offset:
// 16 * 256 offset / 256 is whole and (16 HV + 128) >> 8 = (HV + 8) >> 4.
// The interior goes in blocks of 8 outputs j .. j + 7 read as even and odd
// columns (vld2) 2j .. 2j + 15, whose vertical sums E, O are shifted by one
// with the neighbouring blocks': out = E[-1] + 4 O[-1] + 6 E + 4 O + E[+1].
void ReduceU8(const uint8_t *const r[5], int32_t w, int32_t offset, int32_t *tmp, int16_t *out) {
  uint16_t *v = reinterpret_cast<uint16_t *>(tmp);
  const uint8_t *a = r[0], *b = r[1], *c = r[2], *d = r[3], *e = r[4];
  auto vat = [&](int32_t x) TARVEX_NEON_INLINE {
    return static_cast<uint16_t>(a[x] + 4 * b[x] + 6 * c[x] + 4 * d[x] + e[x]);
  };
  const int32_t wo = (w + 1) / 2, bias = 16 * offset;
  auto one = [&](int32_t j, const uint16_t *t) TARVEX_NEON_INLINE {
    out[j] = static_cast<int16_t>(((HorizontalSum(t, w, j) + 8) >> 4) - bias);
  };
  {
    // Output 0 reads samples 0 .. 2 (reflected).
    uint16_t head[3];
    for (int32_t x = 0; x < 3; ++x) head[x] = vat(x < w ? x : ReflectNear(x, w));
    out[0] = static_cast<int16_t>(((head[2] + 4 * head[1] + 6 * head[0] + 4 * head[1] + head[2] + 8) >> 4) - bias);
  }
  // Blocks j = 1 + 8k with 2j + 17 <= w (outputs inside the row's interior).
  const int32_t blocks = w >= 19 ? (w - 19) / 16 + 1 : 0;
  if (blocks > 0) {
    const uint8x8_t four = vdup_n_u8(4), six = vdup_n_u8(6);
    const uint16x8_t four16 = vdupq_n_u16(4), six16 = vdupq_n_u16(6);
    const int16x8_t vbias = vdupq_n_s16(static_cast<int16_t>(bias));
    const uint8_t *pa = a + 2, *pb = b + 2, *pc = c + 2, *pd = d + 2, *pe = e + 2;
    auto load = [&](uint16x8_t *ve, uint16x8_t *vo) TARVEX_NEON_INLINE {
      const uint8x8x2_t la = vld2_u8(pa), lb = vld2_u8(pb), lc = vld2_u8(pc), ld = vld2_u8(pd), le = vld2_u8(pe);
      pa += 16;
      pb += 16;
      pc += 16;
      pd += 16;
      pe += 16;
      uint16x8_t se = vaddl_u8(la.val[0], le.val[0]), so = vaddl_u8(la.val[1], le.val[1]);
      se = vmlal_u8(vmlal_u8(se, lb.val[0], four), ld.val[0], four);
      so = vmlal_u8(vmlal_u8(so, lb.val[1], four), ld.val[1], four);
      *ve = vmlal_u8(se, lc.val[0], six);
      *vo = vmlal_u8(so, lc.val[1], six);
    };
    int16_t *o = out + 1;
    // out for one block from the previous block's columns (pe, po: lane 7
    // used), its own (ce, co) and the next block's first even column (ne).
    auto block = [&](uint16x8_t pe, uint16x8_t po, uint16x8_t ce, uint16x8_t co, uint16x8_t ne) TARVEX_NEON_INLINE {
      uint16x8_t t = vaddq_u16(vextq_u16(pe, ce, 7), vextq_u16(ce, ne, 1));
      t = vmlaq_u16(t, vaddq_u16(vextq_u16(po, co, 7), co), four16);
      t = vmlaq_u16(t, ce, six16);
      vst1q_s16(o, vsubq_s16(vreinterpretq_s16_u16(vrshrq_n_u16(t, 4)), vbias));
      o += 8;
    };
    uint16x8_t e0 = vsetq_lane_u16(vat(0), vdupq_n_u16(0), 7), o0 = vsetq_lane_u16(vat(1), vdupq_n_u16(0), 7);
    uint16x8_t e1, o1, e2, o2;
    load(&e1, &o1);
    // Every block but the last has a next one inside the row to load (one
    // block a turn, each stream read once and stepping on by its pointer);
    // the last takes the one sample it needs from there (column 2j + 16)
    // alone.
    int32_t k = 0;
    for (; k + 1 < blocks; ++k) {
      load(&e2, &o2);
      block(e0, o0, e1, o1, e2);
      e0 = e1;
      o0 = o1;
      e1 = e2;
      o1 = o2;
    }
    block(e0, o0, e1, o1, vsetq_lane_u16(vat(2 * (1 + 8 * (blocks - 1)) + 16), vdupq_n_u16(0), 0));
  }
  const int32_t jt = 1 + 8 * blocks;
  if (jt < wo) {
    // The rest through the vertical sums of the columns they read.
    for (int32_t x = 2 * jt - 2; x < w; ++x) v[x] = vat(x);
    for (int32_t j = jt; j < wo; ++j) one(j, v);
  }
}

// Lanes of the 16-bit reduces: int16 samples (G) sum in int32, uint16
// weights (0 .. 32768) in uint32; 16 * 4080 and 16 * 32768 fit, and so do
// 256 times them. Narrow rounds by 256 into the output's 16-bit lanes.
struct LanesI16 {
  using In = int16_t;
  using Wide = int32x4_t;
  static int16x4x2_t Load2(const int16_t *p) { return vld2_s16(p); }
  static Wide AddL(int16x4_t x, int16x4_t y) { return vaddl_s16(x, y); }
  static Wide MlaL(Wide acc, int16x4_t x, int16x4_t k) { return vmlal_s16(acc, x, k); }
  static int16x4_t K(int16_t k) { return vdup_n_s16(k); }
  static Wide Add(Wide x, Wide y) { return vaddq_s32(x, y); }
  static Wide Mla(Wide acc, Wide x, Wide k) { return vmlaq_s32(acc, x, k); }
  static Wide KW(int32_t k) { return vdupq_n_s32(k); }
  static Wide Ext1(Wide x, Wide y) { return vextq_s32(x, y, 1); }
  static Wide Ext3(Wide x, Wide y) { return vextq_s32(x, y, 3); }
  static Wide Lane0(int32_t v) { return vsetq_lane_s32(v, vdupq_n_s32(0), 0); }
  static Wide Lane3(int32_t v) { return vsetq_lane_s32(v, vdupq_n_s32(0), 3); }
  static void Store(int16_t *o, Wide s) { vst1_s16(o, vrshrn_n_s32(s, 8)); }
};
struct LanesU16 {
  using In = uint16_t;
  using Wide = uint32x4_t;
  static uint16x4x2_t Load2(const uint16_t *p) { return vld2_u16(p); }
  static Wide AddL(uint16x4_t x, uint16x4_t y) { return vaddl_u16(x, y); }
  static Wide MlaL(Wide acc, uint16x4_t x, uint16x4_t k) { return vmlal_u16(acc, x, k); }
  static uint16x4_t K(uint16_t k) { return vdup_n_u16(k); }
  static Wide Add(Wide x, Wide y) { return vaddq_u32(x, y); }
  static Wide Mla(Wide acc, Wide x, Wide k) { return vmlaq_u32(acc, x, k); }
  static Wide KW(uint32_t k) { return vdupq_n_u32(k); }
  static Wide Ext1(Wide x, Wide y) { return vextq_u32(x, y, 1); }
  static Wide Ext3(Wide x, Wide y) { return vextq_u32(x, y, 3); }
  static Wide Lane0(int32_t v) { return vsetq_lane_u32(static_cast<uint32_t>(v), vdupq_n_u32(0), 0); }
  static Wide Lane3(int32_t v) { return vsetq_lane_u32(static_cast<uint32_t>(v), vdupq_n_u32(0), 3); }
  static void Store(uint16_t *o, Wide s) { vst1_u16(o, vrshrn_n_u32(s, 8)); }
};

// One sweep as for the 8-bit reduce, in blocks of 4 outputs j .. j + 3 from
// even and odd columns 2j .. 2j + 7 (vld2): out = rnd8(E[-1] + 4 O[-1] +
// 6 E + 4 O + E[+1]) with E, O the columns' vertical sums.
template <typename L>
TARVEX_NEON_INLINE inline void Reduce16(const typename L::In *const r[5], int32_t w, int32_t *t, typename L::In *out) {
  using In = typename L::In;
  using Wide = typename L::Wide;
  const In *a = r[0], *b = r[1], *c = r[2], *d = r[3], *e = r[4];
  auto vat = [&](int32_t x) TARVEX_NEON_INLINE { return a[x] + 4 * b[x] + 6 * c[x] + 4 * d[x] + e[x]; };
  const int32_t wo = (w + 1) / 2;
  {
    // Output 0 reads samples 0 .. 2 (reflected).
    int32_t h[3];
    for (int32_t x = 0; x < 3; ++x) h[x] = vat(x < w ? x : ReflectNear(x, w));
    out[0] = static_cast<In>(Rnd32(2 * h[2] + 8 * h[1] + 6 * h[0], 8));
  }
  // Blocks j = 1 + 4k with 2j + 9 <= w (outputs inside the row's interior).
  const int32_t blocks = w >= 11 ? (w - 11) / 8 + 1 : 0;
  if (blocks > 0) {
    const auto four = L::K(4), six = L::K(6);
    const Wide four32 = L::KW(4), six32 = L::KW(6);
    const In *pa = a + 2, *pb = b + 2, *pc = c + 2, *pd = d + 2, *pe = e + 2;
    auto load = [&](Wide *ve, Wide *vo) TARVEX_NEON_INLINE {
      const auto la = L::Load2(pa), lb = L::Load2(pb), lc = L::Load2(pc), ld = L::Load2(pd), le = L::Load2(pe);
      pa += 8;
      pb += 8;
      pc += 8;
      pd += 8;
      pe += 8;
      *ve = L::MlaL(L::MlaL(L::MlaL(L::AddL(la.val[0], le.val[0]), lb.val[0], four), ld.val[0], four), lc.val[0], six);
      *vo = L::MlaL(L::MlaL(L::MlaL(L::AddL(la.val[1], le.val[1]), lb.val[1], four), ld.val[1], four), lc.val[1], six);
    };
    In *o = out + 1;
    auto block = [&](Wide pe0, Wide po0, Wide ce, Wide co, Wide ne) TARVEX_NEON_INLINE {
      Wide s = L::Add(L::Ext3(pe0, ce), L::Ext1(ce, ne));
      s = L::Mla(s, L::Add(L::Ext3(po0, co), co), four32);
      L::Store(o, L::Mla(s, ce, six32));
      o += 4;
    };
    Wide e0 = L::Lane3(vat(0)), o0 = L::Lane3(vat(1)), e1, o1, e2, o2;
    load(&e1, &o1);
    // As for the 8-bit reduce: one block a turn, the last block's next
    // column (2j + 8) alone.
    int32_t k = 0;
    for (; k + 1 < blocks; ++k) {
      load(&e2, &o2);
      block(e0, o0, e1, o1, e2);
      e0 = e1;
      o0 = o1;
      e1 = e2;
      o1 = o2;
    }
    block(e0, o0, e1, o1, L::Lane0(vat(2 * (1 + 4 * (blocks - 1)) + 8)));
  }
  const int32_t jt = 1 + 4 * blocks;
  if (jt < wo) {
    for (int32_t x = 2 * jt - 2; x < w; ++x) t[x] = vat(x);
    for (int32_t j = jt; j < wo; ++j) out[j] = static_cast<In>(Rnd32(HorizontalSum(t, w, j), 8));
  }
}

void ReduceI16(const int16_t *const rows[5], int32_t w_in, int32_t *tmp, int16_t *out) {
  Reduce16<LanesI16>(rows, w_in, tmp, out);
}
void ReduceU16(const uint16_t *const rows[5], int32_t w_in, int32_t *tmp, uint16_t *out) {
  Reduce16<LanesU16>(rows, w_in, tmp, out);
}

// ------------------------------------------------------------------ expand
// The plain form's interior end: pairs 2i, 2i + 1 with 1 <= i < end need no
// border rule.
inline int32_t InteriorEnd(int32_t w_c, int32_t w) {
  int32_t end = w_c - 1;
  if (2 * end > w - 1) end = (w - 1) / 2;
  return end;
}

// One expanded row of collapse sums (|R| < 2^17: the vertical sums a + 6b + c
// and 4 (a + b), and 8 times them, fit int32), w samples from w_c coarse
// ones. The interior in blocks of 8 coarse samples goes to
// block(x, even, odd) with the sums before rounding, even = a + 6b + c
// (rnd6 to round) in lanes x, x + 2, .. and odd = b + c (rnd4) in lanes
// x + 1, .., as lo/hi halves; each block's vertical sums are read once from
// the rows and shifted by one either way with the next block's (the last
// block takes the one sample it needs from there alone). Every other sample
// goes to one(x, value) rounded.
template <bool Odd, typename Block, typename One>
TARVEX_NEON_INLINE inline void Expand32(const int32_t *const rows[3], int32_t w_c, int32_t w, Block block, One one) {
  const int32_t *a = rows[0], *b = rows[1], *c = Odd ? rows[1] : rows[2];
  auto vat = [&](int32_t i) TARVEX_NEON_INLINE { return Odd ? 4 * (a[i] + b[i]) : a[i] + 6 * b[i] + c[i]; };
  auto at = [&](int32_t i) TARVEX_NEON_INLINE { return vat(ReflectNear(i, w_c)); };
  auto edge = [&](int32_t x) TARVEX_NEON_INLINE {
    const int32_t i = x >> 1;
    return Rnd32((x & 1) == 0 ? at(i - 1) + 6 * at(i) + at(i + 1) : 4 * (at(i) + at(i + 1)), 6);
  };
  for (int32_t x = 0; x < 2 && x < w; ++x) one(x, edge(x));
  const int32_t end = InteriorEnd(w_c, w);
  int32_t i = 1;
  if (i + 8 <= end) {
    const int32x4_t six = vdupq_n_s32(6), zero = vdupq_n_s32(0);
    const int32_t *pa = a + 1, *pb = b + 1, *pc = c + 1;
    auto load4 = [&]() TARVEX_NEON_INLINE {
      const int32x4_t va = vld1q_s32(pa), vb = vld1q_s32(pb);
      pa += 4;
      pb += 4;
      if constexpr (Odd) {
        return vshlq_n_s32(vaddq_s32(va, vb), 2);
      } else {
        const int32x4_t vc = vld1q_s32(pc);
        pc += 4;
        return vmlaq_s32(vaddq_s32(va, vc), vb, six);
      }
    };
    int32x4_t p1 = vsetq_lane_s32(vat(0), zero, 3);  // the previous block's high half
    int32x4_t c0 = load4(), c1 = load4();
    auto step = [&](int32x4_t n0, int32x4_t n1) TARVEX_NEON_INLINE {
      const int32x4_t b0 = vextq_s32(p1, c0, 3), b1 = vextq_s32(c0, c1, 3);
      const int32x4_t a0 = vextq_s32(c0, c1, 1), a1 = vextq_s32(c1, n0, 1);
      const int32x4_t ev[2] = {vmlaq_s32(vaddq_s32(b0, a0), c0, six), vmlaq_s32(vaddq_s32(b1, a1), c1, six)};
      const int32x4_t od[2] = {vaddq_s32(c0, a0), vaddq_s32(c1, a1)};
      block(2 * i, ev, od);
      p1 = c1;
      c0 = n0;
      c1 = n1;
      i += 8;
    };
    while (i + 8 <= end && i + 16 <= w_c) {
      const int32x4_t n0 = load4();
      step(n0, load4());
    }
    if (i + 8 <= end) step(vsetq_lane_s32(vat(i + 8), zero, 0), zero);
  }
  for (; i < end; ++i) {
    const int32_t ta = vat(i - 1), tb = vat(i), tc = vat(i + 1);
    one(2 * i, Rnd32(ta + 6 * tb + tc, 6));
    one(2 * i + 1, Rnd32(4 * (tb + tc), 6));
  }
  for (int32_t x = end > 1 ? 2 * end : 2; x < w; ++x) one(x, edge(x));
}

template <typename Block, typename One>
TARVEX_NEON_INLINE inline void Expand32(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w, Block block,
                     One one) {
  if (odd) {
    Expand32<true>(rows, w_c, w, block, one);
  } else {
    Expand32<false>(rows, w_c, w, block, one);
  }
}

void ExpandI32(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *,
               int32_t *out) {
  Expand32(
      rows, odd, w_c, w,
      [&](int32_t x, const int32x4_t *ev, const int32x4_t *od) TARVEX_NEON_INLINE {
        vst2q_s32(out + x, (int32x4x2_t{{vrshrq_n_s32(ev[0], 6), vrshrq_n_s32(od[0], 4)}}));
        vst2q_s32(out + x + 8, (int32x4x2_t{{vrshrq_n_s32(ev[1], 6), vrshrq_n_s32(od[1], 4)}}));
      },
      [&](int32_t x, int32_t v) TARVEX_NEON_INLINE { out[x] = v; });
}

// out += expand: the rounding shifts accumulate into the sums (vrsra).
void ExpandAdd(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *,
               int32_t *out) {
  Expand32(
      rows, odd, w_c, w,
      [&](int32_t x, const int32x4_t *ev, const int32x4_t *od) TARVEX_NEON_INLINE {
        for (int h = 0; h < 2; ++h) {
          const int32x4x2_t o = vld2q_s32(out + x + 8 * h);
          vst2q_s32(out + x + 8 * h,
                    (int32x4x2_t{{vrsraq_n_s32(o.val[0], ev[h], 6), vrsraq_n_s32(o.val[1], od[h], 4)}}));
        }
      },
      [&](int32_t x, int32_t v) TARVEX_NEON_INLINE { out[x] += v; });
}

// ------------------------------------------------------------------ expand of G
// Expands of image levels stay in int16 lanes throughout: the vertical sums
// (a + 6b + c and 4 (a + b) of G in -2048 .. 4080) lie in -16384 .. 32640,
// and the horizontal pass rounds through halving adds, which never leave
// that range: for integers, floor((floor(s / 2) + k) / m) = floor((s + 2k) / 2m)
// and a half added to an integer numerator of a division by 2m changes no
// floor, so
//   rnd6(a + 6b + c) = rnd3(hadd(hadd(hadd(a, c), b), b))
//   rnd6(4 (b + c))  = rnd4(b + c) = rnd3(hadd(b, c))
// with hadd(x, y) = floor((x + y) / 2) (vhadd) and rnd3 the rounding shift.
template <bool Odd>
inline int32_t VerticalAt(const int16_t *a, const int16_t *b, const int16_t *c, int32_t i) {
  return Odd ? 4 * (a[i] + b[i]) : a[i] + 6 * b[i] + c[i];
}

// One expanded row of w samples from w_c coarse ones, each sample x (not
// yet rounded when from one(x, value): value rounded) given as: the
// interior in blocks of 8 coarse samples, block(x, even, odd) with even
// lanes x, x + 2, .. and odd lanes x + 1, ..; each block's vertical sums
// loaded once and shifted by one either way with the next block's (the
// last block takes the one sample it needs from there alone); every other
// sample to one(x, value).
template <bool Odd, typename Block, typename One>
TARVEX_NEON_INLINE inline void Expand16(const int16_t *const rows[3], int32_t w_c, int32_t w, Block block, One one) {
  const int16_t *a = rows[0], *b = rows[1], *c = Odd ? rows[1] : rows[2];
  auto at = [&](int32_t i) TARVEX_NEON_INLINE { return VerticalAt<Odd>(a, b, c, ReflectNear(i, w_c)); };
  auto edge = [&](int32_t x) TARVEX_NEON_INLINE {
    const int32_t i = x >> 1;
    return Rnd32((x & 1) == 0 ? at(i - 1) + 6 * at(i) + at(i + 1) : 4 * (at(i) + at(i + 1)), 6);
  };
  for (int32_t x = 0; x < 2 && x < w; ++x) one(x, edge(x));
  const int32_t end = InteriorEnd(w_c, w);
  // Blocks i = 1 + 8k with i + 8 <= end; every block but the last has its
  // next one inside the row to load (i + 16 <= end + 8 <= w_c).
  const int32_t blocks = end >= 9 ? (end - 9) / 8 + 1 : 0;
  int32_t i = 1;
  if (blocks > 0) {
    const int16x8_t six = vdupq_n_s16(6);
    const int16_t *pa = a + 1, *pb = b + 1, *pc = c + 1;
    auto load = [&]() TARVEX_NEON_INLINE {
      const int16x8_t va = vld1q_s16(pa), vb = vld1q_s16(pb);
      pa += 8;
      pb += 8;
      if constexpr (Odd) {
        return vshlq_n_s16(vaddq_s16(va, vb), 2);
      } else {
        const int16x8_t vc = vld1q_s16(pc);
        pc += 8;
        return vmlaq_s16(vaddq_s16(va, vc), vb, six);
      }
    };
    auto step = [&](int16x8_t prev, int16x8_t cur, int16x8_t next) TARVEX_NEON_INLINE {
      const int16x8_t before = vextq_s16(prev, cur, 7), after = vextq_s16(cur, next, 1);
      const int16x8_t ev = vrshrq_n_s16(vhaddq_s16(vhaddq_s16(vhaddq_s16(before, after), cur), cur), 3);
      const int16x8_t od = vrshrq_n_s16(vhaddq_s16(cur, after), 3);
      block(2 * i, ev, od);
      i += 8;
    };
    int16x8_t t0 = vsetq_lane_s16(static_cast<int16_t>(VerticalAt<Odd>(a, b, c, 0)), vdupq_n_s16(0), 7);
    int16x8_t t1 = load(), t2;
    // One block a turn: each stream is read once a turn and steps on by its
    // pointer (three a turn took an address sum for each of the others'
    // reads and the pointers left the registers, more than the two copies).
    int32_t k = 0;
    for (; k + 1 < blocks; ++k) {
      t2 = load();
      step(t0, t1, t2);
      t0 = t1;
      t1 = t2;
    }
    step(t0, t1, vsetq_lane_s16(static_cast<int16_t>(VerticalAt<Odd>(a, b, c, i + 8)), vdupq_n_s16(0), 0));
  }
  for (; i < end; ++i) {
    const int32_t ta = VerticalAt<Odd>(a, b, c, i - 1), tb = VerticalAt<Odd>(a, b, c, i);
    const int32_t tc = VerticalAt<Odd>(a, b, c, i + 1);
    one(2 * i, Rnd32(ta + 6 * tb + tc, 6));
    one(2 * i + 1, Rnd32(4 * (tb + tc), 6));
  }
  for (int32_t x = end > 1 ? 2 * end : 2; x < w; ++x) one(x, edge(x));
}

template <typename Block, typename One>
TARVEX_NEON_INLINE inline void Expand16(const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w, Block block,
                     One one) {
  if (odd) {
    Expand16<true>(rows, w_c, w, block, one);
  } else {
    Expand16<false>(rows, w_c, w, block, one);
  }
}

void ExpandI16(const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *,
               int32_t *out) {
  Expand16(
      rows, odd, w_c, w,
      [&](int32_t x, int16x8_t ev, int16x8_t od) TARVEX_NEON_INLINE {
        vst2q_s32(out + x, (int32x4x2_t{{vmovl_s16(vget_low_s16(ev)), vmovl_s16(vget_low_s16(od))}}));
        vst2q_s32(out + x + 8, (int32x4x2_t{{vmovl_s16(vget_high_s16(ev)), vmovl_s16(vget_high_s16(od))}}));
      },
      [&](int32_t x, int32_t v) TARVEX_NEON_INLINE { out[x] = v; });
}

template <bool kBias>
void ExpandLevelZeroRow(const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                        const uint8_t *src, int32_t offset, int16_t *e) {
  const int16x8_t bias = vdupq_n_s16(static_cast<int16_t>(16 * offset));
  // The blocks come in order, 16 samples apart from sample 2.
  const uint8_t *ps = src + 2;
  int16_t *pe = e + 2;
  Expand16(
      rows, odd, w_c, w,
      [&ps, &pe, bias](int32_t, int16x8_t ev, int16x8_t od) TARVEX_NEON_INLINE {
        const uint8x8x2_t s = vld2_u8(ps);
        ps += 16;
        int16x8_t se = vreinterpretq_s16_u16(vshll_n_u8(s.val[0], 4));
        int16x8_t so = vreinterpretq_s16_u16(vshll_n_u8(s.val[1], 4));
        if constexpr (kBias) {
          se = vsubq_s16(se, bias);
          so = vsubq_s16(so, bias);
        }
        vst2q_s16(pe, (int16x8x2_t{{vsubq_s16(se, ev), vsubq_s16(so, od)}}));
        pe += 16;
      },
      [src, e, offset](int32_t x, int32_t v) TARVEX_NEON_INLINE { e[x] = static_cast<int16_t>(16 * (src[x] - offset) - v); });
}

// e = 16 (src - offset) - expand, the level-0 Laplacian, without the
// expanded row in memory; 16 (src - offset) fits int16 (-2048 .. 4080), and
// so does e (-6128 .. 6128). Luma has no offset to take off.
void ExpandLevelZero(const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *,
                     const uint8_t *src, int32_t offset, int16_t *e) {
  if (offset == 0) {
    ExpandLevelZeroRow<false>(rows, odd, w_c, w, src, offset, e);
  } else {
    ExpandLevelZeroRow<true>(rows, odd, w_c, w, src, offset, e);
  }
}

// e = g - expand for levels 1 and coarser (the same ranges).
void ExpandLaplacian(const int16_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *,
                     const int16_t *g, int16_t *e) {
  const int16_t *pg = g + 2;  // the blocks in order, as above
  int16_t *pe = e + 2;
  Expand16(
      rows, odd, w_c, w,
      [&](int32_t, int16x8_t ev, int16x8_t od) TARVEX_NEON_INLINE {
        const int16x8x2_t gv = vld2q_s16(pg);
        pg += 16;
        vst2q_s16(pe, (int16x8x2_t{{vsubq_s16(gv.val[0], ev), vsubq_s16(gv.val[1], od)}}));
        pe += 16;
      },
      [&](int32_t x, int32_t v) TARVEX_NEON_INLINE { e[x] = static_cast<int16_t>(g[x] - v); });
}

// out = clamp(rnd4(expand + f') + offset) with f' = rnd10(f g) when g is
// given, else f: the gain, the coarser sum and the output sample in one
// sweep. rnd4(y) + offset = rnd4(y + 16 offset), and the rounding shifts
// accumulate (vrsra: 16 offset + rnd10(f g), then + rnd6(even sum)); the
// saturating narrowings clamp to 0 .. 65535 and then 0 .. 255, which is the
// clamp to 0 .. 255.
// Half a block (4 coarse samples, 8 fine) at a time keeps the live values
// in the registers; the gain and the bias (16 offset, none for luma) are
// chosen per row.
template <bool kGain, bool kBias>
void ExpandOutputRow(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w,
                     const int32_t *f, const uint16_t *g, int32_t offset, uint8_t *out) {
  const int32x4_t bias = vdupq_n_s32(16 * offset);
  Expand32(
      rows, odd, w_c, w,
      [f, g, out, bias](int32_t x, const int32x4_t *ev, const int32x4_t *od) TARVEX_NEON_INLINE {
        uint16x4_t n[4];
        for (int h = 0; h < 2; ++h) {
          const int32x4x2_t fh = vld2q_s32(f + x + 8 * h);
          int32x4_t fe = fh.val[0], fo = fh.val[1];
          if constexpr (kGain) {
            const uint16x4x2_t gh = vld2_u16(g + x + 8 * h);
            fe = vmulq_s32(fe, vreinterpretq_s32_u32(vmovl_u16(gh.val[0])));
            fo = vmulq_s32(fo, vreinterpretq_s32_u32(vmovl_u16(gh.val[1])));
            if constexpr (kBias) {
              fe = vrsraq_n_s32(bias, fe, 10);
              fo = vrsraq_n_s32(bias, fo, 10);
            } else {
              fe = vrshrq_n_s32(fe, 10);
              fo = vrshrq_n_s32(fo, 10);
            }
          } else if constexpr (kBias) {
            fe = vaddq_s32(fe, bias);
            fo = vaddq_s32(fo, bias);
          }
          n[h] = vqrshrun_n_s32(vrsraq_n_s32(fe, ev[h], 6), 4);
          n[2 + h] = vqrshrun_n_s32(vrsraq_n_s32(fo, od[h], 4), 4);
        }
        vst2_u8(out + x, (uint8x8x2_t{{vqmovn_u16(vcombine_u16(n[0], n[1])), vqmovn_u16(vcombine_u16(n[2], n[3]))}}));
      },
      [f, g, out, offset](int32_t x, int32_t v) TARVEX_NEON_INLINE {
        const int32_t fx = kGain ? Rnd32(f[x] * g[x], 10) : f[x];
        const int32_t y = Rnd32(v + fx, 4) + offset;
        out[x] = static_cast<uint8_t>(y < 0 ? 0 : (y > 255 ? 255 : y));
      });
}

void ExpandOutput(const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w, int32_t *,
                  const int32_t *f, const uint16_t *g, int32_t offset, uint8_t *out) {
  if (g) {
    if (offset == 0) {
      ExpandOutputRow<true, false>(rows, odd, w_c, w, f, g, offset, out);
    } else {
      ExpandOutputRow<true, true>(rows, odd, w_c, w, f, g, offset, out);
    }
  } else if (offset == 0) {
    ExpandOutputRow<false, false>(rows, odd, w_c, w, f, g, offset, out);
  } else {
    ExpandOutputRow<false, true>(rows, odd, w_c, w, f, g, offset, out);
  }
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

// The same from int16 Laplacians, in 16-bit products: with a' = a - 32768
// and b' = b - 32768 (a ^ 0x8000 read as int16, for any u16 a),
// a d0 + b d1 = a' d0 + b' d1 + 32768 (d0 + d1), so
// F = l0 + l1 - l2 + rnd15(a' d0 + b' d1); |a' d0 + b' d1| <= 2 * 32768 * 12256
// < 2^30, and |l0 + l1| <= 12256 fits int16.
void BlendI16(const int16_t *const l[3], const uint16_t *w0, const uint16_t *w1, int32_t w,
              int32_t *f) {
  const int16_t *l0 = l[0], *l1 = l[1], *l2 = l[2];
  const uint16x8_t flip = vdupq_n_u16(0x8000);
  for (int32_t n = w / 8; n > 0; --n) {
    const int16x8_t a = vreinterpretq_s16_u16(veorq_u16(vld1q_u16(w0), flip));
    const int16x8_t b = vreinterpretq_s16_u16(veorq_u16(vld1q_u16(w1), flip));
    const int16x8_t v0 = vld1q_s16(l0), v1 = vld1q_s16(l1), v2 = vld1q_s16(l2);
    w0 += 8;
    w1 += 8;
    l0 += 8;
    l1 += 8;
    l2 += 8;
    const int16x8_t d0 = vsubq_s16(v0, v2), d1 = vsubq_s16(v1, v2);
    const int16x8_t base = vsubq_s16(vaddq_s16(v0, v1), v2);
    const int32x4_t lo = vmlal_s16(vmull_s16(vget_low_s16(a), vget_low_s16(d0)), vget_low_s16(b), vget_low_s16(d1));
    const int32x4_t hi = vmlal_s16(vmull_s16(vget_high_s16(a), vget_high_s16(d0)), vget_high_s16(b), vget_high_s16(d1));
    vst1q_s32(f, vaddw_s16(vrshrq_n_s32(lo, 15), vget_low_s16(base)));
    vst1q_s32(f + 4, vaddw_s16(vrshrq_n_s32(hi, 15), vget_high_s16(base)));
    f += 8;
  }
  for (int32_t x = 0, n = w % 8; x < n; ++x) {
    const int32_t a = w0[x], b = w1[x], c = kOne - a - b;
    f[x] = Rnd32(a * l0[x] + b * l1[x] + c * l2[x], 15);
  }
}

// blend_i16 and expand_output (Out = uint8_t) or expand_add (Out = int32_t:
// the sum of the blend and the expand) in one sweep, the blend never in
// memory: per block of 16 samples the blended Laplacians (BlendI16's
// integers) read as even and odd lanes (vld2), the gain on them, then the
// coarser sum's expand as in Expand32 added rounded (ExpandOutputRow,
// ExpandAdd). The blend goes first so that the coarser sums' vectors live
// only for the second part; every stream steps on by its own pointer (the
// blocks come in order, 16 samples apart from sample 2).
template <bool Odd, bool kGain, bool kBias, typename Out>
void BlendOutputRow(const int16_t *const l[3], const uint16_t *w0, const uint16_t *w1,
                    const int32_t *const rows[3], int32_t w_c, int32_t w, const uint16_t *g,
                    int32_t offset, Out *out) {
  constexpr bool kSum = std::is_same_v<Out, int32_t>;
  const int16_t *l0 = l[0], *l1 = l[1], *l2 = l[2];
  const int32_t *ra = rows[0], *rb = rows[1], *rc = Odd ? rows[1] : rows[2];
  auto vat = [&](int32_t i) TARVEX_NEON_INLINE { return Odd ? 4 * (ra[i] + rb[i]) : ra[i] + 6 * rb[i] + rc[i]; };
  auto one = [&](int32_t x, int32_t v) TARVEX_NEON_INLINE {
    const int32_t a = w0[x], b = w1[x], c = kOne - a - b;
    int32_t f = Rnd32(a * l0[x] + b * l1[x] + c * l2[x], 15);
    if (kGain) f = Rnd32(f * g[x], 10);
    if constexpr (kSum) {
      out[x] = v + f;
    } else {
      const int32_t y = Rnd32(v + f, 4) + offset;
      out[x] = static_cast<uint8_t>(y < 0 ? 0 : (y > 255 ? 255 : y));
    }
  };
  auto edge = [&](int32_t x) TARVEX_NEON_INLINE {
    auto at = [&](int32_t i) TARVEX_NEON_INLINE { return vat(ReflectNear(i, w_c)); };
    const int32_t i = x >> 1;
    return Rnd32((x & 1) == 0 ? at(i - 1) + 6 * at(i) + at(i + 1) : 4 * (at(i) + at(i + 1)), 6);
  };
  for (int32_t x = 0; x < 2 && x < w; ++x) one(x, edge(x));
  const int32_t end = InteriorEnd(w_c, w);
  int32_t i = 1;
  if (i + 8 <= end) {
    const int16_t *p0 = l0 + 2, *p1 = l1 + 2, *p2 = l2 + 2;
    const uint16_t *q0 = w0 + 2, *q1 = w1 + 2, *pg = kGain ? g + 2 : nullptr;
    Out *po = out + 2;
    const int32_t *pa = ra + 1, *pb = rb + 1, *pc = rc + 1;
    const int32x4_t bias = vdupq_n_s32(16 * offset), six = vdupq_n_s32(6);
    const uint16x8_t flip = vdupq_n_u16(0x8000);
    auto load4 = [&]() TARVEX_NEON_INLINE {
      const int32x4_t va = vld1q_s32(pa);
      pa += 4;
      const int32x4_t vb = vld1q_s32(pb);
      pb += 4;
      if constexpr (Odd) {
        return vshlq_n_s32(vaddq_s32(va, vb), 2);
      } else {
        const int32x4_t vc = vld1q_s32(pc);
        pc += 4;
        return vmlaq_s32(vaddq_s32(va, vc), vb, six);
      }
    };
    // F = l0 + l1 - l2 + rnd15(a' (l0 - l2) + b' (l1 - l2)), the gain and
    // the bias on it, of the block's 16 samples read as even and odd lanes
    // (vld2, one load a stream): f[p][h] holds parity p, half h.
    auto blend16 = [&](int32x4_t f[2][2]) TARVEX_NEON_INLINE {
      const int16x8x2_t v0 = vld2q_s16(p0), v2 = vld2q_s16(p2);
      p0 += 16;
      p2 += 16;
      int16x8_t d0[2], d1[2], base[2];
      for (int q = 0; q < 2; ++q) d0[q] = vsubq_s16(v0.val[q], v2.val[q]);
      const int16x8x2_t v1 = vld2q_s16(p1);
      p1 += 16;
      for (int q = 0; q < 2; ++q) {
        d1[q] = vsubq_s16(v1.val[q], v2.val[q]);
        base[q] = vaddq_s16(d0[q], v1.val[q]);
      }
      const uint16x8x2_t wa = vld2q_u16(q0), wb = vld2q_u16(q1);
      q0 += 16;
      q1 += 16;
      uint16x8x2_t gv;
      if constexpr (kGain) {
        gv = vld2q_u16(pg);
        pg += 16;
      }
      for (int q = 0; q < 2; ++q) {
        const int16x8_t a = vreinterpretq_s16_u16(veorq_u16(wa.val[q], flip));
        const int16x8_t b = vreinterpretq_s16_u16(veorq_u16(wb.val[q], flip));
        int32x4_t lo = vaddw_s16(vrshrq_n_s32(vmlal_s16(vmull_s16(vget_low_s16(a), vget_low_s16(d0[q])), vget_low_s16(b), vget_low_s16(d1[q])), 15),
                                 vget_low_s16(base[q]));
        int32x4_t hi = vaddw_s16(vrshrq_n_s32(vmlal_s16(vmull_s16(vget_high_s16(a), vget_high_s16(d0[q])), vget_high_s16(b), vget_high_s16(d1[q])), 15),
                                 vget_high_s16(base[q]));
        if constexpr (kGain) {
          lo = vmulq_s32(lo, vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(gv.val[q]))));
          hi = vmulq_s32(hi, vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(gv.val[q]))));
          if constexpr (kBias) {
            lo = vrsraq_n_s32(bias, lo, 10);
            hi = vrsraq_n_s32(bias, hi, 10);
          } else {
            lo = vrshrq_n_s32(lo, 10);
            hi = vrshrq_n_s32(hi, 10);
          }
        } else if constexpr (kBias) {
          lo = vaddq_s32(lo, bias);
          hi = vaddq_s32(hi, bias);
        }
        f[q][0] = lo;
        f[q][1] = hi;
      }
    };
    // prev: the previous block's high half (lane 3 used), c0: this block's
    // low half; the block loads its high half and the next low half (or
    // the one sample it needs from there, for the last block).
    int32x4_t prev = vsetq_lane_s32(vat(0), vdupq_n_s32(0), 3);
    int32x4_t c0 = load4();
    while (i + 8 <= end) {
      int32x4_t f[2][2];
      blend16(f);
      const int32x4_t c1 = load4();
      const int32x4_t n0 = i + 12 <= w_c ? load4() : vsetq_lane_s32(vat(i + 8), vdupq_n_s32(0), 0);
      const int32x4_t b0 = vextq_s32(prev, c0, 3), b1 = vextq_s32(c0, c1, 3);
      const int32x4_t a0 = vextq_s32(c0, c1, 1), a1 = vextq_s32(c1, n0, 1);
      const int32x4_t e0 = vrsraq_n_s32(f[0][0], vmlaq_s32(vaddq_s32(b0, a0), c0, six), 6);
      const int32x4_t e1 = vrsraq_n_s32(f[0][1], vmlaq_s32(vaddq_s32(b1, a1), c1, six), 6);
      const int32x4_t o0 = vrsraq_n_s32(f[1][0], vaddq_s32(c0, a0), 4);
      const int32x4_t o1 = vrsraq_n_s32(f[1][1], vaddq_s32(c1, a1), 4);
      if constexpr (kSum) {
        vst2q_s32(po, (int32x4x2_t{{e0, o0}}));
        po += 8;
        vst2q_s32(po, (int32x4x2_t{{e1, o1}}));
        po += 8;
      } else {
        vst2_u8(po, (uint8x8x2_t{{vqmovn_u16(vcombine_u16(vqrshrun_n_s32(e0, 4), vqrshrun_n_s32(e1, 4))),
                                  vqmovn_u16(vcombine_u16(vqrshrun_n_s32(o0, 4), vqrshrun_n_s32(o1, 4)))}}));
        po += 16;
      }
      prev = c1;
      c0 = n0;
      i += 8;
    }
  }
  for (; i < end; ++i) {
    const int32_t ta = vat(i - 1), tb = vat(i), tc = vat(i + 1);
    one(2 * i, Rnd32(ta + 6 * tb + tc, 6));
    one(2 * i + 1, Rnd32(4 * (tb + tc), 6));
  }
  for (int32_t x = end > 1 ? 2 * end : 2; x < w; ++x) one(x, edge(x));
}

template <bool kGain, bool kBias, typename Out>
void BlendOutputOf(const int16_t *const l[3], const uint16_t *w0, const uint16_t *w1,
                   const int32_t *const rows[3], bool odd, int32_t w_c, int32_t w, const uint16_t *g,
                   int32_t offset, Out *out) {
  if (odd) {
    BlendOutputRow<true, kGain, kBias>(l, w0, w1, rows, w_c, w, g, offset, out);
  } else {
    BlendOutputRow<false, kGain, kBias>(l, w0, w1, rows, w_c, w, g, offset, out);
  }
}

void BlendOutput(const int16_t *const l[3], const uint16_t *w0, const uint16_t *w1, const int32_t *const rows[3],
                 bool odd, int32_t w_c, int32_t w, const uint16_t *g, int32_t offset, uint8_t *out) {
  if (g) {
    if (offset == 0) {
      BlendOutputOf<true, false>(l, w0, w1, rows, odd, w_c, w, g, offset, out);
    } else {
      BlendOutputOf<true, true>(l, w0, w1, rows, odd, w_c, w, g, offset, out);
    }
  } else if (offset == 0) {
    BlendOutputOf<false, false>(l, w0, w1, rows, odd, w_c, w, g, offset, out);
  } else {
    BlendOutputOf<false, true>(l, w0, w1, rows, odd, w_c, w, g, offset, out);
  }
}

// sum = blend + expand (a level's collapse sum from its Laplacians).
void BlendAdd(const int16_t *const l[3], const uint16_t *w0, const uint16_t *w1, const int32_t *const rows[3],
              bool odd, int32_t w_c, int32_t w, int32_t *sum) {
  BlendOutputOf<false, false>(l, w0, w1, rows, odd, w_c, w, nullptr, 0, sum);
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
// stored interleaved by phase. The cells' v are made as they are needed,
// each block's next to it shifted in from the next block (the last block
// takes the one cell it needs from there alone).
template <int32_t S>
TARVEX_NEON_INLINE inline void AcrossCells(const uint16_t *a0, const uint16_t *a1, uint32_t gy, uint32_t fy, int32_t nq,
                 int32_t w, uint16_t *out) {
  auto vat = [&](int32_t c) TARVEX_NEON_INLINE { return a0[c] * gy + a1[c] * fy; };
  auto put = [out](int32_t x, uint32_t h) TARVEX_NEON_INLINE { out[x] = static_cast<uint16_t>((h + 32768u) >> 16); };
  int32_t x = 0;
  const uint32_t first = vat(0) * 256u;
  for (; x < S / 2 && x < w; ++x) put(x, first);
  // Blocks of cells c = 4k .. 4k + 3 (reading cells up to 4k + 4 <= nq - 1)
  // at x = S / 2 + 4 S k (writing up to x + 4 S <= w).
  int32_t blocks = 0;
  if (nq >= 5 && w >= S / 2 + 4 * S) {
    const int32_t by_cells = (nq - 5) / 4 + 1, by_row = (w - S / 2 - 4 * S) / (4 * S) + 1;
    blocks = by_cells < by_row ? by_cells : by_row;
  }
  if (blocks > 0) {
    const uint32x4_t f0 = vdupq_n_u32(128 / S);
    const uint16x4_t vg = vdup_n_u16(static_cast<uint16_t>(gy)), vf = vdup_n_u16(static_cast<uint16_t>(fy));
    const uint16_t *p0 = a0, *p1 = a1;
    auto load = [&]() TARVEX_NEON_INLINE {
      const uint32x4_t v = vmlal_u16(vmull_u16(vld1_u16(p0), vg), vld1_u16(p1), vf);
      p0 += 4;
      p1 += 4;
      return v;
    };
    uint16_t *po = out + S / 2;
    // The phases step by f_(r+1) - f_r = 256 / S: one product, then sums
    // (a multiply-accumulate overwrites its sum, so four of them on one
    // base took a copy each).
    auto block = [&](uint32x4_t v0, uint32x4_t next) TARVEX_NEON_INLINE {
      const uint32x4_t diff = vsubq_u32(vextq_u32(v0, next, 1), v0);
      const uint32x4_t h0 = vmlaq_u32(vshlq_n_u32(v0, 8), diff, f0);
      const uint32x4_t step = vshlq_n_u32(diff, S == 4 ? 6 : 7);
      const uint32x4_t h1 = vaddq_u32(h0, step);
      if constexpr (S == 4) {
        const uint32x4_t h2 = vaddq_u32(h1, step);
        const uint16x4x4_t o = {{vrshrn_n_u32(h0, 16), vrshrn_n_u32(h1, 16), vrshrn_n_u32(h2, 16),
                                 vrshrn_n_u32(vaddq_u32(h2, step), 16)}};
        vst4_u16(po, o);
      } else {
        vst2_u16(po, (uint16x4x2_t{{vrshrn_n_u32(h0, 16), vrshrn_n_u32(h1, 16)}}));
      }
      po += 4 * S;
    };
    // Block k's next block is whole in the grid row while 4k + 8 <= nq.
    const int32_t whole = nq >= 8 ? (nq - 8) / 4 + 1 : 0;
    const int32_t loaded = whole < blocks ? whole : blocks;
    uint32x4_t cur = load();
    int32_t k = 0;
    for (; k < loaded; ++k) {  // one a turn: each stream read once

      const uint32x4_t n1 = load();
      block(cur, n1);
      cur = n1;
    }
    for (; k < blocks; ++k) {
      const uint32x4_t n1 = vsetq_lane_u32(vat(4 * k + 4), vdupq_n_u32(0), 0);
      block(cur, n1);
      cur = n1;
    }
    x = S / 2 + 4 * S * blocks;
  }
  int32_t c = 4 * blocks;
  for (; c < nq - 1 && x + S <= w; ++c, x += S) {
    const uint32_t v0 = vat(c), v1 = vat(c + 1);
    for (int32_t r = 0; r < S; ++r) {
      const uint32_t f = (128 / S) * static_cast<uint32_t>(2 * r + 1);
      put(x + r, v0 * (256 - f) + v1 * f);
    }
  }
  if (c < nq - 1)
    for (int32_t r = 0; x < w; ++r, ++x) {
      const uint32_t f = (128 / S) * static_cast<uint32_t>(2 * r + 1);
      put(x, vat(c) * (256 - f) + vat(c + 1) * f);
    }
  const uint32_t last = vat(nq - 1) * 256u;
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
  if (s == 1) {
    // Cells of one sample: out = rnd16(256 v) = rnd8(v), straight from the rows.
    const int32_t n4 = (nq < w ? nq : w) / 4;
    {
      const uint16_t *p0 = a0, *p1 = a1;
      uint16_t *po = out;
      for (int32_t n = n4; n > 0; --n) {
        vst1_u16(po, vrshrn_n_u32(vmlal_u16(vmull_u16(vld1_u16(p0), vg), vld1_u16(p1), vf), 8));
        p0 += 4;
        p1 += 4;
        po += 4;
      }
    }
    for (int32_t c = 4 * n4; c < w; ++c) {
      const int32_t k = c < nq ? c : nq - 1;
      out[c] = static_cast<uint16_t>(((a0[k] * gy + a1[k] * f) * 256u + 32768u) >> 16);
    }
    return;
  }
  (void)v;
  if (s == 2) {
    AcrossCells<2>(a0, a1, gy, f, nq, w, out);
  } else {
    AcrossCells<4>(a0, a1, gy, f, nq, w, out);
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
  s.expand_laplacian = ExpandLaplacian;
  s.blend_i16 = BlendI16;
  s.expand_add = ExpandAdd;
  s.blend_output = BlendOutput;
  s.blend_add = BlendAdd;
  return s;
}

}  // namespace fine
}  // namespace tarvex
#endif
