// Alignment compensation: writes a copy of one band of a moving frame (se or
// le) displaced by the registration tables, one horizontal shift per row and
// one vertical shift per column, into the fusion driver's destination.
// Positions outside the frame are clamped through two small clip tables.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/band_failure.h"
#include "core/buffer.h"
#include "core/cpu.h"
#include "core/frame.h"
#include "core/guarded.h"
#include "core/log.h"
#include "core/workers.h"
#include "fusion/capture_plan.h"
#include "fusion/compensate_internal.h"
#include "tarvex.h"

namespace tarvex {

void CompensateLumaRowScalar(uint8_t *dst, const uint8_t *src, const ClipView &cv,
                             ptrdiff_t rb, int32_t s, int32_t i, int32_t dxi,
                             const int32_t *dy) {
  for (int32_t x = 0; x < cv.width; ++x)
    dst[static_cast<ptrdiff_t>(x) << s] =
        src[static_cast<ptrdiff_t>(cv.hc(i - dy[x])) * rb + (cv.wc(x - dxi) << s)];
}

namespace {

// n luma samples of a packed row, every second byte from s to d; the bytes
// between them in d (chroma) are read and written back unchanged. A block
// ends on the byte before a sample still to copy, so it stays inside the
// row in both arrays (UYVY luma is one byte in: a row's last byte is chroma
// after its last sample, and the byte after that belongs to the next row).
#if defined(__x86_64__)
// Sixteen samples a block, the same block rule; returns the samples done.
__attribute__((target("avx2"))) int32_t PackedLumaCopyAvx2(uint8_t *d, const uint8_t *s,
                                                           int32_t n) {
  const __m256i even = _mm256_set1_epi16(0x00FF);
  int32_t c = 0;
  for (; c + 16 < n; c += 16) {
    const ptrdiff_t o = 2 * static_cast<ptrdiff_t>(c);
    __m256i *pd = reinterpret_cast<__m256i *>(d + o);
    const __m256i from = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + o));
    _mm256_storeu_si256(pd, _mm256_blendv_epi8(_mm256_loadu_si256(pd), from, even));
  }
  return c;
}
#endif

void PackedLumaCopy(uint8_t *d, const uint8_t *s, int32_t n) {
  int32_t c = 0;
#if defined(__x86_64__)
  if (Cpu().avx2) c = PackedLumaCopyAvx2(d, s, n);
#endif
#if defined(__ARM_NEON)
  static const uint8_t kEven[16] = {255, 0, 255, 0, 255, 0, 255, 0,
                                    255, 0, 255, 0, 255, 0, 255, 0};
  const uint8x16_t even = vld1q_u8(kEven);
  for (; c + 8 < n; c += 8) {
    const ptrdiff_t o = 2 * static_cast<ptrdiff_t>(c);
    vst1q_u8(d + o, vbslq_u8(even, vld1q_u8(s + o), vld1q_u8(d + o)));
  }
#else
  static const uint8_t kEven[8] = {255, 0, 255, 0, 255, 0, 255, 0};
  uint64_t even;
  std::memcpy(&even, kEven, 8);
  for (; c + 4 < n; c += 4) {
    const ptrdiff_t o = 2 * static_cast<ptrdiff_t>(c);
    uint64_t from, to;
    std::memcpy(&from, s + o, 8);
    std::memcpy(&to, d + o, 8);
    to = (to & ~even) | (from & even);
    std::memcpy(d + o, &to, 8);
  }
#endif
  for (; c < n; ++c) d[2 * static_cast<ptrdiff_t>(c)] = s[2 * static_cast<ptrdiff_t>(c)];
}

}  // namespace

void ShiftRuns(const int32_t *dy, int32_t width, int32_t *runEnd) {
  for (int32_t x = width - 1; x >= 0; --x)
    runEnd[x] = x + 1 < width && dy[x + 1] == dy[x] ? runEnd[x + 1] : x + 1;
}

