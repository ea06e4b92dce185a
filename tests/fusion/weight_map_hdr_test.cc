// HDR weight map: statistics, repair runs, keep-or-drop of le, workers,
// scrap memory, real brackets.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/alloc_failure.h"
#include "common/test_util.h"
#include "fusion/weight_map_internal.h"
#include "tarvex.h"

namespace {

using Luma = std::function<uint8_t(int x, int y)>;

// Packed YUYV frame with the given luma and neutral chroma.
std::vector<uint8_t> Frame(int W, int H, const Luma &f) {
  std::vector<uint8_t> v(2 * static_cast<size_t>(W) * H, 128);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) v[2 * (static_cast<size_t>(y) * W + x)] = f(x, y);
  return v;
}

int32_t Depth(int W, int H) {
  const int m = std::min(H / 4, W / 4);
  int l = 0;
  while ((2 << l) <= m) ++l;
  return l + 1;  // L + 1 of the fusion driver
}

// The scrap memory the header documents for the map stage of a W x H
// capture: max(2 * W * H, P_map).
size_t DocumentedScrapNeed(int W, int H) {
  const size_t hq = H / 4, wq = W / 4;
  const size_t maps = 8 * hq * (wq + 1);
  const size_t e = (hq + 1) * (wq + 1);
  const size_t t = 4 * hq * ((wq + 1) / 2);
  const size_t d = maps + 8 * e + 6;
  const size_t wh2 = 2 * static_cast<size_t>(W) * H;
  size_t g = (2 * wq * wq + 3) & ~static_cast<size_t>(3);
  if (g < t || d + g + t > wh2) g = t;
  const size_t flags = 4 * static_cast<size_t>(std::max(W, H));
  const size_t pmap = maps + 8 * e + 7 + std::max(flags, g) + t;
  return std::max(wh2, pmap);
}

struct Result {
  int32_t status = -1;
  std::vector<int32_t> a, b;
  std::string out;
  HdrBandJob r1{}, r2{};
  bool failed = false;  // the armed allocation was reached
};

// Runs the map stage as the fusion driver does (maps as one-level pyramids,
// or in scrap memory right at its start).
class WeightMapHdr : public ::testing::Test {
 protected:
  void SetUp() override {
    tarvex_test::ResetGlobals();
    g_si_xfactor = 4;
    g_si_yfactor = 4;
    g_si_Ystart = 0;
    g_si_Yoffset = 2;
    g_si_Uoffset = 1;
    g_si_Voffset = 3;
    g_si_CorePreference = 4;
  }
  void TearDown() override { tarvex_test::ResetGlobals(); }

  // Allocation of the map stage to fail in Run (0: none).
  int64_t failAt_ = 0;

  Result Run(int W, int H, std::vector<uint8_t> &se, std::vector<uint8_t> &ae,
             std::vector<uint8_t> *le, bool withB, bool scrap = false,
             int32_t low = 40, int32_t mid = 100) {
    Result r;
    const int hq = H / 4, wq = W / 4;
    const size_t mapBytes = static_cast<size_t>(hq) * (wq + 1) * 4;
    int32_t **A = nullptr, **B = nullptr;
    std::vector<uint8_t> scrapMem;
    int32_t *aEntry = nullptr, *bEntry = nullptr;
    std::vector<uint8_t> out;
    const size_t need = scrap ? DocumentedScrapNeed(W, H) : 2 * static_cast<size_t>(W) * H;
    if (scrap) {
      // Exactly the documented size, then a canary.
      scrapMem.assign(need + 64, 0xA5);
      g_pub_MemoryBlock = scrapMem.data();
      aEntry = reinterpret_cast<int32_t *>(scrapMem.data());
      std::memset(aEntry, 0, mapBytes);
      A = &aEntry;
      g_si_MemCount = static_cast<int32_t>(mapBytes);
      if (withB) {
        bEntry = reinterpret_cast<int32_t *>(scrapMem.data() + mapBytes);
        std::memset(bEntry, 0, mapBytes);
        B = &bEntry;
        g_si_MemCount += static_cast<int32_t>(mapBytes);
      }
    } else {
      EXPECT_EQ(InitializePyramid(&A, 1, hq, wq), 0);
      if (withB) {
        EXPECT_EQ(InitializePyramid(&B, 1, hq, wq), 0);
      }
      out.assign(need, 0);
    }
    const int32_t cursor = g_si_MemCount;
    r.r1.pub_frame1 = se.data();
    r.r1.pub_frame2 = ae.data();
    r.r2.pub_frame1 = se.data() + 8;
    r.r2.pub_frame2 = ae.data() + 8;
    testing::internal::CaptureStdout();
    if (failAt_ != 0) tarvex_test::AllocFailure::Arm(failAt_);
    r.status = v_CreateWeightMap_hdr(A, 0, B, scrap ? nullptr : out.data(), se.data(),
                                     ae.data(), le ? le->data() : nullptr, W, H,
                                     Depth(W, H), low, mid, 200, &r.r1, &r.r2);
    if (failAt_ != 0) {
      tarvex_test::AllocFailure::Disarm();
      r.failed = tarvex_test::AllocFailure::Fired();
    }
    r.out = testing::internal::GetCapturedStdout();
    r.a.assign(A[0], A[0] + hq * wq);
    if (B != nullptr) r.b.assign(B[0], B[0] + hq * wq);
    if (scrap) {
      EXPECT_EQ(g_si_MemCount, cursor) << "cursor not given back";
      for (size_t i = need; i < scrapMem.size(); ++i)
        EXPECT_EQ(scrapMem[i], 0xA5) << "carved past the scrap memory at " << i;
      g_pub_MemoryBlock = nullptr;
    } else {
      ReleasePyramid(A, 1);
      if (B != nullptr) ReleasePyramid(B, 1);
    }
    return r;
  }
};

