#include "core/worker_pool.h"

#include <pthread.h>

namespace tarvex {
namespace {

struct PoolThread {
  pthread_t id;
  pthread_cond_t wake;
  BandTicket *task;  // nullptr while idle
};

// Plain data with constant initialisers only, so it exists before any
// constructor runs and outlives every destructor: a band started during
// exit still finds a valid (stopped) pool and runs inline.
struct Pool {
  pthread_mutex_t lock;
  pthread_cond_t finished;  // some ticket became done
  PoolThread threads[kMaxPoolThreads];
  int32_t count;  // threads started and not yet joined
  bool stopping;
  uint32_t started;  // threads ever started in this process
};

Pool g_pool = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, {}, 0, false, 0};
pthread_once_t g_fork_once = PTHREAD_ONCE_INIT;

void RunTicket(BandTicket *t) {
  try {
    t->body(t->record);
  } catch (...) {
    t->error = std::current_exception();
  }
}

void *PoolThreadMain(void *arg) {
  PoolThread *self = static_cast<PoolThread *>(arg);
  pthread_mutex_lock(&g_pool.lock);
  for (;;) {
    while (self->task == nullptr && !g_pool.stopping)
      pthread_cond_wait(&self->wake, &g_pool.lock);
    BandTicket *t = self->task;
    if (t == nullptr) break;
    pthread_mutex_unlock(&g_pool.lock);
    RunTicket(t);
    pthread_mutex_lock(&g_pool.lock);
    t->done = true;
    self->task = nullptr;
    pthread_cond_broadcast(&g_pool.finished);
  }
  pthread_mutex_unlock(&g_pool.lock);
  return nullptr;
}

// fork() copies only the calling thread: the child's pool is empty. The
// lock is held across fork so the child never inherits it mid-update.
void BeforeFork() { pthread_mutex_lock(&g_pool.lock); }
void AfterForkParent() { pthread_mutex_unlock(&g_pool.lock); }
void AfterForkChild() {
  pthread_cond_init(&g_pool.finished, nullptr);
  for (PoolThread &p : g_pool.threads) p.task = nullptr;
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
      if (p.task == nullptr) {
        p.task = ticket;
        pthread_cond_signal(&p.wake);
        taken = true;
      }
    }
    if (!taken && g_pool.count < kMaxPoolThreads) {
      PoolThread &p = g_pool.threads[g_pool.count];
      if (pthread_cond_init(&p.wake, nullptr) == 0) {
        p.task = ticket;  // the new thread starts on it at once
        if (pthread_create(&p.id, nullptr, PoolThreadMain, &p) == 0) {
          ++g_pool.count;
          ++g_pool.started;
          taken = true;
        } else {
          p.task = nullptr;
          pthread_cond_destroy(&p.wake);
        }
      }
    }
  }
  pthread_mutex_unlock(&g_pool.lock);
  return taken;
}

void WaitForPoolThread(BandTicket *ticket) {
  pthread_mutex_lock(&g_pool.lock);
  while (!ticket->done) pthread_cond_wait(&g_pool.finished, &g_pool.lock);
  pthread_mutex_unlock(&g_pool.lock);
}

uint32_t PoolThreadsStarted() {
  pthread_mutex_lock(&g_pool.lock);
  const uint32_t n = g_pool.started;
  pthread_mutex_unlock(&g_pool.lock);
  return n;
}

}  // namespace tarvex
