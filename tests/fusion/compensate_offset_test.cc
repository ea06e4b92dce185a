// Alignment compensation: every layout against a per-pixel reference written
// in frame coordinates, the worked cases, and clamping of wild offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/alloc_failure.h"
#include "common/test_util.h"
#include "core/frame.h"
#include "tarvex.h"

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kCanary = 0xA5;

struct RefBand {
  int32_t start, rows, k, base;
  bool first, last;
};

// Driver band geometry: R = H / N raised to a multiple of 4.
std::vector<RefBand> DriverBands(int32_t h, int32_t n, bool scrap) {
  int32_t r = h / n;
  while (r % 4) ++r;
  std::vector<RefBand> out;
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t start = (k - 1) * r;
    const int32_t rows = k == n ? h - (n - 1) * r : r;
    out.push_back({start, rows, k, (k - 1) * (scrap ? r - 1 : r), k == 1, k == n});
  }
  return out;
}

int32_t LumaAt(int32_t fmt, int32_t w, int32_t y, int32_t x) {
  if (fmt == 1) return y * 2 * w + 2 * x;
  if (fmt == 6) return y * 2 * w + 2 * x + 1;
  return y * w + x;
}

// Addresses of the chroma pair serving pixel x of frame row y.
void ChromaAt(int32_t fmt, int32_t w, int32_t h, int32_t y, int32_t x, int32_t *u,
              int32_t *v) {
  const int32_t pair = x & ~1, n = w * h;
  switch (fmt) {
    case 1: *u = y * 2 * w + 2 * pair + 1; *v = *u + 2; break;
    case 6: *u = y * 2 * w + 2 * pair; *v = *u + 2; break;
    case 5: case 7: *u = n + y * w + pair; *v = *u + 1; break;
    case 8: *u = n + y * (w / 2) + pair / 2; *v = *u + n / 2; break;
    default: *u = n + (y / 2) * w + pair; *v = *u + 1; break;
  }
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Straightforward per-pixel compensation of the whole frame, band by band,
// with frame coordinates throughout. Offsets must stay below half the margin.
std::vector<uint8_t> Reference(int32_t fmt, int32_t w, int32_t h, int32_t nMargin,
                               const std::vector<uint8_t> &src,
                               const std::vector<RefBand> &bands, const int32_t *dxt,
                               const int32_t *dyt) {
  std::vector<uint8_t> dst(src.size(), 0);
  const int32_t s = (fmt == 1 || fmt == 6) ? 1 : 0;
  const int32_t rb = w << s;
  for (const RefBand &b : bands) {
    if (b.rows < 1) continue;
    const int32_t big = nMargin * b.rows > w ? nMargin * b.rows : w;
    int32_t m = (static_cast<int32_t>(0.03 * big) + 3) << s;
    m = std::min(m, std::min(b.rows - 1, w - 1));
    auto hc = [&](int32_t r) {
      if (r < 0 && b.first) return 0;
      if (r >= b.rows && b.last) return b.rows - 1;
      return r;
    };
    auto wc = [&](int32_t u) { return Clamp(u, 0, w - 1); };
    auto lumaFrom = [&](int32_t i, int32_t x) {
      const int32_t dx = dxt[b.base + i];
      dst[LumaAt(fmt, w, b.start + i, x)] =
          src[LumaAt(fmt, w, b.start + hc(i - dyt[x]), wc(x - dx))];
    };
    auto chromaFrom = [&](int32_t dyRow, int32_t dx, int32_t sy, int32_t sx) {
      int32_t du, dv, su, sv;
      ChromaAt(fmt, w, h, dyRow, dx, &du, &dv);
      ChromaAt(fmt, w, h, sy, sx, &su, &sv);
      dst[du] = src[su];
      dst[dv] = src[sv];
    };
    if (fmt == 4 || fmt == 9) {
      for (int32_t i = 0; i < b.rows; i += 2)
        for (int32_t x = 0; x < w; x += 2) {
          for (int32_t r = i; r < i + 2; ++r)
            for (int32_t c = x; c < x + 2; ++c) lumaFrom(r, c);
          const int32_t dx = dxt[b.base + i];
          int32_t r = hc(i - dyt[x]), cc;
          if (x < m || x >= w - m) {
            cc = wc(x - dx) & ~1;
          } else {
            if (r & 1) r += r < 0 ? 1 : -1;
            r = hc(r);
            cc = (x - dx) & ~3;
          }
          const int32_t cr = r >= 0 ? r / 2 : -((-r + 1) / 2);
          chromaFrom(b.start + i, x, b.start + 2 * cr, cc);
        }
      continue;
    }
    for (int32_t i = 0; i < b.rows; ++i)
      for (int32_t x = 0; x < w; x += 2) {
        lumaFrom(i, x);
        lumaFrom(i, x + 1);
        const int32_t dx = dxt[b.base + i];
        const int32_t p = x << s;
        const bool edge = i <= m || i >= b.rows - m;
        int32_t row, col;
        if (p < m || (p < rb - m && edge)) {
          row = hc((i - dyt[x]) & ~3);
          col = wc((x - dx) & ~3);
        } else if (p < rb - m) {
          row = i - dyt[x];
          col = (x - dx) & (s ? ~3 : ~7);
        } else {
          row = hc((i - dyt[x]) & ~3);
          col = wc(x - dx) & ~3;
        }
        chromaFrom(b.start + i, x, b.start + row, col);
      }
  }
  return dst;
}

class Compensate : public ::testing::Test {
 protected:
  void SetUp() override { tarvex_test::ResetGlobals(); }
  void TearDown() override { tarvex_test::ResetGlobals(); }

  // Runs the driver's bands of the compensation worker into a guarded
  // destination and returns it (without the guard).
  std::vector<uint8_t> RunDriverBands(int32_t fmt, int32_t w, int32_t h, int32_t n,
                                      const std::vector<uint8_t> &src, int32_t *dxt,
                                      int32_t *dyt) {
    g_si_CorePreference = n == 4 ? 4 : 2;
    tarvex::DerivePlaneOffsets(fmt, w, h);
    const int32_t b = (fmt == 1 || fmt == 6) ? 2 : 1;
    std::vector<uint8_t> dst(src.size() + kGuard, kCanary);
    std::vector<uint8_t> in(src);
    auto bands = DriverBands(h, n, g_pub_MemoryBlock != nullptr);
    std::vector<HdrBandJob> jobs(n);
    for (int32_t k = 0; k < n; ++k) {
      HdrBandJob &j = jobs[k];
      std::memset(&j, 0, sizeof j);
      j.si_thread = k + 1;
      j.si_rows = bands[k].rows;
      j.si_width = w;
      j.si_bandrows = n > 1 ? bands[1].start : h;
      j.pub_Img = in.data() + static_cast<size_t>(bands[k].start) * w * b;
      j.pus_fused = reinterpret_cast<uint16_t *>(dst.data() + static_cast<size_t>(bands[k].start) * w * b);
      j.psi_offsetindex_w = dxt;
      j.psi_offsetindex_h = dyt;
      j.si_fmt_in = fmt;
      run_Compensate_Offset(&j);
    }
    EXPECT_EQ(in, src) << "the source frame must not change";
    for (size_t i = src.size(); i < dst.size(); ++i)
      EXPECT_EQ(dst[i], kCanary) << "byte " << i - src.size() << " past the frame";
    dst.resize(src.size());
    return dst;
  }
};

TEST_F(Compensate, EveryLayoutMatchesPerPixelReference) {
  struct Case { int32_t fmt, w, h, n; };
  const Case cases[] = {{1, 72, 64, 4},  {6, 72, 64, 2},  {5, 96, 80, 4}, {7, 96, 80, 2},
                        {8, 96, 80, 4},  {4, 96, 80, 4},  {9, 64, 88, 2}, {5, 130, 68, 4},
                        {1, 132, 66, 4}, {8, 100, 132, 4}, {4, 134, 132, 2}};
  uint32_t seed = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "fmt " << c.fmt << " " << c.w << "x" << c.h << " N=" << c.n);
    const size_t bytes = tarvex::FrameBytes(c.fmt, c.w, c.h);
    std::vector<uint8_t> src = tarvex_test::RandomBytes(bytes, seed++);
    std::vector<int32_t> dxt(QX_OFFSET_HALF), dyt(QX_OFFSET_HALF);
    std::vector<uint8_t> shifts = tarvex_test::RandomBytes(2 * QX_OFFSET_HALF, seed++);
    for (int32_t i = 0; i < QX_OFFSET_HALF; ++i) {
      dxt[i] = shifts[i] % 5 - 2;  // small shifts, as registration gives
      dyt[i] = shifts[QX_OFFSET_HALF + i] % 5 - 2;
    }
    const auto ref = Reference(c.fmt, c.w, c.h, c.n, src, DriverBands(c.h, c.n, false),
                               dxt.data(), dyt.data());
    EXPECT_EQ(RunDriverBands(c.fmt, c.w, c.h, c.n, src, dxt.data(), dyt.data()), ref);
  }
}