TEST(WeightMapStatistics, AttenuationShift) {
  struct {
    int32_t dark, m, u;
  } cases[] = {{30, 0, 2}, {30, 2, 3}, {30, 4, 4}, {30, 12, 4}, {30, 10, 4},
               {90, 0, 0}, {90, 1, 0},  {50, 1, 1}, {51, 0, 0},  {0, 0, 3}};
  for (const auto &c : cases)
    EXPECT_EQ(tarvex::AttenuationShift(c.dark, c.m), c.u) << c.dark << " " << c.m;
}

TEST(WeightMapStatistics, ShortBlend) {
  struct {
    int32_t h5, s5, sigma;
  } cases[] = {{10, 0, 8}, {100, 3, 30}, {100, 0, 16}, {0, 0, 0},  {40, 0, 20},
               {40, 5, 40}, {64, 1, 64},  {65, 10, 64}, {500, 20, 40}};
  for (const auto &c : cases)
    EXPECT_EQ(tarvex::ShortBlend(c.h5, c.s5), c.sigma) << c.h5 << " " << c.s5;
}

// One grid sample (a 4 x 4 packed frame) through the weight worker.
struct OneSample {
  std::vector<uint8_t> se, ae, le;
  int32_t a = -1, b = -1, s = -1;
  uint8_t pa = 9, pb = 9, ps = 9, m = 0;
  WeightMapJob job{};
  OneSample(uint8_t sv, uint8_t av, uint8_t lv, int32_t sigma, int32_t u, bool withB)
      : se(32, 128), ae(32, 128), le(32, 128) {
    se[0] = sv;
    ae[0] = av;
    le[0] = lv;
    job.pub_le = le.data();
    job.pub_se = se.data();
    job.pub_ae = ae.data();
    job.pi_weightB = withB ? &b : nullptr;
    job.pi_weightS = &s;
    job.pi_weightA = &a;
    job.pub_flagB = &pb;
    job.pub_flagS = &ps;
    job.pub_flagA = &pa;
    job.pub_motion = &m;
    job.si_rowStart = 0;
    job.si_rowEnd = 4;
    job.si_width = 4;
    job.si_height = 4;
    job.si_mapWidth = 1;
    job.si_mapHeight = 1;
    job.si_bpp = 2;
    job.si_sigma = sigma;
    job.si_shift = u;
    v_run_createweightmap(&job);
  }
};

