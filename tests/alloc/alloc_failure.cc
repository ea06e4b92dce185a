// Link-time allocation wrapper (see common/alloc_failure.h). The programs
// that link this object are linked with --wrap=malloc,--wrap=calloc,
// --wrap=realloc, so every call in their objects (the library's included)
// comes here first; operator new and new[] are replaced outright.
#include "common/alloc_failure.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
// Makes one chosen allocation fail so that tests can see how the code copes. Arm sets the number
// of the allocation to fail, the wrappers and operator new ask Fail before allocating, and Disarm
// returns how many were counted. The state is atomic and shared by all threads, so allocations on
// worker threads count too.
void *__real_malloc(size_t n);
void *__real_calloc(size_t n, size_t size);
void *__real_realloc(void *p, size_t n);
}

namespace {

std::atomic<bool> g_armed{false};
std::atomic<bool> g_throwing_new{true};
std::atomic<bool> g_fired{false};
std::atomic<int64_t> g_count{0};
std::atomic<int64_t> g_fail_at{0};

// True when this allocation is the one to fail.
bool Fail() {
  if (!g_armed.load(std::memory_order_acquire) || tarvex_test::AllocExempt::Active()) return false;
  // Numbering starts at 1 and only an exact match fails, so later allocations succeed again.
  // Arming with 0 fails none and merely counts.
  const int64_t n = g_count.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (n != g_fail_at.load(std::memory_order_acquire)) return false;
  g_fired.store(true, std::memory_order_release);
  return true;
}

void *NewOrNull(size_t n) {
  if (Fail()) return nullptr;
  // A zero-byte malloc may return null, which operator new must not report as success, so at least
  // one byte is requested.
  return __real_malloc(n != 0 ? n : 1);
}

void *NewOrThrow(size_t n) {
  // With g_throwing_new off, Fail is not called, so throwing allocations are not counted either.
  // Calling __real_malloc directly keeps one new from counting twice.
  if (g_throwing_new.load(std::memory_order_acquire) && Fail()) throw std::bad_alloc();
  void *p = __real_malloc(n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace tarvex_test {

// Disarms first and arms last, so that a thread seeing the armed flag also sees the new settings.
void AllocFailure::Arm(int64_t nth, bool throwing_new) {
  g_armed.store(false, std::memory_order_release);
  g_count.store(0, std::memory_order_release);
  g_fail_at.store(nth, std::memory_order_release);
  g_fired.store(false, std::memory_order_release);
  g_throwing_new.store(throwing_new, std::memory_order_release);
  g_armed.store(true, std::memory_order_release);
}

int64_t AllocFailure::Disarm() {
  g_armed.store(false, std::memory_order_release);
  return g_count.load(std::memory_order_acquire);
}

bool AllocFailure::Fired() { return g_fired.load(std::memory_order_acquire); }

}  // namespace tarvex_test

extern "C" {

void *__wrap_malloc(size_t n) { return Fail() ? nullptr : __real_malloc(n); }
void *__wrap_calloc(size_t n, size_t size) { return Fail() ? nullptr : __real_calloc(n, size); }
// A simulated failure never reaches the real function, so the old block stays valid and still
// belongs to the caller.
void *__wrap_realloc(void *p, size_t n) { return Fail() ? nullptr : __real_realloc(p, n); }

}  // extern "C"

void *operator new(size_t n) { return NewOrThrow(n); }
void *operator new[](size_t n) { return NewOrThrow(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return NewOrNull(n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return NewOrNull(n); }
// Memory from the operators above comes from malloc, so free is its match.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