void CompensateLumaRowRuns(uint8_t *dst, const uint8_t *src, const ClipView &cv,
                           ptrdiff_t rb, int32_t s, int32_t i, int32_t dxi,
                           const int32_t *dy, const int32_t *runEnd) {
  const int32_t w = cv.width;
  auto one = [&](int32_t x) {
    dst[static_cast<ptrdiff_t>(x) << s] =
        src[static_cast<ptrdiff_t>(cv.hc(i - dy[x])) * rb + (cv.wc(x - dxi) << s)];
  };
  // Columns whose source column x - dxi lies inside the row need no clamp.
  const int64_t lo = dxi > 0 ? dxi : 0;
  const int64_t hi = static_cast<int64_t>(w) + (dxi < 0 ? dxi : 0);
  for (int32_t x = 0; x < w;) {
    const int32_t e = runEnd[x];
    const int32_t a = static_cast<int32_t>(x > lo ? x : lo);
    const int32_t b = static_cast<int32_t>(e < hi ? e : hi);
    if (a >= b) {
      for (; x < e; ++x) one(x);
      continue;
    }
    for (; x < a; ++x) one(x);
    const uint8_t *srow = src + static_cast<ptrdiff_t>(cv.hc(i - dy[a])) * rb;
    if (s == 0) {
      std::memmove(dst + a, srow + (a - dxi), static_cast<size_t>(b - a));
    } else {
      PackedLumaCopy(dst + 2 * static_cast<ptrdiff_t>(a),
                     srow + 2 * static_cast<ptrdiff_t>(a - dxi), b - a);
    }
    for (x = b; x < e; ++x) one(x);
  }
}

void CompensateChromaPair(const ChromaRow &r, int32_t x) {
  const ClipView &ct = r.cv;
  const int32_t i = r.i, dxi = r.dxi, s = r.s, margin = r.margin;
  const int32_t rb = static_cast<int32_t>(r.rb);
  const int32_t *dy = r.dy;
  const int32_t p = x << s;
  ptrdiff_t q;
  if (p < margin || (p < rb - margin && r.edgeRow)) {
    const int32_t row = ct.hc((i - dy[x]) & ~3);
    const int32_t col = ct.wc((x - dxi) & ~3);
    q = static_cast<ptrdiff_t>(row) * rb + (col << s);
  } else if (p < rb - margin) {
    // Interior of the middle: no clamp can apply while the shifts stay
    // below the margin; hc/wc keep larger shifts inside the frame.
    const int32_t row = ct.hc(i - dy[x]);
    const int32_t col = ct.wc(x - dxi);
    q = static_cast<ptrdiff_t>(row) * rb + ((col << s) & ~7);
  } else {
    const int32_t row = ct.hc((i - dy[x]) & ~3);
    const int32_t col = ct.wc(x - dxi) & ~3;
    q = static_cast<ptrdiff_t>(row) * rb + (col << s);
  }
  const ptrdiff_t o = static_cast<ptrdiff_t>(i) * rb + p;
  r.dst[r.us + (o >> r.cs)] = r.src[r.us + (q >> r.cs)];
  r.dst[r.vs + (o >> r.cs)] = r.src[r.vs + (q >> r.cs)];
}

void CompensateChromaRowScalar(const ChromaRow &r) {
  const int32_t pairEnd = r.cv.width & ~1;
  for (int32_t x = 0; x < pairEnd; x += 2) CompensateChromaPair(r, x);
}

