// The hand-written AVX2 rows give the plain rows' integers over the whole
// range of the data the fusion feeds them (random, the range's two ends, and
// rows alternating between them), at every width up to a few vector steps
// and some long ones, and write nothing past their outputs or their tmp.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/cpu.h"
#include "fine/fine_internal.h"
#include "fine/fine_rows.h"
#if defined(__x86_64__) || defined(__i386__)
#include "fine/rows_avx2.h"
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)

using tarvex::fine::RowSet;

// A buffer of n values followed by a few sentinels that must survive.
template <typename T>
struct Guarded {
  static constexpr int kGuard = 16;
  explicit Guarded(int32_t count) : n(static_cast<size_t>(count < 0 ? 0 : count)) {
    v.assign(n, T{0});
    v.resize(n + kGuard, Sentinel());
  }
  static T Sentinel() { return static_cast<T>(0x5A); }
  T *data() { return v.data(); }
  bool Intact() const {
    return std::all_of(v.begin() + static_cast<ptrdiff_t>(n), v.end(), [](T x) { return x == Sentinel(); });
  }
  std::vector<T> Head() const { return std::vector<T>(v.begin(), v.begin() + static_cast<ptrdiff_t>(n)); }
  std::vector<T> v;
  size_t n;
};

// Values in lo .. hi: random, all lo, all hi, alternating lo / hi, random
// ends (the patterns that fill a sum to its extremes).
enum class Fill { kRandom, kLow, kHigh, kAlternate, kEnds };
const Fill kFills[] = {Fill::kRandom, Fill::kLow, Fill::kHigh, Fill::kAlternate, Fill::kEnds};

template <typename T>
std::vector<T> Make(std::mt19937 &g, size_t n, int64_t lo, int64_t hi, Fill fill) {
  std::uniform_int_distribution<int64_t> d(lo, hi);
  std::vector<T> v(n);
  for (size_t i = 0; i < n; ++i) {
    int64_t x = d(g);
    if (fill == Fill::kLow) x = lo;
    if (fill == Fill::kHigh) x = hi;
    if (fill == Fill::kAlternate) x = (i & 1) != 0 ? lo : hi;
    if (fill == Fill::kEnds) x = (g() & 1) != 0 ? lo : hi;
    v[i] = static_cast<T>(x);
  }
  return v;
}

std::vector<int32_t> Widths() {
  std::vector<int32_t> w;
  for (int32_t x = 1; x <= 100; ++x) w.push_back(x);
  for (int32_t x : {127, 128, 129, 255, 256, 257, 1031, 2305}) w.push_back(x);
  return w;
}

class Avx2Rows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tarvex::Cpu().avx2) GTEST_SKIP() << "no AVX2 on this processor";
    plain = tarvex::fine::PlainRows();
    vec = tarvex::fine::Avx2Rows();
  }
  RowSet plain{}, vec{};
  std::mt19937 g{11};
};

// Five rows of w samples each from one buffer.
template <typename T>
void FiveRows(const std::vector<T> &b, int32_t w, const T *rows[5]) {
  for (int k = 0; k < 5; ++k) rows[k] = b.data() + static_cast<size_t>(k) * w;
}
// Three coarse rows of w_c samples each from one buffer.
template <typename T>
void ThreeRows(const std::vector<T> &b, int32_t w_c, const T *rows[3]) {
  for (int k = 0; k < 3; ++k) rows[k] = b.data() + static_cast<size_t>(k) * w_c;
}

