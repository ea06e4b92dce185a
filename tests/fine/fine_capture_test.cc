// The fine mode through QX_Run: every layout gives the fusion's bytes, scrap
// memory and worker counts change nothing, two frames fuse, and the chroma
// of moved frames follows the registration's shifts in whole samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "common/test_util.h"
#include "fine/fine_internal.h"
#include "fine/frame_layout.h"
#include "fine/procedural_bracket.h"
#include "fine/shift_check.h"
#include "integration/capture_fixture.h"
#include "tarvex.h"

namespace {

using fine_test::Frame422;

std::vector<uint8_t> ToYuyv(const Frame422 &f) {
  std::vector<uint8_t> o(static_cast<size_t>(2) * f.w * f.h);
  for (int32_t y = 0; y < f.h; ++y)
    for (int32_t k = 0; k < f.w / 2; ++k) {
      uint8_t *p = &o[static_cast<size_t>(y) * 2 * f.w + 4 * k];
      p[0] = f.y[static_cast<size_t>(y) * f.w + 2 * k];
      p[1] = f.u[static_cast<size_t>(y) * (f.w / 2) + k];
      p[2] = f.y[static_cast<size_t>(y) * f.w + 2 * k + 1];
      p[3] = f.v[static_cast<size_t>(y) * (f.w / 2) + k];
    }
  return o;
}

// The fusion of the three frames as planes, in YUYV.
std::vector<uint8_t> PlanarFusion(const std::vector<Frame422> &in, bool se_absent) {
  const int32_t w = in[0].w, h = in[0].h;
  tarvex::fine::Planes f[3];
  for (int k = 0; k < 3; ++k)
    f[k] = tarvex::fine::Planes{in[k].y.data(), in[k].u.data(), in[k].v.data(), w, w / 2, 0};
  Frame422 o = in[0];
  tarvex::fine::Context *c = tarvex::fine::FineBegin(f, w, h, 1, se_absent, nullptr, 0);
  EXPECT_NE(c, nullptr);
  if (c == nullptr) return {};
  tarvex::fine::FineFusePlane(c, 0, tarvex::fine::OutPlane{o.y.data(), w, 1});
  tarvex::fine::FineFusePlane(c, 1, tarvex::fine::OutPlane{o.u.data(), w / 2, 1});
  tarvex::fine::FineFusePlane(c, 2, tarvex::fine::OutPlane{o.v.data(), w / 2, 1});
  tarvex::fine::FineEnd(c);
  return ToYuyv(o);
}

struct CaptureRun {
  int32_t in, out;
  bool scrap = false;
  int32_t cores = 4;
  int32_t count = 3;
};

struct Outcome {
  int32_t status = -1;
  std::vector<uint8_t> result;
  std::vector<int32_t> progress;
};

// frames: YUYV of se, ae, le (count 2: the first two are given).
Outcome Capture(const std::vector<uint8_t> yuyv[3], int32_t w, int32_t h, const CaptureRun &r) {
  tarvex_test::ResetGlobals();
  tarvex_test::ProgressLog::Reset();
  Outcome o;
  std::vector<uint8_t> data[3];
  QX_ImageBuffer rec[3];
  QX_ImageBuffer *ptrs[3];
  for (int i = 0; i < 3; ++i) {
    data[i] = tarvex_test::YuyvTo(r.in, yuyv[i], w, h);
    const bool packed = r.in == QX_FMT_YUYV || r.in == QX_FMT_UYVY;
    rec[i] = QX_ImageBuffer{w, h, 0, packed ? 2 * w : w, r.in, data[i].data()};
    ptrs[i] = &rec[i];
  }
  QX_Handle *hd = nullptr;
  if (QX_Create(&hd) != 0) return o;
  std::vector<uint8_t> scrap(r.scrap ? 2u * w * h : 0, 0x5A);
  QX_InitParams p = {h, w, 0, QX_MODE_HDR_FINE, r.cores, r.out, r.scrap ? scrap.data() : nullptr};
  if (QX_Init(hd, &p, nullptr) != 0) {
    QX_Release(hd);
    return o;
  }
  std::vector<uint8_t> out(r.scrap ? 0 : 2u * w * h, 0);
  QX_ImageBuffer outRec = {w, h, 0, 2 * w, r.out, out.data()};
  o.status = QX_Run(hd, nullptr, ptrs, r.count, r.scrap ? nullptr : &outRec, 0,
                    tarvex_test::ProgressLog::Callback, 7);
  o.progress = tarvex_test::ProgressLog::values;
  const size_t bytes = tarvex_test::FrameSize(r.out, w, h);
  o.result = r.scrap ? std::vector<uint8_t>(data[0].begin(), data[0].begin() + bytes)
                     : std::vector<uint8_t>(out.begin(), out.begin() + bytes);
  QX_Release(hd);
  tarvex_test::ResetGlobals();
  return o;
}

class FineCapture : public ::testing::Test {
 protected:
  static constexpr int32_t kW = 256, kH = 160;
  void SetUp() override {
    bracket_ = fine_test::ProceduralBracket(kW, kH, 11, 4);
    for (int k = 0; k < 3; ++k) yuyv_[k] = ToYuyv(bracket_[k]);
  }
  std::vector<Frame422> bracket_;
  std::vector<uint8_t> yuyv_[3];
};

// Every 4:2:2 layout and accepted (frames -> result) pair, out buffer and
// scrap memory, quad and dual core: the fusion's bytes in the result's layout.
TEST_F(FineCapture, EveryLayoutGivesTheFusionsBytes) {
  const std::vector<uint8_t> fused = PlanarFusion(bracket_, false);
  ASSERT_FALSE(fused.empty());
  const CaptureRun runs[] = {
      {QX_FMT_YUYV, QX_FMT_YUYV}, {QX_FMT_UYVY, QX_FMT_UYVY}, {QX_FMT_UYVY, QX_FMT_YUYV},
      {QX_FMT_NV16, QX_FMT_NV16}, {QX_FMT_NV16, QX_FMT_YUYV}, {QX_FMT_NV61, QX_FMT_NV61},
      {QX_FMT_NV61, QX_FMT_NV16}, {QX_FMT_YU16, QX_FMT_YU16}, {QX_FMT_YU16, QX_FMT_YUYV},
      {QX_FMT_YUYV, QX_FMT_YUYV, true}, {QX_FMT_NV16, QX_FMT_YUYV, true},
      {QX_FMT_NV16, QX_FMT_NV16, false, 2}, {QX_FMT_YUYV, QX_FMT_YUYV, true, 2},
  };
  for (const CaptureRun &r : runs) {
    const Outcome o = Capture(yuyv_, kW, kH, r);
    ASSERT_EQ(o.status, 0) << r.in << " -> " << r.out;
    EXPECT_TRUE(o.result == tarvex_test::YuyvTo(r.out, fused, kW, kH))
        << r.in << " -> " << r.out << " scrap " << r.scrap << " cores " << r.cores;
    ASSERT_FALSE(o.progress.empty());
    EXPECT_EQ(o.progress.front(), 0);
    EXPECT_EQ(o.progress.back(), 100);
    for (size_t i = 1; i < o.progress.size(); ++i) EXPECT_GE(o.progress[i], o.progress[i - 1]);
  }
}

// 4:2:0: chroma cells of 2 x 2 samples, one level fewer. Out buffer and
// scrap memory agree, and the chroma is the 4:2:2 fusion's chroma within a
// level or two (rows paired as the frames' chroma was).
TEST_F(FineCapture, FourTwoZero) {
  const Outcome a = Capture(yuyv_, kW, kH, CaptureRun{QX_FMT_SP420, QX_FMT_SP420});
  const Outcome b = Capture(yuyv_, kW, kH, CaptureRun{QX_FMT_SP420, QX_FMT_SP420, true});
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  EXPECT_TRUE(a.result == b.result);
  const std::vector<uint8_t> ref =
      tarvex_test::YuyvTo(QX_FMT_SP420, PlanarFusion(bracket_, false), kW, kH);
  ASSERT_EQ(ref.size(), a.result.size());
  const size_t n = static_cast<size_t>(kW) * kH;
  int64_t far = 0, sum = 0;
  for (size_t i = n; i < ref.size(); ++i) {
    const int d = std::abs(static_cast<int>(ref[i]) - a.result[i]);
    far += d > 3;
    sum += d;
  }
  EXPECT_LT(far, static_cast<int64_t>(n / 2 / 100)) << "chroma samples off by more than 3";
  EXPECT_LT(static_cast<double>(sum) / (n / 2), 1.0);
}

// Two frames (se and ae; ae and le) give a fused picture: the two-frame
// weights in the ae and le places, neither input, and where the brighter
// frame clips (se + ae: the window; ae + le: the bright end of the wall) the
// darker frame's detail stays.
TEST_F(FineCapture, TwoFrames) {
  for (int pair = 0; pair < 2; ++pair) {
    const std::vector<uint8_t> dark = yuyv_[pair], bright = yuyv_[pair + 1];
    const std::vector<uint8_t> in[3] = {dark, bright, bright};
    const Outcome o = Capture(in, kW, kH, CaptureRun{QX_FMT_YUYV, QX_FMT_YUYV, false, 4, 2});
    ASSERT_EQ(o.status, 0);
    const std::vector<Frame422> slots = {bracket_[pair], bracket_[pair], bracket_[pair + 1]};
    EXPECT_TRUE(o.result == PlanarFusion(slots, true)) << "pair " << pair;
    EXPECT_FALSE(o.result == dark);
    EXPECT_FALSE(o.result == bright);
    const int32_t y0 = pair == 0 ? 20 : 95, y1 = pair == 0 ? 80 : 115;
    const int32_t x0 = pair == 0 ? 150 : 160, x1 = pair == 0 ? 230 : 250;
    auto spread = [&](const std::vector<uint8_t> &f) {
      double s = 0, s2 = 0;
      int n = 0;
      for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
          const double v = f[(static_cast<size_t>(y) * kW + x) * 2];
          s += v;
          s2 += v * v;
          ++n;
        }
      return std::sqrt(s2 / n - (s / n) * (s / n));
    };
    EXPECT_GT(spread(o.result), 0.6 * spread(dark)) << "pair " << pair;
    EXPECT_GT(spread(o.result), spread(bright)) << "pair " << pair;
  }
}

