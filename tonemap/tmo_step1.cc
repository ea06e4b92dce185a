// Tone-mapping step 1: per-pixel fusion of the three exposures of one band
// into 16-bit luma (luma x 256) and the fused chroma of the slot-2 frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "core/frame.h"
#include "core/log.h"
#include "core/workers.h"
#include "fusion/capture_plan.h"
#include "tarvex.h"
#include "tonemap/tone_internal.h"

namespace tarvex {

void BlendLumaScalar(const uint8_t *y1, const uint8_t *y2, const uint8_t *y3,
                     const int32_t *w1, const int32_t *w2, const int32_t *w3,
                     int32_t n, uint16_t *out) {
  for (int32_t i = 0; i < n; ++i)
    out[i] = BlendLuma(y1[i], y2[i], y3[i], FuseWeights{w1[i], w3[i], w2[i]});
}

void BlendChromaScalar(const uint8_t *c1, const uint8_t *c2, const uint8_t *c3,
                       const int32_t *w1, const int32_t *w2, const int32_t *w3,
                       int32_t n, uint8_t *out) {
  for (int32_t i = 0; i < n; ++i) out[i] = BlendChroma(c1[i], c2[i], c3[i], w1[i], w2[i], w3[i]);
}

bool SpreadNarrow16(const int32_t *const w[6], int32_t pairs, int16_t *const out[6]) {
  uint32_t outside = 0;
  for (int a = 0; a < 6; ++a) {
    const int32_t *src = w[a];
    int16_t *dst = out[a];
    for (int32_t j = 0; j < pairs; ++j) {
      outside |= (static_cast<uint32_t>(src[j]) + 32768u) >> 16;
      dst[2 * j] = static_cast<int16_t>(src[j]);
      dst[2 * j + 1] = static_cast<int16_t>(src[j]);
    }
  }
  return outside == 0;
}

void BlendLumaNarrow(const uint8_t *y1, const uint8_t *y2, const uint8_t *y3,
                     const int16_t *w1, const int16_t *w2, const int16_t *w3,
                     int32_t n, uint16_t *out) {
  for (int32_t i = 0; i < n; ++i)
    out[i] = static_cast<uint16_t>((y1[i] * w1[i] + y2[i] * w2[i] + y3[i] * w3[i]) >> 1);
}

void BlendChromaNarrow(const uint8_t *c1, const uint8_t *c2, const uint8_t *c3,
                       const int16_t *w1, const int16_t *w2, const int16_t *w3,
                       int32_t n, uint8_t *out) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t v = (c1[i] * w1[i] + c2[i] * w2[i] + c3[i] * w3[i]) >> 9;
    out[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

#if defined(__ARM_NEON)
namespace {
// Three 8-bit samples times 32-bit weights, summed in 32-bit lanes (the
// products wrap like the scalar Mul32 / Add32).
inline void Weighted8(const uint8_t *a, const uint8_t *b, const uint8_t *c,
                      const int32_t *wa, const int32_t *wb, const int32_t *wc,
                      int32x4_t *lo, int32x4_t *hi) {
  const uint16x8_t va = vmovl_u8(vld1_u8(a));
  const uint16x8_t vb = vmovl_u8(vld1_u8(b));
  const uint16x8_t vc = vmovl_u8(vld1_u8(c));
  auto s32 = [](uint16x4_t v) { return vreinterpretq_s32_u32(vmovl_u16(v)); };
  int32x4_t l = vmulq_s32(s32(vget_low_u16(va)), vld1q_s32(wa));
  int32x4_t h = vmulq_s32(s32(vget_high_u16(va)), vld1q_s32(wa + 4));
  l = vmlaq_s32(l, s32(vget_low_u16(vb)), vld1q_s32(wb));
  h = vmlaq_s32(h, s32(vget_high_u16(vb)), vld1q_s32(wb + 4));
  l = vmlaq_s32(l, s32(vget_low_u16(vc)), vld1q_s32(wc));
  h = vmlaq_s32(h, s32(vget_high_u16(vc)), vld1q_s32(wc + 4));
  *lo = l;
  *hi = h;
}
}  // namespace

void BlendLuma8Neon(const uint8_t *y1, const uint8_t *y2, const uint8_t *y3,
                    const int32_t *w1, const int32_t *w2, const int32_t *w3,
                    uint16_t *out) {
  int32x4_t lo, hi;
  Weighted8(y1, y2, y3, w1, w2, w3, &lo, &hi);
  // Truncating narrow, like the scalar cast to 16 bits.
  const uint16x4_t l = vmovn_u32(vreinterpretq_u32_s32(vshrq_n_s32(lo, 1)));
  const uint16x4_t h = vmovn_u32(vreinterpretq_u32_s32(vshrq_n_s32(hi, 1)));
  vst1q_u16(out, vcombine_u16(l, h));
}

void BlendChroma8Neon(const uint8_t *c1, const uint8_t *c2, const uint8_t *c3,
                      const int32_t *w1, const int32_t *w2, const int32_t *w3,
                      uint8_t *out) {
  int32x4_t lo, hi;
  Weighted8(c1, c2, c3, w1, w2, w3, &lo, &hi);
  // Saturating narrows: below 0 gives 0, above 255 gives 255.
  const uint16x8_t s = vcombine_u16(vqmovun_s32(vshrq_n_s32(lo, 9)), vqmovun_s32(vshrq_n_s32(hi, 9)));
  vst1_u8(out, vqmovn_u16(s));
}
#endif

ptrdiff_t BandChromaStart(int32_t thread, int32_t width) {
  // The record knows its band but not the frame: the chroma planes start
  // after W x H luma bytes, and the bands are the capture plan's.
  const int32_t height = g_si_Uoffset / width;
  return BandChromaStart(g_si_Uoffset, width, BandRows(height, QuadCore() ? 4 : 2), thread);
}

namespace {

using Layout = FrameClass;

constexpr int kMaxGroup = 16;

// One group of pixels of the three frames, split into luma and chroma
// bytes. Chroma is in storage order: pair j is bytes 2j and 2j+1.
struct Group {
  int32_t n = 0;  // pixels (even)
  uint8_t luma[3][kMaxGroup];
  uint8_t chroma[3][kMaxGroup];
};

struct RowMaps {
  const int32_t *a;
  const int32_t *b;
  ptrdiff_t row0;  // this row's weight row
  ptrdiff_t row1;  // the row it is interpolated towards (row0 on the band's last rows)
  int32_t fy;      // row inside its weight block
  int32_t wq;      // weight columns per row
};

int32_t MapWeight(const int32_t *map, const RowMaps &m, int32_t c0, int32_t c1,
                  bool odd) {
  const int32_t top = 4 - m.fy;
  if (!odd)
    return Add32(Mul32(top, map[m.row0 + c0]), Mul32(m.fy, map[m.row1 + c0])) >> 3;
  return Add32(Mul32(top, Add32(map[m.row0 + c0], map[m.row0 + c1])),
               Mul32(m.fy, Add32(map[m.row1 + c0], map[m.row1 + c1]))) >> 4;
}

// Map weights of the pairs of the group starting at pixel x. Columns are
// kept inside the row: for widths that are multiples of 4 that never
// changes a column, for other widths the last pixels use the last column.
void PairWeights(const RowMaps &m, int32_t x, int32_t dx, int32_t pairs,
                 FuseWeights *out) {
  for (int32_t j = 0; j < pairs; ++j) {
    const int32_t c0 = std::min(x / 4 + (j >> 1), m.wq - 1);
    const int32_t c1 = std::min(c0 + dx, m.wq - 1);
    const bool odd = (j & 1) != 0;
    out[j] = ShareMapWeights(MapWeight(m.a, m, c0, c1, odd), MapWeight(m.b, m, c0, c1, odd));
  }
}

// Pair whose chroma sample drives the colour correction of pair j.
template <Layout L>
int32_t SamplePair(int32_t j) {
  switch (L) {
    case Layout::kPacked:
      return j < 2 ? 0 : 1;
    case Layout::kPlanar:
      return j & ~1;
    default:
      return j < 2 ? 0 : 2;
  }
}

void FuseLuma(const Group &g, const FuseWeights *w, uint16_t *fused) {
  int32_t wa[kMaxGroup], wr[kMaxGroup], wb[kMaxGroup];
  for (int32_t i = 0; i < g.n; ++i) {
    wa[i] = w[i >> 1].a;
    wr[i] = w[i >> 1].r;
    wb[i] = w[i >> 1].b;
  }
  int32_t i = 0;
#if defined(__ARM_NEON)
  for (; i + 8 <= g.n; i += 8)
    BlendLuma8Neon(g.luma[0] + i, g.luma[1] + i, g.luma[2] + i, wa + i, wr + i, wb + i, fused + i);
#endif
  BlendLumaScalar(g.luma[0] + i, g.luma[1] + i, g.luma[2] + i, wa + i, wr + i, wb + i, g.n - i,
                  fused + i);
}

template <Layout L>
void FuseChroma(const Group &g, const FuseWeights *w, uint8_t *out) {
  int32_t w1[kMaxGroup], w2[kMaxGroup], w3[kMaxGroup];
  const int32_t pairs = g.n / 2;
  for (int32_t j = 0; j < pairs; ++j) {
    const int32_t sp = SamplePair<L>(j);
    const int32_t y = j < 2 ? g.luma[0][0] : g.luma[0][1];
    int32_t k[3];
    for (int f = 0; f < 3; ++f) k[f] = ColourStrength(g.chroma[f][2 * sp], g.chroma[f][2 * sp + 1]);
    ChromaWeights(w[j], k[0], k[1], k[2], y, &w1[2 * j], &w2[2 * j], &w3[2 * j]);
    w1[2 * j + 1] = w1[2 * j];
    w2[2 * j + 1] = w2[2 * j];
    w3[2 * j + 1] = w3[2 * j];
  }
  int32_t i = 0;
#if defined(__ARM_NEON)
  for (; i + 8 <= g.n; i += 8)
    BlendChroma8Neon(g.chroma[0] + i, g.chroma[1] + i, g.chroma[2] + i, w1 + i, w2 + i, w3 + i,
                     out + i);
#endif
  BlendChromaScalar(g.chroma[0] + i, g.chroma[1] + i, g.chroma[2] + i, w1 + i, w2 + i, w3 + i,
                    g.n - i, out + i);
}

struct FuseBand {
  Layout layout;
  int32_t rows;
  int32_t width;
  const uint8_t *frame[3];
  uint8_t *frame2;  // frame[1], written
  uint16_t *fused;
  const int32_t *map_a;
  const int32_t *map_b;
  ptrdiff_t chroma;  // chroma start from the band start (planar, 4:2:0)
  ptrdiff_t v_plane; // planar: V plane from the U plane
  int32_t luma_phase;  // packed: 0 when luma sits at even bytes
};

// Luma bytes of row y, pixels x .. x+n-1.
template <Layout L>
void LoadLuma(const FuseBand &b, int32_t y, int32_t x, Group *g) {
  const ptrdiff_t p = static_cast<ptrdiff_t>(y) * b.width + x;
  for (int f = 0; f < 3; ++f) {
    if (L == Layout::kPacked) {
      const uint8_t *s = b.frame[f] + 2 * p + b.luma_phase;
      for (int32_t i = 0; i < g->n; ++i) g->luma[f][i] = s[2 * i];
    } else {
      const uint8_t *s = b.frame[f] + p;
      for (int32_t i = 0; i < g->n; ++i) g->luma[f][i] = s[i];
    }
  }
}

// Byte offset of chroma byte i of the group at (y, x); planar stores pair
// j as U byte j and V byte j.
template <Layout L>
ptrdiff_t ChromaOffset(const FuseBand &b, int32_t y, int32_t x, int32_t i) {
  const ptrdiff_t p = static_cast<ptrdiff_t>(y) * b.width + x;
  switch (L) {
    case Layout::kPacked:
      return 2 * (p + i) + (1 - b.luma_phase);
    case Layout::kSemiPlanar:
      return g_si_Uoffset + p + i;
    case Layout::k420:
      return b.chroma + static_cast<ptrdiff_t>(y >> 1) * b.width + x + i;
    case Layout::kPlanar:
    default:
      return b.chroma + p / 2 + (i >> 1) + ((i & 1) ? b.v_plane : 0);
  }
}

template <Layout L>
void RunBand(const FuseBand &b) {
  const int32_t group = L == Layout::kPlanar ? 16 : 8;
  const int32_t wq = b.width >> 2;
  const int32_t step = L == Layout::k420 ? 2 : 1;
  Group g;
  FuseWeights w[kMaxGroup / 2];
  uint8_t fused_chroma[kMaxGroup];
  for (int32_t y = 0; y < b.rows; y += step) {
    RowMaps m;
    m.a = b.map_a;
    m.b = b.map_b;
    m.wq = wq;
    m.fy = y & 3;
    m.row0 = static_cast<ptrdiff_t>(wq) * (y >> 2);
    m.row1 = m.row0 + (y < b.rows - 4 ? wq : 0);
    for (int32_t x = 0; x < b.width; x += group) {
      g.n = std::min(group, b.width - x);
      const int32_t dx = x < b.width - group ? 1 : 0;
      PairWeights(m, x, dx, g.n / 2, w);
      LoadLuma<L>(b, y, x, &g);
      for (int f = 0; f < 3; ++f)
        for (int32_t i = 0; i < g.n; ++i) g.chroma[f][i] = b.frame[f][ChromaOffset<L>(b, y, x, i)];
      FuseChroma<L>(g, w, fused_chroma);
      FuseLuma(g, w, b.fused + static_cast<ptrdiff_t>(y) * b.width + x);
      for (int32_t i = 0; i < g.n; ++i) b.frame2[ChromaOffset<L>(b, y, x, i)] = fused_chroma[i];
      if (L == Layout::k420 && y + 1 < b.rows) {
        // The odd row shares the chroma row just fused: luma only, with the
        // same weight rows and its own place in the block.
        RowMaps m1 = m;
        m1.fy = (y + 1) & 3;
        PairWeights(m1, x, dx, g.n / 2, w);
        LoadLuma<L>(b, y + 1, x, &g);
        FuseLuma(g, w, b.fused + static_cast<ptrdiff_t>(y + 1) * b.width + x);
      }
    }
  }
}

// The semi-planar, packed and 4:2:0 rows, a chunk of pixels at a time:
// first the map and chroma weights of every pair of the chunk, then the
// blends as plain loops over the luma and chroma bytes (contiguous in the
// semi-planar and 4:2:0 layouts, gathered from the packed one). Same
// arithmetic as the group walk above, pair by pair; only the order of the
// passes differs (a group still reads all it needs before its chroma is
// written back).
constexpr int32_t kChunk = 512;  // pixels, a whole number of groups of 8

struct ChunkMaps {
  const int32_t *a;
  const int32_t *b;
  ptrdiff_t row0, row1;  // weight rows, as in RowMaps
  int32_t wq;
  int32_t width;
};

// Map shares pa, pr, pb of the pairs of the chunk at x0 (n pixels) for a
// place fy in the weight block.
inline __attribute__((always_inline)) void ChunkShares(const ChunkMaps &m, int32_t fy,
                                                      int32_t x0, int32_t n, int32_t *pa,
                                                      int32_t *pr, int32_t *pb) {
  int32_t va[kChunk / 4 + 2], vb[kChunk / 4 + 2];
  const int32_t top = 4 - fy;
  const int32_t wq = m.wq;
  // Vertical blends of the map columns the chunk's pairs reach.
  const int32_t cmin = std::min(x0 / 4, wq - 1);
  const int32_t cmax = std::min(x0 / 4 + n / 4 + 1, wq - 1);
  for (int32_t c = cmin; c <= cmax; ++c) {
    va[c - cmin] = Add32(Mul32(top, m.a[m.row0 + c]), Mul32(fy, m.a[m.row1 + c]));
    vb[c - cmin] = Add32(Mul32(top, m.b[m.row0 + c]), Mul32(fy, m.b[m.row1 + c]));
  }
  const int32_t pairs = n / 2;
  for (int32_t j = 0; j < pairs; ++j) {
    const int32_t J = x0 / 2 + j;  // pair of the row
    const int32_t xg = (2 * J) & ~7;  // its group
    const int32_t dx = xg < m.width - 8 ? 1 : 0;
    const int32_t c0 = std::min(J >> 1, wq - 1) - cmin;
    const int32_t c1 = std::min(c0 + cmin + dx, wq - 1) - cmin;
    // Even pairs sit on a map column, odd ones between two.
    const bool odd = (J & 1) != 0;
    const int32_t ai = odd ? Add32(va[c0], va[c1]) >> 4 : va[c0] >> 3;
    const int32_t bi = odd ? Add32(vb[c0], vb[c1]) >> 4 : vb[c0] >> 3;
    const FuseWeights w = ShareMapWeights(ai, bi);
    pa[j] = w.a;
    pr[j] = w.r;
    pb[j] = w.b;
  }
}

// Per-pair values spread to the two pixels (or chroma bytes) of the pair.
void Spread(const int32_t *const w[], int count, int32_t pairs, int32_t *const out[]) {
  for (int a = 0; a < count; ++a)
    for (int32_t j = 0; j < pairs; ++j) out[a][2 * j] = out[a][2 * j + 1] = w[a][j];
}

// n fused luma values from three runs of luma bytes and per-pixel weights.
void ChunkLuma(const uint8_t *const l[3], const int32_t *wa, const int32_t *wr,
               const int32_t *wb, int32_t n, uint16_t *fused) {
  int32_t i = 0;
#if defined(__ARM_NEON)
  for (; i + 8 <= n; i += 8) BlendLuma8Neon(l[0] + i, l[1] + i, l[2] + i, wa + i, wr + i, wb + i, fused + i);
#endif
  BlendLumaScalar(l[0] + i, l[1] + i, l[2] + i, wa + i, wr + i, wb + i, n - i, fused + i);
}

template <Layout L>
void RunBandChunked(const FuseBand &b) {
  static_assert(L == Layout::kSemiPlanar || L == Layout::kPacked || L == Layout::k420,
                "rows of 8-pixel groups");
  constexpr bool kPacked = L == Layout::kPacked;
  constexpr bool k420 = L == Layout::k420;
  constexpr ptrdiff_t S = kPacked ? 2 : 1;  // byte step between samples
  // The per-group message: whether anyone takes it is asked once per band.
  const bool logGroups = L == Layout::kSemiPlanar && LogWanted(kLogTag);
  const int32_t width = b.width;
  const int32_t wq = width >> 2;
  int32_t wa[kChunk], wr[kChunk], wb[kChunk];
  int32_t w1[kChunk], w2[kChunk], w3[kChunk];
  // Per pair of the chunk: map share, colour strengths, luma, boosted
  // weights and reciprocals.
  int32_t pa[kChunk / 2], pr[kChunk / 2], pb[kChunk / 2];
  int32_t ks[3][kChunk / 2], ys[kChunk / 2], bs[2][kChunk / 2], sums[kChunk / 2];
  int32_t q1s[kChunk / 2], q2s[kChunk / 2], q3s[kChunk / 2];
  const int32_t *const perPair[6] = {pa, pr, pb, q1s, q2s, q3s};
  int32_t *const perPixel[6] = {wa, wr, wb, w1, w2, w3};
  // Packed rows: the chunk's luma and chroma bytes, and the fused chroma.
  uint8_t pl[kPacked ? 3 : 1][kPacked ? kChunk : 1];
  uint8_t pc[kPacked ? 3 : 1][kPacked ? kChunk : 1];
  uint8_t po[kPacked ? kChunk : 1];
#if !defined(__ARM_NEON)
  // 16-bit copies of the six weight arrays for the narrow blends.
  int16_t nwa[kChunk], nwr[kChunk], nwb[kChunk], nw1[kChunk], nw2[kChunk], nw3[kChunk];
  int16_t *const nw[6] = {nwa, nwr, nwb, nw1, nw2, nw3};
#else
  int16_t *const nw[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
#endif
  const int32_t step = k420 ? 2 : 1;
  for (int32_t y = 0; y < b.rows; y += step) {
    ChunkMaps maps;
    maps.a = b.map_a;
    maps.b = b.map_b;
    maps.wq = wq;
    maps.width = width;
    maps.row0 = static_cast<ptrdiff_t>(wq) * (y >> 2);
    maps.row1 = maps.row0 + (y < b.rows - 4 ? wq : 0);
    const ptrdiff_t p = static_cast<ptrdiff_t>(y) * width;
    // Sample i of the row: lu[f][S * i] (luma), ch[f][S * i] (chroma byte).
    const uint8_t *lu[3], *ch[3];
    uint8_t *out;
    for (int f = 0; f < 3; ++f) {
      lu[f] = kPacked ? b.frame[f] + 2 * p + b.luma_phase : b.frame[f] + p;
      if (kPacked)
        ch[f] = b.frame[f] + 2 * p + (1 - b.luma_phase);
      else if (k420)
        ch[f] = b.frame[f] + b.chroma + static_cast<ptrdiff_t>(y >> 1) * width;
      else
        ch[f] = b.frame[f] + g_si_Uoffset + p;
    }
    if (kPacked)
      out = b.frame2 + 2 * p + (1 - b.luma_phase);
    else if (k420)
      out = b.frame2 + b.chroma + static_cast<ptrdiff_t>(y >> 1) * width;
    else
      out = b.frame2 + g_si_Uoffset + p;
    for (int32_t x0 = 0; x0 < width; x0 += kChunk) {
      const int32_t n = std::min(kChunk, width - x0);
      const int32_t pairs = n / 2;
      ChunkShares(maps, y & 3, x0, n, pa, pr, pb);
      // Pairs J and J + 1 (J even) share their colour sample and luma: pairs
      // 0, 1 of a group take the colour of pair 0 and the luma of pixel 0;
      // pairs 2, 3 those of pair 2 (packed: pair 1) and pixel 1. Then the
      // chroma weights in passes of plain arithmetic, with the reciprocal
      // table apart.
      for (int32_t jj = 0; jj < pairs; jj += 2) {
        const int32_t J0 = x0 / 2 + jj;  // pair of the row, even
        const int32_t xg = (2 * J0) & ~7;  // its group
        const bool upper = (J0 & 2) != 0;  // pairs 2, 3 of the group
        // First chroma byte of the sample pair.
        const ptrdiff_t sp = kPacked ? 2 * (xg / 2 + (upper ? 1 : 0)) : 2 * J0;
        const int32_t yl = lu[0][S * (upper ? xg + 1 : xg)];
        for (int f = 0; f < 3; ++f) {
          const int32_t k = ColourStrength(ch[f][S * sp], ch[f][S * (sp + 1)]);
          ks[f][jj] = k;
          ks[f][jj + 1] = k;  // the array has room for a pair past an odd count
        }
        ys[jj] = yl;
        ys[jj + 1] = yl;
      }
      for (int32_t j = 0; j < pairs; ++j) {
        const int32_t p1 = BoostWeight(pa[j], ks[0][j], ys[j]);
        const int32_t p3 = BoostWeight(pb[j], ks[2][j], ys[j]);
        const int32_t p2 = BoostWeight(pr[j], ks[1][j], ys[j]);
        bs[0][j] = p1;
        bs[1][j] = p3;
        sums[j] = Add32(Add32(Add32(p1, p2), p3), 1);
      }
      for (int32_t j = 0; j < pairs; ++j) sums[j] = DivReciprocal(sums[j]);
      for (int32_t j = 0; j < pairs; ++j) {
        const int32_t q1 = Mul32(sums[j], bs[0][j]) >> 7;
        const int32_t q3 = Mul32(sums[j], bs[1][j]) >> 7;
        q1s[j] = q1;
        q2s[j] = Sub32(Sub32(512, q1), q3);
        q3s[j] = q3;
      }
      if (logGroups)
        for (int32_t g = 0; g < n; g += 8) LogText(kLogTag, "start of neon\n");
      const uint8_t *bl[3], *bc[3];
      uint8_t *bo;
      if (kPacked) {
        for (int f = 0; f < 3; ++f) {
          const uint8_t *sl = lu[f] + 2 * x0, *sc = ch[f] + 2 * x0;
          for (int32_t k = 0; k < n; ++k) {
            pl[f][k] = sl[2 * k];
            pc[f][k] = sc[2 * k];
          }
          bl[f] = pl[f];
          bc[f] = pc[f];
        }
        bo = po;
      } else {
        for (int f = 0; f < 3; ++f) {
          bl[f] = lu[f] + x0;
          bc[f] = ch[f] + x0;
        }
        bo = out + x0;
      }
#if defined(__ARM_NEON)
      const bool narrow = false;  // the NEON blends take the 32-bit weights
#else
      const bool narrow = SpreadNarrow16(perPair, pairs, nw);
#endif
      if (!narrow) Spread(perPair, 6, pairs, perPixel);
      if (narrow) {
        BlendChromaNarrow(bc[0], bc[1], bc[2], nw[3], nw[4], nw[5], n, bo);
        BlendLumaNarrow(bl[0], bl[1], bl[2], nw[0], nw[1], nw[2], n, b.fused + p + x0);
      } else {
        int32_t i = 0;
#if defined(__ARM_NEON)
        for (; i + 8 <= n; i += 8)
          BlendChroma8Neon(bc[0] + i, bc[1] + i, bc[2] + i, w1 + i, w2 + i, w3 + i, bo + i);
#endif
        BlendChromaScalar(bc[0] + i, bc[1] + i, bc[2] + i, w1 + i, w2 + i, w3 + i, n - i, bo + i);
        ChunkLuma(bl, wa, wr, wb, n, b.fused + p + x0);
      }
      if (kPacked) {
        uint8_t *d = out + 2 * x0;
        for (int32_t k = 0; k < n; ++k) d[2 * k] = po[k];
      }
      if (k420 && y + 1 < b.rows) {
        // The odd row shares the chroma row just fused: luma only, with the
        // same weight rows and its own place in the block.
        ChunkShares(maps, (y + 1) & 3, x0, n, pa, pr, pb);
        Spread(perPair, 3, pairs, perPixel);
        const uint8_t *l[3];
        for (int f = 0; f < 3; ++f) l[f] = b.frame[f] + p + width + x0;
        ChunkLuma(l, wa, wr, wb, n, b.fused + p + width + x0);
      }
    }
  }
}

}  // namespace
}  // namespace tarvex

extern "C" QX_API void *run_tmo_step1(void *record) {
  using namespace tarvex;
  const HdrBandJob *job = static_cast<const HdrBandJob *>(record);
  if (job == nullptr || job->si_rows <= 0) return nullptr;
  FuseBand b{};
  b.layout = ClassOf(job->si_fmt_in);
  if (b.layout == Layout::kNone) return nullptr;
  const int32_t width = job->si_width;
  if (width < 4 || (width & 1) != 0) return nullptr;
  if (job->pus_fused == nullptr || job->pub_frame1 == nullptr || job->pub_frame2 == nullptr ||
      job->pub_frame3 == nullptr || job->pi_weightA == nullptr || job->pi_weightB == nullptr)
    return nullptr;
  if (b.layout == Layout::k420 || b.layout == Layout::kPlanar) {
    if (job->si_thread < 1 || job->si_thread > 4 || g_si_Uoffset / width <= 0) return nullptr;
    b.chroma = BandChromaStart(job->si_thread, width);
    b.v_plane = g_si_Uoffset / 2;
  }
  b.rows = job->si_rows;
  b.width = width;
  b.frame[0] = job->pub_frame1;
  b.frame[1] = job->pub_frame2;
  b.frame[2] = job->pub_frame3;
  b.frame2 = job->pub_frame2;
  b.fused = job->pus_fused;
  b.map_a = job->pi_weightA;
  b.map_b = job->pi_weightB;
  b.luma_phase = g_si_Ystart != 0 ? 1 : 0;
  switch (b.layout) {
    case Layout::kPacked:
      RunBandChunked<Layout::kPacked>(b);
      break;
    case Layout::kSemiPlanar:
      RunBandChunked<Layout::kSemiPlanar>(b);
      break;
    case Layout::k420:
      RunBandChunked<Layout::k420>(b);
      break;
    case Layout::kPlanar:
      RunBand<Layout::kPlanar>(b);
      break;
    case Layout::kNone:
      break;
  }
  return nullptr;
}
