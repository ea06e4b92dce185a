// Unaligned loads and stores of 256-bit lanes for the AVX2 rows; included by
// the AVX2 files only (internal linkage, so no copy outside them).
#ifndef TARVEX_FINE_AVX2_LANES_H
#define TARVEX_FINE_AVX2_LANES_H

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#define TARVEX_AVX2 __attribute__((target("avx2")))

namespace tarvex {
namespace fine {
namespace avx2 {
namespace {

template <typename T>
TARVEX_AVX2 inline __m256i Load(const T *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
template <typename T>
TARVEX_AVX2 inline __m128i Load128(const T *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
template <typename T>
TARVEX_AVX2 inline void Store(T *p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// The address of row b + k (b - a) for a prefetch: rows a, b of one plane
// give its row spacing, and the address may lie past the plane (a prefetch
// never faults), so it is made in integers.
template <typename T>
inline const char *RowsOn(const T *a, const T *b, ptrdiff_t k) {
  const uintptr_t pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
  return reinterpret_cast<const char *>(pb + static_cast<uintptr_t>(k) * (pb - pa));
}

}  // namespace
}  // namespace avx2
}  // namespace fine
}  // namespace tarvex

#endif
#endif
