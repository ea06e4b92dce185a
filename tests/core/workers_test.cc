#include <gtest/gtest.h>

#include <cstdlib>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "core/frame.h"
#include "core/workers.h"

namespace {

// A band that notes when it starts and ends (in one global sequence), on
// which thread it ran and how many bands were alive with it.
struct Probe {
  int started = -1, finished = -1;
  pthread_t thread{};
  int ran = 0;
};

std::mutex g_probe_lock;
int g_sequence = 0;
int g_alive = 0;
int g_peak = 0;

void ResetProbes() {
  std::lock_guard<std::mutex> l(g_probe_lock);
  g_sequence = g_alive = g_peak = 0;
}

void *ProbeBody(void *arg) {
  Probe *p = static_cast<Probe *>(arg);
  {
    std::lock_guard<std::mutex> l(g_probe_lock);
    p->started = g_sequence++;
    g_peak = std::max(g_peak, ++g_alive);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  std::lock_guard<std::mutex> l(g_probe_lock);
  p->thread = pthread_self();
  ++p->ran;
  p->finished = g_sequence++;
  --g_alive;
  return nullptr;
}

using tarvex::BandSchedule;

bool g_fail_thread_creation = false;
int g_refused_creations = 0;

}  // namespace

// The library's calls of pthread_create come here (-Wl,--wrap in the test
// build).
extern "C" int __real_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *),
                                     void *);
extern "C" int __wrap_pthread_create(pthread_t *t, const pthread_attr_t *a,
                                     void *(*body)(void *), void *arg) {
  if (g_fail_thread_creation) {
    ++g_refused_creations;
    return EAGAIN;
  }
  return __real_pthread_create(t, a, body, arg);
}

TEST(Workers, FourBandSplit) {
  const struct {
    int h;
    tarvex::Band want[4];
  } kCases[] = {{10, {{0, 2}, {2, 2}, {4, 2}, {6, 4}}},
                {6, {{0, 1}, {1, 1}, {2, 1}, {3, 3}}},
                {3456, {{0, 864}, {864, 864}, {1728, 864}, {2592, 864}}},
                {3, {{0, 0}, {0, 0}, {0, 0}, {0, 3}}}};
  for (const auto &c : kCases) {
    tarvex::Band b[4];
    tarvex::SplitFourBands(c.h, b);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(b[k].start, c.want[k].start) << c.h << " band " << k;
      EXPECT_EQ(b[k].rows, c.want[k].rows) << c.h << " band " << k;
    }
  }
}

// Every schedule runs each band once, joins in its own order (the hook sees
// band k finished), and keeps the bands that must not overlap apart.
TEST(Workers, SchedulesRunEveryBandOnceInTheirJoinOrder) {
  const struct {
    BandSchedule schedule;
    int n;
    std::vector<int> joins;
    int maxAlive;
  } kCases[] = {
      {BandSchedule::kAllAtOnce, 4, {0, 1, 2, 3}, 4},
      {BandSchedule::kAllAtOnce, 2, {0, 1}, 2},
      {BandSchedule::kAllAtOnce, 1, {0}, 1},
      {BandSchedule::kTwoThenTwo, 4, {0, 1, 2, 3}, 2},
      {BandSchedule::kTwoThenTwo, 3, {0, 1, 2}, 2},
      {BandSchedule::kOneTwoThenThreeFour, 4, {0, 1, 2, 3}, 2},
      {BandSchedule::kThreeFourThenOneTwo, 4, {2, 3, 0, 1}, 4},
      {BandSchedule::kThreeFourThenOneTwo, 2, {0, 1}, 2},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(testing::Message() << "schedule " << static_cast<int>(c.schedule) << " n "
                                    << c.n);
    ResetProbes();
    Probe p[4];
    std::vector<int> joins;
    bool finishedAtJoin = true;
    tarvex::RunBands(ProbeBody, p, c.n, c.schedule, [&](int32_t k) {
      joins.push_back(k);
      std::lock_guard<std::mutex> l(g_probe_lock);
      finishedAtJoin = finishedAtJoin && p[k].ran == 1;
    });
    EXPECT_EQ(joins, c.joins);
    EXPECT_TRUE(finishedAtJoin);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(p[k].ran, k < c.n ? 1 : 0) << "band " << k;
    EXPECT_LE(g_peak, c.maxAlive);
    if (c.maxAlive == 2 && c.n > 2) {
      // Bands 3 and 4 start only once 1 and 2 are done.
      EXPECT_GT(p[2].started, std::max(p[0].finished, p[1].finished));
    }
  }
}

