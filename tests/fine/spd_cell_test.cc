// The structure weights and gain of a cell, computed in 32 bits and doubles
// where the ranges allow, equal the 64-bit form they replaced (its gain held
// at kGainCap) on windows made of real samples: random ones and the ends of
// every range (flat windows, the largest variance, the largest negative and
// positive covariance, a two-frame se far stronger than ae and le).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "core/cpu.h"
#include "fine/fine_internal.h"

namespace {

namespace tf = tarvex::fine;

int64_t Fourth64(int64_t r) {
  const int64_t q = tf::Rnd(r * r, 15);
  return tf::Rnd(q * q, 15);
}

// The 64-bit form, as it was.
void SpdCellWide(const tf::WindowSums &s, bool se_absent, int32_t *s0, int32_t *s1,
                 int64_t *gain) {
  constexpr int kPair[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  int64_t c[3][3];
  for (int k = 0; k < 3; ++k) {
    const int64_t v = 400 * s.a2[k] - s.a1[k] * s.a1[k];
    c[k][k] = v > 0 ? v : 0;
  }
  for (int p = 0; p < 3; ++p) {
    const int k = kPair[p][0], l = kPair[p][1];
    c[k][l] = c[l][k] = 400 * s.ax[p] - s.a1[k] * s.a1[l];
  }
  int64_t e[3];
  int64_t m = 907;
  for (int k = 0; k < 3; ++k) {
    e[k] = tf::Isqrt(c[k][k]) + 5;
    if (e[k] > m && !(k == 0 && se_absent)) m = e[k];
  }
  const int64_t pc = Fourth64(907 * 32768 / m);
  int64_t p[3];
  for (int k = 0; k < 3; ++k) p[k] = Fourth64(e[k] * 32768 / m) + pc;
  if (se_absent) p[0] = 0;
  int32_t n0, n1;
  tf::Normalise(p[0], p[1], p[2], &n0, &n1);
  *s0 = n0;
  *s1 = n1;
  const int64_t sk[3] = {n0, n1, tf::kOne - n0 - n1};
  int64_t u[3];
  for (int k = 0; k < 3; ++k)
    u[k] = static_cast<uint32_t>(sk[k] * m) / static_cast<uint32_t>(e[k]);
  const int64_t m2 = m * m;
  int64_t cq[3][3];
  for (int k = 0; k < 3; ++k)
    for (int l = k; l < 3; ++l) cq[k][l] = tf::FloorDiv(c[k][l] * 65536, m2);
  int64_t q = 0;
  for (int k = 0; k < 3; ++k) {
    q += u[k] * u[k] * cq[k][k];
    for (int l = k + 1; l < 3; ++l) q += 2 * (u[k] * u[l] * cq[k][l]);
  }
  if (q < 0) q = 0;
  const int64_t nu = tf::Isqrt(q >> 16);
  const int64_t g = nu > 0 ? tf::FloorDiv((u[0] + u[1] + u[2]) * 1024, nu) : 1024;
  const int64_t sm2 = (m - 5) * (m - 5);
  const int64_t f = sm2 >= 2500 * 1024 ? 1024 : sm2 / 2500;
  *gain = 1024 + tf::Rnd((g - 1024) * f, 10);
}

using Window = std::array<std::array<int, 400>, 3>;

tf::WindowSums Sums(const Window &w) {
  tf::WindowSums s{};
  constexpr int kPair[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int i = 0; i < 400; ++i) {
    for (int k = 0; k < 3; ++k) {
      s.a1[k] += w[k][i];
      s.a2[k] += w[k][i] * w[k][i];
    }
    for (int p = 0; p < 3; ++p) s.ax[p] += w[kPair[p][0]][i] * w[kPair[p][1]][i];
  }
  return s;
}

// Windows of real samples: 30000 random ones, then a flat one, the largest
// variances and covariances, and strong ones around m = 32768.
const std::vector<tf::WindowSums> &TestWindows() {
  static const std::vector<tf::WindowSums> sums = [] {
    std::vector<tf::WindowSums> v;
    std::mt19937 g(21);
    // Frame k's samples: level + amplitude x pattern, the pattern shared,
    // inverted or independent, so covariances of either sign and any size occur.
    for (int it = 0; it < 30000; ++it) {
      Window w;
      std::uniform_int_distribution<int> any(0, 255), coin(0, 1);
      const int kind = it % 5;
      for (int k = 0; k < 3; ++k) {
        const int lo = any(g), hi = any(g);
        const int link = any(g) % 3;  // 0 shared, 1 inverted, 2 independent
        std::mt19937 shared(static_cast<uint32_t>(it));
        for (int i = 0; i < 400; ++i) {
          const int own = coin(g), common = static_cast<int>(shared() & 1);
          const int bit = link == 0 ? common : (link == 1 ? 1 - common : own);
          int x;
          switch (kind) {
            case 0: x = any(g); break;                                  // uniform noise
            case 1: x = bit ? 255 : 0; break;                           // largest variances
            case 2: x = bit ? hi : lo; break;                           // two levels
            case 3: x = lo + (bit ? 1 : 0) * (hi > lo ? 1 : 0); break;  // nearly flat
            default: x = k == 0 ? (bit ? 255 : 0) : lo; break;          // se alone strong
          }
          w[k][i] = x;
        }
      }
      v.push_back(Sums(w));
    }
    Window flat, extreme;
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 400; ++i) {
        flat[k][i] = 37 * k;
        extreme[k][i] = ((i & 1) ^ (k == 1)) ? 255 : 0;  // ae inverted against se, le
      }
    v.push_back(Sums(flat));
    v.push_back(Sums(extreme));
    // Two levels d apart in every frame, so m = 200 d + 5 straddles 32768
    // (d 163 | 164), where the NEON form's cq leave 32-bit lanes for SpdGain;
    // ae the same pattern or its inverse, so the covariances are at their
    // largest of either sign and cq near +-65536.
    for (int d = 160; d <= 167; ++d)
      for (int inverted = 0; inverted < 2; ++inverted) {
        Window w;
        for (int k = 0; k < 3; ++k)
          for (int i = 0; i < 400; ++i) {
            const int bit = (i & 1) ^ (k == 1 ? inverted : 0);
            w[k][i] = 30 + 10 * k + bit * (k == 2 ? d - 1 : d);
          }
        v.push_back(Sums(w));
      }
    return v;
  }();
  return sums;
}

TEST(FineSpdCell, ThirtyTwoBitFormEqualsWideForm) {
  const std::vector<tf::WindowSums> &windows = TestWindows();
  for (size_t i = 0; i < windows.size(); ++i)
    for (bool se_absent : {false, true}) {
      int32_t a0, a1, b0, b1;
      int64_t ga, gb;
      tf::SpdCell(windows[i], se_absent, &a0, &a1, &ga);
      SpdCellWide(windows[i], se_absent, &b0, &b1, &gb);
      ASSERT_EQ(a0, b0) << "window " << i << " se_absent " << se_absent;
      ASSERT_EQ(a1, b1) << "window " << i << " se_absent " << se_absent;
      ASSERT_EQ(ga, std::min(gb, tf::kGainCap)) << "window " << i << " se_absent " << se_absent;
    }
}

// The forms over rows of cells (four at a time in NEON and AVX2) give SpdCell's
// results on the same windows, among them the extremes above; odd counts
// leave tails.
TEST(FineSpdCell, RowFormsEqualSpdCell) {
  std::vector<int32_t> win;
  for (const tf::WindowSums &s : TestWindows())
    for (const int64_t *part : {s.a1, s.a2, s.ax})
      for (int k = 0; k < 3; ++k) win.push_back(static_cast<int32_t>(part[k]));
  const int32_t total = static_cast<int32_t>(win.size() / 9);
  using Form = void (*)(const int32_t *, int32_t, bool, uint16_t *, uint16_t *, int64_t *);
  std::vector<std::pair<const char *, Form>> forms = {{"plain", tf::SpdCellsPlain}};
#if defined(__ARM_NEON)
  forms.push_back({"neon", tf::SpdCellsNeon});
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (tarvex::Cpu().avx2) forms.push_back({"avx2", tf::SpdCellsAvx2});
#endif
  for (const auto &form : forms)
    for (int32_t n : {total, total - 1, 7, 1})
      for (bool se_absent : {false, true}) {
        std::vector<uint16_t> s0(n), s1(n);
        std::vector<int64_t> g(n);
        // The last n windows, so the extremes are among them.
        const int32_t *first = win.data() + 9 * (total - n);
        form.second(first, n, se_absent, s0.data(), s1.data(), g.data());
        for (int32_t j = 0; j < n; ++j) {
          tf::WindowSums s;
          for (int k = 0; k < 3; ++k) {
            s.a1[k] = first[9 * j + k];
            s.a2[k] = first[9 * j + 3 + k];
            s.ax[k] = first[9 * j + 6 + k];
          }
          int32_t a0, a1;
          int64_t ga;
          tf::SpdCell(s, se_absent, &a0, &a1, &ga);
          ASSERT_EQ(a0, s0[j]) << form.first << " n " << n << " window " << j;
          ASSERT_EQ(a1, s1[j]) << form.first << " n " << n << " window " << j;
          ASSERT_EQ(ga, g[j]) << form.first << " n " << n << " window " << j;
        }
      }
}

}  // namespace