TEST_F(Compensate, ScrapModeReadsRowOffsetsFromShiftedBase) {
  const int32_t w = 64, h = 64, n = 4;
  std::vector<uint8_t> src = tarvex_test::RandomBytes(2 * w * h, 7);
  std::vector<int32_t> dxt(QX_OFFSET_HALF), dyt(QX_OFFSET_HALF, 0);
  for (int32_t i = 0; i < QX_OFFSET_HALF; ++i) dxt[i] = (i % 7) - 3;
  uint8_t scrap[16];
  g_pub_MemoryBlock = scrap;
  const auto ref = Reference(5, w, h, n, src, DriverBands(h, n, true), dxt.data(), dyt.data());
  EXPECT_EQ(RunDriverBands(5, w, h, n, src, dxt.data(), dyt.data()), ref);
  g_pub_MemoryBlock = nullptr;
  const auto plain = Reference(5, w, h, n, src, DriverBands(h, n, false), dxt.data(), dyt.data());
  EXPECT_NE(plain, ref) << "bands 2..4 must read other table rows in scrap mode";
}

// dx = +5 everywhere: each row moves right by 5 and the first 5 columns
// repeat column 0.
TEST_F(Compensate, ShiftRightByFiveRepeatsColumnZero) {
  for (int32_t fmt : {5, 1, 4}) {
    SCOPED_TRACE(fmt);
    const int32_t w = 64, h = 32;
    std::vector<uint8_t> src = tarvex_test::RandomBytes(tarvex::FrameBytes(fmt, w, h), 3);
    std::vector<int32_t> dxt(QX_OFFSET_HALF, 5), dyt(QX_OFFSET_HALF, 0);
    const auto out = RunDriverBands(fmt, w, h, 4, src, dxt.data(), dyt.data());
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t from = x < 5 ? 0 : x - 5;
        ASSERT_EQ(out[LumaAt(fmt, w, y, x)], src[LumaAt(fmt, w, y, from)]) << y << "," << x;
      }
  }
}

