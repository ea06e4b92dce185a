// The ghost stage's cell figures: every vector form of the cell row gives the
// plain form's sums, level ranges and clip bits (random levels, runs of the
// clip limits 3/4 and 251/252, rows with padding, whole vector groups and
// tails), and the 5 x 5 box count equals the sum over the neighbours inside
// the grid at every size from one cell up; the disagreement bounded by the
// ranges equals the one summed over every cell.
#include "fine/ghost_cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/cpu.h"

namespace {

using tarvex::fine::GhostCellRowIn;
using tarvex::fine::GhostCellRowOut;
using CellRowFn = void (*)(const GhostCellRowIn &, const GhostCellRowOut &);

std::vector<CellRowFn> VectorForms() {
  std::vector<CellRowFn> v;
#if defined(__ARM_NEON)
  v.push_back(tarvex::fine::GhostCellRowNeon);
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (tarvex::Cpu().avx2) v.push_back(tarvex::fine::GhostCellRowAvx2);
#endif
  v.push_back(tarvex::fine::GhostCellRow);  // whatever this processor picks
  return v;
}

// Levels of kind 0: uniform; 1: only the values around the clip limits;
// 2: mostly mid grey with a rare clipped pixel (single pixels must count).
uint8_t Level(std::mt19937 &g, int kind) {
  static const uint8_t edges[] = {0, 2, 3, 4, 5, 250, 251, 252, 253, 255};
  switch (kind) {
    case 1:
      return edges[g() % 10];
    case 2:
      return g() % 61 == 0 ? (g() % 2 ? 255 : 0) : static_cast<uint8_t>(100 + g() % 50);
    default:
      return static_cast<uint8_t>(g() % 256);
  }
}

TEST(FineGhostCells, VectorFormsEqualPlainForm) {
  std::mt19937 g(17);
  uint8_t maps[2][256];
  for (int k = 0; k < 2; ++k)
    for (int v = 0; v < 256; ++v) maps[k][v] = static_cast<uint8_t>(g() % 256);
  for (CellRowFn form : VectorForms()) {
    for (int32_t wq : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 1152}) {
      const int32_t stride = 4 * wq + 7;
      for (int kind = 0; kind < 3; ++kind) {
        std::vector<uint8_t> frames[3];
        for (auto &f : frames) {
          f.resize(static_cast<size_t>(stride) * 4);
          for (auto &v : f) v = Level(g, kind);
        }
        // One frame all at one extreme: the sums' top (4080) and every cell clipped.
        if (kind == 1) std::fill(frames[1].begin(), frames[1].end(), 255);
        const GhostCellRowIn in{{frames[0].data(), frames[1].data(), frames[2].data()},
                                stride,
                                wq,
                                {maps[0], maps[1]},
                                false};
        std::vector<uint16_t> s1(3 * wq), s2(3 * wq);
        std::vector<uint8_t> r1(4 * wq), r2(4 * wq, 0xEE), c1(wq), c2(wq, 0xEE);
        tarvex::fine::GhostCellRowPlain(in, GhostCellRowOut{s1.data(), r1.data(), c1.data()});
        form(in, GhostCellRowOut{s2.data(), r2.data(), c2.data()});
        for (int32_t j = 0; j < wq; ++j) {
          for (int k = 0; k < 3; ++k)
            ASSERT_EQ(s1[3 * j + k], s2[3 * j + k]) << "wq " << wq << " cell " << j;
          for (int k = 0; k < 4; ++k)
            ASSERT_EQ(r1[4 * j + k], r2[4 * j + k]) << "wq " << wq << " cell " << j;
          ASSERT_EQ(c1[j], c2[j]) << "wq " << wq << " cell " << j << " kind " << kind;
        }
      }
    }
  }
}

