// Integer quotients exactly as C's `/` gives them (truncated towards zero),
// for per-sample loops. Plain ARMv7-A has no integer divide instruction, so
// there `/` is a library call of some 40-100 instructions; the forms here use
// the VFP unit's double divide instead (one instruction, exact for 32-bit
// operands, and fewer instructions than a reciprocal multiply with its
// correction even where a divisor serves two numerators). Elsewhere they are
// the plain operators.
#ifndef TARVEX_CORE_DIVIDE_H
#define TARVEX_CORE_DIVIDE_H

#include <cstdint>

#if defined(__arm__) && !defined(__ARM_FEATURE_IDIV) && !defined(__SOFTFP__)
#define TARVEX_DIVIDE_BY_VFP 1
#endif

namespace tarvex {

// n / d through one double division. Exact for every 32-bit n, d (d != 0):
// if the quotient q is not an integer it lies at least 1/|d| from the next
// integer, while the rounding error is below |q| 2^-53 = |n| 2^-53 / |d|,
// far less; an integer quotient is represented exactly.
inline int32_t DivS32ByDouble(int32_t n, int32_t d) {
  return static_cast<int32_t>(static_cast<double>(n) / static_cast<double>(d));
}
inline uint32_t DivU32ByDouble(uint32_t n, uint32_t d) {
  return static_cast<uint32_t>(static_cast<double>(n) / static_cast<double>(d));
}

// What the per-sample loops call: the VFP forms where there is no integer
// divide, the operators elsewhere.
#if defined(TARVEX_DIVIDE_BY_VFP)
inline int32_t DivS32(int32_t n, int32_t d) { return DivS32ByDouble(n, d); }
inline uint32_t DivU32(uint32_t n, uint32_t d) { return DivU32ByDouble(n, d); }
#else
inline int32_t DivS32(int32_t n, int32_t d) { return n / d; }
inline uint32_t DivU32(uint32_t n, uint32_t d) { return n / d; }
#endif

}  // namespace tarvex

#endif
