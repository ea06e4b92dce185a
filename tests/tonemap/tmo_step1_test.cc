#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
// The AVX2 kernels' 32-byte vectors stay inside the target functions below.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include <algorithm>
#include <climits>
#include <array>
#include <random>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/test_util.h"
#include "core/cpu.h"
#include "core/frame.h"
#include "core/workers.h"
#include "tarvex.h"
#include "tonemap/step1_pairs.h"
#include "tonemap/tone_internal.h"

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

enum class Kind { kPacked, kSemi, k420, kPlanar };

Kind KindOf(int32_t code) {
  if (code == 1 || code == 6) return Kind::kPacked;
  if (code == 5 || code == 7) return Kind::kSemi;
  if (code == 4 || code == 9) return Kind::k420;
  return Kind::kPlanar;
}

// Frame geometry in frame coordinates, written without the worker's band
// arithmetic.
struct Geometry {
  int32_t code, w, h;
  size_t Bytes() const { return tarvex::FrameBytes(code, w, h); }
  bool LumaOdd() const { return code == 6; }
  size_t Luma(int32_t y, int32_t c) const {
    const size_t p = static_cast<size_t>(y) * w + c;
    return KindOf(code) == Kind::kPacked ? 2 * p + (LumaOdd() ? 1 : 0) : p;
  }
};

// One frame buffer followed by guard bytes.
struct Guarded {
  std::vector<uint8_t> bytes;
  size_t size = 0;
  explicit Guarded(size_t n, uint32_t seed) : bytes(n + kGuardBytes, kGuard), size(n) {
    auto r = tarvex_test::RandomBytes(n, seed);
    std::copy(r.begin(), r.end(), bytes.begin());
  }
  uint8_t *data() { return bytes.data(); }
  bool GuardIntact() const {
    for (size_t i = size; i < bytes.size(); ++i)
      if (bytes[i] != kGuard) return false;
    return true;
  }
};

struct BandSpec {
  int32_t start, rows;
};

// Band split of the fusion driver: R = H / N rounded up to a multiple of 4.
std::vector<BandSpec> DriverBands(int32_t h, int32_t n) {
  int32_t r = h / n;
  while (r % 4 != 0) ++r;
  std::vector<BandSpec> b;
  for (int32_t k = 0; k < n; ++k) b.push_back({k * r, k == n - 1 ? h - (n - 1) * r : r});
  return b;
}

// ----------------------------------------------------------------------
// Straightforward per-pixel reference of the fusion.

int64_t RefRecip(int64_t n) {
  if (n <= 0) return 0;
  if (n == 1) return 65536;
  return 65536 / n + 1;
}

struct RefWeights {
  int64_t a, b, r;
};

int64_t RefMap(const std::vector<int32_t> &map, int32_t wq, int32_t row0, int32_t row1,
               int32_t c0, int32_t c1, int32_t fy, bool odd) {
  auto at = [&](int32_t row, int32_t col) { return static_cast<int64_t>(map[row * wq + col]); };
  if (!odd) return ((4 - fy) * at(row0, c0) + fy * at(row1, c0)) >> 3;
  return ((4 - fy) * (at(row0, c0) + at(row0, c1)) + fy * (at(row1, c0) + at(row1, c1))) >> 4;
}

// Map weights of pixel column c on frame row fr (weight row from band row y
// of a band of `rows` rows; dy_row is the band row whose dy is used).
RefWeights RefPixelWeights(const std::vector<int32_t> &ma, const std::vector<int32_t> &mb,
                           int32_t w, int32_t group, int32_t fr, int32_t rows, int32_t y,
                           int32_t dy_row, int32_t c) {
  const int32_t wq = w / 4;
  const int32_t x = c - c % group;
  const int32_t j = (c - x) / 2;
  const int32_t row0 = fr >> 2;
  const int32_t row1 = row0 + (dy_row < rows - 4 ? 1 : 0);
  const int32_t dx = x < w - group ? 1 : 0;
  const int32_t c0 = std::min(x / 4 + j / 2, wq - 1);
  const int32_t c1 = std::min(c0 + dx, wq - 1);
  RefWeights r;
  r.a = std::min<int64_t>(RefMap(ma, wq, row0, row1, c0, c1, y & 3, j & 1), 512);
  r.b = std::min<int64_t>(RefMap(mb, wq, row0, row1, c0, c1, y & 3, j & 1), 512);
  if (r.a + r.b > 512) {
    r.a = (RefRecip(r.a + r.b) * r.a) >> 7;
    r.b = 512 - r.a;
    r.r = 0;
  } else {
    r.r = 512 - r.a - r.b;
  }
  return r;
}

int64_t RefBoost(int64_t wt, int64_t k, int64_t y) {
  return ((256 - y) * wt + y * ((wt * (k + 32)) >> 5)) >> 8;
}

struct RefResult {
  std::vector<uint16_t> fused;
  std::vector<uint8_t> frame2;
  int64_t max_index = 0;    // largest S + 1 seen
  int64_t out_of_byte = 0;  // chroma values that needed saturation
};

// Whole-frame reference over the given bands. frames are the inputs before
// the stage; maps are whole-frame (H/4 x W/4).
RefResult Reference(const Geometry &g, const std::vector<uint8_t> *f[3],
                    const std::vector<int32_t> &ma, const std::vector<int32_t> &mb,
                    const std::vector<BandSpec> &bands) {
  RefResult out;
  out.fused.assign(static_cast<size_t>(g.w) * g.h, 0);
  out.frame2 = *f[1];
  const Kind kind = KindOf(g.code);
  const int32_t group = kind == Kind::kPlanar ? 16 : 8;
  const size_t n = static_cast<size_t>(g.w) * g.h;
  for (const BandSpec &band : bands) {
    for (int32_t y = 0; y < band.rows; ++y) {
      const int32_t fr = band.start + y;
      // 4:2:0: an odd row takes dy from the even row above it.
      const int32_t dy_row = (kind == Kind::k420 && (y & 1)) ? y - 1 : y;
      for (int32_t c = 0; c < g.w; ++c) {
        const RefWeights m = RefPixelWeights(ma, mb, g.w, group, fr, band.rows, y, dy_row, c);
        const size_t li = g.Luma(fr, c);
        out.fused[static_cast<size_t>(fr) * g.w + c] = static_cast<uint16_t>(
            ((*f[0])[li] * m.a + (*f[1])[li] * m.r + (*f[2])[li] * m.b) >> 1);
      }
      // Chroma bytes of this row (4:2:0: even rows carry the chroma row).
      if (kind == Kind::k420 && (y & 1)) continue;
      const int32_t bytes = kind == Kind::kPlanar ? g.w / 2 : g.w;
      for (int32_t i = 0; i < bytes; ++i) {
        // Pixel the byte belongs to, its group, pair and sample pair, and
        // the byte positions of that sample in the frame.
        int32_t c;
        size_t pos, s0, s1;
        if (kind == Kind::kPlanar) {
          c = 2 * i;
          const int32_t x = c - c % group, j = (c - x) / 2, sp = j & ~1;
          const size_t u = n + static_cast<size_t>(fr) * (g.w / 2);
          pos = u + i;  // U byte (its V twin is handled below)
          s0 = u + x / 2 + sp;
          s1 = s0 + n / 2;
        } else {
          c = i;
          const int32_t x = c - c % group, j = (c - x) / 2;
          const int32_t sp = kind == Kind::kPacked ? (j < 2 ? 0 : 1) : (j < 2 ? 0 : 2);
          if (kind == Kind::kPacked) {
            const size_t rowb = 2 * static_cast<size_t>(fr) * g.w + (g.LumaOdd() ? 0 : 1);
            pos = rowb + 2 * c;
            s0 = rowb + 2 * (x + 2 * sp);
            s1 = s0 + 2;
          } else {
            const size_t rowb =
                n + static_cast<size_t>(kind == Kind::k420 ? fr / 2 : fr) * g.w;
            pos = rowb + c;
            s0 = rowb + x + 2 * sp;
            s1 = s0 + 1;
          }
        }
        const int32_t x = c - c % group, j = (c - x) / 2;
        const RefWeights m = RefPixelWeights(ma, mb, g.w, group, fr, band.rows, y, y, c);
        const int64_t yl = (*f[0])[g.Luma(fr, j < 2 ? x : x + 1)];
        int64_t k[3];
        for (int t = 0; t < 3; ++t) k[t] = std::abs(256 - (*f[t])[s0] - (*f[t])[s1]);
        const int64_t p1 = RefBoost(m.a, k[0], yl), p2 = RefBoost(m.r, k[1], yl),
                      p3 = RefBoost(m.b, k[2], yl);
        const int64_t s = p1 + p2 + p3;
        out.max_index = std::max(out.max_index, s + 1);
        const int64_t rec = RefRecip(s + 1);
        const int64_t w1 = (rec * p1) >> 7, w3 = (rec * p3) >> 7, w2 = 512 - w1 - w3;
        const size_t targets[2] = {pos, kind == Kind::kPlanar ? pos + n / 2 : 0};
        for (int t = 0; t < (kind == Kind::kPlanar ? 2 : 1); ++t) {
          const size_t q = targets[t];
          int64_t v = ((*f[0])[q] * w1 + (*f[1])[q] * w2 + (*f[2])[q] * w3) >> 9;
          if (v < 0 || v > 255) ++out.out_of_byte;
          out.frame2[q] = static_cast<uint8_t>(std::min<int64_t>(std::max<int64_t>(v, 0), 255));
        }
      }
    }
  }
  return out;
}

