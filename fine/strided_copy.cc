#include "fine/strided_copy.h"

#include <cstddef>
#include <cstring>

#include "core/cpu.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tarvex {
namespace fine {

void CopyStridedPlain(uint8_t *d, int32_t dstep, const uint8_t *s, int32_t sstep, int32_t n) {
  if (dstep == 1 && sstep == 1) {
    std::memcpy(d, s, static_cast<size_t>(n));
    return;
  }
  for (int32_t i = 0; i < n; ++i) d[static_cast<ptrdiff_t>(i) * dstep] = s[static_cast<ptrdiff_t>(i) * sstep];
}

#if defined(__ARM_NEON)
// A vector covers 16 samples and the bytes up to the next one, so it runs
// while a 17th sample follows (the span stays inside both sides).
void CopyStridedNeon(uint8_t *d, int32_t dstep, const uint8_t *s, int32_t sstep, int32_t n) {
  int32_t i = 0;
  if (dstep == 1 && sstep == 2) {
    for (; i + 17 <= n; i += 16) vst1q_u8(d + i, vld2q_u8(s + 2 * i).val[0]);
  } else if (dstep == 1 && sstep == 4) {
    for (; i + 17 <= n; i += 16) vst1q_u8(d + i, vld4q_u8(s + 4 * i).val[0]);
  } else if (dstep == 2 && sstep == 1) {
    for (; i + 17 <= n; i += 16) {
      uint8x16x2_t t = vld2q_u8(d + 2 * i);
      t.val[0] = vld1q_u8(s + i);
      vst2q_u8(d + 2 * i, t);
    }
  } else if (dstep == 4 && sstep == 1) {
    for (; i + 17 <= n; i += 16) {
      uint8x16x4_t t = vld4q_u8(d + 4 * i);
      t.val[0] = vld1q_u8(s + i);
      vst4q_u8(d + 4 * i, t);
    }
  }
  CopyStridedPlain(d + static_cast<ptrdiff_t>(i) * dstep, dstep, s + static_cast<ptrdiff_t>(i) * sstep,
                   sstep, n - i);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
namespace {
__attribute__((target("avx2"))) inline __m256i load(const uint8_t *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
__attribute__((target("avx2"))) inline void store(uint8_t *p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}
}  // namespace

__attribute__((target("avx2"))) void CopyStridedAvx2(uint8_t *d, int32_t dstep, const uint8_t *s,
                                                      int32_t sstep, int32_t n) {
  int32_t i = 0;
  if (dstep == 1 && sstep == 2) {
    const __m256i low = _mm256_set1_epi16(0xFF);
    for (; i + 33 <= n; i += 32) {
      const __m256i a = _mm256_and_si256(load(s + 2 * i), low);
      const __m256i b = _mm256_and_si256(load(s + 2 * i + 32), low);
      store(d + i, _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    }
  } else if (dstep == 1 && sstep == 4) {
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; i + 33 <= n; i += 32) {
      const uint8_t *p = s + 4 * i;
      const __m256i a = _mm256_and_si256(load(p), low), b = _mm256_and_si256(load(p + 32), low);
      const __m256i c = _mm256_and_si256(load(p + 64), low), e = _mm256_and_si256(load(p + 96), low);
      const __m256i q = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, e));
      store(d + i, _mm256_permutevar8x32_epi32(q, order));
    }
  } else if (dstep == 2 && sstep == 1) {
    const __m256i keep = _mm256_set1_epi16(static_cast<int16_t>(0xFF00));
    for (; i + 17 <= n; i += 16) {
      const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
      store(d + 2 * i, _mm256_or_si256(_mm256_and_si256(load(d + 2 * i), keep), v));
    }
  } else if (dstep == 4 && sstep == 1) {
    const __m256i keep = _mm256_set1_epi32(static_cast<int32_t>(0xFFFFFF00u));
    for (; i + 9 <= n; i += 8) {
      const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + i)));
      store(d + 4 * i, _mm256_or_si256(_mm256_and_si256(load(d + 4 * i), keep), v));
    }
  }
  CopyStridedPlain(d + static_cast<ptrdiff_t>(i) * dstep, dstep, s + static_cast<ptrdiff_t>(i) * sstep,
                   sstep, n - i);
}
#endif

void CopyStrided(uint8_t *d, int32_t dstep, const uint8_t *s, int32_t sstep, int32_t n) {
#if defined(__ARM_NEON)
  CopyStridedNeon(d, dstep, s, sstep, n);
#else
#if defined(__x86_64__) || defined(__i386__)
  if (Cpu().avx2) {
    CopyStridedAvx2(d, dstep, s, sstep, n);
    return;
  }
#endif
  CopyStridedPlain(d, dstep, s, sstep, n);
#endif
}

}  // namespace fine
}  // namespace tarvex