TEST(WeightMapWorker, HandComputedSamples) {
  tarvex_test::ResetGlobals();
  g_si_xfactor = 4;
  g_si_yfactor = 4;
  // Default mode, a = 128, s = 40, l = 250, sigma 0, u = 2:
  // wa = Alt[128] = 512, ws = Low1[40] = 0, h = High[127] = 4, wl = 1,
  // wa += 3 >> 2 = 0; T = 513: A = 1022, B = 1, S = 1.
  {
    OneSample o(40, 128, 250, 0, 2, true);
    EXPECT_EQ(o.a, 1022);
    EXPECT_EQ(o.b, 1);
    EXPECT_EQ(o.s, 1);
    EXPECT_EQ(o.pa, 1);
    EXPECT_EQ(o.pb, 1);
    EXPECT_EQ(o.ps, 1);
    EXPECT_EQ(o.job.si_countA, 1);
    EXPECT_EQ(o.job.si_countB, 1);
    EXPECT_EQ(o.job.si_countBright, 0);  // 250 + 128 * 1022 + 40 < 241 * 1024
  }
  // Two frames: A = 512 * 1024 / (0 + 512) = 1024, S = 0, B flag 0.
  {
    OneSample o(40, 128, 250, 0, 2, false);
    EXPECT_EQ(o.a, 1024);
    EXPECT_EQ(o.s, 0);
    EXPECT_EQ(o.b, -1);  // not written
    EXPECT_EQ(o.pb, 0);
    EXPECT_EQ(o.ps, 0);
    EXPECT_EQ(o.job.si_countBright, 0);
  }
  // Medium mode, a = s = 200, sigma 64: v = (Low[200] * (Strong[200] + 256))
  // >> 8 = (370 * 697) >> 8 = 1007; ws = (370 + 1007) >> 1 = 688; High[55]
  // and HighStrong[200] are 0, so wl = 0; A = 467 * 1024 / 1155 = 414.
  g_si_hdrmedium = 1;
  {
    OneSample o(200, 200, 255, 64, 4, true);
    EXPECT_EQ(o.a, 414);
    EXPECT_EQ(o.b, 0);
    EXPECT_EQ(o.s, 610);
    EXPECT_EQ(o.pb, 0);
    EXPECT_EQ(o.job.si_countB, 0);
    EXPECT_EQ(o.job.si_countA, 1);
  }
  // Strong mode, a = 0, s = 0, sigma 0, u = 1: HighStrong[0] = 512, wl = 256,
  // wa = 4 + (256 >> 2) = 68, ws = 0: T = 324, A = 214, B = 809, S = 1.
  g_si_hdrmedium = 0;
  g_si_hdrstrong1 = 1;
  {
    OneSample o(0, 0, 0, 0, 1, true);
    EXPECT_EQ(o.a, 68 * 1024 / 324);
    EXPECT_EQ(o.b, 256 * 1024 / 324);
    EXPECT_EQ(o.s, 1024 - 214 - 809);
    EXPECT_EQ(o.job.si_countA, 0);
  }
  tarvex_test::ResetGlobals();
}

TEST(WeightMapWorker, Renormalise) {
  int32_t a[3] = {500, 0, 1000}, b[3] = {400, 0, 10}, s[3] = {100, 0, 3};
  RenormJob j{b, s, a, 0, 3};
  v_run_renormalize(&j);
  // f = 2^30 / 1001 = 1072669: A = (f * 500) >> 20 = 511, B = 409.
  EXPECT_EQ(a[0], static_cast<int32_t>((1072669u * 500u)) >> 20);
  EXPECT_EQ(b[0], static_cast<int32_t>((1072669u * 400u)) >> 20);
  EXPECT_EQ(s[0], 100);  // S is not rewritten
  EXPECT_EQ(a[1], 0);
  EXPECT_LE(a[2] + b[2], 1024);
  int32_t a2[1] = {600}, s2[1] = {300};
  RenormJob j2{nullptr, s2, a2, 0, 1};
  v_run_renormalize(&j2);
  EXPECT_EQ(a2[0], 600 * 1024 / 901);
}

TEST(WeightMapStatistics, KeepOrDropLe) {
  struct {
    int32_t countB, dark, mask;
    bool dropped, repair;
    int32_t countBAfter, maskAfter;
  } cases[] = {
      {0, 30, 5, true, true, 0, 5},     // no B weight: drop, repair as usual
      {0, 95, 5, true, true, 0, 5},     // ... whatever the dark share
      {10, 1, 5, true, true, 0, 5},     // almost nothing dark in ae: drop
      {10, 30, 5, false, true, 10, 5},  // keep le and repair
      {10, 85, 5, false, true, 10, 5},
      {10, 86, 5, false, false, 10, 0},  // no repair: the mask goes too
      {10, 100, 7, false, false, 10, 0},
  };
  for (const auto &c : cases) {
    int32_t b = c.countB, m = c.mask;
    const tarvex::LeDecision d = tarvex::KeepOrDropLe(&b, c.dark, &m);
    EXPECT_EQ(d.leDropped, c.dropped) << c.countB << " " << c.dark;
    EXPECT_EQ(d.repair, c.repair) << c.countB << " " << c.dark;
    EXPECT_EQ(b, c.countBAfter);
    EXPECT_EQ(m, c.maskAfter);
  }
}