// Zero offsets, NV16 4608 x 3456 with four bands (M = 141, 864 rows): luma
// is copied exactly, chroma comes from rounded positions.
TEST_F(Compensate, ZeroOffsetsCoarsenChroma) {
  const int32_t w = 4608, h = 3456;
  std::vector<uint8_t> src = tarvex_test::RandomBytes(2u * w * h, 11);
  std::vector<int32_t> dxt(QX_OFFSET_HALF, 0), dyt(QX_OFFSET_HALF, 0);
  const auto out = RunDriverBands(5, w, h, 4, src, dxt.data(), dyt.data());
  EXPECT_EQ(0, std::memcmp(out.data(), src.data(), static_cast<size_t>(w) * h));
  auto chroma = [&](const std::vector<uint8_t> &f, int32_t y, int32_t x) {
    int32_t u, v;
    ChromaAt(5, w, h, y, x, &u, &v);
    return std::make_pair(f[u], f[v]);
  };
  // Interior of the middle: column rounded down to a multiple of 8.
  EXPECT_EQ(chroma(out, 500, 202), chroma(src, 500, 200));
  EXPECT_NE(chroma(src, 500, 202), chroma(src, 500, 200));
  // Left margin: row and column rounded down to multiples of 4.
  EXPECT_EQ(chroma(out, 5, 2), chroma(src, 4, 0));
  // Edge rows of the middle round rows too (row 5 < M = 141).
  EXPECT_EQ(chroma(out, 5, 1002), chroma(src, 4, 1000));
  // Right margin: column clamped, then rounded to a multiple of 4.
  EXPECT_EQ(chroma(out, 500, w - 2), chroma(src, 500, w - 4));
}