TEST(Workers, CorePreferencePicksTheSchedule) {
  g_si_CorePreference = 2;
  EXPECT_EQ(tarvex::PreferredSchedule(), BandSchedule::kTwoThenTwo);
  g_si_CorePreference = 3;
  EXPECT_EQ(tarvex::PreferredSchedule(), BandSchedule::kTwoThenTwo);
  g_si_CorePreference = 4;
  EXPECT_EQ(tarvex::PreferredSchedule(), BandSchedule::kAllAtOnce);
}

TEST(Workers, BandsOfOneStageMayRunDifferentBodies) {
  static int hits[2];
  hits[0] = hits[1] = 0;
  auto a = [](void *r) -> void * { ++static_cast<int *>(r)[0]; return nullptr; };
  auto b = [](void *r) -> void * { static_cast<int *>(r)[1] += 10; return nullptr; };
  const tarvex::BandTask tasks[3] = {{a, hits}, {b, hits}, {nullptr, hits}};
  tarvex::RunBands(tasks, 3, BandSchedule::kAllAtOnce);
  EXPECT_EQ(hits[0], 1);
  EXPECT_EQ(hits[1], 10);
}

// Bands that fan out again, from several callers at once, with the pool
// saturated: everything runs, nothing waits on itself, and the process never
// has more than four band threads.
TEST(Workers, NestedFanOutFromManyCallersNeverDeadlocksOrGrowsThePool) {
  struct Outer {
    Probe inner[4];
  };
  auto outerBody = [](void *r) -> void * {
    Outer *o = static_cast<Outer *>(r);
    tarvex::RunBands(ProbeBody, o->inner, 4, BandSchedule::kAllAtOnce);
    return nullptr;
  };
  ResetProbes();
  std::vector<std::thread> callers;
  std::vector<std::vector<Outer>> work(4, std::vector<Outer>(4));
  for (auto &w : work)
    callers.emplace_back([&w, outerBody] {
      for (int round = 0; round < 3; ++round)
        tarvex::RunBands(outerBody, w.data(), 4, BandSchedule::kAllAtOnce);
    });
  for (auto &t : callers) t.join();
  for (auto &w : work)
    for (auto &o : w)
      for (auto &p : o.inner) EXPECT_EQ(p.ran, 3);
  EXPECT_GE(tarvex::PoolThreadsStarted(), 1u);
  EXPECT_LE(tarvex::PoolThreadsStarted(), static_cast<uint32_t>(tarvex::kMaxPoolThreads));
}

// With every pool thread held by another stage, a band runs on its caller.
TEST(Workers, BandRunsInlineWhenNoPoolThreadIsFree) {
  std::mutex m;
  std::condition_variable cv;
  int holding = 0;
  bool release = false;
  struct Hold {
    std::mutex *m;
    std::condition_variable *cv;
    int *holding;
    bool *release;
  } hold{&m, &cv, &holding, &release};
  auto holdBody = [](void *r) -> void * {
    Hold *h = static_cast<Hold *>(r);
    std::unique_lock<std::mutex> l(*h->m);
    ++*h->holding;
    h->cv->notify_all();
    h->cv->wait(l, [h] { return *h->release; });
    return nullptr;
  };
  // Four holders, started from a thread of their own so that none of them
  // can run inline on this one.
  void *const holds[4] = {&hold, &hold, &hold, &hold};
  std::thread holder(
      [&] { tarvex::RunBands(holdBody, holds, 4, BandSchedule::kAllAtOnce); });
  bool allPooled;
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return holding == 4 || holding == 1; });
    // A holder inline on `holder` blocks the rest: fewer than four pool
    // threads could be had, so this machine cannot show the case.
    allPooled = cv.wait_for(l, std::chrono::seconds(5), [&] { return holding == 4; });
  }
  Probe p[2];
  if (allPooled) tarvex::RunBands(ProbeBody, p, 2, BandSchedule::kAllAtOnce);
  {
    std::lock_guard<std::mutex> l(m);
    release = true;
  }
  cv.notify_all();
  holder.join();
  if (!allPooled) GTEST_SKIP() << "fewer than four pool threads";
  for (const Probe &q : p) {
    EXPECT_EQ(q.ran, 1);
    EXPECT_TRUE(pthread_equal(q.thread, pthread_self()));
  }
}