TEST_F(Avx2Rows, ReduceEqualsPlain) {
  for (int32_t w : Widths()) {
    const size_t wo = static_cast<size_t>(w + 1) / 2;
    for (Fill fill : kFills) {
      // Q4 image samples of 8-bit data; weights over all 16 bits; 8-bit samples.
      const auto s16 = Make<int16_t>(g, 5 * w, -2048, 4080, fill);
      const auto u16 = Make<uint16_t>(g, 5 * w, 0, 65535, fill);
      const auto u8 = Make<uint8_t>(g, 5 * w, 0, 255, fill);
      const int16_t *r16[5];
      const uint16_t *q16[5];
      const uint8_t *b8[5];
      FiveRows(s16, w, r16);
      FiveRows(u16, w, q16);
      FiveRows(u8, w, b8);
      Guarded<int32_t> t1(w), t2(w);
      Guarded<int16_t> o1(wo), o2(wo);
      plain.reduce_i16(r16, w, t1.data(), o1.data());
      vec.reduce_i16(r16, w, t2.data(), o2.data());
      ASSERT_EQ(o1.Head(), o2.Head()) << "reduce_i16 w " << w;
      ASSERT_TRUE(o2.Intact() && t2.Intact()) << "reduce_i16 wrote past, w " << w;
      Guarded<uint16_t> p1(wo), p2(wo);
      plain.reduce_u16(q16, w, t1.data(), p1.data());
      vec.reduce_u16(q16, w, t2.data(), p2.data());
      ASSERT_EQ(p1.Head(), p2.Head()) << "reduce_u16 w " << w;
      ASSERT_TRUE(p2.Intact() && t2.Intact()) << "reduce_u16 wrote past, w " << w;
      for (int32_t offset : {0, 128}) {
        plain.reduce_u8(b8, w, offset, t1.data(), o1.data());
        vec.reduce_u8(b8, w, offset, t2.data(), o2.data());
        ASSERT_EQ(o1.Head(), o2.Head()) << "reduce_u8 w " << w << " offset " << offset;
        ASSERT_TRUE(o2.Intact() && t2.Intact()) << "reduce_u8 wrote past, w " << w;
      }
    }
  }
}

TEST_F(Avx2Rows, ExpandEqualsPlain) {
  // Collapse sums: any value whose 64-fold sum fits 32 bits.
  const int64_t big = (int64_t{1} << 25) - 1;
  for (int32_t w_c : Widths()) {
    for (Fill fill : kFills) {
      const auto s16 = Make<int16_t>(g, 3 * w_c, -2048, 4080, fill);
      const auto s32 = Make<int32_t>(g, 3 * w_c, -big, big, fill);
      const int16_t *r16[3];
      const int32_t *r32[3];
      ThreeRows(s16, w_c, r16);
      ThreeRows(s32, w_c, r32);
      for (bool odd : {false, true}) {
        for (int32_t w : {2 * w_c, 2 * w_c - 1}) {
          Guarded<int32_t> t1(w_c), t2(w_c), e1(w), e2(w);
          plain.expand_i16(r16, odd, w_c, w, t1.data(), e1.data());
          vec.expand_i16(r16, odd, w_c, w, t2.data(), e2.data());
          ASSERT_EQ(e1.Head(), e2.Head()) << "expand_i16 w_c " << w_c << " w " << w << " odd " << odd;
          ASSERT_TRUE(e2.Intact() && t2.Intact()) << "expand_i16 wrote past, w_c " << w_c << " w " << w;
          plain.expand_i32(r32, odd, w_c, w, t1.data(), e1.data());
          vec.expand_i32(r32, odd, w_c, w, t2.data(), e2.data());
          ASSERT_EQ(e1.Head(), e2.Head()) << "expand_i32 w_c " << w_c << " w " << w << " odd " << odd;
          ASSERT_TRUE(e2.Intact() && t2.Intact()) << "expand_i32 wrote past, w_c " << w_c << " w " << w;
        }
      }
    }
  }
}