TEST_F(Compensate, VerticalShiftsClampOnlyAtFrameTopAndBottom) {
  const int32_t w = 64, h = 64, n = 4;  // four bands of 16 rows
  std::vector<uint8_t> src(2 * w * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) src[y * w + x] = static_cast<uint8_t>(y);
  std::vector<int32_t> dxt(QX_OFFSET_HALF, 0), dyt(QX_OFFSET_HALF, 3);
  auto out = RunDriverBands(5, w, h, n, src, dxt.data(), dyt.data());
  // dy = +3: band 1's first rows repeat row 0, band 2 reads band 1's rows.
  for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(out[y * w + 9], y < 3 ? 0 : y - 3);
  for (int32_t y = 16; y < 20; ++y) EXPECT_EQ(out[y * w + 9], y - 3);
  // dy = -3: the last band's last rows repeat the frame's last row.
  std::fill(dyt.begin(), dyt.end(), -3);
  out = RunDriverBands(5, w, h, n, src, dxt.data(), dyt.data());
  for (int32_t y = 58; y < h; ++y) EXPECT_EQ(out[y * w + 9], y + 3 > 63 ? 63 : y + 3);
  EXPECT_EQ(out[15 * w + 9], 18) << "band 1 reads band 2's source rows";
}

// Low frame, bands of 8 rows: the band above the last still reads the last
// band's rows (only the frame's own bottom clamps).
TEST_F(Compensate, BandAboveTheLastReadsIntoItOnALowFrame) {
  const int32_t w = 40, h = 32, n = 4;
  for (int32_t fmt : {5, 8, 4}) {
    SCOPED_TRACE(fmt);
    std::vector<uint8_t> src(tarvex::FrameBytes(fmt, w, h), 128);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) src[y * w + x] = static_cast<uint8_t>(y);
    std::vector<int32_t> dxt(QX_OFFSET_HALF, 0), dyt(QX_OFFSET_HALF, -3);
    const auto out = RunDriverBands(fmt, w, h, n, src, dxt.data(), dyt.data());
    for (int32_t y = 16; y < 24; ++y) EXPECT_EQ(out[y * w + 9], y + 3) << "row " << y;
    for (int32_t y = 29; y < h; ++y) EXPECT_EQ(out[y * w + 9], 31) << "row " << y;
  }
}

// Offsets far beyond the margin stay inside the frame: every sample comes
// from the nearest border column/row.
TEST_F(Compensate, WildOffsetsStayInsideTheFrame) {
  for (int32_t fmt : {1, 5, 8, 4}) {
    for (int32_t n : {2, 4}) {
      SCOPED_TRACE(testing::Message() << fmt << " N=" << n);
      const int32_t w = 48, h = 132;  // last band shorter than the others
      std::vector<uint8_t> src = tarvex_test::RandomBytes(tarvex::FrameBytes(fmt, w, h), 5);
      std::vector<int32_t> dxt(QX_OFFSET_HALF, 100000), dyt(QX_OFFSET_HALF, -100000);
      auto out = RunDriverBands(fmt, w, h, n, src, dxt.data(), dyt.data());
      // dx huge positive: every luma is its source row's column 0.
      for (int32_t x = 0; x < w; ++x)
        EXPECT_EQ(out[LumaAt(fmt, w, h - 1, x)], src[LumaAt(fmt, w, h - 1, 0)]);
      std::fill(dxt.begin(), dxt.end(), -100000);
      std::fill(dyt.begin(), dyt.end(), 100000);
      out = RunDriverBands(fmt, w, h, n, src, dxt.data(), dyt.data());
      for (int32_t x = 0; x < w; ++x)
        EXPECT_EQ(out[LumaAt(fmt, w, 0, x)], src[LumaAt(fmt, w, 0, w - 1)]);
    }
  }
}

TEST_F(Compensate, LogsTablesThreadAndBandStarts) {
  tarvex_test::LogCapture logs;
  const int32_t w = 32, h = 32;
  std::vector<uint8_t> src(2 * w * h, 1);
  std::vector<int32_t> dxt(QX_OFFSET_HALF, 0), dyt(QX_OFFSET_HALF, 0);
  RunDriverBands(5, w, h, 2, src, dxt.data(), dyt.data());
  EXPECT_TRUE(logs.Contains("Tarvex", "run_Compensate_Offset threadno=2\n"));
  int tables = 0, starts = 0;
  for (const auto &e : logs.entries()) {
    tables += e.message.rfind("run_Compensate_Offset psi_wclip=0x", 0) == 0;
    starts += e.message.rfind("run_Compensate_Offset pub_outimage=0x", 0) == 0;
  }
  EXPECT_EQ(tables, 2);
  EXPECT_EQ(starts, 2);
}