// ----------------------------------------------------------------------
// Running the worker the way the fusion driver lays out its bands.

struct Scene {
  Geometry g;
  Guarded f1, f2, f3;
  std::vector<int32_t> ma, mb;
  std::vector<uint16_t> fused;  // W*H values + guard
  Scene(int32_t code, int32_t w, int32_t h, uint32_t seed)
      : g{code, w, h},
        f1(g.Bytes(), seed),
        f2(g.Bytes(), seed + 1),
        f3(g.Bytes(), seed + 2),
        ma(static_cast<size_t>(h / 4) * (w / 4)),
        mb(ma.size()),
        fused(static_cast<size_t>(w) * h + kGuardBytes, 0xBEEF) {
    std::mt19937 rng(seed + 3);
    // Mostly 0..1024, now and then above (the interpolated weight is then
    // limited to 512).
    for (auto &v : ma) v = static_cast<int32_t>(rng() % 1100);
    for (auto &v : mb) v = static_cast<int32_t>(rng() % 1100);
  }
  std::vector<uint8_t> Bytes(const Guarded &f) const {
    return std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + f.size);
  }
  bool FusedGuardIntact() const {
    for (size_t i = static_cast<size_t>(g.w) * g.h; i < fused.size(); ++i)
      if (fused[i] != 0xBEEF) return false;
    return true;
  }
};

std::vector<HdrBandJob> DriverJobs(Scene &s, const std::vector<BandSpec> &bands) {
  tarvex::DerivePlaneOffsets(s.g.code, s.g.w, s.g.h);
  g_si_xfactor = g_si_yfactor = 4;
  g_si_CorePreference = bands.size() == 4 ? 4 : 2;
  const size_t b = KindOf(s.g.code) == Kind::kPacked ? 2 : 1;
  std::vector<HdrBandJob> jobs(bands.size());
  for (size_t k = 0; k < bands.size(); ++k) {
    HdrBandJob &j = jobs[k];
    j = HdrBandJob{};
    const size_t off = static_cast<size_t>(bands[k].start) * s.g.w * b;
    j.si_thread = static_cast<int32_t>(k + 1);
    j.pus_fused = s.fused.data() + static_cast<size_t>(bands[k].start) * s.g.w;
    j.pub_frame1 = s.f1.data() + off;
    j.pub_frame2 = s.f2.data() + off;
    j.pub_frame3 = s.f3.data() + off;
    j.si_rows = bands[k].rows;
    j.si_width = s.g.w;
    j.pi_weightA = s.ma.data() + static_cast<size_t>(bands[k].start / 4) * (s.g.w / 4);
    j.pi_weightB = s.mb.data() + static_cast<size_t>(bands[k].start / 4) * (s.g.w / 4);
    j.si_fmt_in = s.g.code;
  }
  return jobs;
}

void RunDriverBands(Scene &s, const std::vector<BandSpec> &bands) {
  std::vector<HdrBandJob> jobs = DriverJobs(s, bands);
  tarvex::RunBands(run_tmo_step1, jobs.data(), static_cast<int32_t>(jobs.size()),
                   tarvex::BandSchedule::kAllAtOnce);
}

const int32_t kCodes[] = {1, 6, 5, 7, 4, 9, 8};

std::string Name(int32_t code, int32_t w, int32_t h, size_t n) {
  return "code " + std::to_string(code) + " " + std::to_string(w) + "x" + std::to_string(h) +
         " workers " + std::to_string(n);
}

class Step1 : public ::testing::Test {
 protected:
  void SetUp() override { tarvex_test::ResetGlobals(); }
  void TearDown() override { tarvex_test::ResetGlobals(); }
};

// Every layout against the per-pixel reference, over widths that fill the
// groups and widths that leave a partial last group (36: half a group of 8;
// 40 and 52: partial planar groups; 38: not even whole weight blocks, the
// last pixels take the last weight column; 518 and 1028: rows longer than
// the semi-planar walk's chunk of 512 pixels, ending past a chunk border
// with a partial block or a partial group), with two and four workers;
// nothing past the frames is touched.
TEST_F(Step1, EveryLayoutMatchesPerPixelReference) {
  const struct {
    int32_t w, h;
  } kSizes[] = {{64, 40}, {36, 40}, {40, 24}, {52, 16}, {38, 24}, {518, 12}, {1028, 16}};
  uint32_t seed = 100;
  for (int32_t code : kCodes) {
    for (const auto &sz : kSizes) {
      for (size_t n : {size_t{2}, size_t{4}}) {
        Scene s(code, sz.w, sz.h, seed += 7);
        const auto bands = DriverBands(sz.h, static_cast<int32_t>(n));
        const auto in1 = s.Bytes(s.f1), in2 = s.Bytes(s.f2), in3 = s.Bytes(s.f3);
        const std::vector<uint8_t> *f[3] = {&in1, &in2, &in3};
        const RefResult want = Reference(s.g, f, s.ma, s.mb, bands);
        RunDriverBands(s, bands);
        const std::string what = Name(code, sz.w, sz.h, n);
        ASSERT_TRUE(std::equal(want.fused.begin(), want.fused.end(), s.fused.begin())) << what;
        ASSERT_EQ(want.frame2, s.Bytes(s.f2)) << what;
        EXPECT_EQ(in1, s.Bytes(s.f1)) << what;
        EXPECT_EQ(in3, s.Bytes(s.f3)) << what;
        EXPECT_TRUE(s.f1.GuardIntact() && s.f2.GuardIntact() && s.f3.GuardIntact()) << what;
        EXPECT_TRUE(s.FusedGuardIntact()) << what;
      }
    }
  }
}