// Chroma moves by whole samples: a row's shift of d pixels is d / 2 pairs
// toward zero (1 and -1 do not move it, 3 moves it one pair), and a pair
// whose two columns have different vertical shifts takes their mean, toward
// zero. Luma moves by the exact shifts.
TEST(FineCompensation, ChromaShiftRounding) {
  const int32_t w = 16, h = 8;
  std::vector<uint8_t> src(2 * w * h);
  const tarvex::fine::FrameLayout l = tarvex::fine::LayoutOf(QX_FMT_YU16, w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) src[y * w + x] = static_cast<uint8_t>(16 * y + x);
    for (int32_t p = 0; p < w / 2; ++p) {
      src[l.u.off + y * (w / 2) + p] = static_cast<uint8_t>(16 * y + p);
      src[l.v.off + y * (w / 2) + p] = static_cast<uint8_t>(200 - 16 * y - p);
    }
  }
  struct Case {
    int32_t dx, dy0, dy1;   // row shift; vertical shifts of the columns 2p, 2p + 1
    int32_t pairs, rows;    // expected chroma shift
  };
  const Case cases[] = {{1, 0, 0, 0, 0},  {-1, 0, 0, 0, 0},  {2, 0, 0, 1, 0},  {3, 0, 0, 1, 0},
                        {-3, 0, 0, -1, 0}, {0, 1, 2, 0, 1},  {0, -1, -2, 0, -1}, {0, 1, 0, 0, 0},
                        {0, 2, 2, 0, 2},  {-2, -3, -3, -1, -3}};
  for (const Case &c : cases) {
    std::vector<int32_t> dx(h, c.dx), dy(w);
    for (int32_t x = 0; x < w; ++x) dy[x] = (x & 1) ? c.dy1 : c.dy0;
    std::vector<uint8_t> dst(src.size());
    tarvex::fine::ConvertShifted(src.data(), l, dst.data(), l, w, h,
                                 tarvex::fine::Shifts{dx.data(), dy.data()});
    const int32_t y = 4, p = 3;  // a sample far from the clamped edges
    EXPECT_EQ(dst[l.u.off + y * (w / 2) + p], 16 * (y - c.rows) + (p - c.pairs))
        << "dx " << c.dx << " dy " << c.dy0 << "," << c.dy1;
    EXPECT_EQ(dst[l.v.off + y * (w / 2) + p], 200 - 16 * (y - c.rows) - (p - c.pairs));
    EXPECT_EQ(dst[y * w + 6], 16 * (y - c.dy0) + (6 - c.dx));
    EXPECT_EQ(dst[y * w + 7], 16 * (y - c.dy1) + (7 - c.dx));
  }
}

}  // namespace

