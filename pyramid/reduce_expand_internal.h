// The two forms of the halving and doubling kernels: the scalar reference and the form the
// library runs (NEON on ARM, the same scalar code elsewhere).
#ifndef TARVEX_PYRAMID_REDUCE_EXPAND_INTERNAL_H
#define TARVEX_PYRAMID_REDUCE_EXPAND_INTERNAL_H

#include <cstdint>

namespace tarvex {

void Reduce1DScalar(const int32_t *input, int32_t n, int32_t *output);
void Reduce1DFast(const int32_t *input, int32_t n, int32_t *output);
void Expand1DScalar(const int32_t *input, int32_t n, int32_t *output,
                    const int32_t *filter, int32_t taps, int32_t m);
void Expand1DFast(const int32_t *input, int32_t n, int32_t *output,
                  const int32_t *filter, int32_t taps, int32_t m);

}  // namespace tarvex

#endif