TEST_F(Compensate, WholeFrameEntryUsesEightBandsOfUntouchedSource) {
  for (int32_t fmt : {5, 1, 8, 4}) {
    for (int32_t pref : {2, 4}) {
      SCOPED_TRACE(testing::Message() << fmt << " pref " << pref);
      const int32_t w = 80, h = 136;  // H / 8 = 17: odd for the 4:2:0 split
      g_si_CorePreference = pref;
      tarvex::DerivePlaneOffsets(fmt, w, h);
      std::vector<uint8_t> src = tarvex_test::RandomBytes(tarvex::FrameBytes(fmt, w, h), 9);
      std::vector<int32_t> dxt(QX_OFFSET_HALF), dyt(QX_OFFSET_HALF);
      for (int32_t i = 0; i < QX_OFFSET_HALF; ++i) {
        dxt[i] = (i * 7) % 5 - 2;
        dyt[i] = (i * 3) % 5 - 2;
      }
      const int32_t r = (fmt == 4) ? (h / 8) & ~1 : h / 8;
      std::vector<RefBand> bands;
      for (int32_t k = 1; k <= 8; ++k) {
        const int32_t start = (k - 1) * r;
        const int32_t rows = k == 8 ? h - 7 * r : r;
        bands.push_back({start, rows, k, start, k == 1, k == 8});
      }
      const auto ref = Reference(fmt, w, h, pref == 4 ? 4 : 2, src, bands, dxt.data(), dyt.data());
      std::vector<uint8_t> frame(src), dst(src.size() + kGuard, kCanary);
      EXPECT_EQ(0, si_CompensateImageOffset(dst.data(), frame.data(), dxt.data(), dyt.data(),
                                            h, w, fmt));
      EXPECT_EQ(frame, ref);
      for (size_t i = src.size(); i < dst.size(); ++i) ASSERT_EQ(dst[i], kCanary);
    }
  }
}

TEST_F(Compensate, WholeFrameEntryIgnoresStaleProcessOffsets) {
  const int32_t w = 64, h = 64;
  std::vector<uint8_t> src = tarvex_test::RandomBytes(2 * w * h, 13);
  std::vector<int32_t> dxt(QX_OFFSET_HALF, 2), dyt(QX_OFFSET_HALF, -1);
  std::vector<uint8_t> good(src), stale(src), dst(src.size() + kGuard, kCanary);
  tarvex::DerivePlaneOffsets(QX_FMT_NV16, w, h);
  si_CompensateImageOffset(dst.data(), good.data(), dxt.data(), dyt.data(), h, w, QX_FMT_NV16);
  tarvex::DerivePlaneOffsets(QX_FMT_NV16, 4608, 3456);  // a larger capture before
  si_CompensateImageOffset(dst.data(), stale.data(), dxt.data(), dyt.data(), h, w, QX_FMT_NV16);
  EXPECT_EQ(stale, good);
  tarvex::DerivePlaneOffsets(QX_FMT_YUYV, w, h);  // another layout before
  stale = src;
  si_CompensateImageOffset(dst.data(), stale.data(), dxt.data(), dyt.data(), h, w, QX_FMT_NV16);
  EXPECT_EQ(stale, good);
  for (size_t i = src.size(); i < dst.size(); ++i) ASSERT_EQ(dst[i], kCanary);
}

// Widths that are not a multiple of 4 (or even odd) stay inside every row
// and the frame; the luma is still compensated to the last column.
TEST_F(Compensate, AnyWidthStaysInsideTheFrame) {
  for (int32_t fmt : {1, 6, 5, 8, 4}) {
    for (int32_t w : {34, 35, 37}) {
      SCOPED_TRACE(testing::Message() << fmt << " W=" << w);
      const int32_t h = 40;
      std::vector<uint8_t> src = tarvex_test::RandomBytes(tarvex::FrameBytes(fmt, w, h), 2);
      std::vector<int32_t> dxt(QX_OFFSET_HALF, 1), dyt(QX_OFFSET_HALF, 0);
      const auto out = RunDriverBands(fmt, w, h, 4, src, dxt.data(), dyt.data());
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          ASSERT_EQ(out[LumaAt(fmt, w, y, x)], src[LumaAt(fmt, w, y, x ? x - 1 : 0)]);
    }
  }
}