namespace {

// A frame whose content at (x, y) is the scene's at (x + sx, y + sy): its
// feature at q lies at q + (sx, sy) in the reference, the registration's
// shift (sx, sy).
std::vector<uint8_t> Moved(const Frame422 &f, int32_t sx, int32_t sy) {
  std::vector<uint8_t> y(f.y.size());
  for (int32_t r = 0; r < f.h; ++r)
    for (int32_t x = 0; x < f.w; ++x) {
      const int32_t xs = std::min(std::max(x + sx, 0), f.w - 1), ys = std::min(std::max(r + sy, 0), f.h - 1);
      y[static_cast<size_t>(r) * f.w + x] = f.y[static_cast<size_t>(ys) * f.w + xs];
    }
  return y;
}

// The table check keeps a run of entries that undoes a real displacement,
// mends one a pixel or two short, and drops one the frames do not have
// (frames aligned) and every one-pixel entry; dx runs are rows, dy runs
// columns.
TEST(FineShiftCheck, KeepsRealShiftsDropsFalseOnes) {
  const std::vector<Frame422> b = fine_test::ProceduralBracket(320, 240, 21, 4);
  const Frame422 &ae = b[1], &le = b[2];
  struct Case {
    int32_t moved_x, moved_y;  // the shift the le frame really has
    int32_t table_x, table_y;  // what the table claims (all rows / columns)
    int32_t want_x, want_y;    // what the check leaves
  };
  const Case cases[] = {
      {3, 0, 3, 0, 3, 0},     {0, 0, 3, 0, 0, 0},    {0, 4, 0, 4, 0, 4},   {0, 0, 0, -4, 0, 0},
      {3, -3, 3, -3, 3, -3},  {1, 0, 1, 0, 0, 0},    {-3, 0, -1, 0, -3, 0}, {0, 4, 0, 2, 0, 4},
      {-4, 0, -2, 0, -4, 0},
  };
  for (const Case &c : cases) {
    const std::vector<uint8_t> moved = Moved(le, c.moved_x, c.moved_y);
    std::vector<int32_t> dx(240, c.table_x), dy(320, c.table_y);
    tarvex::fine::CheckShifts(tarvex::fine::LumaView{ae.y.data(), 320, 1},
                              tarvex::fine::LumaView{moved.data(), 320, 1}, 320, 240, dx.data(),
                              dy.data());
    EXPECT_EQ(dx[120], c.want_x) << c.moved_x << "," << c.moved_y << " table " << c.table_x << ","
                                 << c.table_y;
    EXPECT_EQ(dy[160], c.want_y) << c.moved_x << "," << c.moved_y << " table " << c.table_x << ","
                                 << c.table_y;
  }
}

}  // namespace

