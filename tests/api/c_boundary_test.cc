// Nothing leaves the C API by exception: what a stage (here the caller's own
// progress callback, the one C++ code of the caller the library runs) lets
// out becomes a failure status, reported through the completion call.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "common/test_util.h"
#include "tarvex.h"

namespace {

std::vector<int32_t> g_progress;

int32_t ThrowingAtStart(int32_t progress, int32_t, int32_t) {
  g_progress.push_back(progress);
  if (progress == 0) throw std::runtime_error("caller's callback failed");
  return 0;
}

int32_t AlwaysThrowing(int32_t progress, int32_t, int32_t) {
  g_progress.push_back(progress);
  throw std::bad_alloc();
}

}  // namespace

TEST(CBoundary, ExceptionInACaptureBecomesAStatus) {
  tarvex_test::ResetGlobals();
  const int32_t W = 64, H = 48;
  QX_Handle *h = nullptr;
  ASSERT_EQ(QX_Create(&h), 0);
  QX_InitParams p = {H, W, 1, QX_MODE_HDR, 4, QX_FMT_YUYV, nullptr};
  ASSERT_EQ(QX_Init(h, &p, nullptr), 0);
  std::vector<uint8_t> data[3];
  QX_ImageBuffer rec[3];
  QX_ImageBuffer *frames[3];
  for (int i = 0; i < 3; ++i) {
    data[i] = tarvex_test::RandomBytes(2u * W * H, 10 + i);
    rec[i] = QX_ImageBuffer{W, H, 0, 2 * W, QX_FMT_YUYV, data[i].data()};
    frames[i] = &rec[i];
  }
  std::vector<uint8_t> out(2u * W * H, 0xA5);
  QX_ImageBuffer outRec = {W, H, 0, 2 * W, QX_FMT_YUYV, out.data()};

  const struct {
    QX_ProgressCallback callback;
    std::vector<int32_t> progress;
  } kCases[] = {{ThrowingAtStart, {0, 100}}, {AlwaysThrowing, {0, 100}}};
  for (const auto &c : kCases) {
    g_progress.clear();
    EXPECT_EQ(QX_Run(h, nullptr, frames, 3, &outRec, 0, c.callback, 0), QX_STATUS_NOMEM);
    EXPECT_EQ(g_progress, c.progress);
    for (uint8_t b : out) ASSERT_EQ(b, 0xA5);  // nothing written before the failure
  }
  QX_Release(h);
  tarvex_test::ResetGlobals();
}
