// The luma row of the compensation copied in runs of one vertical shift
// (NEON blocks for packed rows on ARM) gives the bytes of the per-pixel row:
// random shifts and tables, odd widths, planar and both packed luma phases,
// and nothing but the row's luma samples is written.
#include <gtest/gtest.h>

#include <vector>

#include "common/test_util.h"
#include "fusion/compensate_internal.h"

namespace {

struct Tables {
  std::vector<int32_t> wclip, hclip;
};

// Column table as the band builds it (clamp to the row); row table random
// from `lowest` (rows above the band) to the band's last row, so a wrong
// source row shows.
Tables MakeTables(int32_t w, int32_t rows, int32_t m, uint32_t seed, int32_t lowest = 0) {
  Tables t;
  for (int32_t u = -m; u < w + m; ++u) t.wclip.push_back(u < 0 ? 0 : (u < w ? u : w - 1));
  const auto r = tarvex_test::RandomBytes(static_cast<size_t>(rows + 2 * m), seed);
  for (int32_t k = 0; k < rows + 2 * m; ++k) t.hclip.push_back(lowest + r[k] % (rows - lowest));
  return t;
}

// Vertical shifts in runs of random length (1 .. maxRun), some wild.
std::vector<int32_t> Shifts(int32_t w, uint32_t seed, int32_t maxRun = 23) {
  const auto r = tarvex_test::RandomBytes(static_cast<size_t>(2 * w + 2), seed);
  std::vector<int32_t> dy;
  size_t k = 0;
  while (static_cast<int32_t>(dy.size()) < w) {
    const int32_t len = 1 + (r[k++] * 7) % maxRun;
    const uint8_t v = r[k++];
    const int32_t d = v < 240 ? v % 9 - 4 : (v & 1 ? 1000 : -1000);
    for (int32_t j = 0; j < len && static_cast<int32_t>(dy.size()) < w; ++j) dy.push_back(d);
  }
  return dy;
}

TEST(CompensateRows, RunsMatchPerPixelRow) {
  const int32_t rows = 7, m = 6;
  for (int32_t s : {0, 1}) {
    for (int32_t phase : {0, 1}) {  // packed luma at even (YUYV) or odd (UYVY) bytes
      if (s == 0 && phase == 1) continue;
      for (int32_t w : {1, 2, 3, 4, 5, 7, 8, 9, 10, 15, 16, 17, 18, 33, 100, 257, 1000}) {
       for (int32_t maxRun : {23, 1000}) {  // short runs, and long ones for the blocks
        const uint32_t seed = static_cast<uint32_t>(w * 4 + s * 2 + phase + maxRun);
        const Tables t = MakeTables(w, rows, m, seed);
        const tarvex::ClipView cv{t.wclip.data(), t.hclip.data(), w, rows, m};
        const std::vector<int32_t> dy = Shifts(w, seed + 1, maxRun);
        std::vector<int32_t> runEnd(w);
        tarvex::ShiftRuns(dy.data(), w, runEnd.data());
        const ptrdiff_t rb = static_cast<ptrdiff_t>(w) << s;
        const auto src = tarvex_test::RandomBytes(rows * rb + 16, seed + 2);
        for (int32_t dxi : {-300, -w - 1, -w, -5, -1, 0, 1, 2, 3, 9, w - 1, w, w + 2, 300}) {
          // Whole frames with a guard after them: rows above and below, the
          // chroma bytes and the guard must all stay as they were.
          auto a = tarvex_test::RandomBytes(rows * rb + 16, seed + 3), b = a;
          for (int32_t i = 0; i < rows; ++i) {
            tarvex::CompensateLumaRowScalar(a.data() + i * rb + phase, src.data() + phase, cv, rb,
                                            s, i, dxi, dy.data());
            tarvex::CompensateLumaRowRuns(b.data() + i * rb + phase, src.data() + phase, cv, rb, s,
                                          i, dxi, dy.data(), runEnd.data());
            ASSERT_EQ(a, b) << "s " << s << " phase " << phase << " w " << w << " dxi " << dxi
                            << " row " << i << " maxRun " << maxRun;
          }
        }
       }
      }
    }
  }
}

// Chroma rows of every 4:2:2 layout: YUYV, UYVY, NV16 (both chroma orders)
// and planar (half-row chroma), margins from none to wider than the row,
// edge and middle rows, short runs and runs long enough for the block forms.
TEST(CompensateRows, ChromaRunsMatchPerPairRow) {
  const int32_t rows = 7, m = 6;
  struct Layout {
    int32_t s, cs;
    bool planar;  // chroma planes after the luma plane
    int32_t u, v; // offsets for the packed rows
  } layouts[] = {{1, 0, false, 1, 3}, {1, 0, false, 0, 2}, {0, 0, true, 0, 1},
                 {0, 0, true, 1, 0}, {0, 1, true, 0, 0}};
  for (const Layout &l : layouts) {
    for (int32_t w : {2, 3, 4, 5, 8, 9, 16, 17, 34, 100, 257, 1000}) {
     for (int32_t maxRun : {23, 1000}) {
      const int32_t n = w * rows;
      const int32_t us = l.planar ? n + l.u : l.u;
      const int32_t vs = l.planar ? (l.cs ? n + n / 2 : n + l.v) : l.v;
      const uint32_t seed = static_cast<uint32_t>(w * 8 + l.s * 4 + l.cs * 2 + l.u + maxRun);
      const Tables t = MakeTables(w, rows, m, seed);
      const std::vector<int32_t> dy = Shifts(w, seed + 1, maxRun);
      std::vector<int32_t> runEnd(w);
      tarvex::ShiftRuns(dy.data(), w, runEnd.data());
      const ptrdiff_t rb = static_cast<ptrdiff_t>(w) << l.s;
      const size_t bytes = static_cast<size_t>(2 * n) + 16;
      const auto src = tarvex_test::RandomBytes(bytes, seed + 2);
      for (int32_t margin : {0, 3, 8, 2 * w + 1}) {
        for (int32_t dxi : {-300, -w - 1, -5, -1, 0, 1, 2, 3, 9, w - 1, w, 300}) {
          auto a = tarvex_test::RandomBytes(bytes, seed + 3), b = a;
          for (int32_t i = 0; i < rows; ++i) {
            for (bool edge : {false, true}) {
              const tarvex::ChromaRow r{nullptr, src.data(),
                                        tarvex::ClipView{t.wclip.data(), t.hclip.data(), w, rows, m},
                                        rb, l.s, l.cs, us, vs, margin, i, dxi, edge, dy.data()};
              tarvex::ChromaRow ra = r, rr = r;
              ra.dst = a.data();
              rr.dst = b.data();
              tarvex::CompensateChromaRowScalar(ra);
              tarvex::CompensateChromaRowRuns(rr, runEnd.data());
              ASSERT_EQ(a, b) << "s " << l.s << " cs " << l.cs << " u " << l.u << " w " << w
                              << " margin " << margin << " dxi " << dxi << " row " << i
                              << " edge " << edge << " maxRun " << maxRun;
            }
          }
        }
      }
     }
    }
  }
}

// 4:2:0 chroma rows; the row table reaches three rows above the band (odd
// and negative rows go to even rows toward zero in the middle).
TEST(CompensateRows, Chroma420RunsMatchPerPairRow) {
  const int32_t rows = 8, m = 6, above = 3;
  for (int32_t w : {2, 3, 4, 5, 8, 9, 16, 17, 34, 100, 257}) {
    const uint32_t seed = static_cast<uint32_t>(w * 3 + 1);
    const Tables t = MakeTables(w, rows, m, seed, -above);
    const std::vector<int32_t> dy = Shifts(w, seed + 1);
    std::vector<int32_t> runEnd(w);
    tarvex::ShiftRuns(dy.data(), w, runEnd.data());
    // Luma plane with rows above it, then the interleaved chroma rows.
    const int32_t n = w * rows;
    const size_t bytes = static_cast<size_t>(above * w + n + n / 2 + w) + 16;
    const auto frame = tarvex_test::RandomBytes(bytes, seed + 2);
    const uint8_t *src = frame.data() + above * w;
    const ptrdiff_t us = n, vs = n + 1;
    for (int32_t margin : {0, 3, 8, w + 1}) {
      for (int32_t dxi : {-300, -w - 1, -5, -1, 0, 1, 2, 3, 9, w - 1, w, 300}) {
        auto a = tarvex_test::RandomBytes(bytes, seed + 3), b = a;
        for (int32_t i = 0; i < rows; i += 2) {
          const tarvex::Chroma420Row r{nullptr, src,
                                       tarvex::ClipView{t.wclip.data(), t.hclip.data(), w, rows, m},
                                       us, vs, margin, i, dxi, dy.data()};
          tarvex::Chroma420Row ra = r, rr = r;
          ra.dst = a.data() + above * w;
          rr.dst = b.data() + above * w;
          tarvex::CompensateChroma420RowScalar(ra);
          tarvex::CompensateChroma420RowRuns(rr, runEnd.data());
          ASSERT_EQ(a, b) << "w " << w << " margin " << margin << " dxi " << dxi << " row " << i;
        }
      }
    }
  }
}

// The vector block forms chosen for this processor write the bytes of the
// plain block forms, from unaligned pointers, and nothing after the last block.
TEST(CompensateRows, ChromaBlockFormsMatchPlainForms) {
  const tarvex::ChromaBlockForms &v = tarvex::ChromaBlocks(), &p = tarvex::ChromaBlocksScalar();
  const std::pair<tarvex::ChromaBlockFn, tarvex::ChromaBlockFn> forms[] = {
      {v.semi4, p.semi4}, {v.semi8, p.semi8}, {v.packedOdd, p.packedOdd},
      {v.packedEven, p.packedEven}};
  int tested = 0;
  for (const auto &f : forms) {
    if (f.first == nullptr) continue;
    ++tested;
    for (int32_t n : {0, 1, 2, 7}) {
      const auto src = tarvex_test::RandomBytes(16 * 7 + 1, static_cast<uint32_t>(n + 40));
      auto a = tarvex_test::RandomBytes(16 * 7 + 17, static_cast<uint32_t>(n + 50)), b = a;
      f.first(a.data() + 1, src.data() + 1, n);
      f.second(b.data() + 1, src.data() + 1, n);
      ASSERT_EQ(a, b) << "form " << tested << " n " << n;
    }
  }
  if (tested == 0) GTEST_SKIP() << "no vector forms on this processor";
}

TEST(CompensateRows, ShiftRunsEndWhereTheShiftChanges) {
  const std::vector<int32_t> dy = {2, 2, 2, -1, 0, 0, 7};
  std::vector<int32_t> end(dy.size());
  tarvex::ShiftRuns(dy.data(), static_cast<int32_t>(dy.size()), end.data());
  EXPECT_EQ(end, (std::vector<int32_t>{3, 3, 3, 4, 6, 6, 7}));
}

}  // namespace
