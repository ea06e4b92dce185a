// Vector forms of the compensation's chroma groups: sixteen destination
// bytes at a time from the sixteen source bytes at the same advance, each
// group's pair repeated by one lane shuffle.
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/cpu.h"
#include "fusion/compensate_internal.h"

namespace tarvex {

namespace {

// Source pair (2 bytes) of group k at s + G * k, repeated over the group's
// G destination bytes.
template <int G>
void SemiBlocksScalar(uint8_t *d, const uint8_t *s, int32_t n) {
  for (int32_t b = 0; b < 16 * n; b += G) {
    for (int32_t j = 0; j < G; j += 2) {
      d[b + j] = s[b];
      d[b + j + 1] = s[b + 1];
    }
  }
}

// Macro pixels 0 and 2 of every 16 source bytes, each over two destination
// macro pixels, chroma bytes only (odd bytes for us odd, else even bytes).
template <bool OddChroma>
void PackedBlocksScalar(uint8_t *d, const uint8_t *s, int32_t n) {
  for (int32_t b = 0; b < 16 * n; b += 8) {
    for (int32_t j = 0; j < 8; ++j)
      if ((j & 1) == (OddChroma ? 1 : 0)) d[b + j] = s[b + (j & 3)];
  }
}

#if defined(__ARM_NEON)
void Semi4Neon(uint8_t *d, const uint8_t *s, int32_t n) {
  for (int32_t k = 0; k < n; ++k, d += 16, s += 16) {
    const uint16x8_t v = vreinterpretq_u16_u8(vld1q_u8(s));
    vst1q_u8(d, vreinterpretq_u8_u16(vtrnq_u16(v, v).val[0]));  // P0 P0 P2 P2 ..
  }
}
void Semi8Neon(uint8_t *d, const uint8_t *s, int32_t n) {
  for (int32_t k = 0; k < n; ++k, d += 16, s += 16) {
    const uint16x8_t v = vreinterpretq_u16_u8(vld1q_u8(s));
    const uint32x4_t t = vreinterpretq_u32_u16(vtrnq_u16(v, v).val[0]);
    vst1q_u8(d, vreinterpretq_u8_u32(vtrnq_u32(t, t).val[0]));  // P0 x4, P4 x4
  }
}
template <bool OddChroma>
void PackedNeon(uint8_t *d, const uint8_t *s, int32_t n) {
  static const uint8_t kOdd[16] = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
  const uint8x16_t odd = vld1q_u8(kOdd);
  const uint8x16_t mask = OddChroma ? odd : vmvnq_u8(odd);
  for (int32_t k = 0; k < n; ++k, d += 16, s += 16) {
    const uint32x4_t m = vreinterpretq_u32_u8(vld1q_u8(s));
    const uint8x16_t rep = vreinterpretq_u8_u32(vtrnq_u32(m, m).val[0]);  // M0 M0 M2 M2
    vst1q_u8(d, vbslq_u8(mask, rep, vld1q_u8(d)));
  }
}
#endif

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("sse4.1"))) void Semi4Sse41(uint8_t *d, const uint8_t *s, int32_t n) {
  for (int32_t k = 0; k < n; ++k, d += 16, s += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), v);
  }
}
__attribute__((target("sse4.1"))) void Semi8Sse41(uint8_t *d, const uint8_t *s, int32_t n) {
  for (int32_t k = 0; k < n; ++k, d += 16, s += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0), 0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), v);
  }
}
template <bool OddChroma>
__attribute__((target("sse4.1"))) void PackedSse41(uint8_t *d, const uint8_t *s, int32_t n) {
  const __m128i mask = _mm_set1_epi16(OddChroma ? static_cast<short>(0xFF00) : 0x00FF);
  for (int32_t k = 0; k < n; ++k, d += 16, s += 16) {
    const __m128i m = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s)),
                                        _MM_SHUFFLE(2, 2, 0, 0));
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_blendv_epi8(cur, m, mask));
  }
}
#endif

ChromaBlockForms Pick() {
  ChromaBlockForms f{};
#if defined(__ARM_NEON)
  if (Cpu().neon) f = ChromaBlockForms{Semi4Neon, Semi8Neon, PackedNeon<true>, PackedNeon<false>};
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (Cpu().sse41)
    f = ChromaBlockForms{Semi4Sse41, Semi8Sse41, PackedSse41<true>, PackedSse41<false>};
#endif
  return f;
}

}  // namespace

const ChromaBlockForms &ChromaBlocksScalar() {
  static const ChromaBlockForms f{SemiBlocksScalar<4>, SemiBlocksScalar<8>,
                                  PackedBlocksScalar<true>, PackedBlocksScalar<false>};
  return f;
}

const ChromaBlockForms &ChromaBlocks() {
  static const ChromaBlockForms f = Pick();
  return f;
}

}  // namespace tarvex
