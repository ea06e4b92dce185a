// Copies n samples from s (every sstep-th byte) to d (every dstep-th byte),
// as layouts convert to planes and back. Bytes of d between its samples are
// left as they are (the vector forms load and store them unchanged, so a
// sample row and its interleaved neighbours must belong to one thread); no
// byte is read or written past the last sample of either side.
#ifndef TARVEX_FINE_STRIDED_COPY_H
#define TARVEX_FINE_STRIDED_COPY_H

#include <cstdint>

namespace tarvex {
namespace fine {

void CopyStrided(uint8_t *d, int32_t dstep, const uint8_t *s, int32_t sstep, int32_t n);
void CopyStridedPlain(uint8_t *d, int32_t dstep, const uint8_t *s, int32_t sstep, int32_t n);
#if defined(__ARM_NEON)
void CopyStridedNeon(uint8_t *d, int32_t dstep, const uint8_t *s, int32_t sstep, int32_t n);
#endif
#if defined(__x86_64__) || defined(__i386__)
void CopyStridedAvx2(uint8_t *d, int32_t dstep, const uint8_t *s, int32_t sstep, int32_t n);
#endif

}  // namespace fine
}  // namespace tarvex

#endif
