// Halving and doubling of signed 32-bit weight planes. Both 2-D operations
// are separable: a row pass into the caller's temporary plane, then a column
// pass back into the plane, each split over two workers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "core/guarded.h"
#include "core/workers.h"
#include "core/wrap32.h"
#include "pyramid/reduce_expand_internal.h"
#include "tarvex.h"

namespace tarvex {
namespace {

// Sums, products and rounding happen in 32 bits as designed and wrap.
inline int32_t RoundHalf(int32_t a, int32_t b) { return Add32(Add32(a, b), 1) / 2; }

// Reflection about the half sample outside each end; a second clamp keeps
// filters longer than the line inside it.
inline int32_t Mirror(int32_t i, int32_t n) {
  if (i < 0) i = -i - 1;
  if (i > n - 1) i = 2 * n - 1 - i;
  if (i < 0) i = 0;
  if (i > n - 1) i = n - 1;
  return i;
}
inline int32_t Clamp(int32_t i, int32_t n) {
  return i < 0 ? 0 : (i > n - 1 ? n - 1 : i);
}

bool AllocLines(int32_t **a, int32_t **b, int32_t na, int32_t nb) {
  *a = static_cast<int32_t *>(std::calloc(static_cast<size_t>(na > 0 ? na : 1), sizeof(int32_t)));
  *b = static_cast<int32_t *>(std::calloc(static_cast<size_t>(nb > 0 ? nb : 1), sizeof(int32_t)));
  return *a != nullptr && *b != nullptr;
}

// Column passes gather this many neighbouring columns at once: each plane
// row is then read and written as one short run instead of one sample per
// column, which keeps the pass in the cache.
constexpr int32_t kColumnBlock = 16;

bool Overlap(const int32_t *a, ptrdiff_t na, const int32_t *b, ptrdiff_t nb) {
  const uintptr_t a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + static_cast<uintptr_t>(nb) * sizeof(int32_t) &&
         b0 < a0 + static_cast<uintptr_t>(na) * sizeof(int32_t);
}

// Columns [first, last) of in (stride sIn, inLen samples) through line(),
// results into out (stride sOut, outLen samples): column by column through
// the record's lines, or a block of columns at a time where the planes are
// apart and the block lines can be had (same values: every column is
// filtered on its own).
template <class Line>
void ColumnPass(const int32_t *in, ptrdiff_t sIn, int32_t inLen, int32_t *out, ptrdiff_t sOut,
                int32_t outLen, int32_t first, int32_t last, int32_t *lineIn, int32_t *lineOut,
                Line line) {
  if (first >= last) return;
  const ptrdiff_t li = static_cast<ptrdiff_t>(inLen > 0 ? inLen : 0) + 1;
  const ptrdiff_t lo = static_cast<ptrdiff_t>(outLen > 0 ? outLen : 0) + 1;
  int32_t *block = nullptr;
  const bool apart =
      inLen > 0 && outLen > 0 &&
      !Overlap(in, (inLen - 1) * sIn + last, out, (outLen - 1) * sOut + last);
  if (apart)
    block = static_cast<int32_t *>(
        std::malloc(static_cast<size_t>(kColumnBlock) * (li + lo) * sizeof(int32_t)));
  if (block == nullptr) {
    for (int32_t x = first; x < last; ++x) {
      GetColumn(in, static_cast<int32_t>(sIn), 0, x, lineIn, inLen);
      line(lineIn, lineOut);
      PutColumn(out, static_cast<int32_t>(sOut), 0, x, lineOut, outLen);
    }
    return;
  }
  int32_t *const bin = block;
  int32_t *const bout = block + kColumnBlock * li;
  for (int32_t x0 = first; x0 < last; x0 += kColumnBlock) {
    const int32_t nb = last - x0 < kColumnBlock ? last - x0 : kColumnBlock;
    for (int32_t i = 0; i < inLen; ++i) {
      const int32_t *row = in + i * sIn + x0;
      for (int32_t c = 0; c < nb; ++c) bin[c * li + i] = row[c];
    }
    for (int32_t c = 0; c < nb; ++c) line(bin + c * li, bout + c * lo);
    for (int32_t i = 0; i < outLen; ++i) {
      int32_t *row = out + i * sOut + x0;
      for (int32_t c = 0; c < nb; ++c) row[c] = bout[c * lo + i];
    }
  }
  std::free(block);
}

// Column passes a plane row at a time: output row i of columns [x0, x1) is
// made from whole input rows, sample by sample across the columns, with the
// 1-D formulas of Reduce1DFast / Expand1DFast along each column. Each
// column's values are those of its own 1-D pass; the loops over a row run
// in vectors. Only for planes apart (out rows never hold input samples).
void ReduceColumnsByRows(const int32_t *in, ptrdiff_t sIn, int32_t n, int32_t *out,
                         ptrdiff_t sOut, int32_t x0, int32_t x1) {
  const int32_t half = n / 2;
  for (int32_t i = 0; i < half; ++i) {
    const int32_t *a = in + 2 * i * sIn, *b = a + sIn;
    int32_t *o = out + i * sOut;
    for (int32_t x = x0; x < x1; ++x) o[x] = RoundHalf(a[x], b[x]);
  }
  if (n & 1) {
    const int32_t *a = in + (n - 1) * sIn;
    int32_t *o = out + ((n + 1) / 2 - 1) * sOut;
    for (int32_t x = x0; x < x1; ++x) o[x] = a[x];
  }
}

// Whether Expand1DFast takes its two-tap form for these lengths.
bool ExpandIsTwoTap(int32_t n, int32_t taps, int32_t m) {
  return taps == 2 && n >= 8 && m >= 2 * n - 1 && m <= 2 * n + 1;
}

void ExpandColumnsByRows(const int32_t *in, ptrdiff_t sIn, int32_t n, int32_t *out,
                         ptrdiff_t sOut, int32_t m, const int32_t *filter, int32_t x0,
                         int32_t x1) {
  const int32_t f0 = filter[0], f1 = filter[1];
  auto row = [&](int32_t i) { return in + i * sIn; };
  auto orow = [&](int32_t j) { return out + j * sOut; };
  {
    const int32_t *x = row(0), *xn = row(1);
    int32_t *o0 = orow(0), *o1 = orow(1);
    for (int32_t c = x0; c < x1; ++c) {
      const int32_t e = Mul32(f0, x[c]) >> 8;
      const int32_t o = Add32(Mul32(f1, x[c]), Mul32(f1, xn[c])) >> 8;
      o0[c] = e;
      o1[c] = RoundHalf(o, e);
    }
  }
  for (int32_t i = 1; i < n - 1; ++i) {
    const int32_t *xp = row(i - 1), *x = row(i), *xn = row(i + 1);
    int32_t *oe = orow(2 * i), *oo = orow(2 * i + 1);
    for (int32_t c = x0; c < x1; ++c) {
      const int32_t e = Mul32(f0, x[c]) >> 8;
      const int32_t o = Add32(Mul32(f1, x[c]), Mul32(f1, xn[c])) >> 8;
      const int32_t op = Add32(Mul32(f1, xp[c]), Mul32(f1, x[c])) >> 8;
      oe[c] = RoundHalf(e, op);
      oo[c] = RoundHalf(o, e);
    }
  }
  const int32_t i = n - 1;
  const int32_t *xp = row(i - 1), *x = row(i);
  int32_t *oe = orow(2 * i);
  int32_t *oo = 2 * i + 1 < m ? orow(2 * i + 1) : nullptr;
  int32_t *ol = m > 2 * n ? orow(m - 1) : nullptr;
  for (int32_t c = x0; c < x1; ++c) {
    const int32_t e = Mul32(f0, x[c]) >> 8;
    const int32_t o = Add32(Mul32(f1, x[c]), Mul32(f1, x[c])) >> 8;  // the last odd tap clamps
    const int32_t op = Add32(Mul32(f1, xp[c]), Mul32(f1, x[c])) >> 8;
    oe[c] = RoundHalf(e, op);
    if (oo != nullptr) oo[c] = RoundHalf(o, e);
    if (ol != nullptr) ol[c] = Add32(Add32(x[c], oo[c]), 1) >> 1;
  }
}

void FreeLines(PyramidPassJob *jobs, int32_t count) {
  for (int k = 0; k < count; ++k) {
    std::free(jobs[k].pi_lineIn);
    std::free(jobs[k].pi_lineOut);
    jobs[k].pi_lineIn = nullptr;
    jobs[k].pi_lineOut = nullptr;
  }
}

}  // namespace

void Reduce1DScalar(const int32_t *input, int32_t n, int32_t *output) {
  if (n <= 0) return;
  const int32_t half = n / 2;
  for (int32_t i = 0; i < half; ++i) output[i] = RoundHalf(input[2 * i], input[2 * i + 1]);
  if (n & 1) output[(n + 1) / 2 - 1] = input[n - 1];
}

void Reduce1DFast(const int32_t *input, int32_t n, int32_t *output) {
#if defined(__ARM_NEON)
  if (n <= 0) return;
  const int32_t half = n / 2;
  int32_t i = 0;
  const int32x4_t one = vdupq_n_s32(1);
  for (; i + 4 <= half; i += 4) {
    const int32x4x2_t p = vld2q_s32(input + 2 * i);
    // (a + b + 1) / 2 truncating toward zero: add the sign bit, then shift.
    const int32x4_t sum = vaddq_s32(vaddq_s32(p.val[0], p.val[1]), one);
    const int32x4_t sign =
        vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_s32(sum), 31));
    vst1q_s32(output + i, vshrq_n_s32(vaddq_s32(sum, sign), 1));
  }
  for (; i < half; ++i) output[i] = RoundHalf(input[2 * i], input[2 * i + 1]);
  if (n & 1) output[(n + 1) / 2 - 1] = input[n - 1];
