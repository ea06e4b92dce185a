// The fusion's working state: geometry, the stored planes (grid maps, the
// pyramids from level 2 down, collapse sums) and each worker's rows. Level 0
// is never stored whole; level 1 is where memory allows, else the last stage
// rebuilds the level-1 rows a band needs from the frames.
#ifndef TARVEX_FINE_FINE_CONTEXT_H
#define TARVEX_FINE_FINE_CONTEXT_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "fine/fine_internal.h"

namespace tarvex {
namespace fine {

constexpr int32_t kMaxLevels = 14;
constexpr int32_t kMaxWorkers = 4;
constexpr int32_t kGridChunk = 16;   // grid rows per pass of the grid stage
constexpr int32_t kLevel2Chunk = 16; // level-2 rows per pass when building level 2
constexpr int32_t kFinalChunk = 32;  // level-0 rows per pass of the last stage

template <typename T>
struct Plane {
  T *p = nullptr;
  int32_t w = 0, h = 0;
  T *row(int32_t i) const { return p + static_cast<ptrdiff_t>(i) * w; }
};

// Rows one worker uses in every stage (the stages run one after another).
struct WorkerRows {
  CellSums *cells;     // (kGridChunk + 4) x wq
  int16_t *g1;         // 3 x (2 * kLevel2Chunk + 3) x w1 (level-1 rows of the three frames)
  int32_t *r1;         // (kFinalChunk / 2 + 2) x w1
  int32_t *tmp;        // w0
  int16_t *e[3];       // w0 each (Laplacian rows of the three frames)
  int32_t *f;          // w0
  uint16_t *w0, *w1, *g;  // w0 each
  Tap *taps0, *taps1;  // w0, w1
  // Output rows of the last stage, held back while frames may still read
  // them (the destination may be one of the frames' planes): the chunk
  // before the current one, and the band's first 3 and last 4 rows until
  // every band has finished.
  // Horizontal passes of grid rows for the bilinear maps of the last stage
  // (two rows each: weights se and ae of levels 1 and 0, the gain).
  uint32_t *hrows[5][2];
  int32_t hidx[5][2];
  uint8_t *pending;    // kFinalChunk x w0
  uint8_t *held;       // kHeldRows x w0
  int32_t band_first, band_end;
};
constexpr int32_t kHeldTop = 3, kHeldBottom = 4, kHeldRows = kHeldTop + kHeldBottom;

// One plane kind of the pyramid: luma, or one chroma plane.
struct Kind {
  bool chroma;
  int32_t rows_shift;         // chroma of 4:2:0: level 0 has h / 2 rows
  int32_t offset;             // 0 luma, 128 chroma
  int32_t levels;
  int32_t w[kMaxLevels], h[kMaxLevels];
  const uint8_t *src[3];      // level-0 samples of se, ae, le
  int32_t stride;
  OutPlane dst;
  // Weights of levels 2.. (se and ae planes); levels 0, 1 come from the grid.
  Plane<uint16_t> wt[2][kMaxLevels];
};

// Level-1 row j (reflected into the level) of frame k, from the 8-bit
// samples; the pyramid and the last stage make the same rows.
inline void Level1Row(const Kind &kind, int32_t k, int32_t j, int32_t *tmp, int16_t *out) {
  const int32_t jr = Reflect(j, kind.h[1]);
  const uint8_t *rows[5];
  for (int d = 0; d < 5; ++d)
    rows[d] = kind.src[k] + static_cast<ptrdiff_t>(Reflect(2 * jr + d - 2, kind.h[0])) * kind.stride;
  ReduceRowU8(rows, kind.w[0], kind.offset, tmp, out);
}

struct Context {
  int32_t w, h, wq, hq, workers;
  bool se_absent;
  void *own;  // the planes' memory when allocated here
  // Level 1 of the three frames, stored whole where memory allows (sized
  // for luma; chroma takes a part): the last stage then reads its rows
  // instead of making them again from the frames. Null: rows are rebuilt.
  void *l1_own;
  int16_t *l1[3];
  Planes f[3];
  Plane<uint16_t> wb[2], sa[2], ga;           // grid maps
  Plane<uint16_t> sp[2];                      // structure weights per cell
  Plane<int64_t> gain;                        // gain per cell, before aggregation
  Plane<int16_t> g[3][kMaxLevels];            // pyramids, levels 2.. (sized for luma)
  Plane<int32_t> r[kMaxLevels];               // collapse sums, levels 2..
  Plane<uint16_t> lw[2][kMaxLevels];          // luma weights, levels 3..
  Plane<uint16_t> cw[2][kMaxLevels];          // chroma weights, levels 2..
  WorkerRows rows[kMaxWorkers];
};

// A borrowed band body, called as fn(first_row, end_row, worker). Unlike a
// std::function it never allocates, so a band can never throw for memory.
class BandFn {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, BandFn>>>
  BandFn(const F &f)  // NOLINT: made from any lambda at the call
      : object_(&f), call_([](const void *o, int32_t a, int32_t b, int32_t k) {
          (*static_cast<const F *>(o))(a, b, k);
        }) {}
  void operator()(int32_t a, int32_t b, int32_t k) const { call_(object_, a, b, k); }

 private:
  const void *object_;
  void (*call_)(const void *, int32_t, int32_t, int32_t);
};

// Runs fn over rows split in bands of multiples of align, one per worker;
// short planes run as one band. fn must outlive the call (a lambda written
// at the call does).
void ForBands(int32_t rows, int32_t workers, int32_t align, BandFn fn);

void GridStage(Context &c);        // structure weights, gain and base weights per cell
void AggregateStage(Context &c);   // Sa, Ga
void WeightPyramids(Context &c, Kind &kind);
void ImagePyramid(Context &c, const Kind &kind);
void CoarseCollapse(Context &c, const Kind &kind);
void FinalStage(Context &c, const Kind &kind);

}  // namespace fine
}  // namespace tarvex

#endif