namespace {

// Paints a disc (Y, U, V) of radius r at (cx, cy) into a frame.
void Disc(Frame422 &f, int32_t cx, int32_t cy, int32_t r, uint8_t y, uint8_t u, uint8_t v) {
  for (int32_t yy = 0; yy < f.h; ++yy)
    for (int32_t x = 0; x < f.w; ++x)
      if ((x - cx) * (x - cx) + (yy - cy) * (yy - cy) < r * r) {
        f.y[static_cast<size_t>(yy) * f.w + x] = y;
        f.u[static_cast<size_t>(yy) * (f.w / 2) + x / 2] = u;
        f.v[static_cast<size_t>(yy) * (f.w / 2) + x / 2] = v;
      }
}

double MeanAbsLuma(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int32_t w, int32_t cx,
                   int32_t cy, int32_t r) {
  double s = 0;
  int n = 0;
  for (int32_t y = cy - r; y < cy + r; ++y)
    for (int32_t x = cx - r; x < cx + r; ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) {
        const size_t i = (static_cast<size_t>(y) * w + x) * 2;
        s += std::abs(static_cast<int>(a[i]) - b[i]);
        ++n;
      }
  return s / n;
}

// A disc moving between the exposures (se left of ae's place, le right of
// it): the fused picture shows it once, where ae has it; where only se or le
// had it the fusion shows the wall as the bracket without the disc does (no
// double image, no dark or bright shadow).
TEST(FineGhosts, MovingDiscShowsOnce) {
  const int32_t w = 320, h = 240, r = 22, cy = 150;
  const int32_t xs[3] = {100, 160, 220};  // se, ae, le
  const std::vector<Frame422> still = fine_test::ProceduralBracket(w, h, 31, 4);
  std::vector<Frame422> moving = still;
  // A dark object over the lit wall (ae's wall there is about 125): the
  // motion survey sees se's wall brighter than ae's disc and le's disc darker
  // than ae's wall.
  const uint8_t ys[3] = {18, 40, 100};
  for (int k = 0; k < 3; ++k) Disc(moving[k], xs[k], cy, r, ys[k], 90, 190);
  std::vector<uint8_t> in[3], base[3];
  for (int k = 0; k < 3; ++k) {
    in[k] = ToYuyv(moving[k]);
    base[k] = ToYuyv(still[k]);
  }
  const Outcome o = Capture(in, w, h, CaptureRun{QX_FMT_YUYV, QX_FMT_YUYV});
  const Outcome b = Capture(base, w, h, CaptureRun{QX_FMT_YUYV, QX_FMT_YUYV});
  ASSERT_EQ(o.status, 0);
  ASSERT_EQ(b.status, 0);
  // Where only se or le had the disc: the wall (inner part of the disc's place).
  // The fusion's wall is about 28 levels off ae's wall here: a cell given
  // to ae alone would show as a dark patch, which these limits catch too.
  EXPECT_LT(MeanAbsLuma(o.result, b.result, w, xs[0], cy, r - 6), 6.0) << "se's disc shows";
  EXPECT_LT(MeanAbsLuma(o.result, b.result, w, xs[2], cy, r - 6), 6.0) << "le's disc shows";
  // Where ae has it: the disc, as ae shows it.
  EXPECT_LT(MeanAbsLuma(o.result, in[1], w, xs[1], cy, r - 6), 12.0) << "ae's disc is lost";
}

}  // namespace