#else
  Reduce1DScalar(input, n, output);
#endif
}

}  // namespace tarvex

using tarvex::Add32;
using tarvex::Mul32;

extern "C" QX_API void Reduce1D(const int32_t *input, int32_t n, int32_t *output,
                                const int32_t * /*filter*/, int32_t /*taps*/) {
  tarvex::Reduce1DFast(input, n, output);
}

namespace tarvex {

void Expand1DScalar(const int32_t *input, int32_t n, int32_t *output,
                   const int32_t *filter, int32_t taps, int32_t m) {
  if (n <= 0 || m <= 0) return;
  const int32_t oddStart = 1 - 2 * (taps / 2);
  for (int32_t i = 0; i < n; ++i) {
    int32_t e = Mul32(filter[0], input[i]);
    for (int32_t k = 2; k < taps; k += 2) {
      const int32_t l = Mirror(i - k / 2, n);
      const int32_t r = Mirror(i + k / 2, n);
      e = Add32(e, Mul32(filter[k], Add32(input[l], input[r])));
    }
    int32_t o = 0;
    for (int32_t k = oddStart; k < taps; k += 2) {
      const int32_t q = Clamp(i + (k + 1) / 2, n);
      o = Add32(o, Mul32(filter[k < 0 ? -k : k], input[q]));
    }
    if (2 * i < m) output[2 * i] = e >> 8;
    // With m = 2n - 1 the last odd sample is dropped.
    if (2 * i + 1 < m) output[2 * i + 1] = o >> 8;
  }
  const int32_t twoN = 2 * n;
  if (m > twoN) output[m - 1] = input[n - 1];
  // Backwards, so each step sees its unsmoothed left neighbour. Step 2n - 1
  // does not feed any other, so it is skipped when that sample is dropped.
  int32_t j = twoN - 1 < m - 1 ? twoN - 1 : m - 1;
  for (; j >= 1; --j) output[j] = RoundHalf(output[j], output[j - 1]);
  if (m > twoN) output[m - 1] = Add32(Add32(output[twoN], output[twoN - 1]), 1) >> 1;
}

void Expand1DFast(const int32_t *input, int32_t n, int32_t *output,
                  const int32_t *filter, int32_t taps, int32_t m) {
  // The two-tap filter of every caller, at the designed output lengths.
  if (!ExpandIsTwoTap(n, taps, m)) {
    Expand1DScalar(input, n, output, filter, taps, m);
    return;
  }
  const int32_t f0 = filter[0], f1 = filter[1];
  // Unsmoothed even and odd samples; the smoothing of sample j only needs
  // the unsmoothed j and j - 1, so all of them are computed independently.
  auto even = [&](int32_t i) { return Mul32(f0, input[i]) >> 8; };
  auto odd = [&](int32_t i) {
    const int32_t r = i + 1 < n ? i + 1 : n - 1;
    return Add32(Mul32(f1, input[i]), Mul32(f1, input[r])) >> 8;
  };
  output[0] = even(0);
  output[1] = RoundHalf(odd(0), even(0));
  int32_t i = 1;
#if defined(__ARM_NEON)
  const int32x4_t vf0 = vdupq_n_s32(f0), vf1 = vdupq_n_s32(f1);
  const int32x4_t one = vdupq_n_s32(1);
  auto half = [&](int32x4_t a, int32x4_t b) {
    const int32x4_t sum = vaddq_s32(vaddq_s32(a, b), one);
    const int32x4_t sign =
        vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_s32(sum), 31));
    return vshrq_n_s32(vaddq_s32(sum, sign), 1);
  };
  for (; i + 4 <= n - 1; i += 4) {
    const int32x4_t x = vld1q_s32(input + i);
    const int32x4_t xn = vld1q_s32(input + i + 1);
    const int32x4_t xp = vld1q_s32(input + i - 1);
    const int32x4_t e = vshrq_n_s32(vmulq_s32(vf0, x), 8);
    const int32x4_t o = vshrq_n_s32(vaddq_s32(vmulq_s32(vf1, x), vmulq_s32(vf1, xn)), 8);
    const int32x4_t op = vshrq_n_s32(vaddq_s32(vmulq_s32(vf1, xp), vmulq_s32(vf1, x)), 8);
    int32x4x2_t r;
    r.val[0] = half(e, op);
    r.val[1] = half(o, e);
    vst2q_s32(output + 2 * i, r);
  }