// Three identical frames fuse to exactly 256 x Y and keep their chroma,
// whatever the maps hold.
TEST_F(Step1, IdenticalFramesFuseExactly) {
  for (int32_t code : kCodes) {
    Scene s(code, 48, 32, 500 + code);
    s.f2.bytes = s.f1.bytes;
    s.f3.bytes = s.f1.bytes;
    const auto before = s.Bytes(s.f1);
    RunDriverBands(s, DriverBands(32, 4));
    EXPECT_EQ(s.Bytes(s.f2), before) << code;
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t c = 0; c < 48; ++c)
        ASSERT_EQ(s.fused[static_cast<size_t>(y) * 48 + c], 256 * before[s.g.Luma(y, c)])
            << code << " at " << y << "," << c;
  }
}

TEST_F(Step1, MapWeightSharing) {
  const struct {
    int32_t a, b, want_a, want_b, want_r;
  } kCases[] = {
      {256, 128, 256, 128, 128},  // room left: slot 2 gets the rest
      {0, 0, 0, 0, 512},
      {512, 512, 260, 252, 0},    // 65536 / 1024 + 1 = 65; 65 * 512 >> 7
      {400, 300, 293, 219, 0},    // 65536 / 700 + 1 = 94; 94 * 400 >> 7
      {900, 0, 512, 0, 0},        // limited to 512 first
      {512, 1, 512, 0, 0},
  };
  for (const auto &c : kCases) {
    const tarvex::FuseWeights w = tarvex::ShareMapWeights(c.a, c.b);
    EXPECT_EQ(w.a, c.want_a) << c.a << "," << c.b;
    EXPECT_EQ(w.b, c.want_b) << c.a << "," << c.b;
    EXPECT_EQ(w.r, c.want_r) << c.a << "," << c.b;
  }
}

// Neutral chroma (U + V = 256, colour strength 0) leaves the chroma weights
// equal to the map weights, at every luma.
TEST_F(Step1, NeutralChromaKeepsMapWeights) {
  EXPECT_EQ(tarvex::ColourStrength(100, 156), 0);
  EXPECT_EQ(tarvex::ColourStrength(0, 0), 256);
  EXPECT_EQ(tarvex::ColourStrength(255, 255), 254);
  const tarvex::FuseWeights kMaps[] = {{256, 128, 128}, {0, 0, 512}, {512, 0, 0},
                                       {260, 252, 0},   {17, 300, 195}};
  for (const auto &m : kMaps) {
    for (int32_t y : {0, 1, 128, 254, 255}) {
      int32_t w1, w2, w3;
      tarvex::ChromaWeights(m, 0, 0, 0, y, &w1, &w2, &w3);
      EXPECT_EQ(w1, m.a) << y;
      EXPECT_EQ(w2, m.r) << y;
      EXPECT_EQ(w3, m.b) << y;
    }
  }
  // A frame with colour gets more than its map share, the more in bright
  // places.
  int32_t w1d, w2d, w3d, w1b, w2b, w3b;
  const tarvex::FuseWeights m{256, 128, 128};
  tarvex::ChromaWeights(m, 200, 0, 0, 20, &w1d, &w2d, &w3d);
  tarvex::ChromaWeights(m, 200, 0, 0, 240, &w1b, &w2b, &w3b);
  EXPECT_GT(w1d, 256);
  EXPECT_GT(w1b, w1d);
  EXPECT_EQ(w1b + w2b + w3b, 512);
}

// The reciprocal follows the table where it exists and the table's own rule
// (65536 / n + 1) past its end, where strong colour in bright places takes
// S + 1.
TEST_F(Step1, ReciprocalBeyondTable) {
  EXPECT_EQ(tarvex::DivReciprocal(0), 0);
  EXPECT_EQ(tarvex::DivReciprocal(1), 65536);
  for (int32_t n = 2; n <= 6000; ++n) {
    const int32_t want = 65536 / n + 1;
    ASSERT_EQ(tarvex::DivReciprocal(n), want) << n;
    if (n <= 3072) {
      ASSERT_EQ(LUT_DIV_0_1024[n], want) << n;
    }
  }
  // Brightest luma, strongest colour in all three frames, full map weights:
  // about 512 + 255 * 256 / 16.
  const tarvex::FuseWeights m{256, 128, 128};
  int32_t w1, w2, w3;
  tarvex::ChromaWeights(m, 256, 256, 256, 255, &w1, &w2, &w3);
  // P1 = 2296, P2 = P3 = 1148, S + 1 = 4593 -> 65536 / 4593 + 1 = 15.
  EXPECT_EQ(tarvex::BoostWeight(256, 256, 255), 2296);
  EXPECT_EQ(w1, 269);
  EXPECT_EQ(w2, 109);
  EXPECT_EQ(w3, 134);
}

// A grid of luma 0 / 128 / 255, chroma bytes 0, 1, 127, 128, 255 and map
// weights 0..1024: the reciprocal index passes the table's end, w2 dips
// below 0 so that some raw blends leave 0..255, and every fused byte is the
// saturated blend.
TEST_F(Step1, ExtremeChromaGridSaturates) {
  const uint8_t kLuma[] = {0, 128, 255};
  const uint8_t kChroma[] = {0, 1, 127, 128, 255};
  const int32_t kMap[] = {0, 256, 512, 1024};
  // YUYV rows of 8 pixels; every pixel pair of a group gets the same
  // combination, the three frames differ.
  const int32_t w = 8;
  std::vector<std::array<int32_t, 9>> combos;
  for (uint8_t l1 : kLuma)
    for (uint8_t l3 : kLuma)
      for (uint8_t c1 : kChroma)
        for (uint8_t c2 : kChroma)
          for (uint8_t c3 : kChroma)
            for (int32_t a : kMap)
              for (int32_t b : kMap) combos.push_back({l1, l3, c1, c2, c3, a, b, 255 - l1, 0});
  const int32_t h = static_cast<int32_t>(combos.size()) * 4;
  Scene s(1, w, h, 7);
  for (size_t i = 0; i < combos.size(); ++i) {
    const auto &k = combos[i];
    for (int32_t y = 0; y < 4; ++y) {
      const size_t row = 2 * (i * 4 + y) * w;
      for (int32_t p = 0; p < w; ++p) {
        s.f1.bytes[row + 2 * p] = static_cast<uint8_t>(k[0]);
        s.f2.bytes[row + 2 * p] = static_cast<uint8_t>(k[7]);
        s.f3.bytes[row + 2 * p] = static_cast<uint8_t>(k[1]);
        // U in one pair, its complement-ish partner as V: strong colour.
        s.f1.bytes[row + 2 * p + 1] = static_cast<uint8_t>(k[2]);
        s.f2.bytes[row + 2 * p + 1] = static_cast<uint8_t>(k[3]);
        s.f3.bytes[row + 2 * p + 1] = static_cast<uint8_t>(k[4]);
      }
    }
    for (int32_t c = 0; c < w / 4; ++c) {
      s.ma[i * (w / 4) + c] = k[5];
      s.mb[i * (w / 4) + c] = k[6];
    }
  }
  const std::vector<BandSpec> bands = {{0, h / 2}, {h / 2, h - h / 2}};
  const auto in1 = s.Bytes(s.f1), in2 = s.Bytes(s.f2), in3 = s.Bytes(s.f3);
  const std::vector<uint8_t> *f[3] = {&in1, &in2, &in3};
  const RefResult want = Reference(s.g, f, s.ma, s.mb, bands);
  EXPECT_GT(want.max_index, 3073);
  EXPECT_GT(want.out_of_byte, 0);
  RunDriverBands(s, bands);
  EXPECT_EQ(s.Bytes(s.f2), want.frame2);
  EXPECT_TRUE(std::equal(want.fused.begin(), want.fused.end(), s.fused.begin()));
}

