// Threads a process starts for its captures: the band threads of the pool
// and nothing else, at most four however many captures run.
#include <dirent.h>
#include <gtest/gtest.h>

#include <vector>

#include "core/worker_pool.h"
#include "integration/capture_fixture.h"
#include "tarvex.h"

namespace {

// Threads alive in this process, or -1 without /proc.
int TasksAlive() {
  DIR *d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent *e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

int32_t RunOne(tarvex_test::Bracket b, int32_t mode, int32_t cores, bool scrap) {
  QX_Handle *h = nullptr;
  if (QX_Create(&h) != 0) return -1;
  std::vector<uint8_t> scrapMem(scrap ? 2u * b.W * b.H : 0);
  QX_InitParams p = {b.H, b.W, 1, mode, cores, QX_FMT_YUYV,
                     scrap ? scrapMem.data() : nullptr};
  int32_t status = QX_Init(h, &p, nullptr);
  std::vector<uint8_t> out(2u * b.W * b.H);
  QX_ImageBuffer outRec = {b.W, b.H, 0, 2 * b.W, QX_FMT_YUYV, out.data()};
  b.Reset();
  if (status == 0)
    status = QX_Run(h, nullptr, b.ptrs, 3, scrap ? nullptr : &outRec, 0, nullptr, 0);
  QX_Release(h);
  return status;
}

}  // namespace

TEST(WorkerThreads, CapturesStartAtMostFourThreadsPerProcess) {
  const int before = TasksAlive();
  const struct {
    int32_t code, mode, cores;
    bool scrap;
  } kCaptures[] = {
      {QX_FMT_YUYV, QX_MODE_HDR, 4, false},        {QX_FMT_NV16, QX_MODE_HDR_STRONG, 2, false},
      {QX_FMT_SP420, QX_MODE_HDR_MEDIUM, 4, false}, {QX_FMT_NV16, QX_MODE_HDR_STRONG, 4, true},
      {QX_FMT_YUYV, QX_MODE_HDR_LIGHT, 2, true},
  };
  for (const auto &c : kCaptures) {
    tarvex_test::ResetGlobals();
    SCOPED_TRACE(testing::Message() << "layout " << c.code << " mode " << c.mode);
    EXPECT_EQ(RunOne(tarvex_test::SyntheticBracket(320, 240, c.code), c.mode, c.cores, c.scrap),
              0);
    EXPECT_GE(tarvex::PoolThreadsStarted(), 1u);
    EXPECT_LE(tarvex::PoolThreadsStarted(), static_cast<uint32_t>(tarvex::kMaxPoolThreads));
  }
  tarvex_test::ResetGlobals();
  // The pool's threads are the only ones the captures left behind.
  if (before > 0) {
    EXPECT_LE(TasksAlive(), before + tarvex::kMaxPoolThreads);
  }
}