namespace {

// The smallest and the most uneven accepted sizes (coarsest levels of one
// row or column, grid rows not a multiple of the bands), 4:2:2 and 4:2:0,
// three and two frames: a capture succeeds and scrap memory gives the
// output buffer's bytes.
TEST(FineCaptureSizes, SmallAndUnevenSizes) {
  struct Size {
    int32_t w, h;
  };
  for (const Size &s : {Size{128, 128}, Size{132, 140}, Size{1000, 128}, Size{128, 516}}) {
    const std::vector<Frame422> b = fine_test::ProceduralBracket(s.w, s.h, 41, 8);
    std::vector<uint8_t> yuyv[3];
    for (int k = 0; k < 3; ++k) yuyv[k] = ToYuyv(b[k]);
    for (int32_t code : {QX_FMT_YUYV, QX_FMT_SP420}) {
      for (int32_t count : {3, 2}) {
        const Outcome out = Capture(yuyv, s.w, s.h, CaptureRun{code, code, false, 4, count});
        const Outcome scr = Capture(yuyv, s.w, s.h, CaptureRun{code, code, true, 4, count});
        ASSERT_EQ(out.status, 0) << s.w << "x" << s.h << " code " << code << " count " << count;
        ASSERT_EQ(scr.status, 0) << s.w << "x" << s.h << " code " << code << " count " << count;
        EXPECT_TRUE(out.result == scr.result) << s.w << "x" << s.h << " code " << code << " count " << count;
      }
    }
  }
}

}  // namespace

