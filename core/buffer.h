// Zero-filled heap buffers that report allocation failure instead of
// throwing: library code never lets an exception reach the C boundary.
#ifndef TARVEX_CORE_BUFFER_H
#define TARVEX_CORE_BUFFER_H

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace tarvex {

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};

template <typename T>
class Buffer {
 public:
  Buffer() = default;
  // count elements, zero-filled; check ok() (or get() != nullptr).
  explicit Buffer(size_t count)
      : ptr_(static_cast<T *>(count ? std::calloc(count, sizeof(T)) : nullptr)),
        size_(ptr_ ? count : 0) {}
  bool ok() const { return ptr_ != nullptr; }
  T *get() const { return ptr_.get(); }
  T &operator[](size_t i) const { return ptr_.get()[i]; }
  size_t size() const { return size_; }
  void reset() {
    ptr_.reset();
    size_ = 0;
  }

 private:
  std::unique_ptr<T, FreeDeleter> ptr_;
  size_t size_ = 0;
};

}  // namespace tarvex

#endif
