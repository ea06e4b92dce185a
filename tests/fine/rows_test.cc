// Every vector form of the fine fusion's rows gives the plain form's
// integers, on random data and on data of only the formats' ends, at every
// width up to 80 and a long row.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/cpu.h"
#include "fine/fine_internal.h"
#include "fine/fine_rows.h"

namespace {

using tarvex::fine::RowSet;

std::vector<RowSet> VectorForms() {
  std::vector<RowSet> v;
#if defined(__x86_64__) || defined(__i386__)
  if (tarvex::Cpu().avx2) v.push_back(tarvex::fine::Avx2Rows());
#endif
#if defined(__ARM_NEON)
  if (tarvex::Cpu().neon) v.push_back(tarvex::fine::NeonRows());
#endif
  // The set in use, with what it takes from elsewhere for newer members.
  if (!v.empty()) v.push_back(tarvex::fine::Rows());
  return v;
}

// Values in lo .. hi; with ends, only lo and hi (where narrow lanes fill up).
template <typename T>
std::vector<T> Random(std::mt19937 &g, size_t n, int lo, int hi, bool ends = false) {
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<T> v(n);
  for (auto &x : v) x = static_cast<T>(ends ? ((g() & 1) ? hi : lo) : d(g));
  return v;
}

// Every width up to 80 (each block and tail length of every row), and a
// long row.
std::vector<int32_t> Widths() {
  std::vector<int32_t> v;
  for (int32_t w = 1; w <= 80; ++w) v.push_back(w);
  v.push_back(1031);
  return v;
}
const std::vector<int32_t> kWidths = Widths();

TEST(FineRows, VectorFormsEqualPlainForms) {
  const std::vector<RowSet> forms = VectorForms();
  if (forms.empty()) GTEST_SKIP() << "no vector form on this processor";
  const RowSet plain = tarvex::fine::PlainRows();
  std::mt19937 g(5);
  for (const RowSet &v0 : forms) {
    // A set may leave newer members to the plain forms; Rows() fills them.
    RowSet v = v0;
    if (!v.expand_level_zero) v.expand_level_zero = plain.expand_level_zero;
    if (!v.expand_output) v.expand_output = plain.expand_output;
    if (!v.expand_laplacian) v.expand_laplacian = plain.expand_laplacian;
    if (!v.blend_i16) v.blend_i16 = plain.blend_i16;
    if (!v.expand_add) v.expand_add = plain.expand_add;
    for (bool ends : {false, true})
    for (int32_t w : kWidths) {
      SCOPED_TRACE(ends ? "ends of the ranges" : "random");
      const int32_t wo = (w + 1) / 2, wf = 2 * w;
      // Extremes of the formats: G in -2048..4080 (Q4), weights 0..32768.
      auto a16 = Random<int16_t>(g, 5 * w, -2048, 4080, ends);
      auto u16 = Random<uint16_t>(g, 5 * w, 0, 32768, ends);
      auto u8 = Random<uint8_t>(g, 5 * w, 0, 255, ends);
      // Collapse sums, beyond what the levels can add up to.
      auto r32 = Random<int32_t>(g, 3 * w, -131071, 131071, ends);
      const int16_t *r5[5];
      const uint16_t *q5[5];
      const uint8_t *b5[5];
      for (int k = 0; k < 5; ++k) {
        r5[k] = a16.data() + k * w;
        q5[k] = u16.data() + k * w;
        b5[k] = u8.data() + k * w;
      }
      std::vector<int32_t> t1(wf), t2(wf), e1(wf), e2(wf);
      std::vector<int16_t> o1(wo), o2(wo);
      std::vector<uint16_t> p1(wo), p2(wo);
      plain.reduce_i16(r5, w, t1.data(), o1.data());
      v.reduce_i16(r5, w, t2.data(), o2.data());
      EXPECT_EQ(o1, o2) << "reduce_i16 w " << w;
      plain.reduce_u16(q5, w, t1.data(), p1.data());
      v.reduce_u16(q5, w, t2.data(), p2.data());
      EXPECT_EQ(p1, p2) << "reduce_u16 w " << w;
      for (int32_t offset : {0, 128}) {
        plain.reduce_u8(b5, w, offset, t1.data(), o1.data());
        v.reduce_u8(b5, w, offset, t2.data(), o2.data());
        EXPECT_EQ(o1, o2) << "reduce_u8 w " << w << " offset " << offset;
      }
      // Blend results as the f of the output rows, gains 1 .. 1.5 (Q10).
      auto l = Random<int32_t>(g, 3 * w, -6128, 6128, ends);
      auto gain = Random<uint16_t>(g, wf, 1024, 1536, ends);
      auto g16 = Random<int16_t>(g, wf, -2048, 4080, ends);  // a fine level's G
      std::vector<int32_t> f(wf);
      for (int32_t x = 0; x < wf; ++x) f[x] = l[x % (3 * w)];
      for (bool odd : {false, true}) {
        // Fine rows of 2w and 2w - 1 samples from w coarse ones.
        for (int32_t fine : {wf, wf - 1}) {
          const int32_t *c3[3] = {r32.data(), r32.data() + w, r32.data() + 2 * w};
          plain.expand_i32(c3, odd, w, fine, t1.data(), e1.data());
          v.expand_i32(c3, odd, w, fine, t2.data(), e2.data());
          EXPECT_TRUE(std::equal(e1.begin(), e1.begin() + fine, e2.begin()))
              << "expand_i32 w " << w << " odd " << odd;
          std::copy(f.begin(), f.end(), e1.begin());
          std::copy(f.begin(), f.end(), e2.begin());
          plain.expand_add(c3, odd, w, fine, t1.data(), e1.data());
          v.expand_add(c3, odd, w, fine, t2.data(), e2.data());
          EXPECT_EQ(e1, e2) << "expand_add w " << w << " odd " << odd;
          plain.expand_i16(r5, odd, w, fine, t1.data(), e1.data());
          v.expand_i16(r5, odd, w, fine, t2.data(), e2.data());
          EXPECT_TRUE(std::equal(e1.begin(), e1.begin() + fine, e2.begin()))
              << "expand_i16 w " << w << " odd " << odd;
          std::vector<int16_t> s1(wf), s2(wf);
          plain.expand_laplacian(r5, odd, w, fine, t1.data(), g16.data(), s1.data());
          v.expand_laplacian(r5, odd, w, fine, t2.data(), g16.data(), s2.data());
          EXPECT_TRUE(std::equal(s1.begin(), s1.begin() + fine, s2.begin()))
              << "expand_laplacian w " << w << " odd " << odd;
          for (int32_t offset : {0, 128}) {
            plain.expand_level_zero(r5, odd, w, fine, t1.data(), u8.data(), offset, s1.data());
            v.expand_level_zero(r5, odd, w, fine, t2.data(), u8.data(), offset, s2.data());
            EXPECT_TRUE(std::equal(s1.begin(), s1.begin() + fine, s2.begin()))
                << "expand_level_zero w " << w << " odd " << odd << " offset " << offset;
            for (const uint16_t *gp : {static_cast<const uint16_t *>(nullptr), static_cast<const uint16_t *>(gain.data())}) {
              std::vector<uint8_t> y1(wf), y2(wf);
              plain.expand_output(c3, odd, w, fine, t1.data(), f.data(), gp, offset, y1.data());
              v.expand_output(c3, odd, w, fine, t2.data(), f.data(), gp, offset, y2.data());
              EXPECT_EQ(y1, y2) << "expand_output w " << w << " odd " << odd << " offset "
                                << offset << (gp ? " gain" : "");
            }
          }
        }
      }
      // Blend: se, ae weights with le = 32768 - se - ae (down to -1).
      auto w0 = Random<uint16_t>(g, w, 0, 32768, ends);
      std::vector<uint16_t> w1(w);
      for (int32_t x = 0; x < w; ++x) {
        const int room = 32769 - w0[x];
        w1[x] = static_cast<uint16_t>(ends ? ((g() & 1) ? room : 0) : std::min(room, static_cast<int>(g() % 32769)));
      }
      const int32_t *l3[3] = {l.data(), l.data() + w, l.data() + 2 * w};
      plain.blend(l3, w0.data(), w1.data(), w, e1.data());
      v.blend(l3, w0.data(), w1.data(), w, e2.data());
      EXPECT_TRUE(std::equal(e1.begin(), e1.begin() + w, e2.begin())) << "blend w " << w;
      const std::vector<int16_t> l16(l.begin(), l.end());
      const int16_t *m3[3] = {l16.data(), l16.data() + w, l16.data() + 2 * w};
      plain.blend_i16(m3, w0.data(), w1.data(), w, e1.data());
      v.blend_i16(m3, w0.data(), w1.data(), w, e2.data());
      EXPECT_TRUE(std::equal(e1.begin(), e1.begin() + w, e2.begin())) << "blend_i16 w " << w;
      // The int16 blend is the blend of the same values.
      plain.blend(l3, w0.data(), w1.data(), w, e2.data());
      EXPECT_TRUE(std::equal(e1.begin(), e1.begin() + w, e2.begin())) << "blend_i16 vs blend w " << w;
      auto h = Random<uint32_t>(g, 2 * w, 0, 32768 * 256, ends);
      for (int32_t fy : {0, 32, 96, 160, 224}) {
        std::vector<uint16_t> c1(w), c2(w);
        plain.bilinear_combine(h.data(), h.data() + w, fy, w, c1.data());
        v.bilinear_combine(h.data(), h.data() + w, fy, w, c2.data());
        EXPECT_EQ(c1, c2) << "combine w " << w << " fy " << fy;
      }
      for (int32_t offset : {0, 128}) {
        std::vector<int32_t> a(r32.begin(), r32.begin() + w), b = a;
        plain.level_zero(u8.data(), offset, w, a.data());
        v.level_zero(u8.data(), offset, w, b.data());
        EXPECT_EQ(a, b) << "level_zero w " << w;
        std::vector<uint8_t> y1(w), y2(w);
        plain.output(r32.data(), l.data(), offset, w, y1.data());
        v.output(r32.data(), l.data(), offset, w, y2.data());
        EXPECT_EQ(y1, y2) << "output w " << w;
      }
      std::vector<int32_t> f1(l.begin(), l.begin() + w), f2 = f1;
      plain.gain(gain.data(), w, f1.data());
      v.gain(gain.data(), w, f2.data());
      EXPECT_EQ(f1, f2) << "gain w " << w;
      // Map rows from grid rows of w cells onto rows cut short, exact and
      // running past the grid (the last cell repeated); the member is
      // optional, its reference BilinearMapRowPlain.
      for (int32_t s : {1, 2, 4, 3}) {
        if (!v.map_row) break;
        std::vector<tarvex::fine::Tap> taps(static_cast<size_t>(s) * w + 7);
        std::vector<uint32_t> sums(w);
        for (int32_t n : {s * w - 3, s * w, s * w + 7}) {
          if (n < 1) continue;
          for (int32_t x = 0; x < n; ++x) taps[x] = tarvex::fine::BilinearTap(x, s, w);
          for (int32_t fy : {0, 32, 224}) {
            std::vector<uint16_t> c1(n), c2(n);
            tarvex::fine::BilinearMapRowPlain(u16.data(), u16.data() + w, fy, w, s, taps.data(), n, sums.data(),
                                              c1.data());
            v.map_row(u16.data(), u16.data() + w, fy, w, s, taps.data(), n, sums.data(), c2.data());
            EXPECT_EQ(c1, c2) << "map_row cells " << w << " s " << s << " n " << n << " fy " << fy;
          }
        }
      }
    }
  }
}

// The blend and output row in one (optional) gives the bytes of blend_i16
// then expand_output: with and without the gain, luma and chroma offsets,
// even and odd rows, fine rows of 2w and 2w - 1 samples; the blend and
// collapse sum in one (optional) the sums of blend_i16 then expand_add.
TEST(FineRows, BlendOutputEqualsBlendThenOutput) {
  std::vector<RowSet> forms;
  for (const RowSet &v : VectorForms())
    if (v.blend_output) forms.push_back(v);
  if (forms.empty()) GTEST_SKIP() << "no blend and output row in this build";
  const RowSet plain = tarvex::fine::PlainRows();
  std::mt19937 g(11);
  for (const RowSet &v : forms)
    for (bool ends : {false, true})
      for (int32_t w : kWidths) {
        SCOPED_TRACE(ends ? "ends of the ranges" : "random");
        const int32_t wf = 2 * w;
        const auto l = Random<int16_t>(g, 3 * static_cast<size_t>(wf), -6128, 6128, ends);
        const auto r32 = Random<int32_t>(g, 3 * static_cast<size_t>(w), -131071, 131071, ends);
        const auto gain = Random<uint16_t>(g, wf, 1024, 1536, ends);
        const auto w0 = Random<uint16_t>(g, wf, 0, 32768, ends);
        std::vector<uint16_t> w1(wf);
        for (int32_t x = 0; x < wf; ++x) {
          const int room = 32769 - w0[x];
          w1[x] = static_cast<uint16_t>(ends ? ((g() & 1) ? room : 0) : std::min(room, static_cast<int>(g() % 32769)));
        }
        const int16_t *l3[3] = {l.data(), l.data() + wf, l.data() + 2 * wf};
        std::vector<int32_t> tmp(wf), f(wf);
        for (bool odd : {false, true})
          for (int32_t fine : {wf, wf - 1})
            for (int32_t offset : {0, 128})
              for (const uint16_t *gp : {static_cast<const uint16_t *>(nullptr), gain.data()}) {
                const int32_t *c3[3] = {r32.data(), r32.data() + w, odd ? nullptr : r32.data() + 2 * w};
                std::vector<uint8_t> want(wf + 1, 7), got(wf + 1, 7);
                plain.blend_i16(l3, w0.data(), w1.data(), fine, f.data());
                plain.expand_output(c3, odd, w, fine, tmp.data(), f.data(), gp, offset, want.data());
                v.blend_output(l3, w0.data(), w1.data(), c3, odd, w, fine, gp, offset, got.data());
                ASSERT_EQ(want, got) << "w " << w << " fine " << fine << " odd " << odd << " offset " << offset
                                     << (gp ? " gain" : "");
                if (offset != 0 || gp || !v.blend_add) continue;
                // The collapse sum's form: blend + expand in int32.
                std::vector<int32_t> sum_want(wf + 1, 7), sum_got(wf + 1, 7);
                plain.blend_i16(l3, w0.data(), w1.data(), fine, sum_want.data());
                plain.expand_add(c3, odd, w, fine, tmp.data(), sum_want.data());
                v.blend_add(l3, w0.data(), w1.data(), c3, odd, w, fine, sum_got.data());
                ASSERT_EQ(sum_want, sum_got) << "blend_add w " << w << " fine " << fine << " odd " << odd;
              }
      }
}

}  // namespace