// The fused rows against the rows they fuse: expand then level zero, and
// g - expand, into int16; sum + expand; expand, gain (or none) and output,
// with sums far past both clamps.
TEST_F(Avx2Rows, FusedExpandsEqualPlainRows) {
  const int64_t big = (int64_t{1} << 22) - 1;
  for (int32_t w_c : Widths()) {
    for (Fill fill : kFills) {
      const auto s16 = Make<int16_t>(g, 3 * w_c, -2048, 4080, fill);
      const auto s32 = Make<int32_t>(g, 3 * w_c, -big, big, fill);
      const int16_t *r16[3];
      const int32_t *r32[3];
      ThreeRows(s16, w_c, r16);
      ThreeRows(s32, w_c, r32);
      for (bool odd : {false, true}) {
        for (int32_t w : {2 * w_c, 2 * w_c - 1}) {
          const auto src = Make<uint8_t>(g, w, 0, 255, fill);
          const auto f = Make<int32_t>(g, w, -6128, 6128, fill);
          const auto gain = Make<uint16_t>(g, w, 1024, 1536, fill);
          for (int32_t offset : {0, 128}) {
            Guarded<int32_t> t1(w_c), t2(w_c), e1(w);
            Guarded<int16_t> e2(w);
            plain.expand_i16(r16, odd, w_c, w, t1.data(), e1.data());
            plain.level_zero(src.data(), offset, w, e1.data());
            tarvex::fine::avx2::ExpandLevelZero(r16, odd, w_c, w, t2.data(), src.data(), offset, e2.data());
            ASSERT_EQ(std::vector<int16_t>(e1.v.begin(), e1.v.begin() + w), e2.Head())
                << "expand_level_zero w_c " << w_c << " w " << w;
            ASSERT_TRUE(e2.Intact() && t2.Intact()) << "expand_level_zero wrote past, w " << w;
            if (offset == 0) {
              // g - expand for g of the level's range.
              const auto gl = Make<int16_t>(g, w, -2048, 4080, fill);
              Guarded<int16_t> l2(w);
              plain.expand_i16(r16, odd, w_c, w, t1.data(), e1.data());
              std::vector<int16_t> want(w);
              for (int32_t x = 0; x < w; ++x) want[x] = static_cast<int16_t>(gl[x] - e1.v[x]);
              tarvex::fine::avx2::ExpandLaplacian(r16, odd, w_c, w, t2.data(), gl.data(), l2.data());
              ASSERT_EQ(want, l2.Head()) << "expand_laplacian w_c " << w_c << " w " << w;
              ASSERT_TRUE(l2.Intact() && t2.Intact()) << "expand_laplacian wrote past, w " << w;
              // In place, e over g.
              Guarded<int16_t> l3(w);
              std::copy(gl.begin(), gl.end(), l3.v.begin());
              tarvex::fine::avx2::ExpandLaplacian(r16, odd, w_c, w, t2.data(), l3.data(), l3.data());
              ASSERT_EQ(want, l3.Head()) << "expand_laplacian in place, w_c " << w_c << " w " << w;
            }
            if (offset == 0) {
              // sum += expand of the collapse sums.
              const auto base = Make<int32_t>(g, w, -big, big, fill);
              std::vector<int32_t> er(w), want(w);
              plain.expand_i32(r32, odd, w_c, w, t1.data(), er.data());
              for (int32_t x = 0; x < w; ++x) want[x] = base[x] + er[x];
              Guarded<int32_t> sum(w);
              std::copy(base.begin(), base.end(), sum.v.begin());
              tarvex::fine::avx2::ExpandAdd(r32, odd, w_c, w, t2.data(), sum.data());
              ASSERT_EQ(want, sum.Head()) << "expand_add w_c " << w_c << " w " << w;
              ASSERT_TRUE(sum.Intact() && t2.Intact()) << "expand_add wrote past, w " << w;
            }
            for (bool with_gain : {false, true}) {
              std::vector<int32_t> fg = f, er(w);
              if (with_gain) plain.gain(gain.data(), w, fg.data());
              plain.expand_i32(r32, odd, w_c, w, t1.data(), er.data());
              Guarded<uint8_t> y1(w), y2(w);
              plain.output(er.data(), fg.data(), offset, w, y1.data());
              tarvex::fine::avx2::ExpandOutput(r32, odd, w_c, w, t2.data(), f.data(),
                                               with_gain ? gain.data() : nullptr, offset, y2.data());
              ASSERT_EQ(y1.Head(), y2.Head()) << "expand_output w_c " << w_c << " w " << w << " gain " << with_gain;
              ASSERT_TRUE(y2.Intact() && t2.Intact()) << "expand_output wrote past, w " << w;
            }
          }
        }
      }
    }
  }
}

