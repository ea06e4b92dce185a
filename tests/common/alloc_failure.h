// Allocation failure on demand, for tests linked with tests/alloc (the
// test programs whose allocations go through a link-time wrapper of malloc,
// calloc and realloc and through replaced operator new / new[]).
//
// While armed every allocation is counted, and the n-th one fails: the C
// functions return NULL, nothrow new returns nullptr, throwing new throws
// std::bad_alloc. Nothing is counted while disarmed.
#ifndef TARVEX_TESTS_COMMON_ALLOC_FAILURE_H
#define TARVEX_TESTS_COMMON_ALLOC_FAILURE_H

#include <cstdint>

namespace tarvex_test {

struct AllocFailure {
  // Counts from 0 and fails allocation number `nth` (1-based; 0 counts
  // without failing). With `throwing_new` false the throwing forms of
  // operator new are neither counted nor failed.
  static void Arm(int64_t nth, bool throwing_new = true);
  // Stops counting; returns how many allocations were counted.
  static int64_t Disarm();
  // True when the armed allocation number was reached (and failed).
  static bool Fired();
};

// The test's own allocations (log sinks, progress recorders) on the current
// thread are neither counted nor failed while one of these lives, so that
// the count is the library's alone.
class AllocExempt {
 public:
  AllocExempt() { ++depth(); }
  ~AllocExempt() { --depth(); }
  AllocExempt(const AllocExempt &) = delete;
  AllocExempt &operator=(const AllocExempt &) = delete;
  static bool Active() { return depth() > 0; }

 private:
  static int &depth() {
    static thread_local int d = 0;
    return d;
  }
};

// Arms for one scope.
class ScopedAllocFailure {
 public:
  explicit ScopedAllocFailure(int64_t nth, bool throwing_new = true) {
    AllocFailure::Arm(nth, throwing_new);
  }
  ~ScopedAllocFailure() { AllocFailure::Disarm(); }
  ScopedAllocFailure(const ScopedAllocFailure &) = delete;
  ScopedAllocFailure &operator=(const ScopedAllocFailure &) = delete;
};

}  // namespace tarvex_test

#endif
