// The fine fusion against its definition's bytes, and its banding.
//
// The checksums below are the bytes of this code, which defines the mode
// (see fine/README.md); they were checked against the design's reference.py
// (integer form) with the coarse levels' structure-weight share added, which
// gives the same bytes on every case: the test writes each
// procedural bracket as se.nv16, ae.nv16, le.nv16 when TARVEX_FINE_WRITE names
// a directory, e.g.
//   TARVEX_FINE_WRITE=/tmp/fb build/dev/tests/test_fine --gtest_filter='FineFuse.*Reference*'
// then for each case
//   reference.py /tmp/fb/WxH-sS-rR/se.nv16 .../ae.nv16 .../le.nv16 --size WxH -o out.nv16
// and the checksum is FNV-1a 64 of out.nv16 (Y plane, then U V interleaved).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fine/fine_internal.h"
#include "fine/ghost_mask.h"
#include "fine/procedural_bracket.h"

namespace {

using fine_test::Frame422;

struct Result {
  bool ok;
  Frame422 out;
};

Result Fuse(const std::vector<Frame422> &in, int32_t workers, bool caller_scratch) {
  const int32_t w = in[0].w, h = in[0].h;
  tarvex::fine::Planes f[3];
  for (int k = 0; k < 3; ++k)
    f[k] = tarvex::fine::Planes{in[k].y.data(), in[k].u.data(), in[k].v.data(), w, w / 2, 0};
  Result r{false, Frame422{}};
  r.out.w = w;
  r.out.h = h;
  r.out.y.assign(static_cast<size_t>(w) * h, 0);
  r.out.u.assign(static_cast<size_t>(w / 2) * h, 0);
  r.out.v.assign(static_cast<size_t>(w / 2) * h, 0);
  tarvex::fine::OutPlanes o{r.out.y.data(), r.out.u.data(), r.out.v.data(), w, w / 2};
  std::vector<uint8_t> scratch;
  if (caller_scratch) {
    // Poisoned: the fusion may not read what it has not written.
    scratch.assign(tarvex::fine::FinePlaneBytes(w, h) + 7, 0xA5);
    r.ok = tarvex::fine::FineFuse(f, o, w, h, workers, scratch.data() + 7, scratch.size() - 7);
  } else {
    r.ok = tarvex::fine::FineFuse(f, o, w, h, workers, nullptr, 0);
  }
  return r;
}

struct RefCase {
  int32_t w, h;
  uint32_t seed;
  int32_t ratio;
  uint64_t checksum;
};

// 200 x 124: the coarsest levels are 2 x 1 (luma) and 1 x 1 (chroma).
// 332 x 244: the grid is 83 cells wide (odd: chroma level 2 pairs its last
// column with itself) and 244 rows are not a multiple of 16.
const RefCase kRefCases[] = {
    {272, 200, 1, 4, 0xb5f7bb96c8ac6c10ull},
    {332, 244, 2, 8, 0xddfc68f339ce4464ull},
    {640, 480, 3, 4, 0xee6995359f11f1f4ull},
    {200, 124, 4, 8, 0x4710a22ff44c6bf6ull},
};

TEST(FineFuse, MatchesReferenceBytesOnProceduralBrackets) {
  const char *dir = std::getenv("TARVEX_FINE_WRITE");
  for (const RefCase &rc : kRefCases) {
    const std::vector<Frame422> in = fine_test::ProceduralBracket(rc.w, rc.h, rc.seed, rc.ratio);
    // Own memory stores level 1 whole; the caller's scratch rebuilds its rows.
    const Result r = Fuse(in, 1, false);
    ASSERT_TRUE(r.ok) << rc.w << "x" << rc.h;
    const uint64_t got = fine_test::Fnv1a64(fine_test::ToNv16(r.out));
    const Result rebuilt = Fuse(in, 1, true);
    ASSERT_TRUE(rebuilt.ok) << rc.w << "x" << rc.h;
    EXPECT_EQ(fine_test::Fnv1a64(fine_test::ToNv16(rebuilt.out)), got) << rc.w << "x" << rc.h;
    if (dir) {
      char name[64];
      std::snprintf(name, sizeof name, "%dx%d-s%u-r%d", rc.w, rc.h, rc.seed, rc.ratio);
      const std::string d = std::string(dir) + "/" + name;
      mkdir(dir, 0777);
      mkdir(d.c_str(), 0777);
      const char *names[3] = {"se", "ae", "le"};
      for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(fine_test::WriteFile(d + "/" + names[k] + ".nv16", fine_test::ToNv16(in[k])));
      ASSERT_TRUE(fine_test::WriteFile(d + "/cxx.nv16", fine_test::ToNv16(r.out)));
      std::printf("%s 0x%016llx\n", name, static_cast<unsigned long long>(got));
      continue;
    }
    EXPECT_EQ(got, rc.checksum) << rc.w << "x" << rc.h << " seed " << rc.seed;
  }
}

}  // namespace

