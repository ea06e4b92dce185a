// Edge images for registration: a 3x3 Sobel-type gradient magnitude on every
// second row and column, filled in between by averaging, and scaled by the
// frame's mean luma so that dark and bright exposures give comparable edges.
#include <cstddef>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "core/frame.h"
#include "core/log.h"
#include "core/workers.h"
#include "registration/imreg_internal.h"

namespace tarvex {

SobelScale MakeSobelScale(int32_t mean) {
  SobelScale s{false, 0, 0};
  if (static_cast<int64_t>(mean) * 10 > 1023) return s;
  // Dark frames: a magnitude of 7 x mean (at least 255) maps to full scale.
  int32_t lim = mean * 7;
  if (lim > 1023) lim = 1023;
  if (lim < 255) lim = 255;
  s.stretch = true;
  s.lim = lim;
  s.scale = 16711680 / lim;
  return s;
}

namespace {

inline int32_t AbsDiff(int32_t d) { return LUT_ABS_CLIP[1024 + d]; }

inline void ZeroColumn(uint8_t *row, int32_t W, int32_t c) {
  if (c >= 0 && c < W) row[c] = 0;
}

// Counting into four interleaved histograms keeps successive increments of
// one bin from waiting on each other; the sum is the same count.
struct SplitHistogram {
  uint32_t bins[4][256];
  SplitHistogram() { std::memset(bins, 0, sizeof bins); }
  void AddTo(uint32_t *hist) const {
    for (int k = 0; k < 256; ++k)
      hist[k] += bins[0][k] + bins[1][k] + bins[2][k] + bins[3][k];
  }
};

void CountRow(const uint8_t *row, int32_t n, SplitHistogram &h) {
  int32_t x = 0;
  for (; x + 4 <= n; x += 4) {
    ++h.bins[0][row[x]];
    ++h.bins[1][row[x + 1]];
    ++h.bins[2][row[x + 2]];
    ++h.bins[3][row[x + 3]];
  }
  for (; x < n; ++x) ++h.bins[x & 3][row[x]];
}

#if !defined(__ARM_NEON)
// Row r-1 as the average of rows r-2 and r, every column counted. Eight
// averages at a time in a 64-bit word, floor((a + b) / 2) per byte as
// (a & b) + ((a ^ b) >> 1) with no bit crossing into the next byte, then
// counted from the word.
void FillBetweenScalar(const uint8_t *above, const uint8_t *below, uint8_t *dst,
                       int32_t W, SplitHistogram &h) {
  constexpr uint64_t kHigh7 = 0x7F7F7F7F7F7F7F7Full;
  int32_t x = 0;
  for (; x + 8 <= W; x += 8) {
    uint64_t a, b;
    std::memcpy(&a, above + x, 8);
    std::memcpy(&b, below + x, 8);
    const uint64_t m = (a & b) + (((a ^ b) >> 1) & kHigh7);
    std::memcpy(dst + x, &m, 8);
    for (int i = 0; i < 8; i += 4) {
      ++h.bins[0][dst[x + i]];
      ++h.bins[1][dst[x + i + 1]];
      ++h.bins[2][dst[x + i + 2]];
      ++h.bins[3][dst[x + i + 3]];
    }
  }
  for (; x < W; ++x) {
    const uint8_t v = static_cast<uint8_t>((above[x] + below[x]) >> 1);
    dst[x] = v;
    ++h.bins[x & 3][v];
  }
}
#endif

void FillBetween(const uint8_t *above, const uint8_t *below, uint8_t *dst,
                 int32_t W, SplitHistogram &h) {
#if defined(__ARM_NEON)
  FillRowNeon(above, below, dst, W);
  CountRow(dst, W, h);
#else
  FillBetweenScalar(above, below, dst, W, h);
#endif
}

// Samples at x = from, from + 2, ... up to xLast, each followed by the
// average with the sample two columns left (er[from - 2] must be written).
// The right column sum of one sample is the left one of the next.
template <int Step, bool Stretch>
void SobelSamplesOf(const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
                    uint8_t *er, int32_t from, int32_t xLast, const SobelScale &scale) {
  if (from > xLast) return;
  ptrdiff_t l = static_cast<ptrdiff_t>(from - 1) * Step;
  int32_t left = p0[l] + 2 * p1[l] + p2[l];
  int32_t prev = er[from - 2];
  const int32_t lim = scale.lim, mul = scale.scale;
  for (int32_t x = from; x <= xLast; x += 2) {
    const ptrdiff_t c = l + Step, rr = l + 2 * Step;
    const int32_t right = p0[rr] + 2 * p1[rr] + p2[rr];
    const int32_t top = p0[l] + 2 * p0[c] + p0[rr];
    const int32_t bottom = p2[l] + 2 * p2[c] + p2[rr];
    const int32_t mag = AbsDiff(left - right) + AbsDiff(top - bottom);
    int32_t v;
    if (Stretch)
      v = mag <= lim ? (mag * mul) >> 16 : 255;
    else
      v = (mag >> 2) > 255 ? 255 : (mag >> 2);
    er[x] = static_cast<uint8_t>(v);
    er[x - 1] = static_cast<uint8_t>((prev + v) >> 1);
    prev = v;
    left = right;
    l = rr;
  }
}

inline void SobelSamples(const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
                         ptrdiff_t st, uint8_t *er, int32_t from, int32_t xLast,
                         const SobelScale &scale) {
  if (st == 1) {
    if (scale.stretch)
      SobelSamplesOf<1, true>(p0, p1, p2, er, from, xLast, scale);
    else
      SobelSamplesOf<1, false>(p0, p1, p2, er, from, xLast, scale);
  } else if (st == 2) {
    if (scale.stretch)
      SobelSamplesOf<2, true>(p0, p1, p2, er, from, xLast, scale);
    else
      SobelSamplesOf<2, false>(p0, p1, p2, er, from, xLast, scale);
  } else {
    for (int32_t x = from; x <= xLast; x += 2) {
      const ptrdiff_t l = (x - 1) * st, c = x * st, rr = (x + 1) * st;
      const int32_t left = p0[l] + 2 * p1[l] + p2[l];
      const int32_t right = p0[rr] + 2 * p1[rr] + p2[rr];
      const int32_t top = p0[l] + 2 * p0[c] + p0[rr];
      const int32_t bottom = p2[l] + 2 * p2[c] + p2[rr];
      const int32_t mag = AbsDiff(left - right) + AbsDiff(top - bottom);
      const int32_t v = NormaliseMagnitude(scale, mag);
      er[x] = static_cast<uint8_t>(v);
      er[x - 1] = static_cast<uint8_t>((er[x - 2] + v) >> 1);
    }
  }
}

inline int32_t LastSampleColumn(int32_t W) { return 3 + ((W - 7) & ~1); }

}  // namespace

void SobelRowScalar(const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
                    int32_t step, uint8_t *er, int32_t W, const SobelScale &scale) {
  if (W <= 6) return;
  SobelSamples(p0, p1, p2, step, er, 3, LastSampleColumn(W), scale);
}

void FillRowScalar(const uint8_t *above, const uint8_t *below, uint8_t *dst,
                   int32_t W) {
  for (int32_t x = 0; x < W; ++x)
    dst[x] = static_cast<uint8_t>((above[x] + below[x]) >> 1);
}

#if defined(__ARM_NEON)
namespace {

// Luma of columns c, c + 2, ..., c + 14 (val[0]) and of the columns
// between them (val[1]); packed rows carry chroma in every second byte.
template <int Step>
inline uint8x8x2_t LoadColumnPairs(const uint8_t *row, int32_t c) {
  if (Step == 1) return vld2_u8(row + c);
  const uint8x8x4_t q = vld4_u8(row + 2 * static_cast<ptrdiff_t>(c));
  uint8x8x2_t r;
  r.val[0] = q.val[0];
  r.val[1] = q.val[2];
  return r;
}

template <int Step>
void SobelRowNeonStep(const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
                      uint8_t *er, int32_t W, const SobelScale &scale) {
  const int32_t xLast = LastSampleColumn(W);
  const uint16x8_t lim = vdupq_n_u16(static_cast<uint16_t>(scale.lim));
  const uint32x4_t mul = vdupq_n_u32(static_cast<uint32_t>(scale.scale));
  const uint8x8_t full = vdup_n_u8(255);
  uint8x8_t carry = vdup_n_u8(er[1]);
  int32_t x = 3;
  // Eight samples x .. x + 14 read columns up to x + 16 <= xLast + 2 <= W - 2.
  for (; x + 14 <= xLast; x += 16) {
    const uint8x8x2_t a = LoadColumnPairs<Step>(p0, x - 1);
    const uint8x8x2_t b = LoadColumnPairs<Step>(p1, x - 1);
    const uint8x8x2_t c = LoadColumnPairs<Step>(p2, x - 1);
    const uint8x8_t ar = LoadColumnPairs<Step>(p0, x + 1).val[0];
    const uint8x8_t br = LoadColumnPairs<Step>(p1, x + 1).val[0];
    const uint8x8_t cr = LoadColumnPairs<Step>(p2, x + 1).val[0];
    const uint16x8_t left = vaddq_u16(vaddl_u8(a.val[0], c.val[0]), vshll_n_u8(b.val[0], 1));
    const uint16x8_t right = vaddq_u16(vaddl_u8(ar, cr), vshll_n_u8(br, 1));
    const uint16x8_t top = vaddq_u16(vaddl_u8(a.val[0], ar), vshll_n_u8(a.val[1], 1));
    const uint16x8_t bottom = vaddq_u16(vaddl_u8(c.val[0], cr), vshll_n_u8(c.val[1], 1));
    const uint16x8_t mag = vaddq_u16(vabdq_u16(left, right), vabdq_u16(top, bottom));
    uint8x8_t v;
    if (!scale.stretch) {
      v = vqmovn_u16(vshrq_n_u16(mag, 2));
    } else {
      const uint32x4_t lo = vmulq_u32(vmovl_u16(vget_low_u16(mag)), mul);
      const uint32x4_t hi = vmulq_u32(vmovl_u16(vget_high_u16(mag)), mul);
      const uint8x8_t scaled = vmovn_u16(vcombine_u16(vshrn_n_u32(lo, 16), vshrn_n_u32(hi, 16)));
      v = vbsl_u8(vmovn_u16(vcleq_u16(mag, lim)), scaled, full);
    }
    uint8x8x2_t out;
    out.val[0] = vhadd_u8(vext_u8(carry, v, 7), v);
    out.val[1] = v;
    vst2_u8(er + x - 1, out);
    carry = v;
  }
  SobelSamples(p0, p1, p2, Step, er, x, xLast, scale);
}

}  // namespace

void SobelRowNeon(const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
                  int32_t step, uint8_t *er, int32_t W, const SobelScale &scale) {
  if (W <= 6) return;
  if (step == 1)
    SobelRowNeonStep<1>(p0, p1, p2, er, W, scale);
  else
    SobelRowNeonStep<2>(p0, p1, p2, er, W, scale);
}

void FillRowNeon(const uint8_t *above, const uint8_t *below, uint8_t *dst,
                 int32_t W) {
  int32_t x = 0;
  for (; x + 16 <= W; x += 16)
    vst1q_u8(dst + x, vhaddq_u8(vld1q_u8(above + x), vld1q_u8(below + x)));
  FillRowScalar(above + x, below + x, dst + x, W - x);
}
#endif

void SobelBand(const uint8_t *luma, int32_t step, int32_t rowLength,
               uint8_t *grad, int32_t W, int32_t rows, uint32_t *hist,
               int32_t mean, bool deferFirstFill) {
  QX_LOG("IMREG sobel(not neon) - start \n");
  const SobelScale scale = MakeSobelScale(mean);
  SplitHistogram counts;
  if (rows > 4) {
    const int32_t last_t = (rows - 5) >> 1;
    const ptrdiff_t rl = rowLength;
    for (int32_t t = 0; t <= last_t; ++t) {
      const int32_t r = 2 + 2 * t;
      uint8_t *er = grad + static_cast<ptrdiff_t>(r) * W;
      ZeroColumn(er, W, 0);
      ZeroColumn(er, W, 1);
      ZeroColumn(er, W, 2);
      ZeroColumn(er, W, W - 3);
      ZeroColumn(er, W, W - 2);
      ZeroColumn(er, W, W - 1);
      if (W > 6) {
        const uint8_t *p0 = luma + (r - 1) * rl;
        const uint8_t *p1 = p0 + rl;
        const uint8_t *p2 = p1 + rl;
        const int32_t x_last = LastSampleColumn(W);
#if defined(__ARM_NEON)
        SobelRowNeon(p0, p1, p2, step, er, W, scale);
#else
        SobelRowScalar(p0, p1, p2, step, er, W, scale);
#endif
        // Computed samples and the averages between them: columns 2..x_last.
        CountRow(er + 2, x_last - 1, counts);
        for (int32_t x = x_last + 1; x <= W - 4; ++x) er[x] = 0;
      }
      if (t == 0 && deferFirstFill) continue;
      FillBetween(er - 2 * static_cast<ptrdiff_t>(W), er, er - W, W, counts);
    }
  }
  counts.AddTo(hist);
  QX_LOG("IMREG sobel(not neon) - ends \n");
}

void FillDeferredRow(uint8_t *grad, int32_t W, int32_t rows, uint32_t *hist) {
  if (rows <= 4) return;
  SplitHistogram counts;
  FillBetween(grad, grad + 2 * static_cast<ptrdiff_t>(W), grad + W, W, counts);
  counts.AddTo(hist);
}

namespace {

void SobelOfRecord(const ImregBandJob *job, bool defer) {
  if (HasLumaPlane(job->si_format))
    SobelBand(job->pub_src, 1, job->si_width, job->pub_grad, job->si_width,
              job->si_rows, job->pui_hist, job->si_mean, defer);
  else
    SobelBand(job->pub_src + g_si_Ystart, 2, 2 * job->si_width, job->pub_grad,
              job->si_width, job->si_rows, job->pui_hist, job->si_mean, defer);
}

struct DeferredSobelJob {
  ImregBandJob *job;
  bool defer;
};

void *RunDeferredSobel(void *record) {
  const DeferredSobelJob *d = static_cast<const DeferredSobelJob *>(record);
  SobelOfRecord(d->job, d->defer);
  return nullptr;
}

}  // namespace

void RunGradientPass(ImregBandJob records[4]) {
  // A band's first interpolated row averages the band's row 0, which the
  // band above writes. Bands 2..4 leave that row out while all run, and it
  // is filled top-down once they are joined: same bytes and counts as a
  // sequential pass, with no band reading what another is writing.
  DeferredSobelJob jobs[4];
  for (int b = 0; b < 4; ++b) jobs[b] = DeferredSobelJob{&records[b], b > 0};
  RunBands(RunDeferredSobel, jobs, 4, PreferredSchedule());
  for (int b = 1; b < 4; ++b)
    FillDeferredRow(records[b].pub_grad, records[b].si_width,
                    records[b].si_rows, records[b].pui_hist);
}

}  // namespace tarvex