TEST(WeightMapRepair, RunLists) {
  struct {
    std::vector<uint16_t> flags, runs;
  } cases[] = {
      {{0, 1, 1, 0, 1}, {0, 2, 3, 5}},
      {{0, 0, 0}, {}},
      {{1, 1, 1}, {0, 3}},
      {{0, 1, 0, 0}, {0, 1}},
      {{1}, {0, 1}},
      // A leading 1 starts the list with 0 and the scan at index 2.
      {{1, 0, 0, 1, 1}, {0, 2}},
  };
  for (const auto &c : cases) {
    std::vector<uint16_t> f = c.flags;
    f.push_back(9);  // room for the closing length
    const int32_t len = tarvex::FlagsToRuns(f.data(), static_cast<int32_t>(c.flags.size()));
    ASSERT_EQ(len, static_cast<int32_t>(c.runs.size()));
    for (int32_t i = 0; i < len; ++i) EXPECT_EQ(f[i], c.runs[i]) << i;
  }
}

// A 6 x 6 map with one moving block of 2 x 2 in the middle.
struct RepairFixture {
  static constexpr int kN = 6;
  std::vector<int32_t> a, b, s;
  std::vector<uint8_t> pb, pa, m;
  std::vector<uint16_t> cf, rf;
  RepairFixture(int32_t av, int32_t bv, int32_t sv)
      : a(kN * kN, av), b(kN * kN, bv), s(kN * kN, sv), pb(kN * kN, 1), pa(kN * kN, 1),
        m(kN * kN, 0), cf(32), rf(32) {
    for (int y = 2; y < 4; ++y)
      for (int x = 2; x < 4; ++x) m[y * kN + x] = 1;
  }
  void Run(bool withB) {
    tarvex::RepairPlanes p{a.data(), withB ? b.data() : nullptr, s.data(), pb.data(),
                           pa.data(), m.data(), cf.data(), rf.data(), kN, kN};
    tarvex::RepairMovingRegions(p);
  }
};

TEST(WeightMapRepair, AeRegion) {
  RepairFixture f(600, 100, 324);
  f.Run(true);
  // Rows/columns 2, 3 flagged: runs [1, 3), so the rectangle is rows and
  // columns 1..2 and only its moving entry (2, 2) changes.
  const int e = 2 * 6 + 2;
  const int32_t s2 = 162, b2 = 50, t = b2 + 600 + s2 + 1;
  EXPECT_EQ(f.s[e], s2 * 1024 / t);
  EXPECT_EQ(f.b[e], b2 * 1024 / t);
  EXPECT_EQ(f.a[e], t - s2 - b2);
  EXPECT_EQ(f.m[e], 2);
  EXPECT_EQ(f.m[3 * 6 + 3], 1);  // outside the rectangle
  EXPECT_EQ(f.a[3 * 6 + 3], 600);
}

TEST(WeightMapRepair, SeRegionKeepsAPositive) {
  // le dominates in weight but se wins the region (sum A >= sum B is false,
  // sum S >= sum B is true).
  RepairFixture f(100, 400, 524);
  f.Run(true);
  const int e = 2 * 6 + 2;
  const int32_t a2 = 50, b2 = 200, t = b2 + 524 + a2 + 1;
  EXPECT_EQ(f.s[e], 524 * 1024 / t);
  EXPECT_EQ(f.b[e], b2 * 1024 / t);
  // A = t - S - B' with S before its rescaling: 51, not negative.
  EXPECT_EQ(f.a[e], t - 524 - b2);
  EXPECT_EQ(f.a[e], 51);
  EXPECT_EQ(f.m[e], 1);
}

TEST(WeightMapRepair, LeRegion) {
  RepairFixture f(100, 600, 324);
  f.Run(true);
  const int e = 2 * 6 + 2;
  EXPECT_EQ(f.a[e], 50);
  EXPECT_EQ(f.s[e], 162);
  EXPECT_EQ(f.b[e], 600);
  EXPECT_EQ(f.pb[e], 255);
  EXPECT_EQ(f.pa[e], 0);
  EXPECT_EQ(f.m[e], 3);
}

TEST(WeightMapRepair, WithoutLeNoRegionGoesToLe) {
  RepairFixture f(100, 600, 324);
  f.Run(false);
  const int e = 2 * 6 + 2;
  EXPECT_EQ(f.m[e], 1);  // se
  EXPECT_EQ(f.b[e], 600);  // map B untouched
}