// Worker counts, caller's scratch against own memory: the same bytes. 228 rows
// split in bands that are not all alike; the level-2 and coarser planes are
// banded too (57 grid rows run as one band, so 640 x 480 covers the rest;
// 1024 x 544 bands level 3, where the structure weights' chain begins).
TEST(FineFuse, SameBytesForAnyWorkersAndScratch) {
  for (const RefCase &rc : {RefCase{332, 228, 5, 8, 0}, RefCase{640, 480, 3, 4, 0}, RefCase{1024, 544, 7, 4, 0}}) {
    const std::vector<Frame422> in = fine_test::ProceduralBracket(rc.w, rc.h, rc.seed, rc.ratio);
    const Result base = Fuse(in, 1, false);
    ASSERT_TRUE(base.ok);
    const std::vector<uint8_t> want = fine_test::ToNv16(base.out);
    for (int32_t workers : {2, 3, 4}) {
      for (bool scratch : {false, true}) {
        const Result r = Fuse(in, workers, scratch);
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(fine_test::ToNv16(r.out) == want)
            << rc.w << "x" << rc.h << " workers " << workers << " scratch " << scratch;
      }
    }
  }
}

// The result written over one frame's own planes (as scrap-memory captures
// do) while the fusion still reads them: the same bytes.
TEST(FineFuse, OutputOverAFramesPlanes) {
  const std::vector<Frame422> in = fine_test::ProceduralBracket(332, 228, 6, 4);
  const std::vector<uint8_t> want = fine_test::ToNv16(Fuse(in, 1, false).out);
  // Level 1 rebuilt from the frames (the output rows held back while frames
  // may still read them) and stored (the output rows written at once).
  for (bool keep : {false, true})
  for (int target : {0, 1, 2}) {
    for (int32_t workers : {1, 4}) {
      std::vector<Frame422> f = in;
      tarvex::fine::Planes p[3];
      for (int k = 0; k < 3; ++k)
        p[k] = tarvex::fine::Planes{f[k].y.data(), f[k].u.data(), f[k].v.data(), 332, 166, 0};
      tarvex::fine::Context *c = tarvex::fine::FineBegin(p, 332, 228, workers, false, nullptr, 0);
      ASSERT_NE(c, nullptr);
      if (keep) {
        ASSERT_TRUE(tarvex::fine::FineKeepLevelOne(c));
      }
      // Chroma first, then luma: any order gives the same bytes.
      tarvex::fine::FineFusePlane(c, 2, tarvex::fine::OutPlane{f[target].v.data(), 166, 1});
      tarvex::fine::FineFusePlane(c, 1, tarvex::fine::OutPlane{f[target].u.data(), 166, 1});
      tarvex::fine::FineFusePlane(c, 0, tarvex::fine::OutPlane{f[target].y.data(), 332, 1});
      tarvex::fine::FineEnd(c);
      EXPECT_TRUE(fine_test::ToNv16(f[target]) == want)
          << "frame " << target << " workers " << workers << (keep ? " level 1 stored" : "");
    }
  }
}

TEST(FineFuse, RefusesSizesAndShortScratch) {
  struct Size {
    int32_t w, h;
    bool ok;
  };
  // Multiples of 4 with chroma at least 8 wide and 8 high are accepted.
  for (const Size &s : {Size{16, 8, true}, Size{12, 8, false}, Size{16, 4, false}, Size{18, 8, false},
                        Size{16, 10, false}, Size{0, 0, false}, Size{-4, 8, false}}) {
    EXPECT_EQ(tarvex::fine::FineScratchBytes(s.w, s.h, 1) > 0, s.ok) << s.w << "x" << s.h;
  }
  const std::vector<Frame422> in = fine_test::ProceduralBracket(64, 32, 1, 4);
  tarvex::fine::Planes f[3];
  for (int k = 0; k < 3; ++k) f[k] = tarvex::fine::Planes{in[k].y.data(), in[k].u.data(), in[k].v.data(), 64, 32, 0};
  Frame422 out = in[1];
  tarvex::fine::OutPlanes o{out.y.data(), out.u.data(), out.v.data(), 64, 32};
  const size_t need = tarvex::fine::FinePlaneBytes(64, 32);
  std::vector<uint8_t> scratch(need);
  EXPECT_FALSE(tarvex::fine::FineFuse(f, o, 64, 32, 2, scratch.data(), need - 1));
  EXPECT_TRUE(out.y == in[1].y) << "a refused fusion wrote the output";
  EXPECT_TRUE(tarvex::fine::FineFuse(f, o, 64, 32, 2, scratch.data(), need));
}

// The saturation table as its definition states it: largest entry 166, sum
// 5 797 528 (constants rounded to 5 digits would change 22 entries).
TEST(FineGrid, SaturationTable) {
  const uint8_t *t = tarvex::fine::SaturationTable();
  int64_t sum = 0;
  int max = 0;
  for (int i = 0; i < 65536; ++i) {
    sum += t[i];
    max = t[i] > max ? t[i] : max;
  }
  EXPECT_EQ(max, 166);
  EXPECT_EQ(sum, 5797528);
  EXPECT_EQ(t[128 * 256 + 128], 0);
}