namespace {

// The table check's costs of several shifts at once equal the plain cost of
// each: rows and columns, luma of step 1 and 2 (planar and interleaved),
// every sampling step, sizes that end between samples, runs at the frame's
// edges, shifts past the edges (clamped reads) and gains that clip at 255.
// The sampled mean (vector rows) equals the plain one: luma one or two bytes
// apart (the second starting at an odd byte, as UYVY's), widths around the
// vector groups, levels at both ends.
TEST(FineShiftCheck, MeanEqualsPlainMean) {
  std::mt19937 g(31);
  for (int32_t lstep : {1, 2, 3})
    for (int32_t w : {5, 63, 64, 65, 127, 128, 129, 301, 1003})
      for (int32_t h : {1, 4, 9, 37}) {
        const int32_t stride = w * lstep + (lstep == 2 ? 0 : 5);
        // Two bytes apart, the layout offset by one ends at the buffer's
        // last byte (a read past it shows under the sanitizers).
        std::vector<uint8_t> buf(static_cast<size_t>(stride) * h);
        for (auto &v : buf) v = static_cast<uint8_t>(g() % 4 ? g() : (g() % 2) * 255);
        for (int32_t off : {0, 1}) {
          if (off == 1 && lstep != 2) continue;
          const tarvex::fine::LumaView v{buf.data() + off, stride, lstep};
          ASSERT_EQ(tarvex::fine::ShiftMean(v, w, h), tarvex::fine::ShiftMeanPlain(v, w, h))
              << "step " << lstep << " " << w << "x" << h << " offset " << off;
        }
      }
}

TEST(FineShiftCheck, CostsOfManyShiftsEqualPlainCosts) {
  std::mt19937 g(13);
  struct Size {
    int32_t w, h;
  };
  for (const Size &s : {Size{9, 7}, Size{37, 23}, Size{130, 66}, Size{301, 97}, Size{1003, 41}})
    for (int32_t lstep : {1, 2})
      for (int32_t step = 1; step <= 4; ++step)
        for (int32_t gain : {256, 97, 700}) {
          const int32_t stride = s.w * lstep + 3;
          std::vector<uint8_t> a(static_cast<size_t>(stride) * s.h), m(a.size());
          for (auto &v : a) v = static_cast<uint8_t>(g());
          for (auto &v : m) v = static_cast<uint8_t>(g() % 3 ? g() : 255);
          const tarvex::fine::LumaView ae{a.data(), stride, lstep}, mv{m.data(), stride, lstep};
          const int32_t ds[] = {0, -9, -3, 2, 4, 40, -2};
          for (bool rows : {true, false}) {
            const int32_t n = rows ? s.h : s.w;
            const int32_t runs[][2] = {
                {0, n}, {0, 1}, {n / 3, n / 3 + 5 < n ? n / 3 + 5 : n}, {n - 1, n}};
            for (const auto &r : runs) {
              int64_t out[7];
              tarvex::fine::ShiftCosts(ae, mv, gain, s.w, s.h, rows, r[0], r[1], ds, 7, step, out);
              for (int k = 0; k < 7; ++k)
                ASSERT_EQ(out[k], tarvex::fine::ShiftCostPlain(ae, mv, gain, s.w, s.h, rows, r[0],
                                                               r[1], ds[k], step))
                    << s.w << "x" << s.h << " rows " << rows << " step " << step << " d " << ds[k];
            }
          }
        }
}

}  // namespace

