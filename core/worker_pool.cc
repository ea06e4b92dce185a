#include "core/worker_pool.h"

#include <pthread.h>
#include <time.h>

namespace tarvex {
namespace {

// How long a finished thread looks for its next band, and a caller for its
// band's end, before sleeping.
constexpr int64_t kSpinNanoseconds = 50000;

struct PoolThread {
  pthread_t id;
  pthread_cond_t wake;
  std::atomic<BandTicket *> task;  // nullptr while idle; set under the lock
  bool sleeping;                   // under the lock
};

// Constant initialisers only, so the pool exists before any constructor
// runs and outlives every destructor: a band started during exit still
// finds a valid (stopped) pool and runs inline.
struct Pool {
  pthread_mutex_t lock;
  pthread_cond_t finished;  // a ticket with a sleeping waiter became done
  PoolThread threads[kMaxPoolThreads];
  int32_t count;  // threads started and not yet joined
  bool stopping;
  uint32_t started;  // threads ever started in this process
};

Pool g_pool = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, {}, 0, false, 0};
pthread_once_t g_fork_once = PTHREAD_ONCE_INIT;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__arm__) || defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

int64_t Nanoseconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Polls ready() for up to kSpinNanoseconds; true once it holds.
template <typename Ready>
bool SpinUntil(Ready ready) {
  const int64_t start = Nanoseconds();
  for (uint32_t i = 1;; ++i) {
    if (ready()) return true;
    CpuRelax();
    if ((i & 63) == 0 && Nanoseconds() - start >= kSpinNanoseconds) return ready();
  }
}

void RunTicket(BandTicket *t) {
  try {
    t->body(t->record);
  } catch (...) {
    t->error = std::current_exception();
  }
}

// The thread is idle again and the ticket done. The waiter may free the
// ticket as soon as done is set, so nothing touches it afterwards.
void Finish(PoolThread *self, BandTicket *t) {
  pthread_mutex_lock(&g_pool.lock);
  self->task.store(nullptr, std::memory_order_relaxed);
  const bool wake = t->waiter_sleeping;
  t->done.store(true, std::memory_order_release);
  if (wake) pthread_cond_broadcast(&g_pool.finished);
  pthread_mutex_unlock(&g_pool.lock);
}

void *PoolThreadMain(void *arg) {
  PoolThread *self = static_cast<PoolThread *>(arg);
  for (;;) {
    BandTicket *t = nullptr;
    if (!SpinUntil([&] { return (t = self->task.load(std::memory_order_acquire)) != nullptr; })) {
      pthread_mutex_lock(&g_pool.lock);
      while ((t = self->task.load(std::memory_order_acquire)) == nullptr && !g_pool.stopping) {
        self->sleeping = true;
        pthread_cond_wait(&self->wake, &g_pool.lock);
        self->sleeping = false;
      }
      pthread_mutex_unlock(&g_pool.lock);
      if (t == nullptr) break;
    }
    RunTicket(t);
    Finish(self, t);
  }
  return nullptr;
}

// fork() copies only the calling thread: the child's pool is empty. The
// lock is held across fork so the child never inherits it mid-update.
void BeforeFork() { pthread_mutex_lock(&g_pool.lock); }
void AfterForkParent() { pthread_mutex_unlock(&g_pool.lock); }
void AfterForkChild() {
  pthread_cond_init(&g_pool.finished, nullptr);
  for (PoolThread &p : g_pool.threads) {
    p.task.store(nullptr, std::memory_order_relaxed);
    p.sleeping = false;
  }
  g_pool.count = 0;
  pthread_mutex_unlock(&g_pool.lock);
}
void RegisterForkHandlers() { pthread_atfork(BeforeFork, AfterForkParent, AfterForkChild); }

// Joins the threads at exit or unload (they must not outlive the code).
struct PoolReaper {
  ~PoolReaper() {
    pthread_mutex_lock(&g_pool.lock);
    g_pool.stopping = true;
    const int32_t n = g_pool.count;
    for (int32_t k = 0; k < n; ++k) pthread_cond_signal(&g_pool.threads[k].wake);
    pthread_mutex_unlock(&g_pool.lock);
    for (int32_t k = 0; k < n; ++k) {
      if (!pthread_equal(g_pool.threads[k].id, pthread_self()))
        pthread_join(g_pool.threads[k].id, nullptr);
    }
  }
} g_reaper;

}  // namespace

bool HandToPoolThread(BandTicket *ticket) {
  pthread_once(&g_fork_once, RegisterForkHandlers);
  pthread_mutex_lock(&g_pool.lock);
  bool taken = false;
  if (!g_pool.stopping) {
    for (int32_t k = 0; k < g_pool.count && !taken; ++k) {
      PoolThread &p = g_pool.threads[k];
      if (p.task.load(std::memory_order_relaxed) == nullptr) {
        p.task.store(ticket, std::memory_order_release);
        if (p.sleeping) pthread_cond_signal(&p.wake);
        taken = true;
      }
    }
    if (!taken && g_pool.count < kMaxPoolThreads) {
      PoolThread &p = g_pool.threads[g_pool.count];
      if (pthread_cond_init(&p.wake, nullptr) == 0) {
        p.sleeping = false;
        p.task.store(ticket, std::memory_order_release);  // the new thread starts on it
        if (pthread_create(&p.id, nullptr, PoolThreadMain, &p) == 0) {
          ++g_pool.count;
          ++g_pool.started;
          taken = true;
        } else {
          p.task.store(nullptr, std::memory_order_relaxed);
          pthread_cond_destroy(&p.wake);
        }
      }
    }
  }
  pthread_mutex_unlock(&g_pool.lock);
  return taken;
}

void WaitForPoolThread(BandTicket *ticket) {
  if (SpinUntil([&] { return ticket->done.load(std::memory_order_acquire); })) return;
  pthread_mutex_lock(&g_pool.lock);
  while (!ticket->done.load(std::memory_order_acquire)) {
    ticket->waiter_sleeping = true;
    pthread_cond_wait(&g_pool.finished, &g_pool.lock);
  }
  pthread_mutex_unlock(&g_pool.lock);
}

uint32_t PoolThreadsStarted() {
  pthread_mutex_lock(&g_pool.lock);
  const uint32_t n = g_pool.started;
  pthread_mutex_unlock(&g_pool.lock);
  return n;
}

}  // namespace tarvex