namespace {

// Pairs x = a, a + 2, ... below b of one run (x even, source columns
// x - dxi inside the row), each taking the chroma of source column
// (x - dxi) & ~(G - 1) of the row at rowOff: the pairs of one group of G
// source columns share one source pair, so a group is one load and one
// store of its repeated pair (no table, no per-pair arithmetic). Partial
// groups at the ends go pair by pair. Forms by layout:
//   semi-planar (NV16/NV61): the pair is two adjacent bytes, G/2 pairs
//     of a group are G contiguous destination bytes;
//   packed (YUYV/UYVY): a pair is the chroma of one 4-byte macro pixel,
//     merged into the destination's macro pixels beside their luma;
//   planar (YU16, even rows): one byte per pair in each chroma plane.
enum class ChromaForm { kSemi, kPacked, kPlanar };

template <ChromaForm F, int G>
void ChromaGroups(const ChromaRow &r, ptrdiff_t o0, ptrdiff_t rowOff, int32_t a, int32_t b) {
  const int32_t dxi = r.dxi, s = r.s, cs = r.cs;
  uint8_t *du = r.dst + r.us, *dv = r.dst + r.vs;
  const uint8_t *su = r.src + r.us, *sv = r.src + r.vs;
  auto onePair = [&](int32_t x, int32_t c) {
    const ptrdiff_t o = o0 + (static_cast<ptrdiff_t>(x) << s);
    const ptrdiff_t q = rowOff + (static_cast<ptrdiff_t>(c) << s);
    du[o >> cs] = su[q >> cs];
    dv[o >> cs] = sv[q >> cs];
  };
  int32_t x = a;
  // Head: up to the first pair of a group.
  while (x < b && ((x - dxi) & (G - 1)) > 1) {
    onePair(x, (x - dxi) & ~(G - 1));
    x += 2;
  }
  // Sixteen destination bytes at a time where a vector form exists and the
  // block's source bytes stay inside the source row.
  if (F != ChromaForm::kPlanar && x < b) {
    const ChromaBlockForms &v = ChromaBlocks();
    const int32_t c = (x - dxi) & ~(G - 1);
    const int32_t rowBytes = F == ChromaForm::kSemi ? r.cv.width : 2 * r.cv.width;
    const int32_t srcAt = F == ChromaForm::kSemi ? c : 2 * c;
    const int32_t cols = F == ChromaForm::kSemi ? 16 : 8;  // columns per block
    int32_t n = (b - x + 1) / cols;
    const int32_t room = (rowBytes - srcAt) / 16;
    if (n > room) n = room;
    ChromaBlockFn fn = F == ChromaForm::kSemi ? (G == 8 ? v.semi8 : v.semi4)
                                               : (r.us & 1 ? v.packedOdd : v.packedEven);
    if (n > 0 && fn != nullptr) {
      const int32_t lo = F == ChromaForm::kSemi ? (r.us < r.vs ? r.us : r.vs) : 0;
      fn(r.dst + lo + o0 + (static_cast<ptrdiff_t>(x) << s), r.src + lo + rowOff + srcAt, n);
      x += n * cols;
    }
  }
  // Whole groups: G / 2 pairs from x on, x - dxi at 0 or 1 within the group.
  for (; x + G - 2 < b; x += G) {
    const int32_t c = (x - dxi) & ~(G - 1);
    if (F == ChromaForm::kSemi) {
      const int32_t lo = r.us < r.vs ? r.us : r.vs;
      uint16_t pair;
      std::memcpy(&pair, r.src + lo + rowOff + c, 2);
      uint8_t *d = r.dst + lo + o0 + x;
      if (G == 8) {
        const uint64_t v = 0x0001000100010001ull * pair;
        std::memcpy(d, &v, 8);
      } else {
        const uint32_t v = 0x00010001u * pair;
        std::memcpy(d, &v, 4);
      }
    } else if (F == ChromaForm::kPacked) {
      // Chroma bytes of a macro pixel at offsets us and vs (0 and 2, or 1
      // and 3); the luma bytes of the destination stay.
      const uint32_t chroma = r.us & 1 ? 0xFF00FF00u : 0x00FF00FFu;
      uint32_t m;
      std::memcpy(&m, r.src + rowOff + 2 * static_cast<ptrdiff_t>(c), 4);
      uint8_t *d = r.dst + o0 + 2 * static_cast<ptrdiff_t>(x);
      uint64_t cur;
      std::memcpy(&cur, d, 8);
      const uint64_t mask = 0x0000000100000001ull * chroma;
      cur = (cur & ~mask) | ((0x0000000100000001ull * m) & mask);
      std::memcpy(d, &cur, 8);
    } else {
      const uint8_t u = su[(rowOff + c) >> 1], v = sv[(rowOff + c) >> 1];
      const ptrdiff_t o = (o0 + x) >> 1;
      std::memset(du + o, u, G / 2);
      std::memset(dv + o, v, G / 2);
    }
  }
  for (; x < b; x += 2) onePair(x, (x - dxi) & ~(G - 1));
}

}  // namespace

