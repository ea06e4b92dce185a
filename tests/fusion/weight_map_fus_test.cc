// Two-frame weight map and the no-third-frame entry.
#include <gtest/gtest.h>

#include <vector>

#include "common/test_util.h"
#include "fusion/weight_map_fus.h"
#include "tarvex.h"

namespace {

class WeightMapFus : public ::testing::Test {
 protected:
  void SetUp() override {
    tarvex_test::ResetGlobals();
    g_si_xfactor = 4;
    g_si_yfactor = 4;
  }
  void TearDown() override { tarvex_test::ResetGlobals(); }
};

TEST_F(WeightMapFus, IdenticalFramesWeighAboutHalf) {
  const int32_t W = 64, H = 32;  // depth 3: no smoothing
  std::vector<uint8_t> f(2 * W * H);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7);
  int32_t **A = nullptr;
  ASSERT_EQ(InitializePyramid(&A, 1, H / 4, W / 4), 0);
  std::vector<uint8_t> out(W * H / 2);
  ASSERT_EQ(v_CreateWeightMap_fus(A, out.data(), f.data(), f.data(), nullptr, W, H, 3, 0, 0, 0), 0);
  int j = 0;
  for (int y = 0; y < H; y += 4)
    for (int x = 0; x < W; x += 4, ++j) {
      const int32_t p = QX_LUT_ExpMap_Int_Alt[f[2 * x + 2 * W * y]];
      EXPECT_EQ(A[0][j], p * 1024 / (2 * p + 1)) << j;
    }
  ReleasePyramid(A, 1);
  EXPECT_EQ(QX_LUT_ExpMap_Int_Alt[126] * 1024 / (2 * 512 + 1), 511);
}

TEST_F(WeightMapFus, SamplesPackedBytesWhateverTheLayout) {
  // Even bytes carry the weight; odd bytes (chroma in YUYV, the second luma
  // of a planar row) must not matter.
  const int32_t W = 32, H = 16;
  std::vector<uint8_t> a(2 * W * H, 0), b(2 * W * H, 0);
  for (size_t i = 0; i < a.size(); i += 2) {
    a[i] = 126;
    b[i] = 0;
    a[i + 1] = static_cast<uint8_t>(i);
    b[i + 1] = static_cast<uint8_t>(255 - i);
  }
  int32_t **A = nullptr;
  ASSERT_EQ(InitializePyramid(&A, 1, H / 4, W / 4), 0);
  std::vector<uint8_t> out(W * H / 2);
  v_CreateWeightMap_fus(A, out.data(), a.data(), b.data(), nullptr, W, H, 3, 0, 0, 0);
  const int32_t want = 512 * 1024 / (512 + QX_LUT_ExpMap_Int_Alt[0] + 1);
  for (int j = 0; j < (H / 4) * (W / 4); ++j) EXPECT_EQ(A[0][j], want) << j;
  ReleasePyramid(A, 1);
}

TEST_F(WeightMapFus, FourTwoZeroFramesAreNotReadPastTheirEnd) {
  // 3WH/2 bytes: sampled rows from 3H/4 on would lie past the buffer.
  const int32_t W = 32, H = 16;
  std::vector<uint8_t> a(3 * W * H / 2, 126), b(3 * W * H / 2, 0);
  int32_t **A = nullptr;
  ASSERT_EQ(InitializePyramid(&A, 1, H / 4, W / 4), 0);
  std::vector<uint8_t> out(W * H / 2);
  ASSERT_EQ(tarvex::CreateWeightMapFus(A, out.data(), a.data(), b.data(), W, H, 3,
                                       a.size()), 0);
  const int32_t want = 512 * 1024 / (512 + QX_LUT_ExpMap_Int_Alt[0] + 1);
  for (int j = 0; j < 3 * (W / 4); ++j) EXPECT_EQ(A[0][j], want) << j;
  for (int j = 3 * (W / 4); j < 4 * (W / 4); ++j) EXPECT_EQ(A[0][j], 0) << j;
  ReleasePyramid(A, 1);
}

TEST_F(WeightMapFus, SmoothingStaysInItsPlanes) {
  // Depth 6: three reductions and three expansions in out (exactly W*H/2
  // bytes, so ASan sees any overrun), weights stay within 0..1024 and a
  // hard edge between the frames becomes a ramp.
  const int32_t W = 256, H = 192;
  std::vector<uint8_t> a(2 * W * H), b(2 * W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      a[2 * (y * W + x)] = x < W / 2 ? 126 : 250;
      b[2 * (y * W + x)] = x < W / 2 ? 250 : 126;
    }
  int32_t **A = nullptr;
  ASSERT_EQ(InitializePyramid(&A, 1, H / 4, W / 4), 0);
  std::vector<uint8_t> out(W * H / 2);
  v_CreateWeightMap_fus(A, out.data(), a.data(), b.data(), nullptr, W, H, 6, 0, 0, 0);
  const int wq = W / 4;
  for (int j = 0; j < (H / 4) * wq; ++j) {
    ASSERT_GE(A[0][j], 0);
    ASSERT_LE(A[0][j], 1024);
  }
  const int row = 20 * wq;
  EXPECT_GT(A[0][row + 4], 700);
  EXPECT_LT(A[0][row + wq - 5], 300);
  EXPECT_GT(A[0][row + wq / 2 - 2], A[0][row + wq / 2 + 1]);
  EXPECT_LT(A[0][row + wq / 2 - 2], A[0][row + 4]);
  ReleasePyramid(A, 1);
}

TEST(QxfusFnfRun, ChecksThatAPyramidFits) {
  EXPECT_EQ(QXFUS_FNF_Run(nullptr, nullptr, nullptr, 3456, 4608), 0);
  EXPECT_EQ(QXFUS_FNF_Run(nullptr, nullptr, nullptr, 64, 48), 0);
  EXPECT_EQ(QXFUS_FNF_Run(nullptr, nullptr, nullptr, 0, 48), QX_STATUS_BADPARAM);
}

}  // namespace
