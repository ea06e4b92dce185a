/*
 * Checks the library's constant lookup tables without changing them, so the tests do not depend on
 * each other's order. Tables with an arithmetic rule are recomputed entry by entry, and a second
 * test pins some of their entries as plain numbers, which would expose a mistake in the rule
 * itself. The exposure curves are held to end points, plateaus and direction, and the saturation
 * curve also to its symmetry and a power function.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tarvex.h"

TEST(Luts, RuleTablesMatchTheirRules) {
  EXPECT_EQ(LUT_DIV_0_1024[0], 0);
  EXPECT_EQ(LUT_DIV_0_1024[1], 65536);
  // Entry 1 is kept out of the loop because the rule would give 65537 there. For n = 1024 it gives
  // 64 + 1 = 65.
  for (int n = 2; n <= 3072; ++n) ASSERT_EQ(LUT_DIV_0_1024[n], 65536 / n + 1) << n;
  for (int i = 0; i <= 2048; ++i) ASSERT_EQ(LUT_ABS_CLIP[i], std::abs(i - 1024)) << i;
  // One entry past the rule, which would give 1025 here.
  EXPECT_EQ(LUT_ABS_CLIP[2049], 0);
  for (int i = 0; i < 1280; ++i) {
    // Entry i holds i - 512 clipped to 0..255, so a value can be as low as -512 before the index
    // leaves the table: 513 gives 1 and 767 gives 255.
    const int want = i <= 512 ? 0 : (i <= 767 ? i - 512 : 255);
    ASSERT_EQ(LUT_CLIP[i], want) << i;
  }
  EXPECT_EQ(LUT_TMO_Divisor[0], 16777216);
  for (int n = 1; n < 300; ++n) ASSERT_EQ(LUT_TMO_Divisor[n], 16777216 / n) << n;
}

TEST(Luts, DocumentedSpotValues) {
  EXPECT_EQ(LUT_DIV_0_1024[2], 32769);
  EXPECT_EQ(LUT_DIV_0_1024[1024], 65);
  EXPECT_EQ(LUT_DIV_0_1024[3072], 22);
  EXPECT_EQ(LUT_ABS_CLIP[0], 1024);
  EXPECT_EQ(LUT_CLIP[511], 0);
  EXPECT_EQ(LUT_CLIP[513], 1);
  EXPECT_EQ(LUT_CLIP[767], 255);
  EXPECT_EQ(LUT_CLIP[1279], 255);
  EXPECT_EQ(LUT_TMO_Divisor[1], 16777216);
  EXPECT_EQ(LUT_TMO_Divisor[3], 5592405);
  EXPECT_EQ(LUT_TMO_Divisor[299], 56111);
}

TEST(Luts, ExposureCurvesHaveTheirShapes) {
  // Endpoints and plateaus named for each curve.
  EXPECT_EQ(QX_LUT_ExpMap_Int_Low[0], 0);
  EXPECT_EQ(QX_LUT_ExpMap_Int_Low[252], 512);
  EXPECT_EQ(QX_LUT_ExpMap_Int_Low_1[194], 0);
  EXPECT_EQ(QX_LUT_ExpMap_Int_Low_1[252], 512);
  EXPECT_EQ(QX_LUT_ExpMap_Int_High[71], 0);
  EXPECT_EQ(QX_LUT_ExpMap_Int_High[252], 512);
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(QX_LUT_ExpMap_Int_High_Strong[i], 512);
  for (int i = 184; i < 256; ++i) EXPECT_EQ(QX_LUT_ExpMap_Int_High_Strong[i], 0);
  EXPECT_EQ(QX_LUT_ExpMap_Int_Alt[0], 4);
  EXPECT_EQ(QX_LUT_ExpMap_Int_Alt[126], 512);
  for (int i = 130; i <= 157; ++i) EXPECT_EQ(QX_LUT_ExpMap_Int_Alt[i], 511);
  EXPECT_EQ(QX_LUT_ExpMap_Int_Alt[255], 39);
  for (int i = 0; i < 130; ++i) EXPECT_EQ(QX_LUT_ExpMap_Int_Strong[i], QX_LUT_ExpMap_Int_Alt[i]);
  for (int i = 130; i <= 157; ++i) EXPECT_EQ(QX_LUT_ExpMap_Int_Strong[i], 510);
  EXPECT_EQ(QX_LUT_ExpMap_Int_Strong[255], 8);
  // The rising curves never fall; the falling one never rises.
  for (int i = 1; i < 256; ++i) {
    EXPECT_GE(QX_LUT_ExpMap_Int_Low[i], QX_LUT_ExpMap_Int_Low[i - 1]);
    EXPECT_GE(QX_LUT_ExpMap_Int_Low_1[i], QX_LUT_ExpMap_Int_Low_1[i - 1]);
    EXPECT_GE(QX_LUT_ExpMap_Int_High[i], QX_LUT_ExpMap_Int_High[i - 1]);
    EXPECT_LE(QX_LUT_ExpMap_Int_High_Strong[i], QX_LUT_ExpMap_Int_High_Strong[i - 1]);
  }
}

TEST(Luts, SaturationCurve) {
  const struct {
    int x, v;
  } kTelling[] = {{500, 396}, {508, 437}, {510, 455}, {511, 469}, {512, 512}, {513, 554},
                  {514, 568}, {516, 586}, {520, 609}, {544, 682}, {576, 736}, {640, 808},
                  {768, 903}, {896, 972}, {960, 1001}, {992, 1015}, {32, 8},   {64, 22},
                  {128, 51},  {256, 120}, {384, 215}, {448, 287}, {480, 341}};
  for (const auto &t : kTelling) EXPECT_EQ(LUT_GAMMA_SAT_UV[t.x], t.v) << t.x;
  for (int i = 0; i <= 14; ++i) EXPECT_EQ(LUT_GAMMA_SAT_UV[i], 0);
  for (int i = 1010; i < 1024; ++i) EXPECT_EQ(LUT_GAMMA_SAT_UV[i], 1023);
  for (int i = 1; i < 1024; ++i) ASSERT_GE(LUT_GAMMA_SAT_UV[i], LUT_GAMMA_SAT_UV[i - 1]) << i;
  for (int d = 1; d < 512; ++d) {
    // Both are distances from the centre value 512. For d = 128 the entries 640 and 384 hold 808
    // and 215, so up is 296 and down is 297, against a model of about 294.
    const int up = LUT_GAMMA_SAT_UV[512 + d] - 512;
    const int down = 512 - LUT_GAMMA_SAT_UV[512 - d];
    ASSERT_LE(std::abs(up - down), 1) << d;
    const double model = 512.0 * std::pow(d / 512.0, 0.4);
    ASSERT_LT(std::fabs(up - model), 6.0) << d;
    ASSERT_LT(std::fabs(down - model), 6.0) << d;
  }
}