void CompensateChromaRowRuns(const ChromaRow &r, const int32_t *runEnd) {
  const int32_t w = r.cv.width, s = r.s, cs = r.cs, dxi = r.dxi, margin = r.margin;
  const int32_t pairEnd = w & ~1;
  const int32_t rb = static_cast<int32_t>(r.rb);
  // Pairs whose source column x - dxi lies inside the row: no column clamp
  // applies, coarsened ((x - dxi) & ~3) or not.
  const int64_t lo = dxi > 0 ? dxi : 0;
  const int64_t hi = static_cast<int64_t>(w) + (dxi < 0 ? dxi : 0);
  const ptrdiff_t o0 = static_cast<ptrdiff_t>(r.i) * rb;
  // The group forms need the pair layout they assume: semi-planar chroma as
  // adjacent bytes, packed chroma in the macro pixel, planar rows even.
  ChromaForm form;
  bool grouped = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;  // words of bytes
  if (s == 1) {
    form = ChromaForm::kPacked;
    grouped = grouped && cs == 0 && ((r.us == 1 && r.vs == 3) || (r.us == 0 && r.vs == 2) ||
                          (r.us == 3 && r.vs == 1) || (r.us == 2 && r.vs == 0));
  } else if (cs == 0) {
    form = ChromaForm::kSemi;
    grouped = grouped && (r.vs - r.us == 1 || r.us - r.vs == 1);
  } else {
    form = ChromaForm::kPlanar;
    grouped = grouped && (rb & 1) == 0;
  }
  // Pairs with p = x << s in [mLo, mHi) take the middle rule.
  const int64_t mLo = r.edgeRow ? 0 : (static_cast<int64_t>(margin) + (1 << s) - 1) >> s;
  const int64_t mHi = r.edgeRow ? 0 : (static_cast<int64_t>(rb) - margin + (1 << s) - 1) >> s;
  for (int32_t x = 0; x < pairEnd;) {
    if (x < lo || x >= hi) {
      CompensateChromaPair(r, x);
      x += 2;
      continue;
    }
    // One run of one vertical shift: two candidate source rows, the exact
    // one for the middle and the coarsened one for the edges.
    const int32_t d = r.dy[x];
    const ptrdiff_t rowMiddle = static_cast<ptrdiff_t>(r.cv.hc(r.i - d)) * rb;
    const ptrdiff_t rowEdge = static_cast<ptrdiff_t>(r.cv.hc((r.i - d) & ~3)) * rb;
    int64_t stop = runEnd[x];
    if (stop > pairEnd) stop = pairEnd;
    if (stop > hi) stop = hi;
    if (!grouped) {
      for (; x < stop; x += 2) {
        const int32_t p = x << s;
        const bool middle = !r.edgeRow && p >= margin && p < rb - margin;
        const ptrdiff_t q = middle ? rowMiddle + (((x - dxi) << s) & ~7)
                                   : rowEdge + (((x - dxi) & ~3) << s);
        const ptrdiff_t o = o0 + p;
        r.dst[r.us + (o >> cs)] = r.src[r.us + (q >> cs)];
        r.dst[r.vs + (o >> cs)] = r.src[r.vs + (q >> cs)];
      }
      continue;
    }
    // Edge columns, middle columns, edge columns (x even, so pieces start
    // on even columns; a piece may be empty).
    auto even = [](int64_t v) { return static_cast<int32_t>((v + 1) & ~int64_t{1}); };
    const int32_t e = static_cast<int32_t>(stop);
    const int32_t m0 = even(mLo < x ? x : (mLo > e ? e : mLo));
    const int32_t m1 = even(mHi < m0 ? m0 : (mHi > e ? e : mHi));
    switch (form) {
      case ChromaForm::kSemi:
        ChromaGroups<ChromaForm::kSemi, 4>(r, o0, rowEdge, x, m0);
        ChromaGroups<ChromaForm::kSemi, 8>(r, o0, rowMiddle, m0, m1);
        ChromaGroups<ChromaForm::kSemi, 4>(r, o0, rowEdge, m1, e);
        break;
      case ChromaForm::kPacked:
        // Both rules take column (x - dxi) & ~3 of packed rows.
        ChromaGroups<ChromaForm::kPacked, 4>(r, o0, rowEdge, x, m0);
        ChromaGroups<ChromaForm::kPacked, 4>(r, o0, rowMiddle, m0, m1);
        ChromaGroups<ChromaForm::kPacked, 4>(r, o0, rowEdge, m1, e);
        break;
      case ChromaForm::kPlanar:
        ChromaGroups<ChromaForm::kPlanar, 4>(r, o0, rowEdge, x, m0);
        ChromaGroups<ChromaForm::kPlanar, 8>(r, o0, rowMiddle, m0, m1);
        ChromaGroups<ChromaForm::kPlanar, 4>(r, o0, rowEdge, m1, e);
        break;
    }
    x = e + (e & 1);
  }
}