#endif
  // Inner samples: both neighbours exist, the odd sample is always kept.
  for (; i < n - 1; ++i) {
    const int32_t x = input[i];
    const int32_t e = Mul32(f0, x) >> 8;
    const int32_t o = Add32(Mul32(f1, x), Mul32(f1, input[i + 1])) >> 8;
    const int32_t op = Add32(Mul32(f1, input[i - 1]), Mul32(f1, x)) >> 8;
    output[2 * i] = RoundHalf(e, op);
    output[2 * i + 1] = RoundHalf(o, e);
  }
  output[2 * i] = RoundHalf(even(i), odd(i - 1));
  if (2 * i + 1 < m) output[2 * i + 1] = RoundHalf(odd(i), even(i));
  if (m > 2 * n) output[m - 1] = Add32(Add32(input[n - 1], output[2 * n - 1]), 1) >> 1;
}

}  // namespace tarvex

extern "C" QX_API void Expand1D(const int32_t *input, int32_t n, int32_t *output,
                                const int32_t *filter, int32_t taps, int32_t m) {
  tarvex::Expand1DFast(input, n, output, filter, taps, m);
}

// Row workers: rows [si_first, si_last) of pi_in (stride si_stride) into
// pi_out. Reduce writes at the halved stride (S + 1) / 2.
extern "C" QX_API void *v_run_Reduce2D_Row(void *record) {
  const PyramidPassJob *job = static_cast<const PyramidPassJob *>(record);
  const ptrdiff_t sIn = job->si_stride;
  const ptrdiff_t sOut = (job->si_stride + 1) / 2;
  for (int32_t y = job->si_first; y < job->si_last; ++y)
    Reduce1D(job->pi_in + y * sIn, job->si_inLength, job->pi_out + y * sOut,
             job->pi_filter, job->si_taps);
  return nullptr;
}

