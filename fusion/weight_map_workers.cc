// Per-sample exposure weights of the HDR weight map and their final
// renormalisation.
#include <cstdint>

#include "core/divide.h"
#include "tarvex.h"

namespace tarvex {
namespace {

// The mode settings, read once per worker: the weight stores below may
// alias any int32_t, so the globals would otherwise be read per sample.
struct ModeFlags {
  int32_t strong;  // g_si_hdrstrong1
  int32_t medium;  // g_si_hdrmedium
  int32_t light;   // g_si_hdrlight
};

// Short-exposure weight: a blend by sigma of the curves of ae and se.
inline int32_t ShortWeight(const ModeFlags &f, int32_t a, int32_t s, int32_t sigma) {
  const int32_t *low = QX_LUT_ExpMap_Int_Low;
  const int32_t *low1 = QX_LUT_ExpMap_Int_Low_1;
  const int32_t v =
      sigma < 64 ? low[a] : (low[a] * (QX_LUT_ExpMap_Int_Strong[s] + 256)) >> 8;
  if (f.strong != 0) return (v * sigma + low1[s] * (64 - sigma)) >> 6;
  if (f.medium == 1) {
    const int32_t t = low1[s] * (64 - sigma);
    return (((low[a] * sigma + t) >> 6) + ((v * sigma + t) >> 6)) >> 1;
  }
  if (f.light == 1) return ((low[s] * sigma + low1[s] * (64 - sigma)) * 3) >> 8;
  return (low[a] * sigma + low1[s] * (64 - sigma)) >> 6;
}

}  // namespace
}  // namespace tarvex

extern "C" QX_API void *v_run_createweightmap(void *record) {
  WeightMapJob *job = static_cast<WeightMapJob *>(record);
  const int32_t yf = g_si_yfactor, xf = g_si_xfactor;
  const int32_t W = job->si_width;
  const int32_t wq = job->si_mapWidth;
  const int32_t sigma = job->si_sigma, u = job->si_shift;
  const int32_t bpp = job->si_bpp, ys = job->si_ystart;
  // Only grid points of the map are sampled (a width or height that is not
  // a multiple of the factors would otherwise spill into the next row).
  int32_t rowEnd = job->si_rowEnd;
  if (rowEnd > job->si_mapHeight * yf) rowEnd = job->si_mapHeight * yf;
  const int32_t xEnd = W < wq * xf ? W : wq * xf;
  const tarvex::ModeFlags flags = {g_si_hdrstrong1, g_si_hdrmedium, g_si_hdrlight};
  const uint8_t *const pae = job->pub_ae;
  const uint8_t *const pse = job->pub_se;
  const uint8_t *const ple = job->pub_le;
  int32_t *const mapA = job->pi_weightA;
  int32_t *const mapB = job->pi_weightB;
  int32_t *const mapS = job->pi_weightS;
  uint8_t *const flagA = job->pub_flagA;
  uint8_t *const flagB = job->pub_flagB;
  uint8_t *const flagS = job->pub_flagS;
  int32_t countA = 0, countB = 0, countBright = 0;
  for (int32_t y = job->si_rowStart; y < rowEnd; y += yf) {
    const int32_t rowBase = (wq * y) / yf;
    int32_t column = 0;  // x / xf
    for (int32_t x = 0; x < xEnd; x += xf, ++column) {
      const int32_t e = rowBase + column;
      const size_t at = static_cast<size_t>(ys) +
                        static_cast<size_t>(bpp) * (static_cast<size_t>(y) * W + x);
      const int32_t a = pae[at];
      const int32_t s = pse[at];
      const int32_t l = ple != nullptr ? ple[at] : 0;
      int32_t wa = QX_LUT_ExpMap_Int_Alt[a];
      const int32_t ws = tarvex::ShortWeight(flags, a, s, sigma);
      int32_t A, B = 0, S;
      if (mapB == nullptr) {
        A = tarvex::DivS32(wa * 1024, ws + wa);
        S = 1024 - A;
        flagB[e] = 0;
      } else {
        int32_t wl;
        if (flags.strong == 1) {
          const int32_t h = QX_LUT_ExpMap_Int_High_Strong[a];
          wl = h >> u;
          wa += (h - wl) >> 2;
        } else if (flags.medium == 1) {
          const int32_t h1 = QX_LUT_ExpMap_Int_High[255 - a];
          const int32_t h2 = QX_LUT_ExpMap_Int_High_Strong[a];
          wl = ((h1 >> u) + (h2 >> u)) >> 1;
          wa += (h1 + h2 - 2 * (h1 >> u)) >> 3;
        } else {
          const int32_t h = QX_LUT_ExpMap_Int_High[255 - a];
          wl = h >> u;
          wa += (h - wl) >> 2;
          if (flags.light == 1) wl = (3 * wl) >> 2;
        }
        const int32_t t = wl + ws + wa;
        A = tarvex::DivS32(wa * 1024, t);
        B = tarvex::DivS32(wl * 1024, t);
        S = 1024 - A - B;
        mapB[e] = B;
        flagB[e] = B >= 1 ? 1 : 0;
      }
      mapA[e] = A;
      mapS[e] = S;
      flagA[e] = A > 0 ? 1 : 0;
      flagS[e] = S > 0 ? 1 : 0;
      countA += A > 256;
      countB += B != 0;
      countBright += l * B + a * A + s * S >= 0x3c400;
    }
  }
  job->si_countA = countA;
  job->si_countB = countB;
  job->si_countBright = countBright;
  return nullptr;
}

extern "C" QX_API void *v_run_renormalize(void *record) {
  RenormJob *job = static_cast<RenormJob *>(record);
  int32_t *a = job->pi_weightA;
  const int32_t *s = job->pi_weightS;
  if (job->pi_weightB != nullptr) {
    int32_t *b = job->pi_weightB;
    for (int32_t i = job->si_first; i < job->si_last; ++i) {
      const uint32_t sum = static_cast<uint32_t>(a[i]) + static_cast<uint32_t>(b[i]) +
                           static_cast<uint32_t>(s[i]) + 1u;
      // A sum that wraps to 0 cannot be divided; it only arises from weights
      // far outside 0..1024 and leaves the entry as it is.
      if (sum == 0) continue;
      const uint32_t f = tarvex::DivU32(1u << 30, sum);
      a[i] = static_cast<int32_t>(f * static_cast<uint32_t>(a[i])) >> 20;
      b[i] = static_cast<int32_t>(f * static_cast<uint32_t>(b[i])) >> 20;
    }
  } else {
    for (int32_t i = job->si_first; i < job->si_last; ++i) {
      const int32_t d = s[i] + a[i] + 1;
      if (d == 0) continue;  // as above: no divisor for such weights
      a[i] = tarvex::DivS32(a[i] * 1024, d);
    }
  }
  return nullptr;
}
