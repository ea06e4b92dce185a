// The grid rows give what their per-cell definitions give: the vector grid
// sums the plain ones, SpdRow the
// structure weights and gain of SpdCell on each clamped 5x5 window of cell
// sums, and AggregateRow in 32 bits the 64-bit box
// sums of the uncapped gains, at grid widths around its chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/cpu.h"
#include "fine/fine_internal.h"

namespace {

namespace tf = tarvex::fine;

// Cell sums of grid rows 0 .. hq - 1 of random frames: noise, two levels
// 0/255 (the largest variances) and flat stretches, se, ae, le linked or not.
std::vector<std::vector<tf::CellSums>> CellRows(std::mt19937 &g, int32_t wq, int32_t hq) {
  const int32_t w = 4 * wq, h = 4 * hq;
  std::vector<uint8_t> y[3];
  std::uniform_int_distribution<int> any(0, 255), kind(0, 3);
  for (int k = 0; k < 3; ++k) y[k].resize(static_cast<size_t>(w) * h);
  for (int32_t i = 0; i < w * h; i += 16) {
    const int kd = kind(g), base = any(g);
    for (int32_t t = i; t < i + 16 && t < w * h; ++t) {
      const int v = any(g);
      for (int k = 0; k < 3; ++k) {
        int s;
        switch (kd) {
          case 0: s = any(g); break;
          case 1: s = ((v & 1) ^ (k == 1)) ? 255 : 0; break;
          case 2: s = k == 0 ? v : base; break;
          default: s = base + k; break;
        }
        y[k][t] = static_cast<uint8_t>(std::min(s, 255));
      }
    }
  }
  tf::Planes f[3];
  for (int k = 0; k < 3; ++k) f[k] = tf::Planes{y[k].data(), nullptr, nullptr, w, 0, 0};
  std::vector<std::vector<tf::CellSums>> rows(hq, std::vector<tf::CellSums>(wq));
  for (int32_t r = 0; r < hq; ++r) tf::GridSumsRowPlain(f, w, h, r, rows[r].data(), 0);
  return rows;
}

// The vector grid sums give the plain form's: groups of four cells and the
// tail, padded rows, and the extremes 0 and 255 (whose products fill the
// 16-bit lanes) in any frame.
TEST(FineGridRows, VectorGridSumsEqualPlain) {
  using Form = void (*)(const tf::Planes *, int32_t, int32_t, int32_t, tf::CellSums *);
  std::vector<Form> forms;
#if defined(__ARM_NEON)
  forms.push_back(tf::GridSumsRowNeon);
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (tarvex::Cpu().avx2) forms.push_back(tf::GridSumsRowAvx2);
#endif
  if (forms.empty()) GTEST_SKIP() << "no vector form in this build or on this processor";
  std::mt19937 g(9);
  std::uniform_int_distribution<int> any(0, 255);
  for (Form form : forms)
    for (int32_t wq : {1, 3, 4, 5, 7, 8, 9, 17, 33, 346}) {
      const int32_t w = 4 * wq, h = 8, stride = w + 12;
      for (int fill = 0; fill < 4; ++fill) {
        std::vector<uint8_t> frames[3];
        tf::Planes f[3];
        for (int k = 0; k < 3; ++k) {
          frames[k].resize(static_cast<size_t>(stride) * h);
          for (uint8_t &x : frames[k]) x = static_cast<uint8_t>(any(g));
          if (fill == 1) std::fill(frames[k].begin(), frames[k].end(), 255);
          if (fill == 2 && k == 1) std::fill(frames[k].begin(), frames[k].end(), 0);
          if (fill == 3)
            for (uint8_t &x : frames[k]) x = any(g) & 1 ? 255 : 0;
          f[k] = tf::Planes{frames[k].data(), nullptr, nullptr, stride, 0, 0};
        }
        for (int32_t row = 0; row < 2; ++row) {
          std::vector<tf::CellSums> a(wq), b(wq);
          tf::GridSumsRowPlain(f, w, h, row, a.data(), 0);
          form(f, w, h, row, b.data());
          for (int32_t j = 0; j < wq; ++j)
            for (int k = 0; k < 3; ++k) {
              ASSERT_EQ(a[j].s1[k], b[j].s1[k]) << "wq " << wq << " cell " << j;
              ASSERT_EQ(a[j].s2[k], b[j].s2[k]) << "wq " << wq << " cell " << j;
              ASSERT_EQ(a[j].x[k], b[j].x[k]) << "wq " << wq << " cell " << j;
            }
        }
      }
    }
}

TEST(FineGridRows, SpdRowIsSpdCellOnClampedWindows) {
  std::mt19937 g(8);
  for (int32_t wq : {1, 2, 3, 4, 5, 33, 127, 128, 129, 131, 300}) {
    const int32_t hq = 5;
    const auto cells = CellRows(g, wq, hq);
    const tf::CellSums *rows[5];
    for (int t = 0; t < 5; ++t) rows[t] = cells[t].data();
    for (bool se_absent : {false, true}) {
      std::vector<uint16_t> sp0(wq), sp1(wq);
      std::vector<int64_t> gain(wq);
      tf::SpdRow(rows, wq, se_absent, sp0.data(), sp1.data(), gain.data());
      for (int32_t j = 0; j < wq; ++j) {
        tf::WindowSums s{};
        for (int t = 0; t < 5; ++t)
          for (int32_t d = -2; d <= 2; ++d) {
            const tf::CellSums &c = rows[t][tf::Clamp(j + d, wq)];
            for (int k = 0; k < 3; ++k) {
              s.a1[k] += c.s1[k];
              s.a2[k] += c.s2[k];
              s.ax[k] += c.x[k];
            }
          }
        int32_t n0, n1;
        int64_t ge;
        tf::SpdCell(s, se_absent, &n0, &n1, &ge);
        ASSERT_EQ(sp0[j], n0) << "wq " << wq << " cell " << j;
        ASSERT_EQ(sp1[j], n1) << "wq " << wq << " cell " << j;
        ASSERT_EQ(gain[j], ge) << "wq " << wq << " cell " << j;
      }
    }
  }
}

// The aggregation as it was, in 64 bits on uncapped gains.
void AggregateWide(const uint16_t *const s0[5], const uint16_t *const s1[5],
                   const int64_t *const g[5], int32_t wq, uint16_t *sa0, uint16_t *sa1,
                   uint16_t *ga) {
  for (int32_t j = 0; j < wq; ++j) {
    int64_t a = 0, b = 0, c = 0;
    for (int r = 0; r < 5; ++r)
      for (int32_t d = -2; d <= 2; ++d) {
        const int32_t jj = tf::Clamp(j + d, wq);
        a += s0[r][jj];
        b += s1[r][jj];
        c += g[r][jj];
      }
    sa0[j] = static_cast<uint16_t>((2 * a + 25) / 50);
    sa1[j] = static_cast<uint16_t>((2 * b + 25) / 50);
    const int64_t gg = tf::Rnd(c * 1311, 15);
    ga[j] = static_cast<uint16_t>(gg < 1024 ? 1024 : (gg > 1536 ? 1536 : gg));
  }
}

TEST(FineGridRows, AggregateRowInThirtyTwoBitsEqualsWideSums) {
  std::mt19937 g(12);
  for (int32_t wq : {1, 2, 3, 4, 5, 33, 255, 256, 257, 261, 600}) {
    for (int kind = 0; kind < 4; ++kind) {
      std::vector<uint16_t> s0[5], s1[5];
      std::vector<int64_t> gw[5], gc[5];
      std::uniform_int_distribution<int> any(0, 32768), coin(0, 9);
      std::uniform_int_distribution<int64_t> gain(0, 3000), huge(0, int64_t{1} << 40),
          near(1400, 1700);
      for (int r = 0; r < 5; ++r) {
        for (int32_t j = 0; j < wq; ++j) {
          // Weights of one cell: S0 + S1 <= 32768 (extremes 0 and 32768 too).
          int a = any(g), b = any(g);
          if (kind == 1) a = coin(g) < 5 ? 0 : 32768, b = 32768 - a;
          if (a + b > 32768) b = 32768 - a;
          s0[r].push_back(static_cast<uint16_t>(a));
          s1[r].push_back(static_cast<uint16_t>(b));
          // Gains: ordinary, near the upper clamp, and (beside zeros, so the
          // cap alone decides) rare huge ones and ones about the cap.
          int64_t v = kind == 2 ? near(g) : (kind == 3 ? 0 : gain(g));
          if (kind == 3 && coin(g) == 0) v = huge(g);
          if (kind == 3 && coin(g) == 1) v = tf::kGainCap + coin(g) - 5;
          gw[r].push_back(v);
          gc[r].push_back(std::min(v, tf::kGainCap));
        }
      }
      const uint16_t *p0[5], *p1[5];
      const int64_t *pw[5], *pc[5];
      for (int r = 0; r < 5; ++r) {
        p0[r] = s0[r].data();
        p1[r] = s1[r].data();
        pw[r] = gw[r].data();
        pc[r] = gc[r].data();
      }
      std::vector<uint16_t> a0(wq), a1(wq), ag(wq), b0(wq), b1(wq), bg(wq);
      AggregateWide(p0, p1, pw, wq, a0.data(), a1.data(), ag.data());
      // The row as the stage calls it, and each of its forms.
      for (int form = 0; form < 3; ++form) {
        if (form == 0)
          tf::AggregateRow(p0, p1, pc, wq, b0.data(), b1.data(), bg.data());
        if (form == 1) tf::AggregateRowPlain(p0, p1, pc, wq, b0.data(), b1.data(), bg.data());
#if defined(__ARM_NEON)
        if (form == 2) tf::AggregateRowNeon(p0, p1, pc, wq, b0.data(), b1.data(), bg.data());
#else
        if (form == 2) continue;
#endif
        SCOPED_TRACE(testing::Message() << "form " << form << " wq " << wq << " kind " << kind);
        for (int32_t j = 0; j < wq; ++j) {
          ASSERT_EQ(a0[j], b0[j]) << "cell " << j;
          ASSERT_EQ(a1[j], b1[j]) << "cell " << j;
          ASSERT_EQ(ag[j], bg[j]) << "cell " << j;
        }
      }
    }
  }
}

}  // namespace
