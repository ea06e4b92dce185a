// Per-pixel arithmetic shared by the two tone-mapping steps. Kept apart
// from the band walks so that the tests can check each formula on its own.
#ifndef TARVEX_TONEMAP_TONE_INTERNAL_H
#define TARVEX_TONEMAP_TONE_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "core/wrap32.h"
#include "tarvex.h"

namespace tarvex {

// ---------------------------------------------------------------- step 1

// 65536 / n rounded up, as LUT_DIV_0_1024 holds it. Sums past the table's
// last entry (bright luma with strong colour) follow the table's own rule
// instead of reading beyond it; n <= 0 gives 0 like entry 0.
inline int32_t DivReciprocal(int32_t n) {
  if (n <= 0) return 0;
  if (n <= 3072) return LUT_DIV_0_1024[n];
  return 65536 / n + 1;
}

// Colour strength |256 - U - V| of one chroma pair (0..256).
inline int32_t ColourStrength(int32_t u, int32_t v) {
  return LUT_ABS_CLIP[1024 + 256 - u - v];
}

// Weight w raised by colour strength k, the more the brighter luma y is.
inline int32_t BoostWeight(int32_t w, int32_t k, int32_t y) {
  const int32_t boosted = Mul32(w, k + 32) >> 5;
  return Add32(Mul32(256 - y, w), Mul32(y, boosted)) >> 8;
}

struct FuseWeights {
  int32_t a;  // slot 1 (map A)
  int32_t b;  // slot 3 (map B)
  int32_t r;  // slot 2, what the maps leave
};

// Limits the interpolated map weights to 512 and shares them out so that
// the three add up to 512. (Inline: step 1 calls it for every pixel pair.)
inline FuseWeights ShareMapWeights(int32_t a_interp, int32_t b_interp) {
  FuseWeights w;
  w.a = a_interp < 512 ? a_interp : 512;
  w.b = b_interp < 512 ? b_interp : 512;
  const int32_t sum = Add32(w.a, w.b);
  if (sum > 512) {
    // Both lie in 1..512 here, so the sum indexes the table in range.
    w.a = Mul32(DivReciprocal(sum), w.a) >> 7;
    w.b = 512 - w.a;
    w.r = 0;
  } else {
    w.r = Sub32(512, sum);
  }
  return w;
}

// Chroma weights (w1, w2, w3) of one pair from its map weights, the colour
// strengths k1..k3 of the three frames' sample and the slot-1 luma y.
inline void ChromaWeights(const FuseWeights &m, int32_t k1, int32_t k2, int32_t k3,
                          int32_t y, int32_t *w1, int32_t *w2, int32_t *w3) {
  const int32_t p1 = BoostWeight(m.a, k1, y);
  const int32_t p3 = BoostWeight(m.b, k3, y);
  const int32_t p2 = BoostWeight(m.r, k2, y);
  const int32_t s = Add32(Add32(p1, p2), p3);
  const int32_t rec = DivReciprocal(Add32(s, 1));
  *w1 = Mul32(rec, p1) >> 7;
  *w3 = Mul32(rec, p3) >> 7;
  *w2 = Sub32(Sub32(512, *w1), *w3);
}

// Blends three chroma bytes; the rounded-up reciprocal lets w2 dip a few
// units below 0, so the result is saturated to a byte.
inline uint8_t BlendChroma(int32_t c1, int32_t c2, int32_t c3, int32_t w1,
                           int32_t w2, int32_t w3) {
  const int32_t v = Add32(Add32(Mul32(c1, w1), Mul32(c2, w2)), Mul32(c3, w3)) >> 9;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline uint16_t BlendLuma(int32_t y1, int32_t y2, int32_t y3, const FuseWeights &m) {
  return static_cast<uint16_t>(
      Add32(Add32(Mul32(y1, m.a), Mul32(y2, m.r)), Mul32(y3, m.b)) >> 1);
}

// Blend kernels of one group: n luma samples of the three frames with
// per-pixel weights (slot 1, 2, 3) into fused luma, and n chroma bytes with
// per-byte chroma weights into saturated bytes. The scalar forms are the
// reference; the NEON forms (8 lanes) give the same bits.
void BlendLumaScalar(const uint8_t *y1, const uint8_t *y2, const uint8_t *y3,
                     const int32_t *w1, const int32_t *w2, const int32_t *w3,
                     int32_t n, uint16_t *out);
void BlendChromaScalar(const uint8_t *c1, const uint8_t *c2, const uint8_t *c3,
                       const int32_t *w1, const int32_t *w2, const int32_t *w3,
                       int32_t n, uint8_t *out);
// The same blends with weights that fit 16 bits (the usual 0..512 and a
// little below 0): every product and sum is then exact in 32 bits, so the
// result equals the wrapping forms above, and compilers can use widening
// 16-bit multiplies. SpreadNarrow16 makes the 16-bit per-pixel copies
// (out[a][2j] = out[a][2j + 1] = w[a][j]) of the per-pair weights of six
// arrays and says whether all of them fit.
bool SpreadNarrow16(const int32_t *const w[6], int32_t pairs, int16_t *const out[6]);
void BlendLumaNarrow(const uint8_t *y1, const uint8_t *y2, const uint8_t *y3,
                     const int16_t *w1, const int16_t *w2, const int16_t *w3,
                     int32_t n, uint16_t *out);
void BlendChromaNarrow(const uint8_t *c1, const uint8_t *c2, const uint8_t *c3,
                       const int16_t *w1, const int16_t *w2, const int16_t *w3,
                       int32_t n, uint8_t *out);
#if defined(__ARM_NEON)
// The same blends of the whole runs of eight among n pixels from the
// weights of their pairs (pixels 2j and 2j + 1 take w[j]).
void BlendLumaPairsNeon(const uint8_t *y1, const uint8_t *y2, const uint8_t *y3,
                        const int32_t *w1, const int32_t *w2, const int32_t *w3, int32_t n,
                        uint16_t *out);
void BlendChromaPairsNeon(const uint8_t *c1, const uint8_t *c2, const uint8_t *c3,
                          const int32_t *w1, const int32_t *w2, const int32_t *w3, int32_t n,
                          uint8_t *out);
// The same for weights that all fit 16 bits and add up to 512 (w2 = 512 -
// w1 - w3, as the map shares and chroma weights are), with 16-bit
// multiplies; w2 itself is not read.
void BlendLumaPairsNarrowNeon(const uint8_t *y1, const uint8_t *y2, const uint8_t *y3,
                              const int32_t *w1, const int32_t *w2, const int32_t *w3,
                              int32_t n, uint16_t *out);
void BlendChromaPairsNarrowNeon(const uint8_t *c1, const uint8_t *c2, const uint8_t *c3,
                                const int32_t *w1, const int32_t *w2, const int32_t *w3,
                                int32_t n, uint8_t *out);
#endif

struct CpuFeatures;
// run_tmo_step1 with the vector forms `cpu` allows (tests compare them).
void *RunTmoStep1With(const HdrBandJob *job, const CpuFeatures &cpu);

// Byte offset, from a band's luma start, of that band's chroma in the
// planar and 4:2:0 layouts (from the nominal band height of the split).
ptrdiff_t BandChromaStart(int32_t thread, int32_t width);

// ---------------------------------------------------------------- step 2

struct ToneParams {
  bool enhanced;     // strong or medium mode: tone curve and saturation
  uint32_t curve_g;  // tone-curve factor at white
  uint32_t curve_h;  // tone-curve factor at black
  int32_t sat;       // si_satrange limited to 0..7
  int32_t gain;      // 8 - sat
  int32_t k;         // brightness margin (percent) of the upper bound
  int32_t range;     // stretched range; <= 0 on a flat frame
  int32_t index;     // index into QX_LUT_ExpMap_Int_Alt
  int32_t e;         // share (of 256) of the stretched value
  uint32_t rs;       // 2^24 / range
  bool stretch;      // false when range <= 0: no contrast stretch
  int32_t lummin;
};

// Curve and stretch parameters of one worker (no logging).
ToneParams ComputeToneParams(const HdrBandJob &job);

// Tone-curve divisor X (200..260) of fused luma l.
inline uint32_t ToneCurveX(const ToneParams &p, uint32_t l) {
  return (l * p.curve_g + (65536u - l) * p.curve_h) >> 16;
}

// Final 8-bit luma of one fused-luma value.
uint8_t ToneLuma(const ToneParams &p, uint16_t fused);

// Final luma of n fused values: the scalar form is the reference; on ARM
// runs of 8 go through the NEON form, which gives the same bytes.
void ToneLumaRunScalar(const ToneParams &p, const uint16_t *fused, int32_t n, uint8_t *out);
void ToneLumaRun(const ToneParams &p, const uint16_t *fused, int32_t n, uint8_t *out);
#if defined(__ARM_NEON)
void ToneLuma8Neon(const ToneParams &p, const uint16_t *fused, uint8_t *out);
#endif

// Saturated chroma byte q paired with output luma y (enhanced mode only).
uint8_t SaturateChroma(const ToneParams &p, uint8_t q, uint8_t y);

}  // namespace tarvex

#endif