TEST_F(WeightMapHdr, IdenticalFramesNoMotionLeDropped) {
  const int W = 256, H = 128;
  auto se = Frame(W, H, [](int x, int y) { return static_cast<uint8_t>(64 + (x + y) % 190); });
  auto ae = se, le = se;
  tarvex_test::ProgressLog::Reset();
  gf_progresscallback = tarvex_test::ProgressLog::Callback;
  const Result r = Run(W, H, se, ae, &le, true);
  gf_progresscallback = nullptr;
  ASSERT_EQ(r.status, 0);
  // No ae sample is darker than 64 (k = 3, u = 3); 49 per mille of ae lies
  // above 240 (below 65, and se has samples above 180): sigma = 49.
  EXPECT_EQ(r.out, "***49 3 0\n");
  for (int32_t v : r.b) ASSERT_EQ(v, 0);
  for (int32_t v : r.a) {
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 1024);
  }
  // Progress +38 in six steps.
  ASSERT_EQ(tarvex_test::ProgressLog::values.size(), 6u);
  EXPECT_EQ(tarvex_test::ProgressLog::values.back(), 38);
  // The first two frame slots are exchanged in both records.
  EXPECT_EQ(r.r1.pub_frame1, ae.data());
  EXPECT_EQ(r.r1.pub_frame2, se.data());
  EXPECT_EQ(r.r2.pub_frame1, ae.data() + 8);
  EXPECT_EQ(r.r2.pub_frame2, se.data() + 8);
}

TEST_F(WeightMapHdr, HeavyMotionFallsBackToTwoFrames) {
  // se brighter than ae everywhere: every sample is inconsistent (m = 1000).
  const int W = 128, H = 128;
  auto se = Frame(W, H, [](int, int) { return uint8_t{200}; });
  auto ae = Frame(W, H, [](int x, int) { return static_cast<uint8_t>(100 + x % 50); });
  auto le = Frame(W, H, [](int, int) { return uint8_t{250}; });
  const Result r = Run(W, H, se, ae, &le, true);
  ASSERT_EQ(r.status, 0);
  // Column 0 is not surveyed: 31 of 32 samples per row, m = 968.
  EXPECT_NE(r.out.find(" 968\n"), std::string::npos) << r.out;
  for (int32_t v : r.b) ASSERT_EQ(v, 0);
}

