#include "fine/frame_layout.h"

#include <cstring>

#include "core/frame.h"
#include "fine/fine_context.h"
#include "fine/strided_copy.h"
#include "tarvex.h"

namespace tarvex {
namespace fine {

FrameLayout LayoutOf(int32_t code, int32_t w, int32_t h) {
  const tarvex::FrameLayout f = tarvex::LayoutFor(code, w, h);
  FrameLayout l{};
  l.ok = f.known();
  if (!l.ok) return l;
  l.y = {f.ystart, f.lumaStride, f.ystep};
  const PlaneAt first = {f.uoffset, f.chromaStride, f.chromaStep};
  const PlaneAt second = {f.voffset, f.chromaStride, f.chromaStep};
  // The codes whose chroma pairs hold V first.
  const bool vFirst = code == QX_FMT_NV61 || code == QX_FMT_SP420_ALT;
  l.u = vFirst ? second : first;
  l.v = vFirst ? first : second;
  l.chroma_rows_shift = f.rowsPerChromaRow == 2 ? 1 : 0;
  return l;
}

FrameLayout PlanarLayoutOf(int32_t code, int32_t w, int32_t h) {
  const ptrdiff_t n = static_cast<ptrdiff_t>(w) * h;
  FrameLayout l{};
  const FrameLayout in = LayoutOf(code, w, h);
  l.ok = in.ok;
  l.chroma_rows_shift = in.chroma_rows_shift;
  const ptrdiff_t c = (n / 2) >> in.chroma_rows_shift;
  l.y = {0, w, 1};
  l.u = {n, w / 2, 1};
  l.v = {n + c, w / 2, 1};
  return l;
}

namespace {

void ConvertRows(const uint8_t *src, const FrameLayout &from, uint8_t *dst, const FrameLayout &to,
                 int32_t w, int32_t h, const Shifts &s, int32_t first_row, int32_t end_row,
                 bool luma);

// A packed 4:2:2 layout: lumas every 2nd byte, U and V every 4th, one row
// stride, and the quad's bytes (from base) yo, yo + 2, uo, vo all different.
bool PackedQuad(const FrameLayout &l, ptrdiff_t *base, int32_t *yo, int32_t *uo, int32_t *vo) {
  if (l.y.step != 2 || l.u.step != 4 || l.v.step != 4 || l.y.stride != l.u.stride ||
      l.y.stride != l.v.stride)
    return false;
  ptrdiff_t b = l.y.off < l.u.off ? l.y.off : l.u.off;
  if (l.v.off < b) b = l.v.off;
  const ptrdiff_t y = l.y.off - b, u = l.u.off - b, v = l.v.off - b;
  if (y > 1 || u > 3 || v > 3) return false;
  const int32_t used = (1 << y) | (4 << y) | (1 << u) | (1 << v);
  if (used != 15) return false;
  *base = b;
  *yo = static_cast<int32_t>(y);
  *uo = static_cast<int32_t>(u);
  *vo = static_cast<int32_t>(v);
  return true;
}

// Samples xa .. xb-1 of a row from source row s shifted by sx columns.
// Source and destination are different blocks.
inline void CopyRun(uint8_t *__restrict d, int32_t dstep, const uint8_t *__restrict s, int32_t sstep,
                    int32_t xa, int32_t xb, int32_t sx, int32_t w) {
  // Columns whose source x - sx lies inside the row need no clamp.
  const int32_t lo = xa > sx ? xa : sx;
  const int32_t hi = xb < w + sx ? xb : w + sx;
  int32_t x = xa;
  for (; x < xb && x < lo; ++x) d[static_cast<ptrdiff_t>(x) * dstep] = s[static_cast<ptrdiff_t>(Clamp(x - sx, w)) * sstep];
  if (x < hi) {
    uint8_t *__restrict dd = d + static_cast<ptrdiff_t>(x) * dstep;
    const uint8_t *__restrict ss = s + static_cast<ptrdiff_t>(x - sx) * sstep;
    CopyStrided(dd, dstep, ss, sstep, hi - x);
    x = hi;
  }
  for (; x < xb; ++x) d[static_cast<ptrdiff_t>(x) * dstep] = s[static_cast<ptrdiff_t>(Clamp(x - sx, w)) * sstep];
}

// Runs of one vertical shift read one source row; they are the same in
// every row, so found once: their ends, returning their count.
int32_t ShiftRuns(const int32_t *dy, int32_t w, int32_t *ends) {
  int32_t runs = 0;
  if (dy != nullptr) {
    for (int32_t xa = 0; xa < w;) {
      int32_t xb = xa + 1;
      while (xb < w && dy[xb] == dy[xa]) ++xb;
      ends[runs++] = xb;
      xa = xb;
    }
  } else {
    ends[runs++] = w;
  }
  return runs;
}

// Both planes of interleaved pairs (a at even bytes of s, b at odd) into two
// planes of step 1, moved as CopyPlane moves one.
void CopyPairPlanes(const uint8_t *src, ptrdiff_t s_off, int32_t s_stride, uint8_t *dst,
                    const PlaneAt &ta, const PlaneAt &tb, int32_t w, int32_t h, const int32_t *dx,
                    const int32_t *dy, int32_t r0, int32_t r1) {
  int32_t ends[QX_OFFSET_HALF];
  const int32_t runs = ShiftRuns(dy, w, ends);
  for (int32_t i = r0; i < r1; ++i) {
    uint8_t *const da = dst + ta.off + static_cast<ptrdiff_t>(i) * ta.stride;
    uint8_t *const db = dst + tb.off + static_cast<ptrdiff_t>(i) * tb.stride;
    const int32_t sx = dx ? dx[i] : 0;
    for (int32_t k = 0, xa = 0; k < runs; xa = ends[k++]) {
      const int32_t r = dy ? Clamp(i - dy[xa], h) : i;
      const uint8_t *const s = src + s_off + static_cast<ptrdiff_t>(r) * s_stride;
      const int32_t xb = ends[k];
      // Columns whose source x - sx lies inside the row need no clamp.
      const int32_t lo = xa > sx ? xa : sx, hi = xb < w + sx ? xb : w + sx;
      auto clamped = [&](int32_t x) {
        const ptrdiff_t c = 2 * static_cast<ptrdiff_t>(Clamp(x - sx, w));
        da[x] = s[c];
        db[x] = s[c + 1];
      };
      int32_t x = xa;
      for (; x < xb && x < lo; ++x) clamped(x);
      if (x < hi) {
        SplitPairs(s + 2 * static_cast<ptrdiff_t>(x - sx), hi - x, da + x, db + x);
        x = hi;
      }
      for (; x < xb; ++x) clamped(x);
    }
  }
}

void CopyPlane(const uint8_t *src, const PlaneAt &f, uint8_t *dst, const PlaneAt &t, int32_t w,
               int32_t h, const int32_t *dx, const int32_t *dy, int32_t r0, int32_t r1) {
  int32_t ends[QX_OFFSET_HALF];
  const int32_t runs = ShiftRuns(dy, w, ends);
  for (int32_t i = r0; i < r1; ++i) {
    uint8_t *d = dst + t.off + static_cast<ptrdiff_t>(i) * t.stride;
    const int32_t sx = dx ? dx[i] : 0;
    for (int32_t k = 0, xa = 0; k < runs; xa = ends[k++]) {
      const int32_t r = dy ? Clamp(i - dy[xa], h) : i;
      CopyRun(d, t.step, src + f.off + static_cast<ptrdiff_t>(r) * f.stride, f.step, xa, ends[k], sx, w);
    }
  }
}

}  // namespace

void ConvertShifted(const uint8_t *src, const FrameLayout &from, uint8_t *dst,
                    const FrameLayout &to, int32_t w, int32_t h, const Shifts &s) {
  ConvertShiftedRows(src, from, dst, to, w, h, s, 0, h);
}

void ConvertShiftedRows(const uint8_t *src, const FrameLayout &from, uint8_t *dst,
                        const FrameLayout &to, int32_t w, int32_t h, const Shifts &s,
                        int32_t first_row, int32_t end_row) {
  ConvertRows(src, from, dst, to, w, h, s, first_row, end_row, true);
}

namespace {

void ConvertRows(const uint8_t *src, const FrameLayout &from, uint8_t *dst, const FrameLayout &to,
                 int32_t w, int32_t h, const Shifts &s, int32_t first_row, int32_t end_row,
                 bool luma) {
  // Unshifted 4:2:2 between planes and a packed layout: each row in one pass
  // over its quads.
  const bool planar_from = from.y.step == 1 && from.u.step == 1 && from.v.step == 1;
  const bool planar_to = to.y.step == 1 && to.u.step == 1 && to.v.step == 1;
  int32_t yo, uo, vo;
  ptrdiff_t base;
  if (luma && s.dx == nullptr && s.dy == nullptr && from.chroma_rows_shift == 0 &&
      (planar_from ? PackedQuad(to, &base, &yo, &uo, &vo)
                   : planar_to && PackedQuad(from, &base, &yo, &uo, &vo))) {
    for (int32_t i = first_row; i < end_row; ++i) {
      if (planar_from) {
        PackRow422(src + from.y.off + static_cast<ptrdiff_t>(i) * from.y.stride,
                   src + from.u.off + static_cast<ptrdiff_t>(i) * from.u.stride,
                   src + from.v.off + static_cast<ptrdiff_t>(i) * from.v.stride, w / 2, yo, uo, vo,
                   dst + base + static_cast<ptrdiff_t>(i) * to.y.stride);
      } else {
        UnpackRow422(src + base + static_cast<ptrdiff_t>(i) * from.y.stride, w / 2, yo, uo, vo,
                     dst + to.y.off + static_cast<ptrdiff_t>(i) * to.y.stride,
                     dst + to.u.off + static_cast<ptrdiff_t>(i) * to.u.stride,
                     dst + to.v.off + static_cast<ptrdiff_t>(i) * to.v.stride);
      }
    }
    return;
  }
  if (luma) CopyPlane(src, from.y, dst, to.y, w, h, s.dx, s.dy, first_row, end_row);
  const int32_t cw = w / 2, ch = h >> from.chroma_rows_shift;
  const int32_t c0 = first_row >> from.chroma_rows_shift, c1 = end_row >> from.chroma_rows_shift;
  // Chroma shifts per chroma row and per chroma column, toward zero.
  int32_t cdx[QX_OFFSET_HALF], cdy[QX_OFFSET_HALF];
  if (s.dx != nullptr) {
    for (int32_t r = c0; r < c1; ++r) cdx[r] = s.dx[r << from.chroma_rows_shift] / 2;
  }
  if (s.dy != nullptr) {
    for (int32_t p = 0; p < cw; ++p) {
      const int32_t d = (s.dy[2 * p] + s.dy[2 * p + 1]) / 2;
      cdy[p] = from.chroma_rows_shift ? d / 2 : d;
    }
  }
  const int32_t *const cx = s.dx ? cdx : nullptr, *const cy = s.dy ? cdy : nullptr;
  // Chroma pairs (U V or V U) into planes: both planes in one pass.
  const bool pairs = from.u.step == 2 && from.v.step == 2 && from.u.stride == from.v.stride &&
                     to.u.step == 1 && to.v.step == 1 &&
                     (from.v.off - from.u.off == 1 || from.u.off - from.v.off == 1);
  if (pairs) {
    const bool u_first = from.u.off < from.v.off;
    CopyPairPlanes(src, u_first ? from.u.off : from.v.off, from.u.stride, dst,
                   u_first ? to.u : to.v, u_first ? to.v : to.u, cw, ch, cx, cy, c0, c1);
    return;
  }
  CopyPlane(src, from.u, dst, to.u, cw, ch, cx, cy, c0, c1);
  CopyPlane(src, from.v, dst, to.v, cw, ch, cx, cy, c0, c1);
}

}  // namespace

void CopyAndConvert(uint8_t *frame, uint8_t *temp, size_t bytes, const FrameLayout &from,
                    const FrameLayout &to, int32_t w, int32_t h, const Shifts &s, int32_t workers) {
  // Luma that stays where it is (same place in both layouts, no shift) is
  // neither copied nor converted: only the chroma after it goes through temp.
  const bool same_y = s.dx == nullptr && s.dy == nullptr && from.y.off == to.y.off &&
                      from.y.stride == to.y.stride && from.y.step == 1 && to.y.step == 1;
  const ptrdiff_t luma_end = from.y.off + static_cast<ptrdiff_t>(h) * from.y.stride;
  const ptrdiff_t chroma_at = from.u.off < from.v.off ? from.u.off : from.v.off;
  const bool keep_y =
      same_y && from.y.off == 0 && chroma_at >= luma_end && static_cast<size_t>(chroma_at) <= bytes;
  const size_t first = keep_y ? static_cast<size_t>(chroma_at) : 0;
  // The copy must be whole before any band converts: a band reads rows of
  // its neighbours (the shifts).
  ForBands(h, workers, 2, [&](int32_t a, int32_t b, int32_t) {
    // 64 bits: bytes x rows passes 2^32 on 32-bit targets.
    const uint64_t span = bytes - first;
    const uint64_t lo = first + span * static_cast<uint64_t>(a) / static_cast<uint64_t>(h);
    const uint64_t hi = first + span * static_cast<uint64_t>(b) / static_cast<uint64_t>(h);
    std::memcpy(temp + lo, frame + lo, static_cast<size_t>(hi - lo));
  });
  ForBands(h, workers, 2, [&](int32_t a, int32_t b, int32_t) {
    ConvertRows(temp, from, frame, to, w, h, s, a, b, !keep_y);
  });
}

}  // namespace fine
}  // namespace tarvex
