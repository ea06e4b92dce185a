// Parts of the structure weights and gain (spd_weights.cc) that the vector
// forms share: the constants, the 4th power, and the cell's back half (the
// quadratic form, its root and the gain, in doubles) after the 32-bit front
// half that the vector forms run across cells.
#ifndef TARVEX_FINE_SPD_PARTS_H
#define TARVEX_FINE_SPD_PARTS_H

#include <cmath>
#include <cstdint>

#include "fine/fine_internal.h"

namespace tarvex {
namespace fine {

constexpr uint32_t kEps = 5;      // on 400 x std: the strength offset
constexpr uint32_t kFloor = 907;  // the floor, before the 4th power
constexpr uint32_t kFade = 1600;  // 4 levels x 400

// rnd15(rnd15(r^2)^2) for r <= 46340: both squares and their rounding stay
// below 2^31 (every r here is at most 32768).
inline uint32_t Fourth32(uint32_t r) {
  const uint32_t q = (r * r + 16384u) >> 15;
  return (q * q + 16384u) >> 15;
}

// The front half's results for one cell: c_kk = 400^2 x variance of frame k,
// the largest strength m, the weights S0, S1 and u_k = floor(S_k m / e_k).
struct SpdFrontHalf {
  uint32_t ckk[3], m, n0, n1, u[3];
};

// The quadratic form q = sum u_k u_l cq_kl in 64 bits, for u outside the
// double form's range (spd_weights.cc); by value, so a caller's values need
// no place in memory for this rare call.
int64_t QuadraticWide(const int32_t a1[3], const int32_t ax[3], uint32_t ckk0, uint32_t ckk1,
                      uint32_t ckk2, uint32_t m, uint32_t u0, uint32_t u1, uint32_t u2);

// The gain from nu = isqrt(q >> 16), the sum of u (exact in a double) and m.
inline int64_t GainFromRoot(int32_t nu, double usum, uint32_t m) {
  // g = floor(1024 (u0 + u1 + u2) / nu): the dividend < 2^45 and one double
  // division keep the floor (see FloorQuotient). gain = 1024 + rnd10((g -
  // 1024) f) with f = sm^2 / 2500 (sm^2 1024 / 1600^2), at most 1024 and at
  // least 325 (m >= 907): g >= 2^20 gives a gain above kGainCap, and below
  // that everything fits 32 bits.
  static_assert(int64_t{kFade} * kFade == 2500 * 1024, "fade");
  if (nu == 0) return 1024;
  const double gd = usum * 1024.0 / static_cast<double>(nu);
  if (gd >= 1048576.0) return kGainCap;
  const int32_t g = static_cast<int32_t>(gd);
  const uint32_t sm = m - kEps, sm2 = sm * sm;
  const int32_t f = sm2 >= 2500u * 1024u ? 1024 : static_cast<int32_t>(sm2 / 2500u);
  const int32_t gain = 1024 + (((g - 1024) * f + 512) >> 10);
  return gain < kGainCap ? gain : kGainCap;
}

// The gain, held at kGainCap, from the front half's c_kk, m and u and the
// window's sums a1 (S1 of each frame) and ax (cross sums 01, 02, 12).
//
// The quadratic form in doubles where every u < 2^23, which real windows
// always give (u_k = S_k m / e_k peaks near 32768 x 907 / 5 < 6e6, a weak
// frame beside a floor-level m). Then every value below is an integer under
// 2^53 (or one over a power of 2), so exact: c_kl = 400 ax - a1_k a1_l
// (products < 2^35); |c_kl| < e_k e_l, so |cq_kl| <= 65536 e_k e_l / m^2 + 1,
// at most 65537 where both e enter m and 2^22 where one is a two-frame se's
// (its u is 0); each u_l cq_kl < 2^45 and each term u_k u_l cq_kl <= 65536
// S_k S_l + u_k u_l < 2^47, so the bracketed partial sums (sums of such terms
// over u_k) stay below 2^50.
inline int64_t SpdGain(const int32_t a1[3], const int32_t ax[3], uint32_t ckk0, uint32_t ckk1,
                       uint32_t ckk2, uint32_t m, uint32_t u0, uint32_t u1, uint32_t u2) {
  int32_t nu;
  const double d0 = static_cast<int32_t>(u0), d1 = static_cast<int32_t>(u1),
               d2 = static_cast<int32_t>(u2);
  if (((u0 | u1 | u2) >> 23) == 0) {
    // cq = floor(c x 65536 / m^2) = floor(c / s), s = m^2 / 65536 exact; for
    // c_kl as trunc((c + K s) / s) - K: where it counts (both frames in m)
    // c / s > -65536, so the dividend is positive and below 2^34, and the
    // correctly rounded quotient keeps its floor (see FloorQuotient; the
    // dividends are integers over 2^16); elsewhere its u is 0.
    const double sc = static_cast<double>(m * m) * (1.0 / 65536.0);
    constexpr double kK = 65538.0;
    const double ks = kK * sc;
    auto cross = [sc, ks](double c) {
      return static_cast<double>(static_cast<int32_t>((c + ks) / sc)) - kK;
    };
    auto square = [sc](uint32_t c) {  // c >= 0: truncation is the floor
      return static_cast<double>(static_cast<int32_t>(static_cast<double>(c) / sc));
    };
    const double b0 = a1[0], b1 = a1[1], b2 = a1[2];
    const double c00 = square(ckk0), c11 = square(ckk1), c22 = square(ckk2);
    const double c01 = cross(400.0 * ax[0] - b0 * b1);
    const double c02 = cross(400.0 * ax[1] - b0 * b2);
    const double c12 = cross(400.0 * ax[2] - b1 * b2);
    const double q = d0 * (d0 * c00 + 2.0 * (d1 * c01 + d2 * c02)) +
                     d1 * (d1 * c11 + 2.0 * (d2 * c12)) + d2 * (d2 * c22);
    // nu = isqrt(q >> 16) = floor(sqrt(q / 65536)): q / 65536 is exact, and
    // below n^2 it lies at least 2^-16 under, so its root at least 2^-34
    // under n (n < 2^17), more than the root's rounding error (2^-36).
    nu = q > 0 ? static_cast<int32_t>(std::sqrt(q * (1.0 / 65536.0))) : 0;
  } else {
    const int64_t qw = QuadraticWide(a1, ax, ckk0, ckk1, ckk2, m, u0, u1, u2);
    nu = qw > 0 ? static_cast<int32_t>(Isqrt(qw >> 16)) : 0;
  }
  return GainFromRoot(nu, d0 + d1 + d2, m);
}

// SpdGain with the six cq_kl = floor(c_kl x 65536 / m^2) given (the cross
// ones doubled), for u < 2^23: the same exact double quadratic form (every
// term and partial sum the same integer in either order).
inline int64_t SpdGainCq(double c00, double c11, double c22, double c01, double c02,
                         double c12, uint32_t m, uint32_t u0, uint32_t u1, uint32_t u2) {
  const double d0 = static_cast<int32_t>(u0), d1 = static_cast<int32_t>(u1),
               d2 = static_cast<int32_t>(u2);
  const double q = d0 * (d0 * c00 + (d1 * c01 + d2 * c02)) + d1 * (d1 * c11 + d2 * c12) +
                   d2 * (d2 * c22);
  // q > 0: fabs tells the compiler the root's argument is not negative.
  const int32_t nu = q > 0 ? static_cast<int32_t>(std::sqrt(std::fabs(q * (1.0 / 65536.0)))) : 0;
  return GainFromRoot(nu, d0 + d1 + d2, m);
}

// Aggregated cell j from its window's box sums b (S0, S1, G). Every cell's S
// sums to 32768, so the window's three sums total 25 x 32768 and N's
// (x 32768 + t / 2) / t is (2 x + 25) / 50; the gain is clamped to 1..1.5.
inline void StoreAggregated(const uint32_t b[3], int32_t j, uint16_t *sa0, uint16_t *sa1,
                            uint16_t *ga) {
  sa0[j] = static_cast<uint16_t>((2 * b[0] + 25) / 50u);
  sa1[j] = static_cast<uint16_t>((2 * b[1] + 25) / 50u);
  const uint32_t gg = (b[2] * 1311u + 16384u) >> 15;
  ga[j] = static_cast<uint16_t>(gg < 1024 ? 1024 : (gg > 1536 ? 1536 : gg));
}

}  // namespace fine
}  // namespace tarvex

#endif