// A body's exception reaches the caller only after every band has
// finished, so no band is still using the stage's records.
TEST(Workers, ExceptionOfABandIsRethrownAfterAllBandsFinished) {
  for (BandSchedule s : {BandSchedule::kAllAtOnce, BandSchedule::kTwoThenTwo,
                         BandSchedule::kThreeFourThenOneTwo}) {
    Probe p[4];
    auto throwing = [](void *r) -> void * {
      if (r == nullptr) throw std::runtime_error("band failed");
      return ProbeBody(r);
    };
    void *const records[4] = {&p[0], nullptr, &p[2], &p[3]};
    bool caught = false;
    try {
      tarvex::RunBands(throwing, records, 4, s);
    } catch (const std::runtime_error &) {
      caught = true;
    }
    EXPECT_TRUE(caught);
    for (int k : {0, 2, 3}) EXPECT_EQ(p[k].ran, 1) << static_cast<int>(s) << " band " << k;
  }
  // A throwing hook does not stop the later joins either.
  Probe q[2];
  EXPECT_THROW(tarvex::RunBands(ProbeBody, q, 2, BandSchedule::kAllAtOnce,
                                [](int32_t) { throw std::bad_alloc(); }),
               std::bad_alloc);
  EXPECT_EQ(q[0].ran + q[1].ran, 2);
}

#if !defined(__SANITIZE_THREAD__)
// A forked child has none of the parent's threads: its bands still run
// (on threads of its own) instead of waiting for threads that do not exist.
TEST(Workers, ForkedChildRunsItsBands) {
  if (std::getenv("TARVEX_EMULATED") != nullptr)
    GTEST_SKIP() << "fork() of a threaded process under user-mode emulation aborts the emulator";
  Probe warm[4];
  tarvex::RunBands(ProbeBody, warm, 4, BandSchedule::kAllAtOnce);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Probe p[4];
    tarvex::RunBands(ProbeBody, p, 4, BandSchedule::kAllAtOnce);
    int ran = 0;
    for (const Probe &q : p) ran += q.ran;
    _exit(ran == 4 && tarvex::PoolThreadsStarted() <= 8 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// No thread can be started (the test program links pthread_create through
// a wrapper that fails on demand), in a child whose pool is empty: every
// band runs on its caller, and the stage still finishes in its own order.
TEST(Workers, BandsRunInlineWhenNoThreadCanBeStarted) {
  if (std::getenv("TARVEX_EMULATED") != nullptr)
    GTEST_SKIP() << "fork() of a threaded process under user-mode emulation aborts the emulator";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    g_fail_thread_creation = true;
    const uint32_t before = tarvex::PoolThreadsStarted();
    Probe p[4];
    std::vector<int> joins;
    tarvex::RunBands(ProbeBody, p, 4, BandSchedule::kThreeFourThenOneTwo,
                     [&](int32_t k) { joins.push_back(k); });
    bool ok = g_refused_creations == 4 && tarvex::PoolThreadsStarted() == before &&
              joins == std::vector<int>{2, 3, 0, 1};
    for (const Probe &q : p) ok = ok && q.ran == 1 && pthread_equal(q.thread, pthread_self());
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

TEST(Frame, PlaneOffsets) {
  tarvex_test::ResetGlobals();
  const struct {
    int code, w, h, ys, yo, uo, vo;
  } kCases[] = {{1, 8, 2, 0, 2, 1, 3},   {6, 8, 2, 1, 3, 0, 2},   {5, 8, 2, 0, 1, 16, 17},
                {7, 8, 2, 0, 1, 16, 17}, {4, 8, 2, 0, 1, 16, 17}, {9, 8, 2, 0, 1, 16, 17},
                {8, 8, 2, 0, 1, 16, 24}};
  for (const auto &c : kCases) {
    tarvex::DerivePlaneOffsets(c.code, c.w, c.h);
    EXPECT_EQ(g_si_Ystart, c.ys) << c.code;
    EXPECT_EQ(g_si_Yoffset, c.yo) << c.code;
    EXPECT_EQ(g_si_Uoffset, c.uo) << c.code;
    EXPECT_EQ(g_si_Voffset, c.vo) << c.code;
  }
  // An unlisted code leaves the previous values alone.
  tarvex::DerivePlaneOffsets(3, 100, 100);
  EXPECT_EQ(g_si_Uoffset, 16);
  EXPECT_EQ(g_si_Voffset, 24);
  EXPECT_EQ(tarvex::FrameBytes(4, 8, 2), 24u);
  EXPECT_EQ(tarvex::FrameBytes(5, 8, 2), 32u);
}

TEST(Timer, ElapsedIsSmallAndNonNegative) {
  const uint32_t t0 = ui_GetTimeTicks();
  EXPECT_LT(ui_ElapsedTicks(t0), 10000u);
}
