// Large byte buffers whose pages are touched only when written.
#ifndef TARVEX_TOOLS_BUFFER_H
#define TARVEX_TOOLS_BUFFER_H

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace tarvex_cli {

// Bytes left as the allocator hands them over until they are written, so
// a damaged file the decoder gives up on early costs no memory (untouched
// pages are not resident).
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U> &) {}
  template <class U>
  void construct(U *p) {
    ::new (static_cast<void *>(p)) U;
  }
  template <class U, class... Args>
  void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};
using Buffer = std::vector<uint8_t, UninitAllocator<uint8_t>>;

}  // namespace tarvex_cli

#endif