void CompensateChroma420Pair(const Chroma420Row &r, int32_t x) {
  const ClipView &ct = r.cv;
  const int32_t w = ct.width, i = r.i, dxi = r.dxi, margin = r.margin;
  const int32_t *dy = r.dy;
  int32_t cr, cc;
  if (x < margin || x >= w - margin) {
    const int32_t row = ct.hc(i - dy[x]);
    cr = row >> 1;
    cc = ct.wc(x - dxi) & ~1;
  } else {
    int32_t e = ct.hc(i - dy[x]);
    if (e & 1) e += e < 0 ? 1 : -1;  // toward zero, to an even row
    cr = ct.hc(e) >> 1;
    cc = ct.wc(x - dxi) & ~3;
  }
  const ptrdiff_t d = static_cast<ptrdiff_t>(i / 2) * w + x;
  const ptrdiff_t sidx = static_cast<ptrdiff_t>(cr) * w + cc;
  r.dst[r.us + d] = r.src[r.us + sidx];
  r.dst[r.vs + d] = r.src[r.vs + sidx];
}

void CompensateChroma420RowScalar(const Chroma420Row &r) {
  const int32_t pairEnd = r.cv.width & ~1;
  for (int32_t x = 0; x < pairEnd; x += 2) CompensateChroma420Pair(r, x);
}

void CompensateChroma420RowRuns(const Chroma420Row &r, const int32_t *runEnd) {
  const ClipView &ct = r.cv;
  const int32_t w = ct.width, i = r.i, dxi = r.dxi, margin = r.margin;
  const int32_t pairEnd = w & ~1;
  const int64_t lo = dxi > 0 ? dxi : 0;
  const int64_t hi = static_cast<int64_t>(w) + (dxi < 0 ? dxi : 0);
  const ptrdiff_t d0 = static_cast<ptrdiff_t>(i / 2) * w;
  uint8_t *du = r.dst + r.us, *dv = r.dst + r.vs;
  const uint8_t *su = r.src + r.us, *sv = r.src + r.vs;
  for (int32_t x = 0; x < pairEnd;) {
    if (x < lo || x >= hi) {
      CompensateChroma420Pair(r, x);
      x += 2;
      continue;
    }
    // One run of one vertical shift: its chroma rows for the edges and for
    // the middle, looked up once; columns need no clamp.
    int32_t e = ct.hc(i - r.dy[x]);
    const ptrdiff_t rowEdge = static_cast<ptrdiff_t>(e >> 1) * w;
    if (e & 1) e += e < 0 ? 1 : -1;
    const ptrdiff_t rowMiddle = static_cast<ptrdiff_t>(ct.hc(e) >> 1) * w;
    const int32_t end = runEnd[x];
    for (; x < pairEnd && x < end && x < hi; x += 2) {
      const bool middle = x >= margin && x < w - margin;
      const ptrdiff_t sidx = middle ? rowMiddle + ((x - dxi) & ~3) : rowEdge + ((x - dxi) & ~1);
      du[d0 + x] = su[sidx];
      dv[d0 + x] = sv[sidx];
    }
  }
}

namespace {

// How one band is clamped and where its offsets start. The driver's bands
// derive this from the record; si_CompensateImageOffset knows its frame.
struct BandPlan {
  int32_t base;        // index of the band's first row in the dx table
  bool first;          // top of the frame: rows above clamp to row 0
  bool last;           // bottom of the frame: rows below clamp to rows - 1
  int32_t reachAbove;  // middle bands: source rows readable above the band
  int32_t reachBelow;  // middle bands: source rows readable below the band
  int32_t bands;       // N, the band count of the margin formula
  // Plane offsets of the layout (g_si_Ystart, g_si_Yoffset, g_si_Uoffset,
  // g_si_Voffset for the driver's bands).
  int32_t ys, yo, uo, vo;
};

// Clip tables with lookups that accept any index: an index outside the
// table range is first pulled to the nearest end, so that offsets larger
// than the margin still land inside the frame.
class ClipTables {
 public:
  bool Build(int32_t width, int32_t rows, int32_t margin, const BandPlan &plan) {
    width_ = width;
    rows_ = rows;
    m_ = margin;
    wclip_ = Buffer<int32_t>(static_cast<size_t>(2 * margin + width));
    if (!wclip_.ok()) return false;
    hclip_ = Buffer<int32_t>(static_cast<size_t>(rows + 2 * margin));
    if (!hclip_.ok()) {
      wclip_.reset();
      return false;
    }
    for (int32_t u = -margin; u < width + margin; ++u) {
      wclip_[u + margin] = u < 0 ? 0 : (u < width ? u : width - 1);
    }
    const int32_t lowest = rows - 1 + plan.reachBelow;
    for (int32_t r = -margin; r < rows + margin; ++r) {
      int32_t v = r;
      if (r < 0) v = plan.first ? 0 : (r < -plan.reachAbove ? -plan.reachAbove : r);
      if (r >= rows) v = plan.last ? rows - 1 : (r > lowest ? lowest : r);
      hclip_[r + margin] = v;
    }
    return true;
  }
  const int32_t *wclip() const { return wclip_.get(); }
  const int32_t *hclip() const { return hclip_.get(); }
  ClipView view() const { return ClipView{wclip_.get(), hclip_.get(), width_, rows_, m_}; }

