// Driver of the fine fusion: lays out the working memory (one block, from the
// caller's scrap or allocated) and runs the stages.
#include <cstdlib>
#include <new>

#include "fine/fine_context.h"

namespace tarvex {
namespace fine {
namespace {

// Carves aligned pieces from a block; with a null base it only measures.
class Carver {
 public:
  // Take advances used_ the same way whether or not there is a base, so a pass with null gives the
  // exact size that the later pass with a real block will need.
  explicit Carver(uint8_t *base) : base_(base) {}
  template <typename T>
  T *Take(size_t count) {
    // Rounds the offset up to a multiple of 64: 100 becomes 128. The pointer is only aligned if
    // base is too, which is why real blocks go through Aligned first.
    used_ = (used_ + 63) & ~size_t{63};
    T *p = base_ ? reinterpret_cast<T *>(base_ + used_) : nullptr;
    used_ += count * sizeof(T);
    return p;
  }
  template <typename T>
  Plane<T> TakePlane(int32_t w, int32_t h) {
    return Plane<T>{Take<T>(static_cast<size_t>(w) * h), w, h};
  }
  size_t used() const { return used_; }
  void Rewind(size_t to) { used_ = to; }

 private:
  uint8_t *base_;
  size_t used_ = 0;
};

// Each level halves the one before, rounding up: 270, 135, 68. The arrays hold kMaxLevels entries,
// so levels must not exceed that.
void Sizes(int32_t w0, int32_t h0, int32_t levels, int32_t *w, int32_t *h) {
  w[0] = w0;
  h[0] = h0;
  for (int32_t l = 1; l < levels; ++l) {
    w[l] = (w[l - 1] + 1) / 2;
    h[l] = (h[l - 1] + 1) / 2;
  }
}

// 4:2:0 frames need h >= 16 as well (checked by FineBegin).
bool Accepted(int32_t w, int32_t h) {
  // Multiples of 4 make the quarter grid exact (1920 x 1080 gives 480 x 270), and the smallest
  // size let through is 16 x 8.
  return w > 0 && h > 0 && w % 4 == 0 && h % 4 == 0 && w / 2 >= 8 && h >= 8 &&
         Depth(w < h ? w : h) <= kMaxLevels;
}

struct Geometry {
  int32_t levels, lw[kMaxLevels], lh[kMaxLevels];
  int32_t clevels, cw[kMaxLevels], ch[kMaxLevels];
};

// Chroma is sized at half width but full height, which also has room for the halved rows of 4:2:0.
Geometry MakeGeometry(int32_t w, int32_t h) {
  Geometry g{};
  g.levels = Depth(w < h ? w : h);
  Sizes(w, h, g.levels, g.lw, g.lh);
  g.clevels = Depth(w / 2 < h ? w / 2 : h);
  Sizes(w / 2, h, g.clevels, g.cw, g.ch);
  return g;
}

// Lays out the stored planes; returns the bytes used.
size_t LayoutPlanes(Context &c, uint8_t *base) {
  Carver m(base);
  const Geometry g = MakeGeometry(c.w, c.h);
  for (int p = 0; p < 2; ++p) {
    c.wb[p] = m.TakePlane<uint16_t>(c.wq, c.hq);
    c.sa[p] = m.TakePlane<uint16_t>(c.wq, c.hq);
  }
  c.ga = m.TakePlane<uint16_t>(c.wq, c.hq);
  for (int p = 0; p < 2; ++p) {
    // Luma level 2 has exactly the grid's size, w / 4 x h / 4, so luma planes are only taken from
    // level 3 on; chroma is half as wide and starts at level 2.
    for (int32_t l = 3; l < g.levels; ++l) c.lw[p][l] = m.TakePlane<uint16_t>(g.lw[l], g.lh[l]);
    for (int32_t l = 2; l < g.clevels; ++l) c.cw[p][l] = m.TakePlane<uint16_t>(g.cw[l], g.ch[l]);
  }
  // The per-cell structure weights and gain die once aggregated; the
  // pyramids and collapse sums take their place.
  const size_t shared = m.used();
  for (int p = 0; p < 2; ++p) c.sp[p] = m.TakePlane<uint16_t>(c.wq, c.hq);
  c.gain = m.TakePlane<int64_t>(c.wq, c.hq);
  const size_t grid_end = m.used();
  // From here the pieces overlap sp and gain, so GridStage and AggregateStage must be done with
  // those before a pyramid is written.
  m.Rewind(shared);
  for (int k = 0; k < 3; ++k)
    for (int32_t l = 2; l < g.levels; ++l) c.g[k][l] = m.TakePlane<int16_t>(g.lw[l], g.lh[l]);
  for (int32_t l = 2; l < g.levels; ++l) c.r[l] = m.TakePlane<int32_t>(g.lw[l], g.lh[l]);
  // Either use can be the larger: the grid maps take 12 bytes per cell, the pyramids and sums 10
  // at level 2 plus about a quarter of that at level 3, and so on.
  const size_t end = m.used() > grid_end ? m.used() : grid_end;
  return end + 64;  // room to align the block's start
}

// Lays out the rows of every worker; returns the bytes used.
size_t LayoutRows(Context &c, uint8_t *base) {
  Carver m(base);
  const int32_t w1 = c.w / 2;
  for (int32_t k = 0; k < c.workers; ++k) {
    WorkerRows &r = c.rows[k];
    r.cells = m.Take<CellSums>(static_cast<size_t>(kGridChunk + 4) * c.wq);
    // The larger need of two stages that share these rows: 3 x 18 = 54 against 2 x 16 + 3 = 35
    // with the present chunk sizes.
    const int32_t g1_rows = 3 * (kFinalChunk / 2 + 2) > 2 * kLevel2Chunk + 3
                                ? 3 * (kFinalChunk / 2 + 2) : 2 * kLevel2Chunk + 3;
    r.g1 = m.Take<int16_t>(static_cast<size_t>(g1_rows) * w1);
    r.r1 = m.Take<int32_t>(static_cast<size_t>(kFinalChunk / 2 + 2) * w1);
    r.tmp = m.Take<int32_t>(c.w);
    for (int k3 = 0; k3 < 3; ++k3) r.e[k3] = m.Take<int16_t>(c.w);
    r.f = m.Take<int32_t>(c.w);
    r.w0 = m.Take<uint16_t>(c.w);
    r.w1 = m.Take<uint16_t>(c.w);
    r.g = m.Take<uint16_t>(c.w);
    r.taps0 = m.Take<Tap>(c.w);
    r.taps1 = m.Take<Tap>(w1);
    for (int q = 0; q < 5; ++q)
      for (int s = 0; s < 2; ++s) r.hrows[q][s] = m.Take<uint32_t>(c.w);
    r.pending = m.Take<uint8_t>(static_cast<size_t>(kFinalChunk) * c.w);
    r.held = m.Take<uint8_t>(static_cast<size_t>(kHeldRows) * c.w);
  }
  return m.used() + 64;
}

uint8_t *Aligned(void *p) {
  uint8_t *b = static_cast<uint8_t *>(p);
  // The outer remainder keeps an aligned address in place instead of moving it by 64. An address
  // 16 past a boundary moves by 48; the shift is at most 63, covered by the 64 spare bytes in each
  // layout's size.
  return b + (64 - reinterpret_cast<uintptr_t>(b) % 64) % 64;
}

Kind MakeKind(const Context &c, int plane, const OutPlane &dst) {
  Kind k{};
  k.chroma = plane != 0;
  k.offset = k.chroma ? 128 : 0;
  const int32_t w0 = k.chroma ? c.w / 2 : c.w;
  k.rows_shift = k.chroma ? c.f[0].chroma_rows_shift : 0;
  const int32_t h0 = c.h >> k.rows_shift;
  k.levels = Depth(w0 < h0 ? w0 : h0);
  Sizes(w0, h0, k.levels, k.w, k.h);
  for (int f = 0; f < 3; ++f) k.src[f] = plane == 0 ? c.f[f].y : (plane == 1 ? c.f[f].u : c.f[f].v);
  // One stride, taken from the first frame, serves all three, so the frames must share their
  // strides.
  k.stride = k.chroma ? c.f[0].c_stride : c.f[0].y_stride;
  k.dst = dst;
  return k;
}

}  // namespace

namespace {

// The sizes of a w x h capture and of its quarter-resolution grid.
Context SizedContext(int32_t w, int32_t h) {
  Context c{};
  c.w = w;
  c.h = h;
  c.wq = w / 4;
  c.hq = h / 4;
  return c;
}

}  // namespace

// Measures on a throwaway context; 0 means the size is refused.
size_t FinePlaneBytes(int32_t w, int32_t h) {
  if (!Accepted(w, h)) return 0;
  Context c = SizedContext(w, h);
  return LayoutPlanes(c, nullptr);
}

size_t FineRowBytes(int32_t w, int32_t h, int32_t workers) {
  if (!Accepted(w, h)) return 0;
  Context c = SizedContext(w, h);
  c.workers = workers < 1 ? 1 : (workers > kMaxWorkers ? kMaxWorkers : workers);
  return LayoutRows(c, nullptr);
}

// The scratch block, if given, holds only the stored planes and is borrowed until FineEnd; the
// workers' rows are allocated in either case. Only the frames' pointers are copied, so their
// samples must stay valid while planes are fused.
Context *FineBegin(const Planes f[3], int32_t w, int32_t h, int32_t workers, bool se_absent,
                   void *scratch, size_t scratch_bytes) {
  if (!Accepted(w, h) || (f[0].chroma_rows_shift != 0 && h < 16)) return nullptr;
  Context *c = new (std::nothrow) Context();
  if (c == nullptr) return nullptr;
  c->w = w;
  c->h = h;
  c->wq = w / 4;
  c->hq = h / 4;
  c->workers = workers < 1 ? 1 : (workers > kMaxWorkers ? kMaxWorkers : workers);
  c->se_absent = se_absent;
  for (int k = 0; k < 3; ++k) c->f[k] = f[k];
  // These passes only measure; the pointers they leave are null until the layouts are repeated on
  // real memory below.
  const size_t planes = LayoutPlanes(*c, nullptr);
  const size_t rows = LayoutRows(*c, nullptr);
  if (scratch != nullptr && scratch_bytes < planes) {
    delete c;
    return nullptr;
  }
  c->own = std::malloc(scratch != nullptr ? rows : planes + rows);
  if (c->own == nullptr) {
    delete c;
    return nullptr;
  }
  LayoutRows(*c, Aligned(c->own));
  // Without scratch the planes follow the rows in one block. The rows' size includes the alignment
  // slack, so the two cannot overlap.
  LayoutPlanes(*c, Aligned(scratch != nullptr ? scratch : static_cast<uint8_t *>(c->own) + rows));
  GridStage(*c);
  AggregateStage(*c);
  return c;
}

// Each call reuses the pyramids and collapse sums in the context, so planes must be fused one
// after another.
void FineFusePlane(Context *c, int plane, const OutPlane &dst) {
  Kind kind = MakeKind(*c, plane, dst);
  WeightPyramids(*c, kind);
  ImagePyramid(*c, kind);
  CoarseCollapse(*c, kind);
  FinalStage(*c, kind);
}

// Optional: false leaves the context usable, with level-1 rows rebuilt as needed. A second call
// keeps the existing block.
bool FineKeepLevelOne(Context *c) {
  if (c->l1_own != nullptr) return true;
  const size_t n = static_cast<size_t>(c->w / 2) * static_cast<size_t>((c->h + 1) / 2);
  // Each frame's plane starts on a 64-byte boundary.
  const size_t stride = (n * sizeof(int16_t) + 63) & ~size_t{63};
  c->l1_own = std::malloc(3 * stride + 64);
  if (c->l1_own == nullptr) return false;
  uint8_t *base = Aligned(c->l1_own);
  for (int k = 0; k < 3; ++k) c->l1[k] = reinterpret_cast<int16_t *>(base + k * stride);
  return true;
}

// Accepts null, and leaves the caller's scratch alone.
void FineEnd(Context *c) {
  if (c == nullptr) return;
  std::free(c->l1_own);
  std::free(c->own);
  delete c;
}

// Returns false only when FineBegin does, before any output is written.
bool FineFuse(const Planes f[3], const OutPlanes &out, int32_t w, int32_t h, int32_t workers,
              void *scratch, size_t scratch_bytes) {
  Context *c = FineBegin(f, w, h, workers, false, scratch, scratch_bytes);
  if (c == nullptr) return false;
  // Where the planes are allocated here, level 1 is too (the same bytes
  // either way; without it its rows are rebuilt).
  if (scratch == nullptr) FineKeepLevelOne(c);
  FineFusePlane(c, 0, OutPlane{out.y, out.y_stride, 1});
  FineFusePlane(c, 1, OutPlane{out.u, out.c_stride, 1});
  FineFusePlane(c, 2, OutPlane{out.v, out.c_stride, 1});
  FineEnd(c);
  return true;
}

}  // namespace fine
}  // namespace tarvex