// Column workers of reduce: columns of pi_in at the halved stride, results
// into pi_out at stride si_stride.
extern "C" QX_API void *v_run_Reduce2D_Col(void *record) {
  const PyramidPassJob *job = static_cast<const PyramidPassJob *>(record);
  const int32_t sIn = (job->si_stride + 1) / 2;
  const int32_t outCount = job->si_inLength > 0 ? (job->si_inLength + 1) / 2 : 0;
  if (job->si_first < job->si_last && outCount > 0 &&
      !tarvex::Overlap(job->pi_in, static_cast<ptrdiff_t>(job->si_inLength - 1) * sIn + job->si_last,
                       job->pi_out,
                       static_cast<ptrdiff_t>(outCount - 1) * job->si_stride + job->si_last)) {
    tarvex::ReduceColumnsByRows(job->pi_in, sIn, job->si_inLength, job->pi_out, job->si_stride,
                                job->si_first, job->si_last);
    return nullptr;
  }
  tarvex::ColumnPass(job->pi_in, sIn, job->si_inLength, job->pi_out, job->si_stride, outCount,
                     job->si_first, job->si_last, job->pi_lineIn, job->pi_lineOut,
                     [job](const int32_t *a, int32_t *b) {
                       Reduce1D(a, job->si_inLength, b, job->pi_filter, job->si_taps);
                     });
  return nullptr;
}