  int32_t wc(int32_t u) const { return view().wc(u); }
  int32_t hc(int32_t r) const { return view().hc(r); }

 private:
  int32_t width_ = 0, rows_ = 0, m_ = 0;
  Buffer<int32_t> wclip_, hclip_;
};

inline int32_t Margin(int32_t rows, int32_t width, int32_t bands, int32_t s) {
  const int32_t big = bands * rows > width ? bands * rows : width;
  const int32_t m = (static_cast<int32_t>(0.03 * static_cast<double>(big)) + 3) << s;
  int32_t r = rows - 1 < width - 1 ? rows - 1 : width - 1;
  return m < r ? m : r;
}

// Codes 1, 5, 6, 7, 8: chroma pairs on every row.
// With runs (ShiftRuns of the column shifts) luma goes a run at a time;
// the bytes are the same.
void GeneralPath(const HdrBandJob &job, const BandPlan &plan, const ClipTables &ct,
                 int32_t s, int32_t margin, const int32_t *runs) {
  const int32_t k = job.si_thread;
  const int32_t rows = job.si_rows;
  const int32_t w = job.si_width;
  const int32_t rb = w << s;
  const int32_t R = job.si_bandrows;
  const uint8_t *src = job.pub_Img;
  uint8_t *dst = reinterpret_cast<uint8_t *>(job.pus_fused);
  const int32_t *dx = job.psi_offsetindex_w + plan.base;
  const int32_t *dy = job.psi_offsetindex_h;
  const int32_t ys = plan.ys, yo = plan.yo;
  int32_t us = plan.uo, vs = plan.vo, cs = 0;
  if (job.si_fmt_in == QX_FMT_YU16) {
    cs = 1;
    us = static_cast<int32_t>(static_cast<uint32_t>(plan.uo) -
                              static_cast<uint32_t>(k - 1) * static_cast<uint32_t>(R) *
                                  static_cast<uint32_t>(w) / 2u);
    vs = us + plan.uo / 2;
  }
  const int32_t pairEnd = w & ~1;  // pixels covered by whole pairs
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t dxi = dx[i];
    const bool edgeRow = i <= margin || i >= rows - margin;
    uint8_t *drow = dst + static_cast<ptrdiff_t>(i) * rb;
    const ChromaRow cr{dst, src, ct.view(), rb, s, cs, us, vs, margin, i, dxi, edgeRow, dy};
    if (runs) {
      CompensateLumaRowRuns(drow + ys, src + ys, ct.view(), rb, s, i, dxi, dy, runs);
      CompensateChromaRowRuns(cr, runs);
      continue;
    }
    for (int32_t x = 0; x < pairEnd; x += 2) {
      const int32_t p = x << s;
      const int32_t r0 = ct.hc(i - dy[x]);
      const int32_t r1 = ct.hc(i - dy[x + 1]);
      drow[ys + p] = src[ys + static_cast<ptrdiff_t>(r0) * rb + (ct.wc(x - dxi) << s)];
      drow[yo + p] = src[ys + static_cast<ptrdiff_t>(r1) * rb + (ct.wc(x + 1 - dxi) << s)];
      CompensateChromaPair(cr, x);
    }
    if (pairEnd < w) {  // odd width: the lone last pixel has luma only
      const int32_t x = pairEnd;
      const int32_t r0 = ct.hc(i - dy[x]);
      drow[ys + (x << s)] = src[ys + static_cast<ptrdiff_t>(r0) * rb + (ct.wc(x - dxi) << s)];
    }
  }
}