TEST_F(WeightMapHdr, LightModeEndsStrongAndMedium) {
  const int W = 128, H = 128;
  auto se = Frame(W, H, [](int x, int) { return static_cast<uint8_t>(x); });
  auto ae = Frame(W, H, [](int x, int) { return static_cast<uint8_t>(x + 60); });
  auto le = Frame(W, H, [](int x, int) { return static_cast<uint8_t>(x + 120); });
  g_si_hdrlight = 1;
  g_si_hdrmedium = 1;
  g_si_hdrstrong1 = 1;
  const Result r = Run(W, H, se, ae, &le, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(g_si_hdrstrong1, 0);
  EXPECT_EQ(g_si_hdrmedium, 0);
  EXPECT_EQ(g_si_hdrlight, 1);
}

TEST_F(WeightMapHdr, TinyFramesDoNotFault) {
  // Below 4 x 4 the map is empty; small maps have a shallow pyramid.
  for (auto wh : {std::pair<int, int>{2, 2}, {4, 4}, {8, 8}, {16, 12}, {40, 8}, {8, 40}}) {
    const int W = wh.first, H = wh.second;
    auto se = Frame(W, H, [](int x, int y) { return static_cast<uint8_t>(x * 9 + y); });
    auto ae = Frame(W, H, [](int x, int y) { return static_cast<uint8_t>(x * 5 + y * 7); });
    auto le = Frame(W, H, [](int x, int) { return static_cast<uint8_t>(255 - x); });
    for (bool scrap : {false, true}) {
      const Result r = Run(W, H, se, ae, &le, true, scrap);
      EXPECT_EQ(r.status, 0) << W << "x" << H;
    }
  }
}

TEST_F(WeightMapHdr, MissingInputsAreRefused) {
  std::vector<uint8_t> f(2 * 128 * 128, 100);
  int32_t **A = nullptr;
  ASSERT_EQ(InitializePyramid(&A, 1, 32, 32), 0);
  std::vector<uint8_t> out(f.size());
  EXPECT_EQ(v_CreateWeightMap_hdr(nullptr, 0, nullptr, out.data(), f.data(), f.data(),
                                  nullptr, 128, 128, 6, 1, 2, 3, nullptr, nullptr),
            QX_STATUS_NULLPTR);
  EXPECT_EQ(v_CreateWeightMap_hdr(A, 0, nullptr, out.data(), nullptr, f.data(), nullptr,
                                  128, 128, 6, 1, 2, 3, nullptr, nullptr),
            QX_STATUS_NULLPTR);
  // Scrap mode without scrap memory.
  EXPECT_EQ(v_CreateWeightMap_hdr(A, 0, nullptr, nullptr, f.data(), f.data(), nullptr,
                                  128, 128, 6, 1, 2, 3, nullptr, nullptr),
            QX_STATUS_NULLPTR);
  ReleasePyramid(A, 1);
}

// A scene with moving objects, dark and bright regions.
struct Scene {
  std::vector<uint8_t> se, ae, le;
  Scene(int W, int H, bool tallDark) {
    auto base = [=](int x, int y) {
      if (tallDark && x < W * 6 / 10) return 0;
      return 40 + ((x * 3 + y * 2) % 200);
    };
    ae = Frame(W, H, [&](int x, int y) { return static_cast<uint8_t>(tallDark && x < W * 6 / 10 ? 0 : base(x, y)); });
    se = Frame(W, H, [&](int x, int y) {
      // a moving block: se brighter than ae
      if (x > W / 3 && x < W / 3 + 40 && y > H / 4 && y < H / 4 + 40) return uint8_t{240};
      return static_cast<uint8_t>(base(x, y) / 3);
    });
    le = Frame(W, H, [&](int x, int y) {
      if (x > W / 2 && x < W / 2 + 24 && y > H / 2 && y < H / 2 + 24) return uint8_t{5};
      return static_cast<uint8_t>(std::min(255, base(x, y) * 2 + 30));
    });
  }
};

// Every allocation of the stage, in turn, fails: the stage reports 2 with
// everything given back (the scrap cursor included, checked by Run), or,
// where a pass has a fallback of its own, gives the same maps. The first
// allocations (records and work buffers) fail before the slots are
// exchanged or any progress but the closing step is made.
TEST_F(WeightMapHdr, EveryAllocationFailureIsReportedOrHarmless) {
  const int W = 128, H = 128;
  Scene sc(W, H, false);
  for (bool scrap : {false, true}) {
    SCOPED_TRACE(scrap ? "scrap" : "calloc");
    const Result want = Run(W, H, sc.se, sc.ae, &sc.le, true, scrap);
    ASSERT_EQ(want.status, 0);
    int64_t nth = 1;
    for (;; ++nth) {
      SCOPED_TRACE(testing::Message() << "allocation " << nth);
      tarvex_test::ProgressLog::Reset();
      g_progresscallback = 0;
      gf_progresscallback = tarvex_test::ProgressLog::Callback;
      failAt_ = nth;
      const Result r = Run(W, H, sc.se, sc.ae, &sc.le, true, scrap);
      failAt_ = 0;
      gf_progresscallback = nullptr;
      if (!r.failed) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.a, want.a);
        break;
      }
      if (r.status == 0) {
        EXPECT_EQ(r.a, want.a);
        EXPECT_EQ(r.b, want.b);
        continue;
      }
      EXPECT_EQ(r.status, QX_STATUS_NOMEM);
      ASSERT_FALSE(tarvex_test::ProgressLog::values.empty());
      EXPECT_LE(tarvex_test::ProgressLog::values.back(), 38);
      // The records and, without scrap memory, the seven work buffers.
      if (nth <= (scrap ? 3 : 10)) {
        EXPECT_EQ(tarvex_test::ProgressLog::values, std::vector<int32_t>{4});
        EXPECT_EQ(r.r1.pub_frame1, sc.se.data()) << "slots exchanged on failure";
      }
    }
    EXPECT_GT(nth, scrap ? 3 : 10);
  }
}