extern "C" QX_API void *v_run_Expand2D_Row(void *record) {
  const PyramidPassJob *job = static_cast<const PyramidPassJob *>(record);
  const ptrdiff_t s = job->si_stride;
  for (int32_t y = job->si_first; y < job->si_last; ++y)
    Expand1D(job->pi_in + y * s, job->si_inLength, job->pi_out + y * s,
             job->pi_filter, job->si_taps, job->si_outLength);
  return nullptr;
}

extern "C" QX_API void *v_run_Expand2D_Col(void *record) {
  const PyramidPassJob *job = static_cast<const PyramidPassJob *>(record);
  const int32_t n = job->si_inLength, m = job->si_outLength;
  const ptrdiff_t s = job->si_stride;
  if (job->si_first < job->si_last && job->pi_filter != nullptr &&
      tarvex::ExpandIsTwoTap(n, job->si_taps, m) &&
      !tarvex::Overlap(job->pi_in, (n - 1) * s + job->si_last, job->pi_out,
                       (m - 1) * s + job->si_last)) {
    tarvex::ExpandColumnsByRows(job->pi_in, s, n, job->pi_out, s, m, job->pi_filter,
                                job->si_first, job->si_last);
    return nullptr;
  }
  tarvex::ColumnPass(job->pi_in, job->si_stride, job->si_inLength, job->pi_out, job->si_stride,
                     job->si_outLength, job->si_first, job->si_last, job->pi_lineIn,
                     job->pi_lineOut, [job](const int32_t *a, int32_t *b) {
                       Expand1D(a, job->si_inLength, b, job->pi_filter, job->si_taps,
                                job->si_outLength);
                     });
  return nullptr;
}

namespace tarvex {
namespace {

// Bands of each pass: every row (and every column) is filtered on its own,
// so any split gives the same values; four keep the pool's threads busy
// when a diffusion runs alone.
constexpr int32_t kPassBands = 4;

// Both 2-D passes: the rows of plane (width -> outWidth samples) into temp on
// kPassBands workers, each taking a share of the rows, then the columns of
// temp (height -> outHeight samples) back into plane, each worker a share
// of the columns with its own line buffers of the given lengths.
int32_t RunRowsThenColumns(PyramidPassJob jobs[kPassBands], void *(*rowBody)(void *),
                           void *(*colBody)(void *), int32_t *plane, int32_t *temp,
                           int32_t width, int32_t height, int32_t outWidth,
                           int32_t outHeight, int32_t lineIn, int32_t lineOut) {
  // Small planes (the upper pyramid levels) in fewer bands, or on the
  // caller alone: there a hand-off costs more than the band's work.
  const int64_t samples = static_cast<int64_t>(width) * height;
  const int32_t bands = samples >= 32768 ? kPassBands : (samples >= 4096 ? 2 : 1);
  // One pass: inLength -> outLength samples from in to out, the count rows
  // (or columns) split between the bands.
  auto pass = [&](int32_t inLength, int32_t outLength, int32_t *in, int32_t *out, int32_t count,
                  void *(*body)(void *)) {
    for (int32_t k = 0; k < bands; ++k) {
      jobs[k].si_inLength = inLength;
      jobs[k].si_outLength = outLength;
      jobs[k].pi_in = in;
      jobs[k].pi_out = out;
      jobs[k].si_first = static_cast<int32_t>(static_cast<int64_t>(count) * k / bands);
      jobs[k].si_last = static_cast<int32_t>(static_cast<int64_t>(count) * (k + 1) / bands);
    }
    if (bands == 1)
      body(&jobs[0]);
    else
      RunBands(body, jobs, bands, BandSchedule::kAllAtOnce);
  };
  pass(width, outWidth, plane, temp, height, rowBody);

  for (int k = 0; k < bands; ++k) {
    if (!AllocLines(&jobs[k].pi_lineIn, &jobs[k].pi_lineOut, lineIn, lineOut)) {
      FreeLines(jobs, kPassBands);
      return QX_STATUS_REG_NULL;
    }
  }
  pass(height, outHeight, temp, plane, outWidth, colBody);
  FreeLines(jobs, kPassBands);
  return QX_STATUS_OK;
}

void SetFilter(PyramidPassJob jobs[kPassBands], const int32_t *filter, int32_t taps,
               int32_t stride, int32_t exitFlag) {
  for (int k = 0; k < kPassBands; ++k) {
    jobs[k].si_stride = stride;
    jobs[k].pi_filter = filter;
    jobs[k].si_taps = taps;
    jobs[k].si_exitThread = exitFlag;
  }
}

}  // namespace
}  // namespace tarvex

