// The two forms of the halving kernel: the scalar reference and the form the
// library runs (NEON on ARM, the same scalar code elsewhere).
#ifndef TARVEX_PYRAMID_REDUCE_EXPAND_INTERNAL_H
#define TARVEX_PYRAMID_REDUCE_EXPAND_INTERNAL_H

#include <cstdint>

namespace tarvex {

void Reduce1DScalar(const int32_t *input, int32_t n, int32_t *output);
void Reduce1DFast(const int32_t *input, int32_t n, int32_t *output);

}  // namespace tarvex

#endif