// The NEON grid statistics give the plain form's sums: whole groups of four
// cells and the tail, rows with padding, and the extremes 0 and 255 (whose
// products fill the 16-bit lanes).
TEST(FineRows, GridSumsNeonEqualsPlain) {
#if defined(__ARM_NEON)
  std::mt19937 g(9);
  for (int32_t wq : {1, 3, 4, 5, 7, 8, 9, 17, 33, 346}) {
    const int32_t w = 4 * wq, h = 8, stride = w + 12;
    for (int fill = 0; fill < 3; ++fill) {
      std::vector<uint8_t> frames[3];
      tarvex::fine::Planes f[3];
      for (int k = 0; k < 3; ++k) {
        frames[k] = Random<uint8_t>(g, static_cast<size_t>(stride) * h, 0, 255);
        if (fill == 1) std::fill(frames[k].begin(), frames[k].end(), 255);
        if (fill == 2 && k == 1) std::fill(frames[k].begin(), frames[k].end(), 0);
        f[k] = tarvex::fine::Planes{frames[k].data(), nullptr, nullptr, stride, 0, 0};
      }
      for (int32_t row = 0; row < 2; ++row) {
        std::vector<tarvex::fine::CellSums> a(wq), b(wq);
        tarvex::fine::GridSumsRowPlain(f, w, h, row, a.data(), 0);
        tarvex::fine::GridSumsRowNeon(f, w, h, row, b.data());
        for (int32_t j = 0; j < wq; ++j)
          for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(a[j].s1[k], b[j].s1[k]) << "wq " << wq << " cell " << j;
            ASSERT_EQ(a[j].s2[k], b[j].s2[k]) << "wq " << wq << " cell " << j;
            ASSERT_EQ(a[j].x[k], b[j].x[k]) << "wq " << wq << " cell " << j;
          }
      }
    }
  }