// Blend of 32-bit and of 16-bit Laplacians: Laplacians of Q4 8-bit samples
// (|l| <= 6128), se and ae weights with le = 32768 - se - ae down to -1; the
// weights' corners as well.
TEST_F(Avx2Rows, BlendEqualsPlain) {
  for (int32_t w : Widths()) {
    for (Fill fill : kFills) {
      const auto l = Make<int32_t>(g, 3 * w, -6128, 6128, fill);
      const int32_t *l3[3] = {l.data(), l.data() + w, l.data() + 2 * w};
      std::vector<uint16_t> a = Make<uint16_t>(g, w, 0, 32768, fill), b(w);
      const int32_t corners[][2] = {{32768, 0}, {0, 32768}, {0, 0}, {16384, 16385}, {32768, 1}};
      for (int32_t x = 0; x < w; ++x) {
        b[x] = static_cast<uint16_t>(std::min<uint32_t>(32769 - a[x], g() % 32770));
        if (fill == Fill::kEnds) {
          a[x] = static_cast<uint16_t>(corners[x % 5][0]);
          b[x] = static_cast<uint16_t>(corners[x % 5][1]);
        }
      }
      Guarded<int32_t> f1(w), f2(w), f3(w);
      plain.blend(l3, a.data(), b.data(), w, f1.data());
      vec.blend(l3, a.data(), b.data(), w, f2.data());
      ASSERT_EQ(f1.Head(), f2.Head()) << "blend w " << w;
      ASSERT_TRUE(f2.Intact()) << "blend wrote past, w " << w;
      const std::vector<int16_t> l16(l.begin(), l.end());
      const int16_t *m3[3] = {l16.data(), l16.data() + w, l16.data() + 2 * w};
      tarvex::fine::avx2::BlendI16(m3, a.data(), b.data(), w, f3.data());
      ASSERT_EQ(f1.Head(), f3.Head()) << "blend_i16 w " << w;
      ASSERT_TRUE(f3.Intact()) << "blend_i16 wrote past, w " << w;
    }
  }
}