TEST_F(WeightMapHdr, WorkersAndScrapModeGiveTheSameMaps) {
  const int W = 320, H = 240;
  Scene sc(W, H, false);
  g_si_CorePreference = 4;
  const Result four = Run(W, H, sc.se, sc.ae, &sc.le, true);
  ASSERT_EQ(four.status, 0);
  g_si_CorePreference = 2;
  const Result two = Run(W, H, sc.se, sc.ae, &sc.le, true);
  const Result scrapTwo = Run(W, H, sc.se, sc.ae, &sc.le, true, true);
  g_si_CorePreference = 4;
  const Result scrap = Run(W, H, sc.se, sc.ae, &sc.le, true, true);
  EXPECT_EQ(four.a, scrapTwo.a);
  EXPECT_EQ(four.b, scrapTwo.b);
  EXPECT_EQ(four.a, two.a);
  EXPECT_EQ(four.b, two.b);
  EXPECT_EQ(four.out, two.out);
  EXPECT_EQ(four.a, scrap.a);
  EXPECT_EQ(four.b, scrap.b);
  // The scene has motion: m > 0.
  EXPECT_EQ(four.out.find(" 0\n"), std::string::npos) << four.out;
  for (int32_t strong : {1, 0}) {
    g_si_hdrmedium = strong ? 0 : 1;
    g_si_hdrstrong1 = strong;
    const Result m4 = Run(W, H, sc.se, sc.ae, &sc.le, true);
    g_si_hdrmedium = strong ? 0 : 1;
    g_si_hdrstrong1 = strong;
    const Result m4s = Run(W, H, sc.se, sc.ae, &sc.le, true, true);
    EXPECT_EQ(m4.a, m4s.a);
    EXPECT_EQ(m4.b, m4s.b);
  }
}

TEST_F(WeightMapHdr, LogsTheCursorAsItCarvesAndGivesBack) {
  const int W = 256, H = 128;  // Hq = 32, Wq = 64: E = 33 * 65 = 2145
  Scene sc(W, H, false);
  tarvex_test::LogCapture logs;
  Run(W, H, sc.se, sc.ae, &sc.le, true, true);
  std::vector<int> values;
  for (const auto &e : logs.entries()) {
    int v = 0;
    if (e.tag == "Tarvex" && std::sscanf(e.message.c_str(), "\tg_si_MemCount= %d", &v) == 1)
      values.push_back(v);
  }
  ASSERT_EQ(values.size(), 4u);
  const int maps = 2 * 32 * 65 * 4;
  EXPECT_EQ(values[0], maps);
  // PB, PA, M at maps, S, PS, then the two flag arrays of 2 * 256 bytes. The
  // cursor counts the buffers' own sizes: the padding that aligns S (3E =
  // 6435 is odd) and the flags is not part of it.
  const int ps_end = maps + 3 * 2145 + 4 * 2145 + 2145;
  EXPECT_EQ(values[2], ps_end);
  EXPECT_EQ(values[1], ps_end + 2 * 512);
  EXPECT_EQ(values[3], maps);
}

TEST_F(WeightMapHdr, NoCorePreferenceRunsOneBandAndKeepsTheBrightness) {
  const int W = 320, H = 240;
  Scene sc(W, H, false);
  g_si_bright = 77;
  const Result four = Run(W, H, sc.se, sc.ae, &sc.le, true);
  EXPECT_NE(g_si_bright, 77);  // four workers measure it
  g_si_bright = 77;
  g_si_CorePreference = 0;
  const Result one = Run(W, H, sc.se, sc.ae, &sc.le, true);
  EXPECT_EQ(g_si_bright, 77);
  EXPECT_EQ(one.a, four.a);
  EXPECT_EQ(one.b, four.b);
}

TEST_F(WeightMapHdr, TallFrameDiffusionPlanesDoNotOverlapInScrap) {
  // Four times taller than wide: 2 * Wq * Wq bytes is far less than one
  // temporary plane. More than half of ae is black, so u = 0, map A stays
  // below 256 everywhere (cA = 0) and S is diffused on its own thread while
  // B is diffused on the caller's.
  const int W = 128, H = 512;
  Scene sc(W, H, true);
  const Result plain = Run(W, H, sc.se, sc.ae, &sc.le, true);
  ASSERT_EQ(plain.status, 0);
  bool anyB = false;
  for (int32_t v : plain.b) anyB |= v != 0;
  ASSERT_TRUE(anyB) << "le should be kept";
  const Result scrap = Run(W, H, sc.se, sc.ae, &sc.le, true, true);
  EXPECT_EQ(plain.a, scrap.a);
  EXPECT_EQ(plain.b, scrap.b);
  // Also without map B (two-map path).
  const Result twoMaps = Run(W, H, sc.se, sc.ae, nullptr, false, true);
  EXPECT_EQ(twoMaps.status, 0);
  for (int32_t v : twoMaps.a) {
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 1024);
  }
}