#else
  GTEST_SKIP() << "no NEON in this build";
#endif
}

namespace {

// The horizontal pass from the cells' period equals the one through
// per-sample taps, and a map row made rows first (plain and every vector
// form) equals the two passes through taps: every cell size, grids of 1 cell
// up, rows shorter and longer than the grid covers (cut cells, clamped
// ends), the fractions' ends and the largest weights.
TEST(FineRows, MapRowsEqualTwoPassesThroughTaps) {
  std::mt19937 g(8);
  const RowSet plain = tarvex::fine::PlainRows();
  std::vector<RowSet> forms;
  for (const RowSet &v : VectorForms())
    if (v.map_row) forms.push_back(v);
  for (int32_t s : {1, 2, 4, 3}) {
    for (int32_t nq : {1, 2, 3, 7, 40}) {
      for (bool ends : {false, true}) {
        const auto a0 = Random<uint16_t>(g, static_cast<size_t>(nq), 0, 32768, ends);
        const auto a1 = Random<uint16_t>(g, static_cast<size_t>(nq), 0, 32768, ends);
        for (int32_t w = 1; w <= s * nq + 5; ++w) {
          std::vector<tarvex::fine::Tap> taps(static_cast<size_t>(w));
          for (int32_t x = 0; x < w; ++x) taps[x] = tarvex::fine::BilinearTap(x, s, nq);
          std::vector<uint32_t> h0(w), h1(w), sums(nq), cells(static_cast<size_t>(w) + 1, 7u);
          tarvex::fine::BilinearColumns(a0.data(), taps.data(), w, h0.data());
          tarvex::fine::BilinearColumns(a1.data(), taps.data(), w, h1.data());
          tarvex::fine::BilinearColumnsOfCells(a0.data(), nq, s, taps.data(), w, cells.data());
          for (int32_t x = 0; x < w; ++x)
            ASSERT_EQ(cells[x], h0[x]) << "columns, s " << s << " nq " << nq << " w " << w << " x " << x;
          ASSERT_EQ(cells[w], 7u) << "columns wrote past the row, s " << s << " nq " << nq << " w " << w;
          for (int32_t fy : {0, 1, 96, 255}) {
            std::vector<uint16_t> want(w), got(static_cast<size_t>(w) + 1, 7);
            plain.bilinear_combine(h0.data(), h1.data(), fy, w, want.data());
            tarvex::fine::BilinearMapRowPlain(a0.data(), a1.data(), fy, nq, s, taps.data(), w, sums.data(),
                                              got.data());
            for (int32_t x = 0; x < w; ++x)
              ASSERT_EQ(got[x], want[x]) << "plain, s " << s << " nq " << nq << " w " << w << " fy " << fy << " x " << x;
            for (const RowSet &v : forms) {
              v.map_row(a0.data(), a1.data(), fy, nq, s, taps.data(), w, sums.data(), got.data());
              for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(got[x], want[x]) << "s " << s << " nq " << nq << " w " << w << " fy " << fy << " x " << x;
              ASSERT_EQ(got[w], 7) << "wrote past the row, s " << s << " nq " << nq << " w " << w;
            }
          }
        }
      }
    }
  }
}

}  // namespace
