/*
 * Moves bytes between interleaved and planar rows: single channels by stride, byte pairs, and
 * 4:2:2 quads in both directions. CopyStrided, SplitPairs, PackRow422 and UnpackRow422 pick a
 * form: NEON when the build has it, AVX2 when Cpu() reports it at run time, otherwise the plain
 * loop. A vector form handles whole blocks from the start of the row, and the plain form finishes
 * from the first sample left over, so each plain loop defines the result its vector forms must
 * match byte for byte. Nothing is kept between calls.
 */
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

// n must not be negative, since it becomes a size_t for memcpy, and in that dense case the two
// ranges must not overlap. With n = 0 nothing is copied. The index is widened before it is
// multiplied, so i x step cannot overflow 32 bits.
void CopyStridedPlain(uint8_t *d, int32_t dstep, const uint8_t *s, int32_t sstep, int32_t n) {
  if (dstep == 1 && sstep == 1) {
    std::memcpy(d, s, static_cast<size_t>(n));
    return;
  }
  for (int32_t i = 0; i < n; ++i)
    d[static_cast<ptrdiff_t>(i) * dstep] = s[static_cast<ptrdiff_t>(i) * sstep];
}

#if defined(__ARM_NEON)
// A vector covers 16 samples and the bytes up to the next one, so it runs
// while a 17th sample follows (the span stays inside both sides).
void CopyStridedNeon(uint8_t *d, int32_t dstep, const uint8_t *s, int32_t sstep, int32_t n) {
  int32_t i = 0;
  // Four step pairs have a vector loop. For any other pair i stays 0 and the plain call at the end
  // copies the whole row. With n = 32 and sstep = 2 one block runs and 16 samples are left: a
  // second block would read byte 63, while the last sample is byte 62.
  if (dstep == 1 && sstep == 2) {
    for (; i + 17 <= n; i += 16) vst1q_u8(d + i, vld2q_u8(s + 2 * i).val[0]);
  } else if (dstep == 1 && sstep == 4) {
    for (; i + 17 <= n; i += 16) vst1q_u8(d + i, vld4q_u8(s + 4 * i).val[0]);
  } else if (dstep == 2 && sstep == 1) {
    for (; i + 17 <= n; i += 16) {
      // Read, replace one channel, write back: vst2q stores all 32 bytes, so the neighbours' bytes
      // have to be loaded first to survive.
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
  CopyStridedPlain(d + static_cast<ptrdiff_t>(i) * dstep, dstep,
                   s + static_cast<ptrdiff_t>(i) * sstep, sstep, n - i);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
namespace {
// The helpers carry the same target attribute as their callers, so they can be inlined there while
// the rest of the file builds without AVX2. Both accept unaligned addresses.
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
    // The mask clears the odd bytes, leaving 16-bit values of at most 255 that packus narrows
    // without saturating.
    const __m256i low = _mm256_set1_epi16(0xFF);
    for (; i + 33 <= n; i += 32) {
      const __m256i a = _mm256_and_si256(load(s + 2 * i), low);
      const __m256i b = _mm256_and_si256(load(s + 2 * i + 32), low);
      // packus works within each 128-bit lane, giving the 8-byte groups a0 b0 a1 b1. 0xD8 picks
      // groups 0, 2, 1, 3, which restores a0 a1 b0 b1.
      store(d + i, _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    }
  } else if (dstep == 1 && sstep == 4) {
    const __m256i low = _mm256_set1_epi32(0xFF);
    // Two rounds of lane-wise packing leave the 4-byte groups as a0 b0 c0 e0 | a1 b1 c1 e1. This
    // order takes 0, 4, 1, 5 and so on, giving a0 a1 b0 b1 c0 c1 e0 e1, the source order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; i + 33 <= n; i += 32) {
      const uint8_t *p = s + 4 * i;
      const __m256i a = _mm256_and_si256(load(p), low), b = _mm256_and_si256(load(p + 32), low);
      const __m256i c = _mm256_and_si256(load(p + 64), low),
                    e = _mm256_and_si256(load(p + 96), low);
      const __m256i q = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, e));
      store(d + i, _mm256_permutevar8x32_epi32(q, order));
    }
  } else if (dstep == 2 && sstep == 1) {
    // In little-endian words the high byte is the neighbour and the low byte the sample: old
    // 0xB734 with new sample 0x12 becomes 0xB712.
    const __m256i keep = _mm256_set1_epi16(static_cast<int16_t>(0xFF00));
    for (; i + 17 <= n; i += 16) {
      const __m256i v =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
      store(d + 2 * i, _mm256_or_si256(_mm256_and_si256(load(d + 2 * i), keep), v));
    }
  } else if (dstep == 4 && sstep == 1) {
    const __m256i keep = _mm256_set1_epi32(static_cast<int32_t>(0xFFFFFF00u));
    // Eight samples spread over 32 destination bytes, so the guard asks for a ninth: without it
    // the store would touch the three bytes after the last sample. The source load takes just 8
    // bytes.
    for (; i + 9 <= n; i += 8) {
      const __m256i v =
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + i)));
      store(d + 4 * i, _mm256_or_si256(_mm256_and_si256(load(d + 4 * i), keep), v));
    }
  }
  // Finishes the tail, or the whole row for step pairs without a loop. With n = 40 and steps 1 and
  // 2, i is 32 here and the last 8 samples start at s + 64.
  CopyStridedPlain(d + static_cast<ptrdiff_t>(i) * dstep, dstep,
                   s + static_cast<ptrdiff_t>(i) * sstep, sstep, n - i);
}
#endif

