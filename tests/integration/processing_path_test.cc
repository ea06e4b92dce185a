// The processing path of QX_Run on synthetic brackets (no data set needed):
// registration switch, saturation from the tuning record, the UYVY
// simulation and the output conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/test_util.h"
#include "integration/capture_fixture.h"
#include "tarvex.h"

namespace {

using tarvex_test::Bracket;

struct PathRun {
  int32_t status = -1;
  std::vector<uint8_t> out;
  int32_t satrange = 0;
};

PathRun Capture(Bracket *b, int32_t mode, bool reg, int32_t outCode, const QX_Tuning *tuning,
            bool scrap = false) {
  tarvex_test::ResetGlobals();
  tarvex_test::ProgressLog::Reset();
  PathRun r;
  QX_Handle *h = nullptr;
  EXPECT_EQ(QX_Create(&h), 0);
  std::vector<uint8_t> scrapMem(scrap ? 2u * b->W * b->H : 0);
  QX_InitParams p = {b->H, b->W, static_cast<uint8_t>(reg), mode, 4, outCode,
                     scrap ? scrapMem.data() : nullptr};
  EXPECT_EQ(QX_Init(h, &p, nullptr), 0);
  h->si_mode = mode;
  h->ui_registration = static_cast<uint8_t>(reg);
  h->si_outFormat = outCode;
  r.out.assign(scrap ? 0 : 2u * b->W * b->H, 0);
  QX_ImageBuffer o = {b->W, b->H, 0, 2 * b->W, outCode, r.out.data()};
  r.status = QX_Run(h, tuning, b->ptrs, 3, scrap ? nullptr : &o, 0,
                    tarvex_test::ProgressLog::Callback, 0);
  r.satrange = g_si_satrange;
  QX_Release(h);
  return r;
}

TEST(ProcessingPath, RegistrationOffClearsBothOffsetTables) {
  Bracket b = tarvex_test::SyntheticBracket(256, 192, QX_FMT_NV16);
  tarvex_test::ResetGlobals();
  QX_Handle *h = nullptr;
  ASSERT_EQ(QX_Create(&h), 0);
  QX_InitParams p = {192, 256, 0, 3, 4, 5, nullptr};
  ASSERT_EQ(QX_Init(h, &p, nullptr), 0);
  h->ui_registration = 0;
  h->si_mode = 3;
  for (int i = 0; i < QX_OFFSET_TABLE; ++i) asi_offsetindex_w[i] = asi_offsetindex_h[i] = 7;
  std::vector<uint8_t> out(2 * 256 * 192);
  QX_ImageBuffer o = {256, 192, 0, 512, QX_FMT_NV16, out.data()};
  ASSERT_EQ(QX_Run(h, nullptr, b.ptrs, 3, &o, 0, nullptr, 0), 0);
  for (int i = 0; i < QX_OFFSET_TABLE; ++i) {
    ASSERT_EQ(asi_offsetindex_w[i], 0) << i;
    ASSERT_EQ(asi_offsetindex_h[i], 0) << i;
  }
  QX_Release(h);
}

TEST(ProcessingPath, TuningSaturationIsTakenOnlyUpTo7) {
  const struct {
    int32_t mode;
    uint8_t sat;
    int32_t want;
  } kCases[] = {
      {3, 0, 0}, {3, 7, 7}, {3, 9, -1},  // mode 3 has no default: -1 stays
      {5, 9, 4}, {6, 9, 7}, {7, 2, 2},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " sat " << int(c.sat));
    Bracket b = tarvex_test::SyntheticBracket(256, 128, QX_FMT_YUYV);
    const QX_Tuning t = {0, 0, c.sat};
    const PathRun r = Capture(&b, c.mode, false, QX_FMT_YUYV, &t);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.satrange, c.want);
  }
}

// The UYVY simulation swaps the YUYV frames to UYVY, fuses them as such and
// swaps the result and the auto frame back: the caller sees exactly the
// plain YUYV capture.
TEST(ProcessingPath, UyvySimulationGivesTheYuyvResult) {
  Bracket plain = tarvex_test::SyntheticBracket(256, 128, QX_FMT_YUYV);
  const PathRun a = Capture(&plain, 5, true, QX_FMT_YUYV, nullptr);
  ASSERT_EQ(a.status, 0);

  Bracket sim = tarvex_test::SyntheticBracket(256, 128, QX_FMT_YUYV);
  tarvex_test::ResetGlobals();
  QX_Handle *h = nullptr;
  ASSERT_EQ(QX_Create(&h), 0);
  QX_InitParams p = {128, 256, 1, 5, 4, 1, nullptr};
  ASSERT_EQ(QX_Init(h, &p, nullptr), 0);
  ui_simUYVYM0 = 1;
  std::vector<uint8_t> out(2 * 256 * 128);
  QX_ImageBuffer o = {256, 128, 0, 512, QX_FMT_YUYV, out.data()};
  ASSERT_EQ(QX_Run(h, nullptr, sim.ptrs, 3, &o, 0, nullptr, 0), 0);
  ui_simUYVYM0 = 0;
  QX_Release(h);
  EXPECT_EQ(out, a.out);
  EXPECT_EQ(sim.data[1], plain.data[1]);  // the auto frame is YUYV again
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sim.rec[i].si_format, QX_FMT_YUYV);
}

// Output conversions: the auto frame ends in the caller's output layout.
TEST(ProcessingPath, TheAutoFrameIsConvertedToTheOutputLayout) {
  const int32_t W = 256, H = 128;
  const std::vector<uint8_t> aeYuyv = tarvex_test::SyntheticYuyv(W, H, 256, 0);
  const struct {
    int32_t in, out;
    bool scrap;
    int32_t aeAfter;  // layout the auto frame has afterwards
  } kCases[] = {
      {QX_FMT_NV16, QX_FMT_YUYV, true, QX_FMT_YUYV},
      {QX_FMT_NV16, QX_FMT_YUYV, false, QX_FMT_YUYV},
      {QX_FMT_UYVY, QX_FMT_YUYV, false, QX_FMT_YUYV},
      {QX_FMT_YU16, QX_FMT_YUYV, false, QX_FMT_YUYV},
      {QX_FMT_NV61, QX_FMT_NV16, false, QX_FMT_NV16},
      {QX_FMT_NV16, QX_FMT_NV16, false, QX_FMT_NV16},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(testing::Message() << c.in << "->" << c.out << " scrap " << c.scrap);
    Bracket b = tarvex_test::SyntheticBracket(W, H, c.in);
    const PathRun r = Capture(&b, 3, true, c.out, nullptr, c.scrap);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(b.data[1], tarvex_test::YuyvTo(c.aeAfter, aeYuyv, W, H));
    if (c.scrap) {
      // The result is the first frame, YUYV: its luma is a fused frame.
      const std::vector<uint8_t> y = tarvex_test::LumaOf(1, b.data[0].data(), W, H);
      const std::vector<uint8_t> se = tarvex_test::LumaOf(1, tarvex_test::SyntheticYuyv(W, H, 90, 0).data(), W, H);
      EXPECT_NE(y, se);
    }
  }
}

}  // namespace