namespace {

// Every layout into planes with shifts (runs of vertical shifts, row shifts
// past the edges) equals the per-sample definition, and planes written back
// into every layout unshifted put each sample where the layout has it: the
// conversions' fast paths (pairs split together, packed quads, strided
// copies) against the rule they implement.
TEST(FineCompensation, EveryLayoutMatchesThePerSampleRule) {
  const int32_t w = 100, h = 36;
  std::mt19937 g(4);
  const int32_t codes[] = {QX_FMT_YUYV, QX_FMT_UYVY,  QX_FMT_NV16,     QX_FMT_NV61,
                           QX_FMT_YU16, QX_FMT_SP420, QX_FMT_SP420_ALT};
  auto at = [](const uint8_t *b, const tarvex::fine::PlaneAt &p, int32_t x, int32_t r) {
    return b[p.off + static_cast<ptrdiff_t>(r) * p.stride + static_cast<ptrdiff_t>(x) * p.step];
  };
  auto clamp = [](int32_t i, int32_t n) { return i < 0 ? 0 : i >= n ? n - 1 : i; };
  std::vector<int32_t> dx(h), dy(w);
  for (int32_t i = 0; i < h; ++i) dx[i] = i < 5 ? 0 : i < 20 ? 7 : -120;
  for (int32_t x = 0; x < w; ++x) dy[x] = x < 30 ? 3 : x < 61 ? -2 : x < 70 ? 50 : 0;
  for (int32_t code : codes) {
    const tarvex::fine::FrameLayout l = tarvex::fine::LayoutOf(code, w, h);
    const tarvex::fine::FrameLayout p = tarvex::fine::PlanarLayoutOf(code, w, h);
    ASSERT_TRUE(l.ok);
    const int32_t crs = l.chroma_rows_shift, cw = w / 2, ch = h >> crs;
    const size_t bytes = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch;
    std::vector<uint8_t> src(bytes);
    for (auto &v : src) v = static_cast<uint8_t>(g());
    for (bool shifted : {false, true}) {
      std::vector<uint8_t> planes(bytes, 0);
      const tarvex::fine::Shifts s = shifted ? tarvex::fine::Shifts{dx.data(), dy.data()}
                                             : tarvex::fine::Shifts{nullptr, nullptr};
      tarvex::fine::ConvertShifted(src.data(), l, planes.data(), p, w, h, s);
      for (int32_t r = 0; r < h; ++r)
        for (int32_t x = 0; x < w; ++x) {
          const int32_t sx = shifted ? clamp(x - dx[r], w) : x,
                        sr = shifted ? clamp(r - dy[x], h) : r;
          ASSERT_EQ(at(planes.data(), p.y, x, r), at(src.data(), l.y, sx, sr))
              << "code " << code << " luma " << x << "," << r;
        }
      for (int32_t r = 0; r < ch; ++r)
        for (int32_t q = 0; q < cw; ++q) {
          int32_t sq = q, sr = r;
          if (shifted) {
            const int32_t d = (dy[2 * q] + dy[2 * q + 1]) / 2;
            sq = clamp(q - dx[r << crs] / 2, cw);
            sr = clamp(r - (crs ? d / 2 : d), ch);
          }
          ASSERT_EQ(at(planes.data(), p.u, q, r), at(src.data(), l.u, sq, sr))
              << "code " << code << " u";
          ASSERT_EQ(at(planes.data(), p.v, q, r), at(src.data(), l.v, sq, sr))
              << "code " << code << " v";
        }
    }
    // Back into the layout: every sample in its place.
    std::vector<uint8_t> planes(bytes), out(bytes, 0);
    for (auto &v : planes) v = static_cast<uint8_t>(g());
    tarvex::fine::ConvertShifted(planes.data(), p, out.data(), l, w, h,
                                 tarvex::fine::Shifts{nullptr, nullptr});
    for (int32_t r = 0; r < h; ++r)
      for (int32_t x = 0; x < w; ++x)
        ASSERT_EQ(at(out.data(), l.y, x, r), at(planes.data(), p.y, x, r));
    for (int32_t r = 0; r < ch; ++r)
      for (int32_t q = 0; q < cw; ++q) {
        ASSERT_EQ(at(out.data(), l.u, q, r), at(planes.data(), p.u, q, r)) << "code " << code;
        ASSERT_EQ(at(out.data(), l.v, q, r), at(planes.data(), p.v, q, r)) << "code " << code;
      }
  }
}

}  // namespace