// Weights beyond 16 bits that still stay exact in 32 bits: map A far below
// 0 (slot 2 takes 512 - a - b, far above 512) and chroma pairs with
// U + V = 256 (no colour boost, so the shares come back unchanged); the
// walks blend with the 32-bit weights and match the reference.
TEST_F(Step1, WeightsBeyondSixteenBits) {
  std::mt19937 rng(404);
  for (int32_t code : {1, 5, 4}) {
    const int32_t w = 72, h = 16;
    Scene s(code, w, h, 900 + code);
    for (size_t i = 0; i < s.ma.size(); ++i) {
      s.ma[i] = -66000 - static_cast<int32_t>(rng() % 14000);
      s.mb[i] = static_cast<int32_t>(rng() % 1025);
    }
    const size_t n = static_cast<size_t>(w) * h;
    for (Guarded *fr : {&s.f1, &s.f2, &s.f3}) {
      const int32_t crow = code == 4 ? h / 2 : h;
      for (int32_t r = 0; r < crow; ++r)
        for (int32_t k = 0; k < w / 2; ++k) {
          const uint8_t u = static_cast<uint8_t>(1 + rng() % 255);
          const uint8_t v = static_cast<uint8_t>(256 - u);
          const size_t at = code == 1 ? 2 * (static_cast<size_t>(r) * w + 2 * k) + 1
                                      : n + static_cast<size_t>(r) * w + 2 * k;
          const size_t next = code == 1 ? at + 2 : at + 1;
          fr->bytes[at] = u;
          fr->bytes[next] = v;
        }
    }
    const auto bands = DriverBands(h, 2);
    const auto in1 = s.Bytes(s.f1), in2 = s.Bytes(s.f2), in3 = s.Bytes(s.f3);
    const std::vector<uint8_t> *f[3] = {&in1, &in2, &in3};
    const RefResult want = Reference(s.g, f, s.ma, s.mb, bands);
    RunDriverBands(s, bands);
    EXPECT_EQ(s.Bytes(s.f2), want.frame2) << code;
    EXPECT_TRUE(std::equal(want.fused.begin(), want.fused.end(), s.fused.begin())) << code;
  }
}

// Hand-computed: constant maps A = 512, B = 256 give a = 256, b = 128,
// r = 128; neutral chroma blends with the same weights.
TEST_F(Step1, HandComputedNv16Pixel) {
  Scene s(5, 8, 4, 1);
  std::fill(s.ma.begin(), s.ma.end(), 512);
  std::fill(s.mb.begin(), s.mb.end(), 256);
  std::fill(s.f1.bytes.begin(), s.f1.bytes.begin() + 32, 100);
  std::fill(s.f2.bytes.begin(), s.f2.bytes.begin() + 32, 200);
  std::fill(s.f3.bytes.begin(), s.f3.bytes.begin() + 32, 50);
  for (size_t i = 32; i < 64; i += 2) {
    s.f1.bytes[i] = 100, s.f1.bytes[i + 1] = 156;  // U + V = 256
    s.f2.bytes[i] = 60, s.f2.bytes[i + 1] = 196;
    s.f3.bytes[i] = 128, s.f3.bytes[i + 1] = 128;
  }
  RunDriverBands(s, {{0, 4}, {4, 0}});
  for (int i = 0; i < 32; ++i) EXPECT_EQ(s.fused[i], 28800) << i;  // (25600+25600+6400)/2
  // U: (100*256 + 60*128 + 128*128) >> 9 = 97; V: (156*256 + 196*128 + 128*128) >> 9 = 159
  for (size_t i = 32; i < 64; i += 2) {
    EXPECT_EQ(s.f2.bytes[i], 97);
    EXPECT_EQ(s.f2.bytes[i + 1], 159);
  }
}

TEST_F(Step1, RejectedRecordsWriteNothing) {
  Scene s(5, 16, 8, 3);
  tarvex::DerivePlaneOffsets(5, 16, 8);
  const auto f2 = s.Bytes(s.f2);
  HdrBandJob base{};
  base.si_thread = 1;
  base.pus_fused = s.fused.data();
  base.pub_frame1 = s.f1.data();
  base.pub_frame2 = s.f2.data();
  base.pub_frame3 = s.f3.data();
  base.si_rows = 8;
  base.si_width = 16;
  base.pi_weightA = s.ma.data();
  base.pi_weightB = s.mb.data();
  base.si_fmt_in = 5;
  HdrBandJob rows0 = base, fmt2 = base, fmt3 = base, odd = base, thread0 = base, nomap = base;
  rows0.si_rows = 0;
  fmt2.si_fmt_in = 2;
  fmt3.si_fmt_in = 3;
  odd.si_width = 15;
  thread0.si_fmt_in = 8;
  thread0.si_thread = 0;
  nomap.pi_weightB = nullptr;
  for (HdrBandJob *j : {&rows0, &fmt2, &fmt3, &odd, &thread0, &nomap}) {
    EXPECT_EQ(run_tmo_step1(j), nullptr);
    EXPECT_EQ(s.Bytes(s.f2), f2);
    EXPECT_TRUE(std::all_of(s.fused.begin(), s.fused.end(), [](uint16_t v) { return v == 0xBEEF; }));
  }
}

// The semi-planar 4:2:2 walk logs once per group of 8 pixels.
TEST_F(Step1, SemiPlanarLogsEachGroup) {
  Scene s(7, 24, 4, 9);
  tarvex::DerivePlaneOffsets(7, 24, 4);
  HdrBandJob j{};
  j.si_thread = 1;
  j.pus_fused = s.fused.data();
  j.pub_frame1 = s.f1.data();
  j.pub_frame2 = s.f2.data();
  j.pub_frame3 = s.f3.data();
  j.si_rows = 4;
  j.si_width = 24;
  j.pi_weightA = s.ma.data();
  j.pi_weightB = s.mb.data();
  j.si_fmt_in = 7;
  tarvex_test::LogCapture log;
  run_tmo_step1(&j);
  ASSERT_EQ(log.entries().size(), 12u);  // 4 rows x 3 groups
  for (const auto &e : log.entries()) {
    EXPECT_EQ(e.tag, "Tarvex");
    EXPECT_EQ(e.message, "start of neon\n");
    EXPECT_EQ(e.priority, 3);
  }
}

