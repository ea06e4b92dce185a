// The process's band threads: at most kMaxPoolThreads, started one by one the
// first time a band finds none idle, and kept for the life of the process
// (joined by an exit-time destructor, which also runs when the library is
// unloaded). A band is only ever handed to an idle thread, never queued, so
// a band that fans out again while every thread is busy runs its own bands
// inline and nothing can wait on work that has not started. After fork() the
// child starts with no threads and makes its own when it needs them.
//
// A thread that finishes a band, and a caller that waits for one, first
// poll for a few tens of microseconds before they sleep: the stages of a
// capture follow one another closely, and waking a sleeping thread costs
// more than that (it made most of a small capture's time).
// Internal to core/workers.cc and the tests; stages use RunBands.
#ifndef TARVEX_CORE_WORKER_POOL_H
#define TARVEX_CORE_WORKER_POOL_H

#include <atomic>
#include <cstdint>
#include <exception>

namespace tarvex {

constexpr int32_t kMaxPoolThreads = 4;

// One band in flight: what to run, and its outcome once done is set.
struct BandTicket {
  void *(*body)(void *) = nullptr;
  void *record = nullptr;
  std::atomic<bool> done{false};
  std::exception_ptr error;      // what the body let out, if anything
  bool waiter_sleeping = false;  // under the pool's lock
};

// Gives the band to an idle pool thread (starting one if fewer than
// kMaxPoolThreads exist). False when none can be had: the caller runs it.
// Never throws.
bool HandToPoolThread(BandTicket *ticket);

// Returns once a ticket accepted by HandToPoolThread is done. Never throws.
void WaitForPoolThread(BandTicket *ticket);

// Threads the pool has started in this process (for tests and measurements).
uint32_t PoolThreadsStarted();

}  // namespace tarvex

#endif
