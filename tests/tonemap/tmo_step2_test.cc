/*
 * Runs the second tone mapping step on whole frames split into worker bands and compares the
 * buffers byte for byte with a plain one-pixel-at-a-time model. RefParams turns a band record and
 * the global mode flags into numbers, RefLuma and RefChroma apply them, and ExpectedResult puts
 * the bytes where the layout wants them. Frame owns the buffers and the jobs hold raw pointers
 * into them, so a Frame must outlive its jobs. The step may overwrite what it reads, so the
 * expected result is computed before the bands run. Smaller tests pin the parameter, luma and
 * chroma helpers to hand-worked values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/test_util.h"
#include "core/frame.h"
#include "core/workers.h"
#include "tarvex.h"
#include "tonemap/tone_internal.h"

namespace {

// Filler placed behind the payload of a Buf; an overrun is noticed through a changed byte within
// kGuardBytes of the end.
constexpr uint8_t kGuard = 0x5A;
constexpr size_t kGuardBytes = 64;

// ----------------------------------------------------------------------
// Per-pixel reference of the tone curve, stretch and saturation, written
// from the record fields.

struct Ref {
  bool enhanced;
  // g and h are the curve's values at the bright and dark ends, e is the share of the stretched
  // luma in 256ths, and rs is 2^24 / range, which replaces a division per pixel. They are 64-bit
  // so that the products in RefLuma do not overflow.
  int64_t g, h, gain, lummin, range, e, rs;
  // False when range is zero or negative; e and rs then stay 0 and are not read.
  bool stretch;
};

// Depends on the mode globals as well as the record, so the mode must be set first and stay
// unchanged until the bands have run.
Ref RefParams(const HdrBandJob &j) {
  Ref r{};
  r.enhanced = g_si_hdrstrong1 != 0 || g_si_hdrmedium != 0;
  r.g = g_si_hdrstrong1 == 1 ? 260 : 256;
  r.h = g_si_hdrstrong1 == 1 ? 200 : 225;
  // The clamp keeps the gain within 1 to 8 whatever the setting: 3 gives 5, and 9 counts as 7 and
  // gives 1.
  r.gain = 8 - std::min(std::max(j.si_satrange, 0), 7);
  r.lummin = j.si_lummin;
  int64_t range, index;
  if (g_si_bright == 0) {
    // k is the percentage taken off the top of the range. It grows with the mean up to 8 and then
    // falls again: a mean of 36864 gives 38388 / 3072 = 12, which folds to 16 - 12 = 4.
    int64_t k = static_cast<int64_t>((j.si_midmean + 1524.0) / 3072.0);
    if (k > 8) k = 16 - k;
    // The fold turns negative for a k above 16, as with very bright means, so it is held at 0.
    k = std::min<int64_t>(std::max<int64_t>(k, 0), 8);
    const int64_t t = 105 * (j.si_lummax >> 8);
    const int64_t top = t <= 24999 ? (t / 100) * 256 : 64000;
    const int64_t a = std::min<int64_t>(((100 - k) * top) / 100, j.si_lummax);
    const int64_t b = ((100 - k) * j.si_lummax) / 100;
    // The reduction can bring the top below the minimum. With minimum and maximum both 5000 and k
    // = 2, top is 19 * 256 = 4864, a is 4766, b is 4900 and the range is -100.
    range = std::max(a, b) - j.si_lummin;
    index = range >> 9;
  } else {
    range = j.si_lummax - j.si_lummin;
    // Rounds to the nearest step of 512, where the other branch rounds down: a range of 10000
    // gives 39, then 40 >> 1 = 20, against 10000 >> 9 = 19.
    index = ((range >> 8) + 1) >> 1;
  }
  r.range = range;
  r.stretch = range > 0;
  if (r.stretch) {
    // The cap at 256 keeps the other blend share, 256 - e, from going negative.
    r.e = std::min(QX_LUT_ExpMap_Int_Alt[index] >> 1, 256);
    r.rs = 16777216 / range;
  }
  return r;
}

uint8_t RefLuma(const Ref &r, uint16_t fused) {
  const int64_t l = fused;
  int64_t v = l;
  if (r.enhanced) {
    // x runs linearly from h at l = 0 towards g at 65536 and selects the table entry that scales
    // l. In strong mode l = 65000 gives (65000 * 260 + 536 * 200) >> 16 = 259.
    const int64_t x = (l * r.g + (65536 - l) * r.h) >> 16;
    v = (l * (LUT_TMO_Divisor[x] >> 2)) >> 14;
  }
  if (!r.stretch) return static_cast<uint8_t>(std::min<int64_t>(v >> 8, 255));
  // Maps lummin to 0 and lummin + range to about 65536. The curve has already moved v, so v can
  // lie below lummin, which gives 0, or above the top, which the final minimum catches.
  const int64_t n = v > r.lummin ? ((v - r.lummin) * r.rs) >> 8 : 0;
  // Blends the stretched and the unstretched value and drops to 8 bits in one shift: 8 bits for
  // the share, 8 for the scale.
  return static_cast<uint8_t>(std::min<int64_t>((n * r.e + v * (256 - r.e)) >> 16, 255));
}

// y is the finished 8-bit luma of the paired pixel, so the luma has to be computed before its
// chroma.
uint8_t RefChroma(const Ref &r, uint8_t q, uint8_t y) {
  // Distance from neutral with the lowest bit cleared, so 127, 128 and 129 all give 0 and pass
  // through unchanged.
  const int64_t a = std::abs(128 - q) & ~1;
  // Weight of the table value in 128ths. It falls as the luma rises: a = 64 with gain 8 gives 128
  // at y = 0 but 64 at y = 255. It may reach 256, twice the full weight.
  const int64_t f = (a * ((512 - y) * r.gain)) >> 11;
  // A weight f above 128 makes the first factor negative and pushes the result beyond the table
  // value, hence the limits at 0 and 255. The shift by 9 removes the factor 4 and the 128 of the
  // weights.
  const int64_t v = std::max<int64_t>(4 * q * (128 - f) + LUT_GAMMA_SAT_UV[4 * q] * f, 0) >> 9;
  return static_cast<uint8_t>(std::min<int64_t>(v, 255));
}

// ----------------------------------------------------------------------
// A whole frame run through the driver's band layout.

struct Buf {
  std::vector<uint8_t> v;
  size_t n;
  // Random payload makes a byte that was wrongly left alone or wrongly written likely to differ
  // from the expected one.
  Buf(size_t size, uint32_t seed) : v(size + kGuardBytes, kGuard), n(size) {
    auto r = tarvex_test::RandomBytes(size, seed);
    std::copy(r.begin(), r.end(), v.begin());
  }
  uint8_t *data() { return v.data(); }
  // Copies the payload without the guard, so two bodies can be compared whole and the guard is
  // checked separately by Intact.
  std::vector<uint8_t> Body() const { return std::vector<uint8_t>(v.begin(), v.begin() + n); }
  bool Intact() const {
    return std::all_of(v.begin() + n, v.end(), [](uint8_t b) { return b == kGuard; });
  }
};

struct Mode {
  const char *name;
  int32_t strong, medium, bright, satrange;
};

// The enhanced rows reach both ends of the gain, 1 for satrange 7 and 8 for 0 or -1. In the plain
// row the setting has no effect, since chroma is copied as it is.
const Mode kModes[] = {
    {"plain", 0, 0, 0, -1},  {"strong", 1, 0, 0, 3},      {"medium", 0, 1, 0, -1},
    {"strong bright", 1, 0, 7, 7}, {"medium sat 0", 0, 1, 0, 0},
};

struct Case {
  int32_t in, out;
  // When true, the packed result is expected in frame slot 2 instead of the fused buffer; the test
  // selects this by making g_pub_MemoryBlock non-null.
  bool scrap;
};

// As ExpectedResult treats them, 1 and 6 interleave luma and chroma in one plane, 5 and 7 have a
// full-height chroma plane, 8 has two half-width chroma planes, and 4 and 9 have half-height
// chroma.
const Case kCases[] = {
    {1, 1, false}, {1, 1, true}, {6, 6, false}, {6, 1, true}, {5, 1, false}, {5, 5, false},
    {7, 7, false}, {8, 8, false}, {8, 9, false}, {4, 4, false}, {9, 9, false},
};

struct Frame {
  int32_t w, h;
  Case c;
  Buf fused;   // 2*W*H bytes of 16-bit fused luma
  Buf se;      // frame slot 2, input layout
  Buf le;      // frame slot 3 (4:2:0 result of the planar re-lay)
  Buf out;     // luma plane of the non-packed results
  // Uses four consecutive seeds, so a caller that builds many frames must step its seed by at
  // least four to keep their contents independent.
  Frame(int32_t width, int32_t height, Case cs, uint32_t seed)
      : w(width), h(height), c(cs),
        fused(2 * static_cast<size_t>(width) * height, seed),
        se(tarvex::FrameBytes(cs.in, width, height), seed + 1),
        le(2 * static_cast<size_t>(width) * height, seed + 2),
        out(static_cast<size_t>(width) * height, seed + 3) {}
  // Assembles the value low byte first, matching SetFused and the 16-bit view that MakeJobs takes
  // of the same bytes on a little-endian machine.
  uint16_t Fused(size_t p) const { return static_cast<uint16_t>(fused.v[2 * p] | (fused.v[2 * p + 1] << 8)); }
};

void SetFused(Frame &f, size_t p, uint16_t v) {
  f.fused.v[2 * p] = static_cast<uint8_t>(v & 0xFF);
  f.fused.v[2 * p + 1] = static_cast<uint8_t>(v >> 8);
}

std::vector<int32_t> BandStarts(int32_t h, int32_t n, int32_t *r_out) {
  // Band height is rounded up to a multiple of 4 and the last band takes what is left. For 40 rows
  // and 4 bands, 10 becomes 12, the starts are 0, 12, 24 and 36, and the last band has 4 rows. The
  // first n - 1 bands must therefore leave rows over.
  int32_t r = h / n;
  while (r % 4 != 0) ++r;
  *r_out = r;
  std::vector<int32_t> s;
  for (int32_t k = 0; k < n; ++k) s.push_back(k * r);
  return s;
}

// The measured luma values belong to the whole frame, so each band gets the same ones; otherwise
// the bands would be toned differently and RefParams could not work from the first job alone.
std::vector<HdrBandJob> MakeJobs(Frame &f, int32_t n, int32_t lummin, int32_t lummax,
                                 int32_t mean, int32_t satrange) {
  int32_t r;
  const auto starts = BandStarts(f.h, n, &r);
  const size_t b = tarvex::IsPackedFormat(f.c.in) ? 2 : 1;
  std::vector<HdrBandJob> jobs(n);
  for (int32_t k = 0; k < n; ++k) {
    HdrBandJob &j = jobs[k];
    j = HdrBandJob{};
    const size_t row = static_cast<size_t>(starts[k]) * f.w;
    j.si_thread = k + 1;
    j.si_rows = k == n - 1 ? f.h - (n - 1) * r : r;
    j.si_width = f.w;
    // The offset is added after the cast, so row counts 16-bit pixels here and bytes in the
    // one-byte planes below.
    j.pus_fused = reinterpret_cast<uint16_t *>(f.fused.data()) + row;
    j.pub_frame2 = f.se.data() + row * b;
    j.pub_frame3 = f.le.data() + row;
    j.pub_out = f.out.data() + row;
    j.si_lummin = lummin;
    j.si_lummax = lummax;
    j.si_midmean = mean;
    j.si_satrange = satrange;
    j.si_fmt_in = f.c.in;
    j.si_fmt_out = f.c.out;
  }
  return jobs;
}

void RunJobs(std::vector<HdrBandJob> &jobs) {
  // The global worker count has to agree with the number of jobs; the tests use two or four.
  g_si_CorePreference = jobs.size() == 4 ? 4 : 2;
  tarvex::RunBands(run_tmo_step2, jobs.data(), static_cast<int32_t>(jobs.size()),
                   tarvex::BandSchedule::kAllAtOnce);
}

struct Expected {
  std::vector<uint8_t> fused, se, le, out;
};

// The result of the whole frame in frame coordinates.
Expected ExpectedResult(const Frame &f, const Ref &r) {
  // Starts from the present contents, so bytes the step must leave alone are compared too.
  Expected e{f.fused.Body(), f.se.Body(), f.le.Body(), f.out.Body()};
  const size_t n = static_cast<size_t>(f.w) * f.h;
  const int32_t in = f.c.in;
  for (size_t p = 0; p < n; ++p) {
    const uint8_t y = RefLuma(r, f.Fused(p));
    const int32_t col = static_cast<int32_t>(p % f.w), row = static_cast<int32_t>(p / f.w);
    if (in == 1 || in == 6) {
      // The luma byte comes second in layout 6 and first in layout 1, and the output keeps the
      // order of the input.
      const size_t lp = in == 6 ? 1 : 0, cp = 1 - lp;
      const uint8_t c = f.se.v[2 * p + cp];
      std::vector<uint8_t> &dst = f.c.scrap ? e.se : e.fused;
      dst[2 * p + lp] = y;
      dst[2 * p + cp] = r.enhanced ? RefChroma(r, c, y) : c;
    } else if (in == 5 && f.c.out == 1) {
      // Chroma byte p sits at the same position as luma byte p, so interleaving needs no
      // reordering: each pixel becomes its luma followed by that byte.
      const uint8_t c = f.se.v[n + p];
      e.fused[2 * p] = y;
      e.fused[2 * p + 1] = r.enhanced ? RefChroma(r, c, y) : c;
    } else if (in == 5 || in == 7) {
      e.out[p] = y;
      if (r.enhanced) e.se[n + p] = RefChroma(r, f.se.v[n + p], y);
    } else if (in == 8) {
      (f.c.out == 9 ? e.le : e.out)[p] = y;
      // Even columns address the first chroma plane and odd columns the second, so the two samples
      // of a pair are saturated with different lumas. With w = 8 and h = 8, pixel 10 maps to byte
      // 69 and pixel 11 to byte 101.
      const size_t q = n + (col & 1 ? n / 2 : 0) + p / 2;
      if (r.enhanced) e.se[q] = RefChroma(r, f.se.v[q], y);
    } else {
      e.out[p] = y;
      // Chroma has half the rows, and each of its rows is saturated with the luma of the upper row
      // of the pair; odd luma rows do not affect it.
      if (r.enhanced && (row & 1) == 0) {
        const size_t q = n + static_cast<size_t>(row / 2) * f.w + col;
        e.se[q] = RefChroma(r, f.se.v[q], y);
      }
    }
  }
  // Runs after the pixel loop because it copies chroma that is already saturated. For 8 x 8 and cr
  // = 1, bytes 72 and 73 of slot 3 come from bytes 104 and 72 of slot 2.
  if (in == 8 && f.c.out == 9) {
    for (int32_t cr = 0; cr < f.h / 2; ++cr)
      for (int32_t x = 0; x < f.w / 2; ++x) {
        const size_t plane_row = static_cast<size_t>(2 * cr) * (f.w / 2) + x;
        e.le[n + static_cast<size_t>(cr) * f.w + 2 * x] = e.se[n + n / 2 + plane_row];
        e.le[n + static_cast<size_t>(cr) * f.w + 2 * x + 1] = e.se[n + plane_row];
      }
  }
  return e;
}

class Step2 : public ::testing::Test {
 protected:
  // The step reads its mode from globals, so they are reset on both sides of a test to keep one
  // test's mode out of the next.
  void SetUp() override { tarvex_test::ResetGlobals(); }
  void TearDown() override { tarvex_test::ResetGlobals(); }
  void SetMode(const Mode &m) {
    g_si_hdrstrong1 = m.strong;
    g_si_hdrmedium = m.medium;
    g_si_bright = m.bright;
  }
  uint8_t scrap_[16] = {};
};

// Every path of the layout table, plain and enhanced, with two and four
// workers, against the per-pixel reference; widths 64 (whole groups of 8),
// 36 (a last group of 4) and 38, and 520 x 512, whose bands are large
// enough (with two workers) to be toned through the per-band tables;
// nothing past any buffer is touched.
TEST_F(Step2, EveryPathMatchesPerPixelReference) {
  const struct {
    int32_t w, h;
  } kSizes[] = {{64, 40}, {36, 40}, {38, 40}, {520, 512}};
  uint32_t seed = 1;
  for (const Case &c : kCases) {
    for (const Mode &m : kModes) {
      for (const auto &sz : kSizes) {
        const int32_t w = sz.w;
        for (int32_t n : {2, 4}) {
          SetMode(m);
          // Stepping by 5 keeps the four seeds of one frame apart from those of the next.
          Frame f(w, sz.h, c, seed += 5);
          // The plane offsets depend on format and size, so they are derived again for each frame
          // before the bands run.
          tarvex::DerivePlaneOffsets(c.in, w, sz.h);
          g_pub_MemoryBlock = c.scrap ? scrap_ : nullptr;
          // Fused luma of a real fusion lies in 0..65280; measure it as the
          // driver does.
          const size_t px = static_cast<size_t>(w) * sz.h;
          int32_t lo = 65535, hi = 0;
          int64_t sum = 0;
          std::mt19937 rng(seed);
          for (size_t p = 0; p < px; ++p) {
            const uint16_t v = static_cast<uint16_t>(2000 + rng() % 60000);
            SetFused(f, p, v);
            lo = std::min<int32_t>(lo, v);
            hi = std::max<int32_t>(hi, v);
            sum += v >> 8;
          }
          // The mean is taken over the high bytes and scaled back by 256, so it is a multiple of
          // 256 and can be a little below the true mean.
          const int32_t mean = static_cast<int32_t>(256 * (sum / static_cast<int64_t>(px)));
          auto jobs = MakeJobs(f, n, lo, hi, mean, m.satrange);
          // Must precede RunJobs: several layouts write their result over the fused luma read
          // here.
          const Expected want = ExpectedResult(f, RefParams(jobs[0]));
          RunJobs(jobs);
          const std::string what = std::to_string(c.in) + "->" + std::to_string(c.out) +
                                   (c.scrap ? " scrap " : " ") + m.name + " w" +
                                   std::to_string(w) + " n" + std::to_string(n);
          ASSERT_EQ(f.fused.Body(), want.fused) << what;
          ASSERT_EQ(f.se.Body(), want.se) << what;
          ASSERT_EQ(f.le.Body(), want.le) << what;
          ASSERT_EQ(f.out.Body(), want.out) << what;
          ASSERT_TRUE(f.fused.Intact() && f.se.Intact() && f.le.Intact() && f.out.Intact())
              << what;
        }
      }
    }
  }
}

// A real bracket fused by step 1 and finished by step 2 (strong mode, the
// packed and the NV16-to-YUYV paths) against the reference.
TEST_F(Step2, RealBracketAfterStep1) {
  const std::string scene = "sunset-beach";
  int32_t w = 0, h = 0;
  ASSERT_TRUE(tarvex_test::BracketSize(scene, &w, &h));
  for (const auto &fmt : {std::make_pair(1, "yuyv"), std::make_pair(5, "nv16")}) {
    const auto se = tarvex_test::ReadBracket(scene, std::string("se.") + fmt.second);
    auto ae = tarvex_test::ReadBracket(scene, std::string("ae.") + fmt.second);
    auto le = tarvex_test::ReadBracket(scene, std::string("le.") + fmt.second);
    if (se.empty() || ae.empty() || le.empty()) GTEST_SKIP() << "brackets not present";
    tarvex_test::ResetGlobals();
    g_si_hdrstrong1 = 1;
    Frame f(w, h, Case{fmt.first, 1, false}, 9);
    ASSERT_EQ(se.size(), f.se.n);
    std::copy(se.begin(), se.end(), f.se.v.begin());
    tarvex::DerivePlaneOffsets(fmt.first, w, h);
    // One weight per 4 x 4 block, filled with repeating ramps, since the test needs varied weights
    // but not meaningful ones.
    std::vector<int32_t> ma(static_cast<size_t>(h / 4) * (w / 4)), mb(ma.size());
    for (size_t i = 0; i < ma.size(); ++i) {
      ma[i] = static_cast<int32_t>(300 + i % 500);
      mb[i] = static_cast<int32_t>((i * 7) % 600);
    }
    // The luma measures are still zero because they can only be taken from the output of step 1;
    // they are filled in below.
    auto jobs = MakeJobs(f, 4, 0, 0, 0, 4);
    const size_t b = fmt.first == 1 ? 2 : 1;
    // Has to repeat the rounding in BandStarts, or the pointers set here would not match the rows
    // in the jobs. A multiple of 4 also gives each band whole rows of weights.
    int32_t r = h / 4;
    while (r % 4) ++r;
    for (int32_t k = 0; k < 4; ++k) {
      jobs[k].pub_frame1 = ae.data() + static_cast<size_t>(k) * r * w * b;
      // For step 1, slot 3 is the third bracket image; it is pointed back at the Frame's own
      // buffer before step 2.
      jobs[k].pub_frame3 = le.data() + static_cast<size_t>(k) * r * w * b;
      jobs[k].pi_weightA = ma.data() + static_cast<size_t>(k) * (r / 4) * (w / 4);
      jobs[k].pi_weightB = mb.data() + static_cast<size_t>(k) * (r / 4) * (w / 4);
    }
    g_si_xfactor = g_si_yfactor = 4;
    g_si_CorePreference = 4;
    tarvex::RunBands(run_tmo_step1, jobs.data(), 4, tarvex::BandSchedule::kAllAtOnce);
    // Measure as the driver does, then finish.
    const size_t px = static_cast<size_t>(w) * h;
    int32_t lo = 65535, hi = 0;
    int64_t sum = 0;
    for (size_t p = 0; p < px; ++p) {
      lo = std::min<int32_t>(lo, f.Fused(p));
      hi = std::max<int32_t>(hi, f.Fused(p));
      sum += f.Fused(p) >> 8;
    }
    for (int32_t k = 0; k < 4; ++k) {
      jobs[k].si_lummin = lo;
      jobs[k].si_lummax = hi;
      jobs[k].si_midmean = static_cast<int32_t>(256 * (sum / static_cast<int64_t>(px)));
      jobs[k].pub_frame3 = f.le.data() + static_cast<size_t>(k) * r * w;
    }
    // Taken between the two steps, so the model starts from the fused luma and the slot 2 chroma
    // that step 1 left behind.
    const Expected want = ExpectedResult(f, RefParams(jobs[0]));
    tarvex::RunBands(run_tmo_step2, jobs.data(), 4, tarvex::BandSchedule::kAllAtOnce);
    EXPECT_EQ(f.fused.Body(), want.fused) << fmt.second;
    EXPECT_EQ(f.se.Body(), want.se) << fmt.second;
  }
}

TEST_F(Step2, ToneCurveConstants) {
  HdrBandJob j{};
  j.si_lummax = 65280;
  g_si_hdrstrong1 = 1;
  tarvex::ToneParams p = tarvex::ComputeToneParams(j);
  EXPECT_TRUE(p.enhanced);
  EXPECT_EQ(tarvex::ToneCurveX(p, 0), 200u);
  // (65280 * 260 + 256 * 200) >> 16 = 259: the brightest fused value stays just short of the end
  // value 260.
  EXPECT_EQ(tarvex::ToneCurveX(p, 65280), 259u);
  g_si_hdrstrong1 = 0;
  g_si_hdrmedium = 1;
  p = tarvex::ComputeToneParams(j);
  EXPECT_TRUE(p.enhanced);
  EXPECT_EQ(tarvex::ToneCurveX(p, 0), 225u);
  EXPECT_EQ(tarvex::ToneCurveX(p, 65280), 255u);
  g_si_hdrmedium = 0;
  EXPECT_FALSE(tarvex::ComputeToneParams(j).enhanced);
}

TEST_F(Step2, StretchParameters) {
  const struct {
    int32_t bright, mean, lummin, lummax;
    int32_t k, range, index, e;
  } kCases[] = {
      // k = 0, top = 64000 (t = 105 * 255 > 24999), b = lummax wins.
      {0, 0, 0, 65280, 0, 65280, 127, 256},
      // k = 8, top = 40 * 256 = 10240: a = 9420 > b = 9200.
      {0, 8 * 3072, 1000, 10000, 8, 8420, 16, 8},
      // k falls back to 0 at 16 * 3072.
      {0, 16 * 3072, 0, 65280, 0, 65280, 127, 256},
      {0, 12 * 3072, 0, 65280, 4, 62668, 122, 254},
      // Brightness path: range = max - min, index = ((range >> 8) + 1) >> 1.
      {1, 0, 1000, 11000, 0, 10000, 20, 12},
  };
  for (const auto &c : kCases) {
    tarvex_test::ResetGlobals();
    g_si_bright = c.bright;
    HdrBandJob j{};
    j.si_midmean = c.mean;
    j.si_lummin = c.lummin;
    j.si_lummax = c.lummax;
    const tarvex::ToneParams p = tarvex::ComputeToneParams(j);
    // k is not compared on the brightness path, where the range does not use it.
    if (c.bright == 0) { EXPECT_EQ(p.k, c.k) << c.mean; }
    EXPECT_EQ(p.range, c.range) << c.mean << " " << c.lummax;
    EXPECT_EQ(p.index, c.index) << c.mean << " " << c.lummax;
    EXPECT_EQ(p.e, c.e) << c.mean << " " << c.lummax;
    EXPECT_TRUE(p.stretch);
    EXPECT_EQ(p.rs, static_cast<uint32_t>(16777216 / c.range));
  }
  // The saturation setting: -1 and 0 give gain 8, 7 and above give 1.
  const struct {
    int32_t sat, gain;
  } kSat[] = {{-1, 8}, {0, 8}, {3, 5}, {7, 1}, {9, 1}};
  for (const auto &s : kSat) {
    // The luma range of this record is zero, so the gain must be filled in even when there is no
    // stretch.
    HdrBandJob j{};
    j.si_satrange = s.sat;
    EXPECT_EQ(tarvex::ComputeToneParams(j).gain, s.gain) << s.sat;
  }
}

TEST_F(Step2, LumaValues) {
  HdrBandJob j{};
  j.si_lummin = 0;
  j.si_lummax = 65280;
  tarvex::ToneParams p = tarvex::ComputeToneParams(j);  // plain, e = 256, rs = 257
  EXPECT_EQ(tarvex::ToneLuma(p, 0), 0);
  // 32640 * 257 >> 8 = 32767, and with e = 256 the unstretched value has no share, so the result
  // is 32767 >> 8 = 127.
  EXPECT_EQ(tarvex::ToneLuma(p, 32640), 127);
  EXPECT_EQ(tarvex::ToneLuma(p, 65280), 255);

  // Strong mode, darkest fused value above the toned brightest: V < min
  // stretches to 0 instead of wrapping. L = 65280: X = 259, V = 64523;
  // range 280 -> index 1, e = 2; (64523 * 254) >> 16 = 250.
  g_si_hdrstrong1 = 1;
  g_si_bright = 1;
  j.si_lummin = 65000;
  p = tarvex::ComputeToneParams(j);
  EXPECT_EQ(p.e, 2);
  EXPECT_EQ(tarvex::ToneLuma(p, 65280), 250);
  EXPECT_EQ(tarvex::ToneLuma(p, 65000), 249);

  // Almost flat and raised by the curve: the stretch is far past 2^32 and
  // saturates to white instead of wrapping.
  j.si_lummin = 20000;
  j.si_lummax = 20010;
  p = tarvex::ComputeToneParams(j);
  for (uint16_t l = 20000; l <= 20010; ++l) EXPECT_EQ(tarvex::ToneLuma(p, l), 255) << l;
}

// A flat frame (range 0 or below): no division by zero, no look-up at a
// negative index; the luma is the toned value >> 8 and the chroma is still
// saturated.
TEST_F(Step2, FlatFrameIsNotStretched) {
  const struct {
    int32_t strong, bright, mean;
    uint8_t want;
  } kCases[] = {
      {0, 0, 5000, 19},  // 5000 >> 8
      {1, 0, 5000, 24},  // X = 204, V = 6274
      {0, 1, 5000, 19},
      {1, 1, 0, 24},
  };
  for (const auto &c : kCases) {
    tarvex_test::ResetGlobals();
    g_si_hdrstrong1 = c.strong;
    g_si_bright = c.bright;
    Frame f(16, 8, Case{5, 5, false}, 3);
    tarvex::DerivePlaneOffsets(5, 16, 8);
    for (size_t p = 0; p < 128; ++p) SetFused(f, p, 5000);
    auto jobs = MakeJobs(f, 2, 5000, 5000, c.mean, 0);
    const tarvex::ToneParams tp = tarvex::ComputeToneParams(jobs[0]);
    EXPECT_FALSE(tp.stretch);
    // Both kinds of flat range occur: 0 on the brightness path, and -100 for the mean of 5000,
    // where k = 2 lowers the top below the minimum.
    EXPECT_LE(tp.range, 0);
    RunJobs(jobs);
    const auto out = f.out.Body();
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [&](uint8_t v) { return v == c.want; }))
        << c.strong << c.bright;
  }
}

TEST_F(Step2, ChromaSaturation) {
  HdrBandJob j{};
  g_si_hdrstrong1 = 1;
  for (int32_t sat : {-1, 0, 3, 7}) {
    j.si_satrange = sat;
    const tarvex::ToneParams p = tarvex::ComputeToneParams(j);
    for (int y = 0; y < 256; ++y) {
      // Neutral chroma must stay put at any luma and gain, or grey areas would take on a tint.
      EXPECT_EQ(tarvex::SaturateChroma(p, 128, static_cast<uint8_t>(y)), 128);
      EXPECT_EQ(tarvex::SaturateChroma(p, 129, static_cast<uint8_t>(y)), 129);
    }
  }
  // Hand values from the table's telling entries.
  const struct {
    int32_t sat;
    uint8_t q, y, want;
  } kCases[] = {
      {0, 0, 0, 0},      // F = 256, table entry 0 is 0
      {0, 255, 0, 255},  // F = 252: (-126480 + 1023 * 252) >> 9 = 256 -> 255
      {7, 192, 255, 194},  // gain 1, F = 8: (92160 + 903 * 8) >> 9
      {0, 64, 0, 30},      // F = 128: 120 * 128 >> 9
  };
  for (const auto &c : kCases) {
    j.si_satrange = c.sat;
    const tarvex::ToneParams p = tarvex::ComputeToneParams(j);
    EXPECT_EQ(tarvex::SaturateChroma(p, c.q, c.y), c.want) << int(c.q);
  }
}

// Plain mode leaves the chroma of frame slot 2 as step 1 left it.
TEST_F(Step2, PlainModeKeepsChroma) {
  // No mode is set, so the test relies on the reset in SetUp. Only layouts with separate planes
  // are used, as their chroma stays in slot 2.
  for (int32_t in : {5, 7, 8, 4, 9}) {
    Frame f(32, 16, Case{in, in, false}, 11);
    tarvex::DerivePlaneOffsets(in, 32, 16);
    const auto se = f.se.Body();
    auto jobs = MakeJobs(f, 4, 0, 65280, 20000, 2);
    RunJobs(jobs);
    EXPECT_EQ(f.se.Body(), se) << in;
  }
}

// The planar-to-4:2:0 re-lay keeps the even plane rows and writes V first.
TEST_F(Step2, PlanarTo420WritesVFirst) {
  const int32_t w = 8, h = 8;
  Frame f(w, h, Case{8, 9, false}, 2);
  tarvex::DerivePlaneOffsets(8, w, h);
  const size_t n = w * h;
  for (int32_t row = 0; row < h; ++row)
    for (int32_t x = 0; x < w / 2; ++x) {
      // Each value names its plane and row, so a swapped plane or a wrong source row shows in the
      // result. Plain mode is needed, since saturation would change the values.
      f.se.v[n + row * (w / 2) + x] = static_cast<uint8_t>(10 + row);          // U
      f.se.v[n + n / 2 + row * (w / 2) + x] = static_cast<uint8_t>(50 + row);  // V
    }
  auto jobs = MakeJobs(f, 2, 0, 65280, 0, 0);
  RunJobs(jobs);
  for (int32_t cr = 0; cr < h / 2; ++cr)
    for (int32_t x = 0; x < w / 2; ++x) {
      // Output row 1 expects 52 and 12, both from plane row 2. The two bands supply two chroma
      // rows each, so the start of the second band is covered as well.
      EXPECT_EQ(f.le.v[n + cr * w + 2 * x], 50 + 2 * cr);
      EXPECT_EQ(f.le.v[n + cr * w + 2 * x + 1], 10 + 2 * cr);
    }
}

TEST_F(Step2, Logs) {
  const struct {
    int32_t in, strong;
    std::vector<std::string> want;
  } kCases[] = {
      {5, 1, {"si_lummin=100 si_lummax=60000\n", "Sat=5\n", "1 0", "Strong HDR NEON step2"}},
      {4, 1, {"si_lummin=100 si_lummax=60000\n", "Sat=5\n", "Strong HDR NEON step2"}},
      {1, 0, {"si_lummin=100 si_lummax=60000\n", "Sat=5\n"}},
      // Unhandled code: the parameter logs, then nothing is written.
      {2, 1, {"si_lummin=100 si_lummax=60000\n", "Sat=5\n"}},
  };
  for (const auto &c : kCases) {
    tarvex_test::ResetGlobals();
    g_si_hdrstrong1 = c.strong;
    // The unhandled code borrows the buffers and offsets of layout 5 and is put into the record
    // only afterwards, so the pointers in the job are still valid.
    Frame f(16, 8, Case{c.in == 2 ? 5 : c.in, 5, false}, 4);
    tarvex::DerivePlaneOffsets(c.in == 2 ? 5 : c.in, 16, 8);
    auto jobs = MakeJobs(f, 2, 100, 60000, 9000, 3);
    jobs[0].si_fmt_in = c.in;
    const auto fused = f.fused.Body(), se = f.se.Body(), out = f.out.Body();
    tarvex_test::LogCapture log;
    // Called directly for a single band, so the log holds one set of messages in a fixed order.
    run_tmo_step2(&jobs[0]);
    std::vector<std::string> got;
    for (const auto &e : log.entries()) {
      EXPECT_EQ(e.tag, "Tarvex");
      EXPECT_EQ(e.priority, 3);
      got.push_back(e.message);
    }
    EXPECT_EQ(got, c.want) << c.in;
    if (c.in == 2) {
      EXPECT_EQ(f.fused.Body(), fused);
      EXPECT_EQ(f.se.Body(), se);
      EXPECT_EQ(f.out.Body(), out);
    }
  }
}

#if defined(__ARM_NEON)
// The NEON luma kernel gives the scalar bytes for random parameters: every
// mode, wide, tiny and flat ranges, minima above the toned values, and any
// 16-bit fused value.
TEST_F(Step2, NeonLumaMatchesScalar) {
  std::mt19937 rng(5);
  for (int round = 0; round < 4000; ++round) {
    tarvex_test::ResetGlobals();
    g_si_hdrstrong1 = round % 3 == 1;
    g_si_hdrmedium = round % 3 == 2;
    // Changes every three rounds while the mode changes every round, so six rounds pair each mode
    // with both range formulas.
    g_si_bright = (round / 3) % 2;
    HdrBandJob j{};
    const int32_t lo = static_cast<int32_t>(rng() % 65536);
    const int32_t span = round % 5 == 0 ? 0 : (round % 5 == 1 ? rng() % 16 : rng() % 65536);
    j.si_lummin = lo;
    j.si_lummax = std::min(65535, lo + span);
    j.si_midmean = static_cast<int32_t>(rng() % 70000);
    if (round % 11 == 0) {
      // Range of a few units from 0: stretched values near 2^33.
      g_si_bright = 1;
      j.si_lummin = 0;
      j.si_lummax = static_cast<int32_t>(1 + rng() % 4);
    }
    tarvex::ToneParams p = tarvex::ComputeToneParams(j);
    if (round % 13 == 0) {
      // Any share and stretch factor the record could not produce.
      p.stretch = true;
      p.e = static_cast<int32_t>(rng() % 257);
      p.rs = 1 + rng() % (1u << 24);
      p.lummin = static_cast<int32_t>(rng() % 65536);
    }
    uint16_t fused[8];
    for (auto &v : fused) v = static_cast<uint16_t>(rng());
    // Random values seldom hit the ends of the 16-bit range, so they are put in by hand.
    if (round % 7 == 0) fused[0] = 0, fused[1] = 65535, fused[2] = 65280;
    uint8_t want[8], got[8];
    // The scalar run is the reference; both calls get the same parameters and eight values, so a
    // difference comes from the kernels.
    tarvex::ToneLumaRunScalar(p, fused, 8, want);
    tarvex::ToneLuma8Neon(p, fused, got);
    ASSERT_TRUE(std::equal(want, want + 8, got)) << round;
  }
}
#endif

}  // namespace