// Block-mean luma of a frame on the 4 x 4 weight grid.
std::vector<int32_t> BlockLuma(const Geometry &g, const std::vector<uint8_t> &f) {
  std::vector<int32_t> m(static_cast<size_t>(g.h / 4) * (g.w / 4), 0);
  for (int32_t y = 0; y < g.h / 4 * 4; ++y)
    for (int32_t c = 0; c < g.w / 4 * 4; ++c) m[(y / 4) * (g.w / 4) + c / 4] += f[g.Luma(y, c)];
  for (auto &v : m) v /= 16;
  return m;
}

// A real bracket (auto exposure in slot 1, short in slot 2, long in slot 3)
// with maps that favour the auto frame in the mid-tones and the long frame
// in the shadows, against the reference, in both stored layouts.
TEST_F(Step1, RealBracketMatchesReference) {
  const std::string scene = "indoor-window";
  int32_t w = 0, h = 0;
  ASSERT_TRUE(tarvex_test::BracketSize(scene, &w, &h));
  for (const auto &fmt : {std::make_pair(1, "yuyv"), std::make_pair(5, "nv16")}) {
    const auto se = tarvex_test::ReadBracket(scene, std::string("se.") + fmt.second);
    const auto ae = tarvex_test::ReadBracket(scene, std::string("ae.") + fmt.second);
    const auto le = tarvex_test::ReadBracket(scene, std::string("le.") + fmt.second);
    if (se.empty() || ae.empty() || le.empty()) GTEST_SKIP() << "brackets not present";
    Scene s(fmt.first, w, h, 5);
    ASSERT_EQ(se.size(), s.g.Bytes());
    std::copy(ae.begin(), ae.end(), s.f1.bytes.begin());
    std::copy(se.begin(), se.end(), s.f2.bytes.begin());
    std::copy(le.begin(), le.end(), s.f3.bytes.begin());
    const auto la = BlockLuma(s.g, ae), ll = BlockLuma(s.g, le);
    for (size_t i = 0; i < la.size(); ++i) {
      s.ma[i] = std::max(0, 1024 - 4 * std::abs(2 * la[i] - 255));
      s.mb[i] = std::max(0, 1024 - 8 * ll[i]);
    }
    const auto bands = DriverBands(h, 4);
    const std::vector<uint8_t> *f[3] = {&ae, &se, &le};
    const RefResult want = Reference(s.g, f, s.ma, s.mb, bands);
    RunDriverBands(s, bands);
    EXPECT_TRUE(std::equal(want.fused.begin(), want.fused.end(), s.fused.begin())) << fmt.second;
    EXPECT_EQ(want.frame2, s.Bytes(s.f2)) << fmt.second;
  }
}

// The 16-bit-weight blends give the 32-bit blends' bits for any weights
// of 16 bits, odd lengths included; SpreadNarrow16 spreads per-pair
// weights to their two pixels and accepts exactly the 16-bit ones.
TEST_F(Step1, NarrowBlendsMatchScalar) {
  std::mt19937 rng(31);
  for (int round = 0; round < 300; ++round) {
    const int32_t pairs = 1 + static_cast<int32_t>(rng() % 20);
    const int32_t n = 2 * pairs - (round % 3 == 0 ? 1 : 0);
    std::vector<uint8_t> c[3];
    for (auto &v : c) {
      v.resize(2 * pairs);
      for (auto &x : v) x = static_cast<uint8_t>(rng());
    }
    const bool usual = round % 2 == 0;  // 0..512 and a little below, or any 16 bits
    std::vector<int32_t> per[6], wide[6];
    std::vector<int16_t> w16[6];
    for (int a = 0; a < 6; ++a) {
      per[a].resize(pairs);
      for (auto &x : per[a])
        x = usual ? static_cast<int32_t>(rng() % 530) - 8
                  : static_cast<int32_t>(static_cast<int16_t>(rng()));
      wide[a].resize(2 * pairs);
      for (int32_t k = 0; k < 2 * pairs; ++k) wide[a][k] = per[a][k / 2];
      w16[a].assign(2 * pairs + 1, 0x7777);
    }
    const int32_t *const pp[6] = {per[0].data(), per[1].data(), per[2].data(),
                                  per[3].data(), per[4].data(), per[5].data()};
    int16_t *const narrow[6] = {w16[0].data(), w16[1].data(), w16[2].data(),
                                w16[3].data(), w16[4].data(), w16[5].data()};
    ASSERT_TRUE(tarvex::SpreadNarrow16(pp, pairs, narrow));
    for (int a = 0; a < 6; ++a) {
      for (int32_t k = 0; k < 2 * pairs; ++k) ASSERT_EQ(w16[a][k], wide[a][k]);
      ASSERT_EQ(w16[a][2 * pairs], 0x7777);  // nothing past the pairs
    }
    std::vector<uint16_t> la(n + 1, 0xBEEF), lb(n + 1, 0xBEEF);
    std::vector<uint8_t> ca(n + 1, 0x5A), cb(n + 1, 0x5A);
    tarvex::BlendLumaScalar(c[0].data(), c[1].data(), c[2].data(), wide[0].data(),
                            wide[1].data(), wide[2].data(), n, la.data());
    tarvex::BlendLumaNarrow(c[0].data(), c[1].data(), c[2].data(), narrow[0], narrow[1],
                            narrow[2], n, lb.data());
    tarvex::BlendChromaScalar(c[0].data(), c[1].data(), c[2].data(), wide[3].data(),
                              wide[4].data(), wide[5].data(), n, ca.data());
    tarvex::BlendChromaNarrow(c[0].data(), c[1].data(), c[2].data(), narrow[3], narrow[4],
                              narrow[5], n, cb.data());
    ASSERT_EQ(la, lb) << round;
    ASSERT_EQ(ca, cb) << round;
  }
  // The limits of 16 bits, in any of the six arrays and at any place.
  const struct {
    int32_t v;
    bool fits;
  } kLimits[] = {{32767, true}, {-32768, true}, {32768, false}, {-32769, false},
                 {65535, false}, {INT32_MIN, false}, {INT32_MAX, false}};
  for (const auto &l : kLimits) {
    for (int a = 0; a < 6; ++a) {
      std::vector<int32_t> w[6];
      std::vector<int16_t> o[6];
      for (int k = 0; k < 6; ++k) {
        w[k].assign(5, 100);
        o[k].assign(10, 0);
      }
      w[a][3] = l.v;
      const int32_t *const pp[6] = {w[0].data(), w[1].data(), w[2].data(),
                                    w[3].data(), w[4].data(), w[5].data()};
      int16_t *const narrow[6] = {o[0].data(), o[1].data(), o[2].data(),
                                  o[3].data(), o[4].data(), o[5].data()};
      EXPECT_EQ(tarvex::SpreadNarrow16(pp, 5, narrow), l.fits) << l.v << " in array " << a;
    }
  }
}