extern "C" {

QX_API int32_t si_SobelGradientU8(const uint8_t *luma, uint8_t *grad,
                                  int32_t W, int32_t rows, uint32_t *hist,
                                  int32_t mean) {
  tarvex::SobelBand(luma, 2, 2 * W, grad, W, rows, hist, mean, false);
  return 0;
}

QX_API int32_t si_SobelGradientU8_NV16(const uint8_t *luma, uint8_t *grad,
                                       int32_t W, int32_t rows, uint32_t *hist,
                                       int32_t mean) {
  tarvex::SobelBand(luma, 1, W, grad, W, rows, hist, mean, false);
  return 0;
}

QX_API void *v_run_Sobel_Determination(void *record) {
  tarvex::SobelOfRecord(static_cast<const ImregBandJob *>(record), false);
  return nullptr;
}

QX_API int32_t si_SobelGradient(const uint8_t *luma, int32_t *out, int32_t W,
                                int32_t H) {
  QX_LOG("IMREG sobel(not neon) - start \n");
  if (W > 0 && H > 0) {
    const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
    for (size_t i = 0; i < n; ++i) out[i] = 0;
    for (int32_t y = 3; y <= H - 4; ++y) {
      const uint8_t *p0 = luma + static_cast<ptrdiff_t>(y - 1) * W;
      const uint8_t *p1 = p0 + W;
      const uint8_t *p2 = p1 + W;
      int32_t *o = out + static_cast<ptrdiff_t>(y) * W;
      for (int32_t x = 3; x < W - 3; x += 2) {
        const int32_t left = p0[x - 1] + 2 * p1[x - 1] + p2[x - 1];
        const int32_t right = p0[x + 1] + 2 * p1[x + 1] + p2[x + 1];
        const int32_t top = p0[x - 1] + 2 * p0[x] + p0[x + 1];
        const int32_t bottom = p2[x - 1] + 2 * p2[x] + p2[x + 1];
        o[x] = LUT_ABS_CLIP[1024 + left - right] +
               LUT_ABS_CLIP[1024 + top - bottom];
      }
    }
    for (int32_t y = 3; y <= H - 4; ++y) {
      int32_t *o = out + static_cast<ptrdiff_t>(y) * W;
      for (int32_t x = 4; x < W - 3; x += 2) o[x] = (o[x - 1] + o[x + 1]) >> 1;
    }
  }
  QX_LOG("IMREG sobel(not neon) - ends \n");
  return 0;
}

}  // extern "C"
