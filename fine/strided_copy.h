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

// Splits n pairs of bytes: a[i] = s[2 i], b[i] = s[2 i + 1].
void SplitPairs(const uint8_t *s, int32_t n, uint8_t *a, uint8_t *b);
void SplitPairsPlain(const uint8_t *s, int32_t n, uint8_t *a, uint8_t *b);

// A row of packed 4:2:2 (YUYV: quads Y0 U Y1 V; UYVY: U Y0 V Y1) from three
// planes, or into them: `pairs` quads at q, the quad's luma samples at
// bytes yo and yo + 2, U at uo, V at vo. Only the two layouts the library
// accepts are vector forms; any other quad order runs the plain form.
void PackRow422(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t pairs, int32_t yo,
                int32_t uo, int32_t vo, uint8_t *q);
void UnpackRow422(const uint8_t *q, int32_t pairs, int32_t yo, int32_t uo, int32_t vo, uint8_t *y,
                  uint8_t *u, uint8_t *v);
void PackRow422Plain(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t pairs,
                     int32_t yo, int32_t uo, int32_t vo, uint8_t *q);
void UnpackRow422Plain(const uint8_t *q, int32_t pairs, int32_t yo, int32_t uo, int32_t vo,
                       uint8_t *y, uint8_t *u, uint8_t *v);

}  // namespace fine
}  // namespace tarvex

#endif