#if defined(__ARM_NEON)
// The NEON blend kernels give the scalar kernels' bits on random samples and
// weights, realistic (-8..520) and arbitrary (any 32-bit value, wrapping).
TEST_F(Step1, NeonBlendMatchesScalar) {
  std::mt19937 rng(77);
  for (int round = 0; round < 20000; ++round) {
    uint8_t c[3][8];
    int32_t w[3][8];
    for (auto &f : c)
      for (auto &v : f) v = static_cast<uint8_t>(rng());
    for (auto &f : w)
      for (auto &v : f)
        v = round % 4 == 3 ? static_cast<int32_t>(rng()) : static_cast<int32_t>(rng() % 529) - 8;
    uint16_t ls[8], ln[8];
    uint8_t cs[8], cn[8];
    // Pixels 2j, 2j + 1 take weight j of four.
    int32_t pw[3][4], spread[3][8];
    for (int a = 0; a < 3; ++a)
      for (int j = 0; j < 4; ++j) {
        pw[a][j] = w[a][j];
        spread[a][2 * j] = spread[a][2 * j + 1] = w[a][j];
      }
    tarvex::BlendLumaScalar(c[0], c[1], c[2], spread[0], spread[1], spread[2], 8, ls);
    tarvex::BlendLumaPairsNeon(c[0], c[1], c[2], pw[0], pw[1], pw[2], 8, ln);
    tarvex::BlendChromaScalar(c[0], c[1], c[2], spread[0], spread[1], spread[2], 8, cs);
    tarvex::BlendChromaPairsNeon(c[0], c[1], c[2], pw[0], pw[1], pw[2], 8, cn);
    ASSERT_TRUE(std::equal(ls, ls + 8, ln)) << "pairs " << round;
    ASSERT_TRUE(std::equal(cs, cs + 8, cn)) << "pairs " << round;
    // The 16-bit forms, for weights of 16 bits that add up to 512 (the
    // realistic ones; the arbitrary rounds cut to 12 bits).
    const int cut = round % 4 == 3 ? 4 : 0;
    for (int j = 0; j < 4; ++j) {
      pw[0][j] = static_cast<int16_t>(pw[0][j]) >> cut;
      pw[2][j] = static_cast<int16_t>(pw[2][j]) >> cut;
      pw[1][j] = 512 - pw[0][j] - pw[2][j];
    }
    for (int a = 0; a < 3; ++a)
      for (int j = 0; j < 8; ++j) spread[a][j] = pw[a][j / 2];
    tarvex::BlendLumaScalar(c[0], c[1], c[2], spread[0], spread[1], spread[2], 8, ls);
    tarvex::BlendLumaPairsNarrowNeon(c[0], c[1], c[2], pw[0], pw[1], pw[2], 8, ln);
    tarvex::BlendChromaScalar(c[0], c[1], c[2], spread[0], spread[1], spread[2], 8, cs);
    tarvex::BlendChromaPairsNarrowNeon(c[0], c[1], c[2], pw[0], pw[1], pw[2], 8, cn);
    ASSERT_TRUE(std::equal(ls, ls + 8, ln)) << "narrow pairs " << round;
    ASSERT_TRUE(std::equal(cs, cs + 8, cn)) << "narrow pairs " << round;
  }
}
#endif

// ----------------------------------------------------------------------
// Vector forms of the chunked walk's per-pair kernels against their
// reference forms.

// n bytes that end right where an inaccessible page begins.
struct PageEnd {
  uint8_t *base = nullptr;
  size_t len = 0;
  uint8_t *data = nullptr;
  explicit PageEnd(size_t n) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    len = 2 * page;
    void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    base = static_cast<uint8_t *>(p);
    if (mprotect(base + page, page, PROT_NONE) != 0) std::abort();
    data = base + page - n;
  }
  PageEnd(const PageEnd &) = delete;
  PageEnd &operator=(const PageEnd &) = delete;
  ~PageEnd() { munmap(base, len); }
};

// The forms this machine can run besides the reference, as CpuFeatures
// records for RunTmoStep1With.
std::vector<std::pair<std::string, tarvex::CpuFeatures>> VectorForms() {
  std::vector<std::pair<std::string, tarvex::CpuFeatures>> forms;
  const tarvex::CpuFeatures &host = tarvex::Cpu();
  tarvex::CpuFeatures f;
  if (host.neon) {
    f.neon = true;
    forms.push_back({"neon", f});
  }
  if (host.sse41) {
    f = tarvex::CpuFeatures{};
    f.sse41 = true;
    forms.push_back({"sse4.1", f});
  }
  if (host.avx2) {
    f.avx2 = true;
    forms.push_back({"avx2", f});
  }
  return forms;
}

// Values a reciprocal may be asked for: every n from well below 0 to past
// the point where it becomes 1 (65537), the ends of 32 bits, random ones.
std::vector<int32_t> ReciprocalInputs() {
  std::vector<int32_t> v;
  for (int32_t n = -70000; n <= 140000; ++n) v.push_back(n);
  for (int32_t n : {INT32_MIN, INT32_MIN + 1, -65537, 65535, 65536, 65537, 65538, 131072,
                    INT32_MAX - 1, INT32_MAX})
    v.push_back(n);
  std::mt19937 rng(5);
  for (int k = 0; k < 200000; ++k) v.push_back(static_cast<int32_t>(rng()));
  while (v.size() % 8 != 0) v.push_back(3);
  return v;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("sse4.1"))) void Reciprocal4(const int32_t *n, size_t count, int32_t *out) {
  for (size_t i = 0; i < count; i += 4)
    tarvex::StoreVec(out + i, tarvex::DivReciprocalVec<tarvex::V4i, tarvex::V4u, tarvex::V4f>(
                                  tarvex::LoadVec<tarvex::V4i>(n + i)));
}
__attribute__((target("avx2"))) void Reciprocal8(const int32_t *n, size_t count, int32_t *out) {
  for (size_t i = 0; i < count; i += 8)
    tarvex::StoreVec(out + i, tarvex::DivReciprocalVec<tarvex::V8i, tarvex::V8u, tarvex::V8f>(
                                  tarvex::LoadVec<tarvex::V8i>(n + i)));
}
__attribute__((target("sse4.1"))) void Share4(const int32_t *ai, const int32_t *bi, int32_t n,
                                              int32_t *pa, int32_t *pr, int32_t *pb) {
  tarvex::SharePairsVec<tarvex::V4i, tarvex::V4u, tarvex::V4f>(ai, bi, n, pa, pr, pb);
}
__attribute__((target("avx2"))) void Share8(const int32_t *ai, const int32_t *bi, int32_t n,
                                            int32_t *pa, int32_t *pr, int32_t *pb) {
  tarvex::SharePairsVec<tarvex::V8i, tarvex::V8u, tarvex::V8f>(ai, bi, n, pa, pr, pb);
}
__attribute__((target("sse4.1"))) void Chroma4(const int32_t *const in[7], int32_t n,
                                               int32_t *const q[3]) {
  tarvex::PairChromaWeightsVec<tarvex::V4i, tarvex::V4u, tarvex::V4f>(
      in[0], in[1], in[2], in[3], in[4], in[5], in[6], n, q[0], q[1], q[2]);
}
__attribute__((target("avx2"))) void Chroma8(const int32_t *const in[7], int32_t n,
                                             int32_t *const q[3]) {
  tarvex::PairChromaWeightsVec<tarvex::V8i, tarvex::V8u, tarvex::V8f>(
      in[0], in[1], in[2], in[3], in[4], in[5], in[6], n, q[0], q[1], q[2]);
}
#endif