void SplitPairsPlain(const uint8_t *s, int32_t n, uint8_t *a, uint8_t *b) {
  for (int32_t i = 0; i < n; ++i) {
    a[i] = s[2 * i];
    b[i] = s[2 * i + 1];
  }
}

#if defined(__x86_64__) || defined(__i386__)
namespace {
// Returns the pairs done, a multiple of 16, and leaves the tail to the caller. It uses 128-bit
// registers, so packing needs no lane reordering.
__attribute__((target("avx2"))) int32_t SplitPairsAvx2(const uint8_t *s, int32_t n, uint8_t *a,
                                                       uint8_t *b) {
  const __m128i low = _mm_set1_epi16(0xFF);
  int32_t i = 0;
  // No extra pair is needed here, unlike in the strided copies: both bytes of a pair are wanted,
  // so 16 pairs fill the 32 loaded bytes exactly.
  for (; i + 16 <= n; i += 16) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * i));
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * i + 16));
    const __m128i even = _mm_packus_epi16(_mm_and_si128(p, low), _mm_and_si128(q, low));
    // The logical shift brings the odd byte down with zeros above it, so the pack cannot saturate:
    // 0xB2A1 gives 0xA1 to a and 0xB2 to b.
    const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(p, 8), _mm_srli_epi16(q, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(a + i), even);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(b + i), odd);
  }
  return i;
}
}  // namespace
#endif

void SplitPairs(const uint8_t *s, int32_t n, uint8_t *a, uint8_t *b) {
  int32_t i = 0;
#if defined(__ARM_NEON)
  for (; i + 16 <= n; i += 16) {
    const uint8x16x2_t p = vld2q_u8(s + 2 * i);
    vst1q_u8(a + i, p.val[0]);
    vst1q_u8(b + i, p.val[1]);
  }
#elif defined(__x86_64__) || defined(__i386__)
  if (Cpu().avx2) i = SplitPairsAvx2(s, n, a, b);
#endif
  SplitPairsPlain(s + 2 * i, n - i, a + i, b + i);
}

void PackRow422Plain(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t pairs,
                     int32_t yo, int32_t uo, int32_t vo, uint8_t *q) {
  // Each quad takes two luma samples and one of each chroma, so y holds 2 x pairs bytes and u and
  // v hold pairs bytes each.
  for (int32_t p = 0; p < pairs; ++p, q += 4) {
    q[yo] = y[2 * p];
    q[yo + 2] = y[2 * p + 1];
    q[uo] = u[p];
    q[vo] = v[p];
  }
}

void UnpackRow422Plain(const uint8_t *q, int32_t pairs, int32_t yo, int32_t uo, int32_t vo,
                       uint8_t *y, uint8_t *u, uint8_t *v) {
  for (int32_t p = 0; p < pairs; ++p, q += 4) {
    y[2 * p] = q[yo];
    y[2 * p + 1] = q[yo + 2];
    u[p] = q[uo];
    v[p] = q[vo];
  }
}