// Codes 4 and 9: one chroma row per two luma rows.
void Path420(const HdrBandJob &job, const BandPlan &plan, const ClipTables &ct,
             int32_t margin, const int32_t *runs) {
  const int32_t k = job.si_thread;
  const int32_t rows = job.si_rows;
  const int32_t w = job.si_width;
  const int32_t R = job.si_bandrows;
  const uint8_t *src = job.pub_Img;
  uint8_t *dst = reinterpret_cast<uint8_t *>(job.pus_fused);
  const int32_t *dx = job.psi_offsetindex_w + plan.base;
  const int32_t *dy = job.psi_offsetindex_h;
  const ptrdiff_t us = static_cast<ptrdiff_t>(plan.uo) -
                       static_cast<ptrdiff_t>(k - 1) * (R / 2) * w;
  const ptrdiff_t vs = us + 1;
  const int32_t pairEnd = w & ~1;

  auto luma = [&](int32_t i, int32_t x, int32_t dxi) {
    const int32_t r = ct.hc(i - dy[x]);
    dst[static_cast<ptrdiff_t>(i) * w + x] = src[static_cast<ptrdiff_t>(r) * w + ct.wc(x - dxi)];
  };

  for (int32_t i = 0; i < rows; i += 2) {
    const int32_t dxi = dx[i];
    const bool pairRow = i + 1 < rows;  // an odd last row has no chroma row
    const int32_t dxi1 = pairRow ? dx[i + 1] : 0;
    const Chroma420Row cr{dst, src, ct.view(), us, vs, margin, i, dxi, dy};
    if (runs) {
      CompensateLumaRowRuns(dst + static_cast<ptrdiff_t>(i) * w, src, ct.view(), w, 0, i, dxi,
                            dy, runs);
      if (pairRow) {
        CompensateLumaRowRuns(dst + static_cast<ptrdiff_t>(i + 1) * w, src, ct.view(), w, 0,
                              i + 1, dxi1, dy, runs);
        CompensateChroma420RowRuns(cr, runs);
      }
      continue;
    }
    for (int32_t x = 0; x < pairEnd; x += 2) {
      luma(i, x, dxi);
      luma(i, x + 1, dxi);
      if (!pairRow) continue;
      luma(i + 1, x, dxi1);
      luma(i + 1, x + 1, dxi1);
      CompensateChroma420Pair(cr, x);
    }
    if (pairEnd < w) {
      luma(i, pairEnd, dxi);
      if (pairRow) luma(i + 1, pairEnd, dxi1);
    }
  }
}

void CompensateBand(const HdrBandJob &job, const BandPlan &plan, bool logIt) {
  const int32_t rows = job.si_rows;
  const int32_t w = job.si_width;
  if (rows < 1 || w < 1 || !job.pub_Img || !job.pus_fused || !job.psi_offsetindex_w ||
      !job.psi_offsetindex_h)
    return;
  const int32_t s = (plan.yo == 2 || plan.yo == 3) ? 1 : 0;
  const int32_t margin = Margin(rows, w, plan.bands, s);
  ClipTables ct;
  if (!ct.Build(w, rows, margin, plan)) {
    NoteBandFailure();  // an unshifted band would be copied over the frame
    return;
  }
  if (logIt) {
    QX_LOG("run_Compensate_Offset psi_wclip=0x%x psi_hclip=0x%x\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(ct.wclip())),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(ct.hclip())));
    QX_LOG("run_Compensate_Offset threadno=%d\n", job.si_thread);
    QX_LOG("run_Compensate_Offset pub_outimage=0x%x pub_Img=0x%x\n",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(job.pus_fused)),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(job.pub_Img)));
  }
  // Luma by runs of one vertical shift needs its own buffer and samples
  // laid out 1 << s apart; without either, pixel by pixel.
  Buffer<int32_t> runs;
  const bool separate = static_cast<const void *>(job.pub_Img) != static_cast<const void *>(job.pus_fused);
  if (separate) {
    runs = Buffer<int32_t>(static_cast<size_t>(w));
    if (runs.ok()) ShiftRuns(job.psi_offsetindex_h, w, runs.get());
  }
  const int32_t *runEnd = runs.ok() ? runs.get() : nullptr;
  // 4:2:0 has a chroma row per two rows; every other layout one per row.
  if (Is420Format(job.si_fmt_in))
    Path420(job, plan, ct, margin, runEnd);
  else if (IsKnownFormat(job.si_fmt_in))
    GeneralPath(job, plan, ct, s, margin, plan.yo == plan.ys + (1 << s) ? runEnd : nullptr);
}

struct ImageBandJob {
  HdrBandJob job;
  BandPlan plan;
};

void *RunImageBand(void *record) {
  const ImageBandJob *b = static_cast<const ImageBandJob *>(record);
  CompensateBand(b->job, b->plan, true);
  return nullptr;
}

}  // namespace
}  // namespace tarvex