// Every reciprocal form gives the table's value (DivReciprocal) over the
// whole range it can be asked for.
TEST_F(Step1, ReciprocalFormsMatchTable) {
  const std::vector<int32_t> in = ReciprocalInputs();
  std::vector<int32_t> want(in.size());
  for (size_t i = 0; i < in.size(); ++i) want[i] = tarvex::DivReciprocal(in[i]);
  std::vector<int32_t> got(in.size());
#if defined(__x86_64__) || defined(__i386__)
  if (tarvex::Cpu().sse41) {
    Reciprocal4(in.data(), in.size(), got.data());
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(got[i], want[i]) << "sse4.1 " << in[i];
  }
  if (tarvex::Cpu().avx2) {
    Reciprocal8(in.data(), in.size(), got.data());
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(got[i], want[i]) << "avx2 " << in[i];
  }
#endif
#if defined(__ARM_NEON)
  for (size_t i = 0; i < in.size(); i += 4)
    vst1q_s32(got.data() + i, tarvex::DivReciprocal4Neon(vld1q_s32(in.data() + i)));
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(got[i], want[i]) << "neon " << in[i];
  // The form for inputs known to be positive, over its range 1..65537.
  for (int32_t n = 1; n <= 65537; n += 4) {
    const int32_t four[4] = {n, std::min(n + 1, 65537), std::min(n + 2, 65537),
                             std::min(n + 3, 65537)};
    int32_t out[4];
    vst1q_s32(out, tarvex::DivReciprocal4Positive(vld1q_s32(four)));
    for (int k = 0; k < 4; ++k) ASSERT_EQ(out[k], tarvex::DivReciprocal(four[k])) << four[k];
  }
  // The form for sums of two shares, over its whole range 513..1024.
  for (int32_t n = 513; n <= 1024; n += 4) {
    const int32_t four[4] = {n, n + 1, n + 2, n + 3};
    int32_t out[4];
    vst1q_s32(out, tarvex::DivReciprocal4ShareSums(vld1q_s32(four)));
    for (int k = 0; k < 4; ++k) ASSERT_EQ(out[k], tarvex::DivReciprocal(four[k])) << four[k];
  }
#endif
}

// The colour strength without its table, for every pair of bytes.
TEST_F(Step1, ColourStrengthIsAbsoluteDifference) {
  for (int32_t u = 0; u < 256; ++u)
    for (int32_t v = 0; v < 256; ++v) ASSERT_EQ(tarvex::ColourStrength(u, v), std::abs(256 - u - v));
}

// Map shares and chroma weights of every vector form against the reference
// forms, for counts that leave every possible tail, on usual weights and on
// any 32-bit values (where the wrapping arithmetic must agree too).
TEST_F(Step1, PairKernelFormsMatchReference) {
  std::mt19937 rng(41);
  for (int round = 0; round < 600; ++round) {
    const int32_t n = 1 + round % 37;
    // Usual, sums near the sharing limit, any bits, shares in 0..512.
    const int kind = round % 4;
    auto value = [&](int32_t usual_range) {
      if (kind == 3) return static_cast<int32_t>(rng() % (usual_range < 513 ? usual_range : 513));
      if (kind == 2) return static_cast<int32_t>(rng());
      if (kind == 1) return 400 + static_cast<int32_t>(rng() % 300);
      return static_cast<int32_t>(rng() % usual_range) - 8;
    };
    std::vector<int32_t> in[7];
    for (int a = 0; a < 7; ++a) {
      in[a].resize(n);
      for (auto &x : in[a]) x = value(a < 3 ? 1100 : (a < 6 ? 257 : 256));
    }
    std::vector<int32_t> want[3], got[3];
    for (int a = 0; a < 3; ++a) {
      want[a].assign(n + 1, 0x7777);
      got[a].assign(n + 1, 0x7777);
    }
    tarvex::SharePairsScalar(in[0].data(), in[1].data(), n, want[0].data(), want[1].data(),
                             want[2].data());
    std::vector<int32_t> cw[3], cg[3];
    for (int a = 0; a < 3; ++a) {
      cw[a].assign(n + 1, 0x7777);
      cg[a].assign(n + 1, 0x7777);
    }
    tarvex::PairChromaWeightsScalar(in[0].data(), in[1].data(), in[2].data(), in[3].data(),
                                    in[4].data(), in[5].data(), in[6].data(), n, cw[0].data(),
                                    cw[1].data(), cw[2].data());
    const int32_t *const ins[7] = {in[0].data(), in[1].data(), in[2].data(), in[3].data(),
                                   in[4].data(), in[5].data(), in[6].data()};
    int32_t *const outs[3] = {cg[0].data(), cg[1].data(), cg[2].data()};
    auto check = [&](const char *form) {
      for (int a = 0; a < 3; ++a) {
        ASSERT_EQ(got[a], want[a]) << form << " shares " << a << " round " << round;
        ASSERT_EQ(cg[a], cw[a]) << form << " chroma weights " << a << " round " << round;
        got[a].assign(n + 1, 0x7777);
        cg[a].assign(n + 1, 0x7777);
      }
    };
#if defined(__x86_64__) || defined(__i386__)
    if (tarvex::Cpu().sse41) {
      Share4(in[0].data(), in[1].data(), n, got[0].data(), got[1].data(), got[2].data());
      Chroma4(ins, n, outs);
      check("sse4.1");
    }
    if (tarvex::Cpu().avx2) {
      Share8(in[0].data(), in[1].data(), n, got[0].data(), got[1].data(), got[2].data());
      Chroma8(ins, n, outs);
      check("avx2");
    }
#endif
#if defined(__ARM_NEON)
    tarvex::SharePairsNeon(in[0].data(), in[1].data(), n, got[0].data(), got[1].data(),
                           got[2].data());
    tarvex::PairChromaWeightsNeon(ins[0], ins[1], ins[2], ins[3], ins[4], ins[5], ins[6], n,
                                  outs[0], outs[1], outs[2], false);
    check("neon");
    // With every share in 0..512, the form that relies on it.
    if (std::all_of(ins, ins + 3, [&](const int32_t *v) {
          return std::all_of(v, v + n, [](int32_t x) { return x >= 0 && x <= 512; });
        })) {
      tarvex::SharePairsNeon(in[0].data(), in[1].data(), n, got[0].data(), got[1].data(),
                             got[2].data());
      tarvex::PairChromaWeightsNeon(ins[0], ins[1], ins[2], ins[3], ins[4], ins[5], ins[6], n,
                                    outs[0], outs[1], outs[2], true);
      check("neon, shares in range");
    }
#endif
    (void)ins;
    (void)outs;
    (void)check;
  }
}

// The interior columns of a chunk, counted in closed form, against their
// definition pair by pair, for both group sizes (8, planar 16), every even
// width up to a few chunks and every chunk of the row.
TEST_F(Step1, InteriorColumnsMatchDefinition) {
  for (int32_t group : {8, 16}) {
    for (int32_t width = 4; width <= 1600; width += 2) {
      const int32_t wq = width >> 2;
      for (int32_t x0 = 0; x0 < width; x0 += 512) {
        const int32_t pairs = std::min(512, width - x0) / 2;
        int32_t want = 0;
        while (want < pairs / 2 && ((x0 + 4 * want) & ~(group - 1)) < width - group &&
               x0 / 4 + want + 1 <= wq - 1)
          ++want;
        ASSERT_EQ(tarvex::InteriorColumns(x0, pairs, width, wq, group), want)
            << width << " at " << x0 << " group " << group;
      }
    }
  }
}

