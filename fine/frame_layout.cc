#include "fine/frame_layout.h"

#include <cstring>

#include "core/frame.h"
#include "fine/fine_context.h"
#include "fine/strided_copy.h"
#include "core/workers.h"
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

// Luma moved within its own plane (step 1, the same place and stride in
// both layouts) without copying the frame: rows are made bottom-up when
// every vertical shift is >= 0 (a row reads only rows at or above it, not
// yet written), top-down when every one is <= 0. Each band first saves the
// rows of its neighbours it reads (they write them meanwhile); a row that
// reads itself moved sideways reads a copy of itself. False, with nothing
// done, where the shifts point both ways or temp is short.
struct InPlaceBand {
  int32_t a, b;
  int32_t saved_first;  // first saved row (those of the neighbour band)
  uint8_t *saved, *row;  // saved rows, one row's copy
};

bool LumaInPlace(uint8_t *frame, const PlaneAt &p, int32_t w, int32_t h, const Shifts &s,
                 uint8_t *temp, size_t temp_bytes, int32_t workers) {
  int32_t lo = 0, hi = 0;
  if (s.dy != nullptr) {
    lo = hi = s.dy[0];
    for (int32_t x = 1; x < w; ++x) {
      lo = s.dy[x] < lo ? s.dy[x] : lo;
      hi = s.dy[x] > hi ? s.dy[x] : hi;
    }
  }
  if (lo < 0 && hi > 0) return false;
  const bool up = hi > 0;  // bottom-up: rows read lie above
  // The rows a band reads from its neighbour, at most h.
  const int32_t reach = (up ? hi : -lo) < h ? (up ? hi : -lo) : h;
  if (workers < 1) workers = 1;
  if (workers > kMaxWorkers) workers = kMaxWorkers;
  if (h < 64) workers = 1;
  const size_t per_band = static_cast<size_t>(reach + 1) * w;
  if (per_band * workers > temp_bytes) return false;
  InPlaceBand bands[kMaxWorkers];
  const int32_t q = h / workers / 2 * 2;
  int32_t n = 0;
  for (int32_t k = 0; k < workers; ++k) {
    const int32_t a = k * q, b = k + 1 == workers ? h : (k + 1) * q;
    if (a >= b) continue;
    InPlaceBand &band = bands[n];
    band.a = a;
    band.b = b;
    band.saved = temp + static_cast<size_t>(n) * per_band;
    band.row = band.saved + static_cast<size_t>(reach) * w;
    // Bottom-up reads rows a - reach .. a - 1, top-down b .. b + reach - 1.
    const int32_t r0 = up ? (a - reach > 0 ? a - reach : 0) : b;
    const int32_t r1 = up ? a : (b + reach < h ? b + reach : h);
    band.saved_first = r0;
    for (int32_t r = r0; r < r1; ++r)
      std::memcpy(band.saved + static_cast<size_t>(r - r0) * w,
                  frame + p.off + static_cast<ptrdiff_t>(r) * p.stride, w);
    ++n;
  }
  struct Job {
    const InPlaceBand *band;
    uint8_t *frame;
    const PlaneAt *p;
    const Shifts *s;
    int32_t w, h;
    bool up;
  } jobs[kMaxWorkers];
  void *ptrs[kMaxWorkers];
  for (int32_t k = 0; k < n; ++k) {
    jobs[k] = Job{&bands[k], frame, &p, &s, w, h, up};
    ptrs[k] = &jobs[k];
  }
  auto run = [](void *v) -> void * {
    const Job &j = *static_cast<Job *>(v);
    const InPlaceBand &band = *j.band;
    const int32_t w = j.w, h = j.h;
    const int32_t *const dx = j.s->dx, *const dy = j.s->dy;
    int32_t ends[QX_OFFSET_HALF];
    const int32_t runs = ShiftRuns(dy, w, ends);
    uint8_t *const plane = j.frame + j.p->off;
    const ptrdiff_t stride = j.p->stride;
    for (int32_t t = 0; t < band.b - band.a; ++t) {
      const int32_t i = j.up ? band.b - 1 - t : band.a + t;
      uint8_t *const d = plane + static_cast<ptrdiff_t>(i) * stride;
      const int32_t sx = dx ? dx[i] : 0;
      // A run that reads this row sideways needs the row as it was.
      bool self = false;
      for (int32_t k = 0, xa = 0; k < runs && !self; xa = ends[k++])
        self = sx != 0 && (dy ? Clamp(i - dy[xa], h) : i) == i;
      if (self) std::memcpy(band.row, d, w);
      for (int32_t k = 0, xa = 0; k < runs; xa = ends[k++]) {
        const int32_t r = dy ? Clamp(i - dy[xa], h) : i;
        const uint8_t *src;
        if (r == i) {
          if (sx == 0) continue;  // stays where it is
          src = band.row;
        } else if (r < band.a || r >= band.b) {
          src = band.saved + static_cast<size_t>(r - band.saved_first) * w;
        } else {
          src = plane + static_cast<ptrdiff_t>(r) * stride;
        }
        CopyRun(d, 1, src, 1, xa, ends[k], sx, w);
      }
    }
    return nullptr;
  };
  RunBands(run, ptrs, n, BandSchedule::kAllAtOnce);
  return true;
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
  const ptrdiff_t to_chroma = to.u.off < to.v.off ? to.u.off : to.v.off;
  const bool chroma_after = from.y.off == 0 && chroma_at >= luma_end && to_chroma >= luma_end &&
                            static_cast<size_t>(chroma_at) <= bytes;
  // Moved luma in the same place and stride in both layouts: moved within
  // its plane, where the shifts allow (temp is free until the chroma's copy).
  const bool luma_in_place = !same_y && chroma_after && from.y.off == to.y.off &&
                             from.y.stride == to.y.stride && from.y.step == 1 && to.y.step == 1 &&
                             LumaInPlace(frame, from.y, w, h, s, temp, bytes, workers);
  const bool keep_y = (same_y || luma_in_place) && chroma_after;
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