namespace {

// The vector forms of the two quad orders: YUYV (y_first) and UYVY; both
// return the pairs done.
#if defined(__ARM_NEON)
template <bool y_first>
int32_t PackNeon(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t pairs, uint8_t *q) {
  int32_t p = 0;
  for (; p + 16 <= pairs; p += 16) {
    // vld2q separates the first and second luma of each pair. vst4q then writes o.val[k] to byte k
    // of each quad, so the slot order below is the byte order in memory.
    const uint8x16x2_t l = vld2q_u8(y + 2 * p);
    const uint8x16_t cu = vld1q_u8(u + p), cv = vld1q_u8(v + p);
    uint8x16x4_t o;
    o.val[0] = y_first ? l.val[0] : cu;
    o.val[1] = y_first ? cu : l.val[0];
    o.val[2] = y_first ? l.val[1] : cv;
    o.val[3] = y_first ? cv : l.val[1];
    vst4q_u8(q + 4 * p, o);
  }
  return p;
}
template <bool y_first>
int32_t UnpackNeon(const uint8_t *q, int32_t pairs, uint8_t *y, uint8_t *u, uint8_t *v) {
  int32_t p = 0;
  for (; p + 16 <= pairs; p += 16) {
    const uint8x16x4_t i = vld4q_u8(q + 4 * p);
    uint8x16x2_t l;
    // The inverse of PackNeon: the two luma slots are picked out of the quad and vst2q weaves them
    // back into one row.
    l.val[0] = i.val[y_first ? 0 : 1];
    l.val[1] = i.val[y_first ? 2 : 3];
    vst2q_u8(y + 2 * p, l);
    vst1q_u8(u + p, i.val[y_first ? 1 : 0]);
    vst1q_u8(v + p, i.val[y_first ? 3 : 2]);
  }
  return p;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
template <bool y_first>
__attribute__((target("avx2"))) int32_t PackAvx2(const uint8_t *y, const uint8_t *u,
                                                 const uint8_t *v, int32_t pairs, uint8_t *q) {
  int32_t p = 0;
  for (; p + 8 <= pairs; p += 8) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y + 2 * p));
    // Chroma is woven to U0 V0 U1 V1 first; weaving that with luma gives Y0 U0 Y1 V0. Swapping the
    // operands gives U0 Y0 V0 Y1. The low half makes quads 0 to 3, the high half 4 to 7.
    const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(u + p)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i *>(v + p)));
    const __m128i a = y_first ? _mm_unpacklo_epi8(l, uv) : _mm_unpacklo_epi8(uv, l);
    const __m128i b = y_first ? _mm_unpackhi_epi8(l, uv) : _mm_unpackhi_epi8(uv, l);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 4 * p), a);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(q + 4 * p + 16), b);
  }
  return p;
}
template <bool y_first>
__attribute__((target("avx2"))) int32_t UnpackAvx2(const uint8_t *q, int32_t pairs, uint8_t *y,
                                                   uint8_t *u, uint8_t *v) {
  int32_t p = 0;
  const __m128i low = _mm_set1_epi16(0xFF);
  for (; p + 8 <= pairs; p += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 4 * p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 4 * p + 16));
    // Even bytes and odd bytes of the 32.
    const __m128i even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
    const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    const __m128i l = y_first ? even : odd, c = y_first ? odd : even;  // c: U V U V ..
    _mm_storeu_si128(reinterpret_cast<__m128i *>(y + 2 * p), l);
    // Each chroma plane gets 8 bytes per block. The second pack operand is only filler for the
    // upper half, which storel does not write.
    _mm_storel_epi64(reinterpret_cast<__m128i *>(u + p),
                     _mm_packus_epi16(_mm_and_si128(c, low), low));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(v + p),
                     _mm_packus_epi16(_mm_srli_epi16(c, 8), low));
  }
  return p;
}
#endif

}  // namespace

void PackRow422(const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t pairs, int32_t yo,
                int32_t uo, int32_t vo, uint8_t *q) {
  // The two tests exclude each other through yo. An order such as Y0 V Y1 U matches neither, so p
  // stays 0 and the plain form packs the row.
  const bool yuyv = yo == 0 && uo == 1 && vo == 3, uyvy = yo == 1 && uo == 0 && vo == 2;
  int32_t p = 0;
#if defined(__ARM_NEON)
  if (yuyv) p = PackNeon<true>(y, u, v, pairs, q);
  if (uyvy) p = PackNeon<false>(y, u, v, pairs, q);
#elif defined(__x86_64__) || defined(__i386__)
  if (Cpu().avx2 && yuyv) p = PackAvx2<true>(y, u, v, pairs, q);
  if (Cpu().avx2 && uyvy) p = PackAvx2<false>(y, u, v, pairs, q);
#endif
  (void)yuyv;
  (void)uyvy;
  // Each pointer advances by its own bytes per pair: 2 for luma, 1 for chroma, 4 for quads. With
  // 28 pairs AVX2 does 24, and the last 4 start at y + 48 and q + 96.
  PackRow422Plain(y + 2 * p, u + p, v + p, pairs - p, yo, uo, vo, q + 4 * p);
}

void UnpackRow422(const uint8_t *q, int32_t pairs, int32_t yo, int32_t uo, int32_t vo, uint8_t *y,
                  uint8_t *u, uint8_t *v) {
  const bool yuyv = yo == 0 && uo == 1 && vo == 3, uyvy = yo == 1 && uo == 0 && vo == 2;
  int32_t p = 0;
#if defined(__ARM_NEON)
  if (yuyv) p = UnpackNeon<true>(q, pairs, y, u, v);
  if (uyvy) p = UnpackNeon<false>(q, pairs, y, u, v);
#elif defined(__x86_64__) || defined(__i386__)
  if (Cpu().avx2 && yuyv) p = UnpackAvx2<true>(q, pairs, y, u, v);
  if (Cpu().avx2 && uyvy) p = UnpackAvx2<false>(q, pairs, y, u, v);
#endif
  (void)yuyv;
  (void)uyvy;
  // Same hand-over as in PackRow422, with source and destination exchanged.
  UnpackRow422Plain(q + 4 * p, pairs - p, yo, uo, vo, y + 2 * p, u + p, v + p);
}

void CopyStrided(uint8_t *d, int32_t dstep, const uint8_t *s, int32_t sstep, int32_t n) {
#if defined(__ARM_NEON)
  // The vector forms finish their own tails, so each branch here makes a single call.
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