#if defined(__ARM_NEON)
// Column weights and shares in NEON against the reference, every tail.
TEST_F(Step1, NeonShareColumnsMatchScalar) {
  std::mt19937 rng(47);
  for (int round = 0; round < 400; ++round) {
    const int32_t cols = round % 23;
    std::vector<int32_t> va(cols + 1), vb(cols + 1);
    for (auto *v : {&va, &vb})
      for (auto &x : *v)
        x = round % 3 == 2 ? static_cast<int32_t>(rng())
                           : static_cast<int32_t>(rng() % 9000) - (round % 3 == 1 ? 100 : 0);
    std::vector<int32_t> want[3], got[3];
    for (int a = 0; a < 3; ++a) {
      want[a].assign(2 * cols + 1, 0x7777);
      got[a].assign(2 * cols + 1, 0x7777);
    }
    tarvex::ShareColumnsScalar(va.data(), vb.data(), cols, want[0].data(), want[1].data(),
                               want[2].data());
    const bool inRange = tarvex::ShareColumnsNeon(va.data(), vb.data(), cols, got[0].data(),
                                                  got[1].data(), got[2].data());
    for (int a = 0; a < 3; ++a) ASSERT_EQ(got[a], want[a]) << round;
    // The flag: exactly whether every share lies in 0..512.
    bool all = true;
    for (int a = 0; a < 3; ++a)
      for (int32_t j = 0; j < 2 * cols; ++j) all = all && want[a][j] >= 0 && want[a][j] <= 512;
    ASSERT_EQ(inRange, all) << round;
  }
}
#endif

#if defined(__ARM_NEON)
// The packed and planar rows' byte-pair split and merge and every-other-byte
// fill in NEON, for every tail of a run of 16; the fill keeps the bytes
// between.
TEST_F(Step1, NeonBytePairsMatchScalar) {
  std::mt19937 rng(53);
  for (int32_t n = 1; n <= 70; ++n) {
    // Every buffer ends where an inaccessible page begins: a kernel that
    // reads or writes past its last byte faults.
    const std::vector<uint8_t> bytes = tarvex_test::RandomBytes(2 * n, rng());
    PageEnd src(2 * n), f2(n), s2(n), d2(2 * n - 1), m2(2 * n);
    std::copy(bytes.begin(), bytes.end(), src.data);
    std::vector<uint8_t> f1(n), s1(n);
    tarvex::SplitBytePairsScalar(src.data, n, f1.data(), s1.data());
    tarvex::SplitBytePairsNeon(src.data, n, f2.data, s2.data);
    ASSERT_TRUE(std::equal(f1.begin(), f1.end(), f2.data)) << n;
    ASSERT_TRUE(std::equal(s1.begin(), s1.end(), s2.data)) << n;
    std::vector<uint8_t> d1 = tarvex_test::RandomBytes(2 * n - 1, rng());
    std::copy(d1.begin(), d1.end(), d2.data);
    tarvex::FillEveryOtherScalar(d1.data(), src.data, n);
    tarvex::FillEveryOtherNeon(d2.data, src.data, n);
    ASSERT_TRUE(std::equal(d1.begin(), d1.end(), d2.data)) << n;
    std::vector<uint8_t> m1(2 * n);
    tarvex::MergeBytePairsScalar(src.data, src.data + n, n, m1.data());
    tarvex::MergeBytePairsNeon(src.data, src.data + n, n, m2.data);
    ASSERT_TRUE(std::equal(m1.begin(), m1.end(), m2.data)) << n;
  }
}
#endif

// Colour samples and luma of the pairs, in both sample spacings (semi-planar
// and planar 4, packed 2) and group sizes (8, planar 16), for every count of
// pairs a chunk can end with (odd ones end in half a pair of pairs); the
// plain body (used by the x86 walks) and NEON (groups of 8) against the
// table reference, none reading past the chunk.
TEST_F(Step1, PairSampleFormsMatchReference) {
  std::mt19937 rng(43);
  for (int32_t group : {8, 16}) {
    for (int32_t step : {2, 4}) {
      for (int32_t pairs = 1; pairs <= 80; ++pairs) {
        const int32_t quads = (pairs + 1) / 2;
        // Exactly the chunk's bytes, ending where an inaccessible page begins.
        const size_t bytes = 2 * static_cast<size_t>(pairs);
        PageEnd luma(bytes), c0(bytes), c1(bytes), c2(bytes);
        for (uint8_t *b : {luma.data, c0.data, c1.data, c2.data})
          for (size_t i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(rng());
        const uint8_t *const ch[3] = {c0.data, c1.data, c2.data};
        std::vector<int32_t> want[4], got[4];
        for (int a = 0; a < 4; ++a) {
          want[a].assign(2 * quads + 1, -1);
          got[a].assign(2 * quads + 1, -1);
        }
        int32_t *const wk[3] = {want[0].data(), want[1].data(), want[2].data()};
        int32_t *const gk[3] = {got[0].data(), got[1].data(), got[2].data()};
        const std::string what = std::to_string(group) + " " + std::to_string(step) + " " +
                                 std::to_string(pairs);
        tarvex::PairSamplesScalar(luma.data, ch, step, group, quads, wk, want[3].data());
        tarvex::PairSamplesBody(luma.data, ch, step, group, quads, gk, got[3].data());
        for (int a = 0; a < 4; ++a) ASSERT_EQ(got[a], want[a]) << "plain " << what;
#if defined(__ARM_NEON)
        if (group == 8) {
          for (int a = 0; a < 4; ++a) got[a].assign(2 * quads + 1, -1);
          tarvex::PairSamplesNeon(luma.data, ch, step, quads, static_cast<int32_t>(bytes), gk,
                                  got[3].data());
          for (int a = 0; a < 4; ++a) ASSERT_EQ(got[a], want[a]) << "neon " << what;
        }
#endif
      }
    }
  }
}

// Whole walks of every vector form against the reference walk, for every
// layout, over widths with partial groups, partial weight blocks and chunk
// borders, on usual maps and on maps of any 32-bit values.
TEST_F(Step1, VectorWalksMatchReferenceWalk) {
  const auto forms = VectorForms();
  if (forms.empty()) GTEST_SKIP() << "no vector forms on this machine";
  const struct {
    int32_t w, h;
  } kSizes[] = {{36, 16}, {38, 24}, {518, 12}, {1028, 16}, {1542, 16}};
  uint32_t seed = 900;
  for (int32_t code : kCodes) {
    for (const auto &sz : kSizes) {
      for (bool wild : {false, true}) {
        Scene ref(code, sz.w, sz.h, seed += 5);
        if (wild) {
          std::mt19937 rng(seed);
          for (auto &v : ref.ma) v = static_cast<int32_t>(rng());
          for (auto &v : ref.mb) v = static_cast<int32_t>(rng());
        }
        const auto bands = DriverBands(sz.h, 4);
        for (const auto &form : forms) {
          Scene s = ref;
          std::vector<HdrBandJob> jobs = DriverJobs(s, bands);
          for (auto &j : jobs) tarvex::RunTmoStep1With(&j, form.second);
          Scene r = ref;
          std::vector<HdrBandJob> rjobs = DriverJobs(r, bands);
          for (auto &j : rjobs) tarvex::RunTmoStep1With(&j, tarvex::CpuFeatures{});
          const std::string what =
              form.first + " " + Name(code, sz.w, sz.h, 4) + (wild ? " any map values" : "");
          ASSERT_EQ(s.fused, r.fused) << what;
          ASSERT_EQ(s.f2.bytes, r.f2.bytes) << what;
        }
      }
    }
  }
}

}  // namespace
