// The vector forms of the base weights row give the plain form's weights:
// random frames and the extremes of contrast and saturation, widths around
// the vector groups and the chunk of 256 cells, the top and bottom grid rows
// (reflected neighbours), 4:2:2 and 4:2:0, with and without a se frame; and
// their normalisation alone on the ends of its range.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "fine/fine_internal.h"

namespace {

namespace tf = tarvex::fine;

using RowFn = std::function<void(const tf::Planes *, int32_t, int32_t, int32_t, bool, uint16_t *,
                                 uint16_t *)>;
using NormFn = std::function<void(const uint32_t *, const uint32_t *, const uint32_t *, int32_t,
                                  uint16_t *, uint16_t *)>;

struct Form {
  std::string name;
  RowFn row;
  NormFn norm;
};

std::vector<Form> VectorForms() {
  std::vector<Form> v;
#if defined(__ARM_NEON)
  v.push_back({"neon", tf::BaseWeightsRowNeon, tf::NormaliseCellsNeon});
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (tarvex::Cpu().avx2) v.push_back({"avx2", tf::BaseWeightsRowAvx2, tf::NormaliseCellsAvx2});
#endif
  return v;
}

// One frame's bytes: luma w x h, chroma planes of w/2 x ch, strides padded.
struct Frame {
  std::vector<uint8_t> y, u, v;
  int32_t ys, cs;
};

// Fills: 0 random, 1 luma checkerboard 0/255 with chroma at the corners of
// its range (largest |l| and saturation), 2 flat, 3 random luma on extreme
// chroma, 4 sparse spikes.
Frame MakeFrame(std::mt19937 &g, int32_t w, int32_t h, int32_t ch, int fill) {
  Frame f;
  f.ys = w + 7;
  f.cs = w / 2 + 5;
  f.y.resize(static_cast<size_t>(f.ys) * h);
  f.u.resize(static_cast<size_t>(f.cs) * ch);
  f.v.resize(f.u.size());
  std::uniform_int_distribution<int> any(0, 255), coin(0, 1), rare(0, 15);
  for (size_t i = 0; i < f.y.size(); ++i) {
    const int32_t x = static_cast<int32_t>(i % f.ys), r = static_cast<int32_t>(i / f.ys);
    switch (fill) {
      case 1: f.y[i] = ((x + r) & 1) ? 255 : 0; break;
      case 2: f.y[i] = 200; break;
      case 4: f.y[i] = rare(g) == 0 ? 255 : 0; break;
      default: f.y[i] = static_cast<uint8_t>(any(g)); break;
    }
  }
  for (size_t i = 0; i < f.u.size(); ++i) {
    if (fill == 1 || fill == 3) {
      f.u[i] = coin(g) ? 255 : 0;
      f.v[i] = coin(g) ? 255 : 0;
    } else if (fill == 2) {
      f.u[i] = 128;
      f.v[i] = 128;
    } else {
      f.u[i] = static_cast<uint8_t>(any(g));
      f.v[i] = static_cast<uint8_t>(any(g));
    }
  }
  return f;
}

TEST(FineBaseWeights, VectorFormsEqualPlainForm) {
  const std::vector<Form> forms = VectorForms();
  if (forms.empty()) GTEST_SKIP() << "no vector form in this build or on this processor";
  std::mt19937 g(17);
  const int32_t kWq[] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 17, 33, 255, 256, 257, 263, 600};
  for (const Form &form : forms)
    for (int32_t wq : kWq)
      for (int shift : {0, 1})
        for (int fill = 0; fill < 5; ++fill) {
          const int32_t w = 4 * wq, h = 12, ch = h >> shift;
          Frame frames[3];
          tf::Planes f[3];
          for (int k = 0; k < 3; ++k) {
            // Mixed fills across the frames too: a flat se beside noisy others.
            frames[k] = MakeFrame(g, w, h, ch, k == 0 && fill == 4 ? 2 : fill);
            f[k] = tf::Planes{frames[k].y.data(), frames[k].u.data(), frames[k].v.data(),
                              frames[k].ys, frames[k].cs, shift};
          }
          for (bool se_absent : {false, true})
            for (int32_t row = 0; row < h / 4; ++row) {
              std::vector<uint16_t> a0(wq), a1(wq), b0(wq), b1(wq);
              tf::BaseWeightsRowPlain(f, w, h, row, se_absent, a0.data(), a1.data());
              form.row(f, w, h, row, se_absent, b0.data(), b1.data());
              for (int32_t j = 0; j < wq; ++j) {
                ASSERT_EQ(a0[j], b0[j]) << form.name << " wq " << wq << " shift " << shift
                                        << " fill " << fill << " se_absent " << se_absent
                                        << " row " << row << " cell " << j;
                ASSERT_EQ(a1[j], b1[j]) << form.name << " wq " << wq << " shift " << shift
                                        << " fill " << fill << " se_absent " << se_absent
                                        << " row " << row << " cell " << j;
              }
            }
        }
}

TEST(FineBaseWeights, VectorNormalisationEqualsNormalise) {
  const std::vector<Form> forms = VectorForms();
  if (forms.empty()) GTEST_SKIP() << "no vector form in this build or on this processor";
  // (Lc + 4)(Sat + 4) runs from 16 to 16324 x 4084; x0 is 0 without a se.
  const uint32_t kMax = 16324u * 4084u;
  std::mt19937 g(3);
  std::vector<uint32_t> x[3];
  auto add = [&x](uint32_t a, uint32_t b, uint32_t c) {
    x[0].push_back(a);
    x[1].push_back(b);
    x[2].push_back(c);
  };
  const uint32_t ends[] = {0, 16, 17, 31, 1000, 65535, 65536, 1u << 20, kMax / 2, kMax - 1, kMax};
  for (uint32_t a : ends)
    for (uint32_t b : ends)
      for (uint32_t c : ends)
        if (a + b + c >= 16) add(a, b, c);
  std::uniform_int_distribution<uint32_t> any(16, kMax), small(16, 4000);
  std::uniform_int_distribution<int> pick(0, 3);
  for (int i = 0; i < 200000; ++i) {
    uint32_t v[3];
    for (uint32_t &e : v) {
      const int p = pick(g);
      e = p == 0 ? small(g) : (p == 1 ? kMax - small(g) : any(g));
    }
    add(i % 7 == 0 ? 0 : v[0], v[1], v[2]);
  }
  // Halves of 2t: where x 32768 + t / 2 is a multiple of t, the quotient is
  // an integer and the estimate may land either side.
  for (uint32_t t = 16; t < 5000; ++t)
    for (uint32_t a = 0; a <= t; a += 1 + t / 16) add(a, t - a, 0);
  for (const Form &form : forms) {
    const int32_t n = static_cast<int32_t>(x[0].size());
    std::vector<uint16_t> n0(n), n1(n);
    form.norm(x[0].data(), x[1].data(), x[2].data(), n, n0.data(), n1.data());
    for (int32_t j = 0; j < n; ++j) {
      int32_t e0, e1;
      tf::Normalise(x[0][j], x[1][j], x[2][j], &e0, &e1);
      ASSERT_EQ(e0, n0[j]) << form.name << " " << x[0][j] << " " << x[1][j] << " " << x[2][j];
      ASSERT_EQ(e1, n1[j]) << form.name << " " << x[0][j] << " " << x[1][j] << " " << x[2][j];
    }
  }
}

}  // namespace
