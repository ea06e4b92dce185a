// AVX2 form of the structure weights: four cells at a time in double lanes.
// Every value is an integer (or one over a power of 2) below 2^53, so the
// products and sums are exact, and each floor of a correctly rounded
// quotient or root is the integer one (see FloorQuotient and Isqrt32); the
// same integers as SpdCellsPlain.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "fine/spd_parts.h"

#define TARVEX_AVX2 __attribute__((target("avx2")))

namespace tarvex {
namespace fine {
namespace {

TARVEX_AVX2 inline __m256d Set(double x) { return _mm256_set1_pd(x); }

// rnd15(rnd15(r^2)^2) for r <= 32768 (exact: r^2 + 16384 <= 2^30). Larger r
// (a two-frame se's, whose power is dropped) give some other value.
TARVEX_AVX2 inline __m256d Fourth(__m256d r) {
  const __m256d half = Set(16384.0), inv = Set(1.0 / 32768.0);
  const __m256d q = _mm256_floor_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(r, r), half), inv));
  return _mm256_floor_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(q, q), half), inv));
}

TARVEX_AVX2 inline __m256d FloorDiv(__m256d a, __m256d b) {
  return _mm256_floor_pd(_mm256_div_pd(a, b));
}

// floor(c_kl / s), c_kl = 400 ax - a1_k a1_l (exact, below 2^35).
TARVEX_AVX2 inline __m256d Cross(__m256d ax, __m256d ak, __m256d al, __m256d sc) {
  return FloorDiv(_mm256_sub_pd(_mm256_mul_pd(ax, Set(400.0)), _mm256_mul_pd(ak, al)), sc);
}

}  // namespace