// A tall last band of a short frame (4:2:0 bands of 2 rows, the last 16)
// with a wide frame (large margin) and large shifts: reads stay in the frame.
TEST_F(Compensate, WholeFrameEntryWithShortBandsStaysInsideTheFrame) {
  for (int32_t d : {40, -40}) {
    const int32_t w = 2000, h = 30;
    std::vector<uint8_t> src = tarvex_test::RandomBytes(tarvex::FrameBytes(4, w, h), 8);
    std::vector<int32_t> dxt(QX_OFFSET_HALF, 0), dyt(QX_OFFSET_HALF, d);
    std::vector<uint8_t> frame(src), dst(src.size());
    si_CompensateImageOffset(dst.data(), frame.data(), dxt.data(), dyt.data(), h, w, 4);
    // The last band (rows 14..29, margin 15) reaches the frame's first row
    // (d > 0: 15 rows up from row 14 would be row -1) or clamps at its last.
    const int32_t from = d > 0 ? 0 : h - 1;
    for (int32_t y = 14; y < h; ++y) ASSERT_EQ(frame[y * w + 7], src[from * w + 7]) << y;
  }
}

TEST_F(Compensate, UnknownFormatOrEmptyBandWritesNothing) {
  const int32_t w = 32, h = 32;
  std::vector<uint8_t> src = tarvex_test::RandomBytes(2 * w * h, 4);
  std::vector<int32_t> dxt(QX_OFFSET_HALF, 1), dyt(QX_OFFSET_HALF, 1);
  std::vector<uint8_t> frame(src), dst(src.size(), kCanary);
  EXPECT_EQ(0, si_CompensateImageOffset(dst.data(), frame.data(), dxt.data(), dyt.data(), h, w, 3));
  EXPECT_EQ(frame, src);
  HdrBandJob j;
  std::memset(&j, 0, sizeof j);
  j.si_thread = 1;
  j.si_rows = 0;
  j.si_width = w;
  j.pub_Img = frame.data();
  j.pus_fused = reinterpret_cast<uint16_t *>(dst.data());
  j.psi_offsetindex_w = dxt.data();
  j.psi_offsetindex_h = dyt.data();
  j.si_fmt_in = 5;
  run_Compensate_Offset(&j);
  EXPECT_EQ(dst, std::vector<uint8_t>(src.size(), kCanary));
}

}  // namespace

// The whole-frame entry under failing allocations: either the shifted frame
// and 0, or a failure status with the frame as it was (never a band left
// unshifted and copied over it).
TEST_F(Compensate, WholeFrameEntryFailsWithTheFrameUntouched) {
  const int32_t w = 64, h = 64;
  const std::vector<uint8_t> src = tarvex_test::RandomBytes(2 * w * h, 21);
  std::vector<int32_t> dxt(QX_OFFSET_HALF, 3), dyt(QX_OFFSET_HALF, -2);
  std::vector<uint8_t> want(src), dst(src.size() + kGuard, kCanary);
  ASSERT_EQ(0, si_CompensateImageOffset(dst.data(), want.data(), dxt.data(), dyt.data(), h, w,
                                        QX_FMT_NV16));
  int failures = 0;
  for (int64_t nth = 1;; ++nth) {
    std::vector<uint8_t> frame(src);
    tarvex_test::AllocFailure::Arm(nth, false);
    const int32_t r = si_CompensateImageOffset(dst.data(), frame.data(), dxt.data(), dyt.data(),
                                               h, w, QX_FMT_NV16);
    tarvex_test::AllocFailure::Disarm();
    if (!tarvex_test::AllocFailure::Fired()) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(frame, want);
      break;
    }
    if (r == 0) {
      EXPECT_EQ(frame, want) << "allocation " << nth;
    } else {
      ++failures;
      EXPECT_EQ(r, QX_STATUS_NOMEM);
      EXPECT_EQ(frame, src) << "allocation " << nth;
    }
  }
  EXPECT_GT(failures, 0);
}