// The per-sample rows: bilinear combine (h up to 256 x 32768, every fraction
// class), level zero, gain, output (sums far past both clamps).
TEST_F(Avx2Rows, SampleRowsEqualPlain) {
  for (int32_t w : Widths()) {
    for (Fill fill : kFills) {
      const auto h = Make<uint32_t>(g, 2 * w, 0, 256 * 32768, fill);
      for (int32_t fy : {0, 1, 64, 128, 200, 255}) {
        Guarded<uint16_t> c1(w), c2(w);
        plain.bilinear_combine(h.data(), h.data() + w, fy, w, c1.data());
        vec.bilinear_combine(h.data(), h.data() + w, fy, w, c2.data());
        ASSERT_EQ(c1.Head(), c2.Head()) << "combine w " << w << " fy " << fy;
        ASSERT_TRUE(c2.Intact()) << "combine wrote past, w " << w;
      }
      // Any uint32 (both forms wrap alike past 2^32).
      const auto hw = Make<uint32_t>(g, 2 * w, 0, 0xFFFFFFFFll, fill);
      for (int32_t fy : {0, 1, 128, 255, 256}) {
        Guarded<uint16_t> c1(w), c2(w);
        plain.bilinear_combine(hw.data(), hw.data() + w, fy, w, c1.data());
        vec.bilinear_combine(hw.data(), hw.data() + w, fy, w, c2.data());
        ASSERT_EQ(c1.Head(), c2.Head()) << "combine, full range, w " << w << " fy " << fy;
      }
      const auto src = Make<uint8_t>(g, w, 0, 255, fill);
      const auto e = Make<int32_t>(g, w, -2048, 4080, fill);
      for (int32_t offset : {0, 128}) {
        Guarded<int32_t> e1(w), e2(w);
        std::copy(e.begin(), e.end(), e1.v.begin());
        std::copy(e.begin(), e.end(), e2.v.begin());
        plain.level_zero(src.data(), offset, w, e1.data());
        vec.level_zero(src.data(), offset, w, e2.data());
        ASSERT_EQ(e1.Head(), e2.Head()) << "level_zero w " << w << " offset " << offset;
        ASSERT_TRUE(e2.Intact()) << "level_zero wrote past, w " << w;
      }
      const auto gain = Make<uint16_t>(g, w, 1024, 1536, fill);
      const auto f = Make<int32_t>(g, w, -6128, 6128, fill);
      Guarded<int32_t> f1(w), f2(w);
      std::copy(f.begin(), f.end(), f1.v.begin());
      std::copy(f.begin(), f.end(), f2.v.begin());
      plain.gain(gain.data(), w, f1.data());
      vec.gain(gain.data(), w, f2.data());
      ASSERT_EQ(f1.Head(), f2.Head()) << "gain w " << w;
      ASSERT_TRUE(f2.Intact()) << "gain wrote past, w " << w;
      const auto r = Make<int32_t>(g, w, -(1 << 20), 1 << 20, fill);
      const auto rs = Make<int32_t>(g, w, -600, 5000, fill);  // around the clamps
      for (int32_t offset : {0, 128}) {
        for (const auto *rr : {&r, &rs}) {
          Guarded<uint8_t> y1(w), y2(w);
          plain.output(rr->data(), f.data(), offset, w, y1.data());
          vec.output(rr->data(), f.data(), offset, w, y2.data());
          ASSERT_EQ(y1.Head(), y2.Head()) << "output w " << w << " offset " << offset;
          ASSERT_TRUE(y2.Intact()) << "output wrote past, w " << w;
        }
      }
    }
  }
}

// A map row rows first against the two horizontal passes through taps and
// their combine: every cell size in use and one through the taps, grids from
// one cell, rows shorter and longer than the grid covers, every fraction
// class, weights up to 32768.
TEST_F(Avx2Rows, MapRowEqualsTwoPasses) {
  for (int32_t s : {1, 2, 4, 3}) {
    for (int32_t nq : {1, 2, 3, 8, 9, 10, 17, 40, 301}) {
      for (Fill fill : kFills) {
        const auto a = Make<uint16_t>(g, 2 * nq, 0, 32768, fill);
        const uint16_t *a0 = a.data(), *a1 = a.data() + nq;
        for (int32_t w = 1; w <= s * nq + 12; ++w) {
          std::vector<tarvex::fine::Tap> taps(w);
          for (int32_t x = 0; x < w; ++x) taps[x] = tarvex::fine::BilinearTap(x, s, nq);
          std::vector<uint32_t> h0(w), h1(w);
          tarvex::fine::BilinearColumns(a0, taps.data(), w, h0.data());
          tarvex::fine::BilinearColumns(a1, taps.data(), w, h1.data());
          for (int32_t fy : {0, 1, 128, 255}) {
            std::vector<uint16_t> want(w);
            plain.bilinear_combine(h0.data(), h1.data(), fy, w, want.data());
            Guarded<uint32_t> v(nq);
            Guarded<uint16_t> got(w);
            tarvex::fine::avx2::MapRow(a0, a1, fy, nq, s, taps.data(), w, v.data(), got.data());
            ASSERT_EQ(want, got.Head()) << "s " << s << " nq " << nq << " w " << w << " fy " << fy;
            ASSERT_TRUE(got.Intact() && v.Intact()) << "wrote past, s " << s << " nq " << nq << " w " << w;
          }
        }
      }
    }
  }
}

#endif

}  // namespace