namespace {

// The conversion of a frame into planes in its own buffer (luma moved within
// its plane where the vertical shifts all point one way, through temp where
// they do not) equals the conversion into another buffer, for every worker
// count: shifts down, up, both ways, sideways only, reaching past a band and
// reading a row itself.
TEST(FineCompensation, ConversionInItsOwnBufferEqualsTheCopy) {
  struct Case {
    int32_t w, h;
    int32_t dy_lo, dy_hi;  // vertical shifts drawn from this range
    bool rows_only;        // no vertical shifts
  };
  const Case cases[] = {{100, 70, 0, 5, false},   {100, 70, -6, 0, false}, {100, 70, -3, 4, false},
                        {36, 130, 0, 60, false},  {36, 130, -60, 0, false}, {52, 66, 0, 0, true},
                        {100, 70, 2, 2, false},   {100, 70, -1, -1, false}};
  const int32_t codes[] = {QX_FMT_NV16, QX_FMT_NV61, QX_FMT_SP420, QX_FMT_SP420_ALT, QX_FMT_YUYV};
  std::mt19937 g(11);
  for (const Case &c : cases)
    for (int32_t code : codes) {
      const int32_t w = c.w, h = c.h;
      const tarvex::fine::FrameLayout l = tarvex::fine::LayoutOf(code, w, h);
      const tarvex::fine::FrameLayout p = tarvex::fine::PlanarLayoutOf(code, w, h);
      ASSERT_TRUE(l.ok);
      const size_t n = static_cast<size_t>(w) * h;
      const size_t bytes = n + (n >> l.chroma_rows_shift);
      std::vector<int32_t> dx(h), dy(w);
      // Runs of equal entries, a few of them 0.
      for (int32_t i = 0; i < h; ++i)
        dx[i] = i % 9 == 0 ? 0 : (i / 9 % 2 ? 7 : -5) + static_cast<int32_t>(g() % 3);
      for (int32_t x = 0; x < w; ++x)
        dy[x] = x / 7 % 3 == 0 && c.dy_lo <= 0 && c.dy_hi >= 0
                    ? 0
                    : c.dy_lo + static_cast<int32_t>(g() % (c.dy_hi - c.dy_lo + 1));
      const tarvex::fine::Shifts s{dx.data(), c.rows_only ? nullptr : dy.data()};
      std::vector<uint8_t> src(bytes);
      for (auto &v : src) v = static_cast<uint8_t>(g());
      std::vector<uint8_t> want(bytes, 0);
      tarvex::fine::ConvertShifted(src.data(), l, want.data(), p, w, h, s);
      for (int32_t workers = 1; workers <= 4; ++workers) {
        std::vector<uint8_t> frame = src, temp(bytes, 0);
        tarvex::fine::CopyAndConvert(frame.data(), temp.data(), bytes, l, p, w, h, s, workers);
        ASSERT_EQ(frame, want) << "code " << code << " " << w << "x" << h << " shifts "
                               << c.dy_lo << ".." << c.dy_hi << " workers " << workers;
      }
    }
}

}  // namespace