// The bounded disagreement equals the one from every cell's mapped sum:
// maps that rise steeply, slowly, in stairs, or not at all, and one that
// falls somewhere (every cell summed); cells of one level with noise of 0 to
// 60 levels, so that many sums lie near the limits; se present and absent.
TEST(FineGhostCells, BoundedDisagreementEqualsSummed) {
  std::mt19937 g(29);
  const int32_t wq = 301, stride = 4 * wq;
  for (int shape = 0; shape < 5; ++shape) {
    uint8_t maps[2][256];
    for (int k = 0; k < 2; ++k)
      for (int v = 0; v < 256; ++v) {
        int m = v;
        if (shape == 0) m = k == 0 ? 4 * v : v / 4;
        if (shape == 1) m = (v / 16) * 17;
        if (shape == 2) m = 128;
        if (shape == 3) m = static_cast<int>(g() % 256);  // falls somewhere
        if (shape == 4) m = k == 0 ? 2 * v - 40 : (v * 3) / 4 + 30;
        maps[k][v] = static_cast<uint8_t>(m < 0 ? 0 : m > 255 ? 255 : m);
      }
    if (shape == 4) std::sort(maps[1], maps[1] + 256);
    const uint8_t *const mp[2] = {maps[0], maps[1]};
    const bool rise = tarvex::fine::GhostMapsRise(mp);
    ASSERT_EQ(rise, shape != 3);
    for (int trial = 0; trial < 6; ++trial) {
      std::vector<uint8_t> frames[3];
      for (auto &f : frames) f.resize(static_cast<size_t>(stride) * 4);
      for (int32_t j = 0; j < wq; ++j) {
        const int noise = static_cast<int>(g() % 61);
        for (int k = 0; k < 3; ++k) {
          const int base = static_cast<int>(g() % 256);
          for (int dy = 0; dy < 4; ++dy)
            for (int i = 0; i < 4; ++i) {
              const int v = base + (noise ? static_cast<int>(g() % (2 * noise + 1)) - noise : 0);
              frames[k][dy * stride + 4 * j + i] = static_cast<uint8_t>(v < 0     ? 0
                                                                        : v > 255 ? 255
                                                                                  : v);
            }
        }
      }
      const GhostCellRowIn in{{frames[0].data(), frames[1].data(), frames[2].data()},
                              stride,
                              wq,
                              {maps[0], maps[1]},
                              rise};
      std::vector<uint16_t> sum(3 * wq);
      std::vector<uint8_t> range(4 * wq), clip(wq);
      const GhostCellRowOut cells{sum.data(), range.data(), clip.data()};
      tarvex::fine::GhostCellRow(in, cells);
      for (bool se_absent : {false, true}) {
        std::vector<uint8_t> h1(wq), w1(wq), h2(wq, 7), w2(wq, 7);
        const int32_t n1 = tarvex::fine::GhostDisagreementPlain(in, cells, se_absent, 72, 24,
                                                                h1.data(), w1.data());
        const int32_t n2 =
            tarvex::fine::GhostDisagreement(in, cells, se_absent, 72, 24, h2.data(), w2.data());
        ASSERT_EQ(n1, n2) << "shape " << shape;
        ASSERT_EQ(h1, h2) << "shape " << shape;
        ASSERT_EQ(w1, w2) << "shape " << shape;
      }
    }
  }
}

