// 32-bit integer arithmetic that wraps as defined. The designed sums and
// products are 32-bit and may wrap on hostile data (weight maps are plain s32
// data); unsigned arithmetic keeps that defined and UBSan quiet.
#ifndef TARVEX_CORE_WRAP32_H
#define TARVEX_CORE_WRAP32_H

#include <cstdint>

namespace tarvex {

inline int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t Mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace tarvex

#endif