TEST_F(WeightMapHdr, DiffusionPlanesNeverOverlapAndStayInside) {
  // Over the accepted sizes, with the S plane where a capture puts it
  // (after the two maps and the eight bytes per entry of flags, mask and S).
  for (int W = 128; W <= 5472; W += 68) {
    for (int H = 128; H <= 5472; H += 52) {
      const int hq = H / 4, wq = W / 4;
      const size_t e = static_cast<size_t>(hq + 1) * (wq + 1);
      const size_t start = ((8 * static_cast<size_t>(hq) * (wq + 1) + 8 * e + 3) / 4 + 1) * 4;
      const size_t t = tarvex::WeightMapWorkFor(W, H, hq, wq).tempPlane;
      const size_t gap = tarvex::DiffusionPlaneGap(W, H, hq, wq, start);
      ASSERT_GE(gap, t) << W << "x" << H;
      ASSERT_EQ(gap % 4, 0u);
      ASSERT_LE(start + gap + t, 2 * static_cast<size_t>(W) * H) << W << "x" << H;
    }
  }
}

TEST_F(WeightMapHdr, ScrapNeedForSmallAndWideCaptures) {
  // Small and very wide captures still fit the documented 2 * W * H bytes
  // (the run checks the canary after them).
  for (auto wh : {std::pair<int, int>{128, 128}, {1024, 128}, {5472, 128}, {128, 5472},
                  {132, 1020}}) {
    EXPECT_EQ(DocumentedScrapNeed(wh.first, wh.second),
              2 * static_cast<size_t>(wh.first) * wh.second);
    Scene sc(wh.first, wh.second, false);
    const Result r = Run(wh.first, wh.second, sc.se, sc.ae, &sc.le, true, true);
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(WeightMapHdr, RealBracketsWeighTheRightExposures) {
  int scenes = 0;
  for (const char *scene :
       {"indoor-window", "dusk-monument", "sunset-beach", "old-house", "night-garden"}) {
    SCOPED_TRACE(scene);
    int32_t W = 0, H = 0;
    if (!tarvex_test::BracketSize(scene, &W, &H)) continue;
    std::vector<uint8_t> se = tarvex_test::ReadBracket(scene, "se.yuyv");
    std::vector<uint8_t> ae = tarvex_test::ReadBracket(scene, "ae.yuyv");
    std::vector<uint8_t> le = tarvex_test::ReadBracket(scene, "le.yuyv");
    if (se.empty() || ae.empty() || le.empty()) continue;
    ++scenes;
    for (int32_t cores : {4, 2}) {
      g_si_CorePreference = cores;
      const Result r = Run(W, H, se, ae, &le, true, false, 40, 100);
      ASSERT_EQ(r.status, 0);
      const int wq = W / 4, hq = H / 4;
      int64_t aGood = 0, nGood = 0, aClip = 0, nClip = 0, bDark = 0, nDark = 0,
              bBright = 0, nBright = 0;
      for (int row = 0; row < hq; ++row)
        for (int col = 0; col < wq; ++col) {
          const int e = row * wq + col;
          ASSERT_GE(r.a[e], 0);
          ASSERT_LE(r.a[e], 1024);
          ASSERT_GE(r.b[e], 0);
          ASSERT_LE(r.b[e], 1024);
          ASSERT_LE(r.a[e] + r.b[e], 1026) << e;
          const int luma = ae[2 * (static_cast<size_t>(row) * 4 * W + col * 4)];
          if (luma >= 90 && luma <= 170) aGood += r.a[e], ++nGood;
          if (luma >= 250) aClip += r.a[e], ++nClip;
          if (luma < 40) bDark += r.b[e], ++nDark;
          if (luma > 200) bBright += r.b[e], ++nBright;
        }
      // In a night scene (most of ae dark) le takes the lead everywhere;
      // elsewhere ae must own its well-exposed parts and give up its
      // clipped ones.
      const bool night = 2 * nDark > static_cast<int64_t>(hq) * wq;
      if (!night && nGood > 100) {
        EXPECT_GT(aGood / nGood, 450);
        if (nClip > 100) {
          EXPECT_LT(aClip / nClip, aGood / nGood - 150);
        }
      }
      // le weighs more where ae is dark than where ae is bright.
      if (nDark > 100 && nBright > 100) {
        EXPECT_GT(bDark / nDark, (bBright / nBright) * 5 / 4 + 4);
      }
    }
  }
  if (scenes == 0) GTEST_SKIP() << "no brackets";
}

}  // namespace