// Exact around squares over the range of 400^2 x a window's variance (up to
// 400^2 x 255^2 / 4), where a double's square root alone can be off by one.
TEST(FineGrid, IsqrtExactAtSquares) {
  for (int64_t r : {int64_t{1}, int64_t{907}, int64_t{51005}, int64_t{94868329},
                    int64_t{3000000000}}) {
    EXPECT_EQ(tarvex::fine::Isqrt(r * r), r);
    EXPECT_EQ(tarvex::fine::Isqrt(r * r - 1), r - 1);
    EXPECT_EQ(tarvex::fine::Isqrt(r * r + 2 * r), r);
  }
  EXPECT_EQ(tarvex::fine::Isqrt(0), 0);
  // The 32-bit form without corrections, at every square of 16 bits and
  // beside it.
  for (uint32_t r = 1; r < 65536; ++r) {
    ASSERT_EQ(tarvex::fine::Isqrt32(r * r), r);
    ASSERT_EQ(tarvex::fine::Isqrt32(r * r - 1), r - 1);
    ASSERT_EQ(tarvex::fine::Isqrt32(r * r + 2 * r), r);
  }
  EXPECT_EQ(tarvex::fine::Isqrt32(0xffffffffu), 65535u);
}

// Floor division of 64-bit values through a double estimate (alone and with
// a shared reciprocal) against the integer operators: random operands of
// every bit length and sign, the ends of the range, exact multiples and one
// below them.
TEST(FineGrid, FloorDivisionThroughDoublesIsExact) {
  using tarvex::fine::FloorDiv;
  using tarvex::fine::FloorDivBy;
  using tarvex::fine::ToDouble;
  auto floor_div = [](int64_t a, int64_t b) { return a / b - (a % b != 0 && a < 0 ? 1 : 0); };
  std::mt19937_64 rng(15);
  auto bits = [&](int n) { return n == 0 ? 0 : static_cast<int64_t>(rng() >> (64 - n)); };
  for (int i = 0; i < 400000; ++i) {
    const int64_t b = bits(1 + i % 40) | 1;
    int64_t a = bits(i / 40 % 54);
    if (i & 1) a = -a;
    ASSERT_EQ(FloorDiv(a, b), floor_div(a, b)) << a << " / " << b;
    ASSERT_EQ(FloorDivBy(a, b, 1.0 / ToDouble(b)), floor_div(a, b)) << a << " / " << b;
    const int64_t m = (a / b) * b;
    ASSERT_EQ(FloorDiv(m, b), floor_div(m, b));
    ASSERT_EQ(FloorDiv(m - 1, b), floor_div(m - 1, b));
    // One double division for |a| < 2^53 and a 32-bit quotient: b of 20 to
    // 32 bits, a = b q + r about each multiple.
    const int64_t b32 = bits(20 + i % 13) | 1;
    const int64_t q32 = bits(i / 13 % 31) * ((i & 2) ? -1 : 1);
    for (int64_t a32 : {b32 * q32, b32 * q32 - 1, b32 * q32 + 1, b32 * q32 + b32 - 1}) {
      if (a32 >= (int64_t{1} << 53) || -a32 >= (int64_t{1} << 53)) continue;
      ASSERT_EQ(tarvex::fine::FloorQuotient(static_cast<double>(a32), static_cast<double>(b32)),
                floor_div(a32, b32))
          << a32 << " / " << b32;
    }
  }
  const int64_t top = (int64_t{1} << 53) - 1;
  for (int64_t b : {int64_t{1}, int64_t{3}, int64_t{907} * 907, top}) {
    EXPECT_EQ(FloorDiv(top, b), floor_div(top, b));
    EXPECT_EQ(FloorDiv(-top, b), floor_div(-top, b));
    EXPECT_EQ(FloorDiv(b * (top / b) - 1, b), top / b - 1);
  }
}

// Scrap-memory captures keep the stored planes, and before them the ghost
// survey's work planes, in the caller's 2 W H bytes: both fit at every
// accepted size (multiples of 4, 128 .. 5472).
TEST(FineFuse, PlanesFitTwoBytesPerPixel) {
  size_t worst_permille = 0;
  for (int32_t a = 128; a <= 5472; a += 4) {
    for (int32_t b : {128, 132, 1000, 5472}) {
      for (int flip = 0; flip < 2; ++flip) {
        const int32_t w = flip ? b : a, h = flip ? a : b;
        const size_t need = tarvex::fine::FinePlaneBytes(w, h);
        const size_t have = 2 * static_cast<size_t>(w) * h;
        ASSERT_GT(need, 0u);
        ASSERT_LE(need, have) << w << "x" << h;
        ASSERT_LE(tarvex::fine::GhostWorkBytes(w, h), have) << "ghost work " << w << "x" << h;
        worst_permille = std::max(worst_permille, need * 1000 / have);
      }
    }
  }
  std::printf("largest share of 2 W H: %zu permille\n", worst_permille);
}