TARVEX_AVX2 void SpdCellsAvx2(const int32_t *win, int32_t n, bool se_absent, uint16_t *sp0,
                              uint16_t *sp1, int64_t *gain) {
  const __m128i idx = _mm_setr_epi32(0, 9, 18, 27);
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const int32_t *w = win + 9 * j;
    __m256d v[9];  // a1 0-2, a2 3-5, ax 6-8 of the four cells
    for (int t = 0; t < 9; ++t) v[t] = _mm256_cvtepi32_pd(_mm_i32gather_epi32(w + t, idx, 4));
    // As SpdFront: c_kk = 400 a2 - a1^2 (< 2^35, the true variance, which the
    // 32-bit form's wrap-around gives too), e, m.
    __m256d ckk[3], e[3];
    for (int k = 0; k < 3; ++k) {
      ckk[k] = _mm256_sub_pd(_mm256_mul_pd(v[3 + k], Set(400.0)), _mm256_mul_pd(v[k], v[k]));
      e[k] = _mm256_add_pd(_mm256_floor_pd(_mm256_sqrt_pd(ckk[k])), Set(kEps));
    }
    __m256d m = _mm256_max_pd(_mm256_max_pd(e[1], e[2]), Set(kFloor));
    if (!se_absent) m = _mm256_max_pd(m, e[0]);
    const __m256d pc = Fourth(FloorDiv(Set(kFloor * 32768.0), m));
    __m256d p[3];
    for (int k = 0; k < 3; ++k)
      p[k] = _mm256_add_pd(Fourth(FloorDiv(_mm256_mul_pd(e[k], Set(32768.0)), m)), pc);
    if (se_absent) p[0] = _mm256_setzero_pd();
    const __m256d t = _mm256_add_pd(_mm256_add_pd(p[0], p[1]), p[2]);
    const __m256d t2 = _mm256_floor_pd(_mm256_mul_pd(t, Set(0.5)));
    const __m256d n0 = FloorDiv(_mm256_add_pd(_mm256_mul_pd(p[0], Set(32768.0)), t2), t);
    const __m256d n1 = FloorDiv(_mm256_add_pd(_mm256_mul_pd(p[1], Set(32768.0)), t2), t);
    const __m256d sk[3] = {n0, n1, _mm256_sub_pd(_mm256_sub_pd(Set(kOne), n0), n1)};
    __m256d u[3];
    for (int k = 0; k < 3; ++k) u[k] = FloorDiv(_mm256_mul_pd(sk[k], m), e[k]);
    const __m128i s0 = _mm256_cvtpd_epi32(n0), s1 = _mm256_cvtpd_epi32(n1);
    const __m128i both = _mm_packus_epi32(s0, s1);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(sp0 + j), both);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(sp1 + j), _mm_srli_si128(both, 8));
    // The back half where every u < 2^23 (see SpdGain), else cell by cell
    // through it (its 64-bit form).
    const __m256d big = _mm256_cmp_pd(_mm256_max_pd(_mm256_max_pd(u[0], u[1]), u[2]),
                                      Set(8388608.0), _CMP_GE_OQ);
    if (_mm256_movemask_pd(big) != 0) {
      SpdCellsPlain(w, 4, se_absent, sp0 + j, sp1 + j, gain + j);
      continue;
    }
    // cq = floor(c / s), s = m^2 / 65536; both exact, and the quotient's
    // floor is kept for either sign.
    const __m256d sc = _mm256_mul_pd(_mm256_mul_pd(m, m), Set(1.0 / 65536.0));
    const __m256d c00 = FloorDiv(ckk[0], sc), c11 = FloorDiv(ckk[1], sc),
                  c22 = FloorDiv(ckk[2], sc);
    const __m256d c01 = Cross(v[6], v[0], v[1], sc), c02 = Cross(v[7], v[0], v[2], sc),
                  c12 = Cross(v[8], v[1], v[2], sc);
    const __m256d two = Set(2.0);
    // q = u0 (u0 c00 + 2 (u1 c01 + u2 c02)) + u1 (u1 c11 + 2 u2 c12) + u2 u2 c22.
    __m256d q = _mm256_mul_pd(
        u[0], _mm256_add_pd(_mm256_mul_pd(u[0], c00),
                            _mm256_mul_pd(two, _mm256_add_pd(_mm256_mul_pd(u[1], c01),
                                                             _mm256_mul_pd(u[2], c02)))));
    const __m256d r1 =
        _mm256_add_pd(_mm256_mul_pd(u[1], c11), _mm256_mul_pd(two, _mm256_mul_pd(u[2], c12)));
    q = _mm256_add_pd(q, _mm256_mul_pd(u[1], r1));
    q = _mm256_add_pd(q, _mm256_mul_pd(u[2], _mm256_mul_pd(u[2], c22)));
    q = _mm256_max_pd(q, _mm256_setzero_pd());
    const __m256d nu = _mm256_floor_pd(_mm256_sqrt_pd(_mm256_mul_pd(q, Set(1.0 / 65536.0))));
    // g = floor(1024 sum u / nu); gain = 1024 + rnd10((g - 1024) f), held at
    // kGainCap (reached from g >= 2^20); nu = 0 gives 1024.
    const __m256d su = _mm256_mul_pd(_mm256_add_pd(_mm256_add_pd(u[0], u[1]), u[2]), Set(1024.0));
    const __m256d zero_nu = _mm256_cmp_pd(nu, _mm256_setzero_pd(), _CMP_EQ_OQ);
    const __m256d g = _mm256_min_pd(FloorDiv(su, _mm256_max_pd(nu, Set(1.0))), Set(1048576.0));
    const __m256d sm = _mm256_sub_pd(m, Set(kEps));
    const __m256d f = _mm256_min_pd(FloorDiv(_mm256_mul_pd(sm, sm), Set(2500.0)), Set(1024.0));
    __m256d gn = _mm256_add_pd(
        Set(1024.0),
        _mm256_floor_pd(_mm256_mul_pd(
            _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(g, Set(1024.0)), f), Set(512.0)),
            Set(1.0 / 1024.0))));
    gn = _mm256_min_pd(gn, Set(static_cast<double>(kGainCap)));
    gn = _mm256_blendv_pd(gn, Set(1024.0), zero_nu);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(gain + j),
                        _mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(gn)));
  }
  if (j < n) SpdCellsPlain(win + 9 * j, n - j, se_absent, sp0 + j, sp1 + j, gain + j);
}

}  // namespace fine
}  // namespace tarvex
#endif