extern "C" QX_API void *run_Compensate_Offset(void *record) {
  using namespace tarvex;
  const HdrBandJob *job = static_cast<const HdrBandJob *>(record);
  if (!job) return nullptr;
  const int32_t n = QuadCore() ? 4 : 2;
  const int32_t k = job->si_thread;
  const int32_t R = job->si_bandrows;
  BandPlan plan;
  plan.bands = n;
  plan.base = (k - 1) * (g_pub_MemoryBlock ? R - 1 : R);
  plan.first = k <= 1;
  plan.last = k >= n;
  // The band above the last one may read down to the frame's last row. The
  // planar layouts tell the frame height (the first chroma plane starts at
  // W x H); for the packed ones only the least height the driver's last
  // band can have is known (R is H / N raised to a multiple of 4).
  plan.reachAbove = (k - 1) * R;
  plan.reachBelow = 1 << 30;
  if (k == n - 1) {
    int32_t below = LeastLastBandRows(R, n);
    const int32_t W = job->si_width;
    if (g_si_Yoffset == 1 && W > 0 && g_si_Uoffset > 0)
      below = g_si_Uoffset / W - (n - 1) * R;
    plan.reachBelow = below > 0 ? below : 0;
  }
  if (plan.base < 0) plan.base = 0;
  plan.ys = g_si_Ystart;
  plan.yo = g_si_Yoffset;
  plan.uo = g_si_Uoffset;
  plan.vo = g_si_Voffset;
  CompensateBand(*job, plan, true);
  return nullptr;
}

static int32_t si_CompensateImageOffsetUnguarded(uint8_t *destination, uint8_t *source,
                                                 int32_t *horizontal, int32_t *vertical,
                                                 int32_t height, int32_t width, int32_t format) {
  using namespace tarvex;
  if (!destination || !source || !horizontal || !vertical || height < 1 || width < 1 ||
      !IsKnownFormat(format))
    return 0;
  // Offsets of this frame's own layout and size: process-wide offsets left
  // by a capture of another size or layout would address outside it.
  const FrameLayout layout = LayoutFor(format, width, height);
  const int32_t s = IsPackedFormat(format) ? 1 : 0;
  const int32_t rowbytes = width << s;
  // 4:2:0 bands must start on a chroma row.
  const int32_t R = Is420Format(format) ? (height / 8) & ~1 : height / 8;
  ImageBandJob bands[8];
  for (int32_t b = 0; b < 8; ++b) {
    ImageBandJob &ib = bands[b];
    std::memset(&ib, 0, sizeof ib);
    const int32_t start = b * R;
    const int32_t rows = b == 7 ? height - 7 * R : R;
    ib.job.si_thread = b + 1;
    ib.job.si_rows = rows;
    ib.job.si_bandrows = R;
    ib.job.si_width = width;
    ib.job.si_fmt_in = format;
    ib.job.psi_offsetindex_w = horizontal;
    ib.job.psi_offsetindex_h = vertical;
    ib.job.pub_Img = source + static_cast<ptrdiff_t>(start) * rowbytes;
    ib.job.pus_fused = reinterpret_cast<uint16_t *>(destination + static_cast<ptrdiff_t>(start) * rowbytes);
    ib.plan.base = start;
    ib.plan.first = start == 0;
    ib.plan.last = start + rows >= height;
    ib.plan.reachAbove = start;
    ib.plan.reachBelow = height - (start + rows);
    ib.plan.bands = QuadCore() ? 4 : 2;
    ib.plan.ys = layout.ystart;
    ib.plan.yo = layout.yoffset;
    ib.plan.uo = layout.uoffset;
    ib.plan.vo = layout.voffset;
  }
  // Every band reads the untouched source; the result goes back in one copy
  // once all eight are done, so no band sees rows another has displaced. A
  // band left unshifted for want of its clip tables fails the call with the
  // source untouched.
  TakeBandFailure();
  RunBands(RunImageBand, &bands[0], 4, PreferredSchedule());
  RunBands(RunImageBand, &bands[4], 4, PreferredSchedule());
  if (TakeBandFailure()) return QX_STATUS_NOMEM;
  std::memmove(source, destination, layout.frameBytes);
  return 0;
}

extern "C" QX_API int32_t si_CompensateImageOffset(uint8_t *destination, uint8_t *source,
                                                   int32_t *horizontal, int32_t *vertical,
                                                   int32_t height, int32_t width, int32_t format) {
  return tarvex::Guarded(QX_STATUS_NOMEM, [&] {
    return si_CompensateImageOffsetUnguarded(destination, source, horizontal, vertical, height,
                                             width, format);
  });
}