static int32_t Reduce2DBy2Unguarded(int32_t *plane, int32_t width, int32_t height, int32_t *temp,
                                    const int32_t *filter, int32_t taps, int32_t /*ignored*/,
                                    int32_t stride, int32_t exitFlag) {
  // An empty plane has nothing to halve; a missing plane cannot be used.
  if (width < 1 || height < 1) return QX_STATUS_OK;
  if (plane == nullptr || temp == nullptr) return QX_STATUS_REG_NULL;
  const int32_t w2 = (width + 1) / 2;
  const int32_t h2 = (height + 1) / 2;
  PyramidPassJob jobs[tarvex::kPassBands] = {};
  tarvex::SetFilter(jobs, filter, taps, stride, exitFlag);
  return tarvex::RunRowsThenColumns(jobs, v_run_Reduce2D_Row, v_run_Reduce2D_Col, plane, temp,
                                    width, height, w2, h2, height, h2);
}

extern "C" QX_API int32_t Reduce2DBy2(int32_t *plane, int32_t width, int32_t height, int32_t *temp,
                                      const int32_t *filter, int32_t taps, int32_t /*ignored*/,
                                      int32_t stride, int32_t exitFlag) {
  return tarvex::Guarded(QX_STATUS_REG_NULL, [&] {
    return Reduce2DBy2Unguarded(plane, width, height, temp, filter, taps, 0, stride, exitFlag);
  });
}

static int32_t Expand2DBy2Unguarded(int32_t *plane, int32_t width, int32_t height, int32_t *temp,
                                    const int32_t *filter, int32_t taps, int32_t width2,
                                    int32_t height2, int32_t stride, int32_t exitFlag) {
  if (width < 1 || height < 1 || width2 < 1 || height2 < 1) return QX_STATUS_OK;
  if (plane == nullptr || temp == nullptr || filter == nullptr)
    return QX_STATUS_REG_NULL;
  PyramidPassJob jobs[tarvex::kPassBands] = {};
  tarvex::SetFilter(jobs, filter, taps, stride, exitFlag);
  return tarvex::RunRowsThenColumns(jobs, v_run_Expand2D_Row, v_run_Expand2D_Col, plane, temp,
                                    width, height, width2, height2, height + 1, height2 + 1);
}

extern "C" QX_API int32_t Expand2DBy2(int32_t *plane, int32_t width, int32_t height, int32_t *temp,
                                      const int32_t *filter, int32_t taps, int32_t width2,
                                      int32_t height2, int32_t stride, int32_t exitFlag) {
  return tarvex::Guarded(QX_STATUS_REG_NULL, [&] {
    return Expand2DBy2Unguarded(plane, width, height, temp, filter, taps, width2, height2, stride,
                                exitFlag);
  });
}