// The plain forms on hand-made cells: sums, ranges, clip bits of each frame
// pair, and the disagreement from the mapped sums.
TEST(FineGhostCells, PlainFormsOnKnownCells) {
  uint8_t ident[256], twice[256];
  for (int v = 0; v < 256; ++v) {
    ident[v] = static_cast<uint8_t>(v);
    twice[v] = static_cast<uint8_t>(v * 2 > 255 ? 255 : v * 2);
  }
  // Two cells: the first all 10 in se, 100 in ae, 200 in le but one le pixel
  // at 252; the second se 3 at one pixel (clipped), the rest 50.
  std::vector<uint8_t> se(32, 10), ae(32, 100), le(32, 200);
  le[8 * 2 + 1] = 252;
  for (int r = 0; r < 4; ++r)
    for (int x = 4; x < 8; ++x) se[8 * r + x] = 50;
  se[8 * 3 + 6] = 3;
  const GhostCellRowIn in{{se.data(), ae.data(), le.data()}, 8, 2, {twice, ident}, true};
  uint16_t sum[6];
  uint8_t range[8], clip[2], hard[2], weak[2];
  const GhostCellRowOut cells{sum, range, clip};
  tarvex::fine::GhostCellRowPlain(in, cells);
  EXPECT_EQ(sum[0], 160);
  EXPECT_EQ(sum[1], 1600);
  EXPECT_EQ(sum[2], 15 * 200 + 252);
  EXPECT_EQ(clip[0], 2);
  EXPECT_EQ(sum[3], 15 * 50 + 3);
  EXPECT_EQ(clip[1], 1);
  const uint8_t want_range[8] = {10, 10, 200, 252, 3, 50, 200, 200};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(range[i], want_range[i]) << i;
  // Cell 0: se maps to 20 (80 levels below ae: strong); le is clipped there.
  // Cell 1: se is clipped; le is 100 above ae (strong).
  EXPECT_EQ(tarvex::fine::GhostDisagreementPlain(in, cells, false, 72, 24, hard, weak), 2);
  EXPECT_EQ(hard[0], 1);
  EXPECT_EQ(hard[1], 1);
  // Without se, cell 0 has nothing unclipped to disagree.
  EXPECT_EQ(tarvex::fine::GhostDisagreementPlain(in, cells, true, 72, 24, hard, weak), 1);
  EXPECT_EQ(hard[0], 0);
  EXPECT_EQ(weak[0], 0);
}

TEST(FineGhostCells, BoxCountEqualsNeighbourSum) {
  std::mt19937 g(23);
  for (int32_t hq : {1, 2, 3, 4, 5, 6, 9, 40})
    for (int32_t wq : {1, 2, 3, 4, 5, 6, 7, 33, 70}) {
      const size_t n = static_cast<size_t>(hq) * wq;
      for (int32_t least : {1, 5, 13}) {
        std::vector<uint8_t> set(n), also(n), colsum(n), out(n, 9), out2(n, 9);
        for (size_t e = 0; e < n; ++e) {
          set[e] = g() % 3 != 0;
          also[e] = g() % 5 == 0 ? static_cast<uint8_t>(1 + g() % 3) : 0;
        }
        const int32_t count = tarvex::fine::GhostBoxAtLeast(set.data(), also.data(), hq, wq, least,
                                                            colsum.data(), out.data());
        const int32_t count2 = tarvex::fine::GhostBoxAtLeast(set.data(), nullptr, hq, wq, least,
                                                             colsum.data(), out2.data());
        int32_t want = 0, want2 = 0;
        for (int32_t r = 0; r < hq; ++r)
          for (int32_t c = 0; c < wq; ++c) {
            int32_t k = 0;
            for (int32_t rr = r - 2; rr <= r + 2; ++rr)
              for (int32_t cc = c - 2; cc <= c + 2; ++cc)
                if (rr >= 0 && rr < hq && cc >= 0 && cc < wq) k += set[rr * wq + cc];
            const size_t e = static_cast<size_t>(r) * wq + c;
            const bool t = k >= least && (set[e] || also[e]);
            const bool t2 = k >= least && set[e];
            ASSERT_EQ(out[e], t ? 1 : 0) << hq << "x" << wq << " at " << r << "," << c;
            ASSERT_EQ(out2[e], t2 ? 1 : 0) << hq << "x" << wq << " at " << r << "," << c;
            want += t;
            want2 += t2;
          }
        EXPECT_EQ(count, want);
        EXPECT_EQ(count2, want2);
      }
    }
}

}  // namespace
