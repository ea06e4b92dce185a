// Internal pieces of the registration subsystem shared between its files
// and its tests. Nothing here is exported.
#ifndef TARVEX_REGISTRATION_IMREG_INTERNAL_H
#define TARVEX_REGISTRATION_IMREG_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "core/buffer.h"
#include "tarvex.h"

namespace tarvex {

// Strip count and outlier band chosen by frame size (written before any
// worker starts).
void SetImregTunables(int32_t H, int32_t W);

// Gradient of one band. step is the distance between luma samples of a row
// (2 for packed, 1 for planar), rowLength the distance between rows. With
// deferFirstFill the interpolated row 1, which needs row 0 written by the
// band above, is neither written nor counted; FillDeferredRow does it once
// the band above has finished.
void SobelBand(const uint8_t *luma, int32_t step, int32_t rowLength,
               uint8_t *grad, int32_t W, int32_t rows, uint32_t *hist,
               int32_t mean, bool deferFirstFill);
void FillDeferredRow(uint8_t *grad, int32_t W, int32_t rows, uint32_t *hist);

// Gradient pass of the driver over four band records: the bands run by the
// core preference, yet the edge image and the four histograms come out as
// if the bands had run one after another from the top.
void RunGradientPass(ImregBandJob records[4]);

// Counts of the bytes of a band's edge rows, added into a 256-bin histogram
// at the end (same counts in any form). Bands of 512 KiB or more count pairs
// of bytes in two 65536-entry tables (byte by byte in scrap-memory
// processing, or if they cannot be had).
class EdgeHistogram {
 public:
  explicit EdgeHistogram(int64_t expectedBytes);
  void Count(const uint8_t *row, int32_t n);
  void AddTo(uint32_t *hist) const;
  bool countsPairs() const { return pairs_.ok(); }

 private:
  uint32_t bins_[4][256];  // byte-by-byte counts, interleaved
  Buffer<uint32_t> pairs_;
};
// The plain count: ++hist[row[x]] for x < n.
void CountBytesScalar(const uint8_t *row, int32_t n, uint32_t *hist);

// Threshold from a 256-bin histogram: the first k from 255 down to 1 at
// which the running count exceeds (total - hist[0]) / 20; 0 if none.
int32_t ThresholdFromHistogram(const uint32_t *hist);

// Normalised gradient value of one magnitude for a frame mean (by table).
struct SobelScale {
  bool stretch;
  int32_t lim;
  int32_t scale;
};
SobelScale MakeSobelScale(int32_t mean);
inline int32_t NormaliseMagnitude(const SobelScale &s, int32_t mag) {
  if (!s.stretch) return (mag >> 2) > 255 ? 255 : (mag >> 2);
  return mag <= s.lim ? (mag * s.scale) >> 16 : 255;
}

// One computed row of the edge image from luma rows r-1, r, r+1 (p0..p2,
// samples step bytes apart): the samples at x = 3, 5, ... up to
// 3 + ((W - 7) & ~1) and the averages between them, er[2] included
// (er[1] is read as the sample left of column 3). Nothing is counted;
// nothing for W <= 6. The plain form and, on ARM, the NEON form.
void SobelRowScalar(const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
                    int32_t step, uint8_t *er, int32_t W, const SobelScale &scale);
// dst[x] = (above[x] + below[x]) >> 1 for x = 0 .. W-1, not counted; the
// plain row and the form chosen for this processor (NEON, AVX2, else eight
// bytes to a 64-bit word).
void FillRowScalar(const uint8_t *above, const uint8_t *below, uint8_t *dst,
                   int32_t W);
void FillRow(const uint8_t *above, const uint8_t *below, uint8_t *dst, int32_t W);
// The form chosen for this processor (NEON, AVX2, else the plain row).
void SobelRow(const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
              int32_t step, uint8_t *er, int32_t W, const SobelScale &scale);
#if defined(__x86_64__)
void SobelRowAvx2(const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
                  int32_t step, uint8_t *er, int32_t W, const SobelScale &scale);
#endif
#if defined(__ARM_NEON)
void SobelRowNeon(const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
                  int32_t step, uint8_t *er, int32_t W, const SobelScale &scale);
void FillRowNeon(const uint8_t *above, const uint8_t *below, uint8_t *dst,
                 int32_t W);
#endif

// SAD of count positions, |b[i] - a[i]|; the plain form and the one the
// matcher uses (NEON where available, same sums).
int32_t WindowSadScalar(const uint8_t *a, const uint8_t *b, int32_t count);
int32_t WindowSad(const uint8_t *a, const uint8_t *b, int32_t count);

// Bytes above t become 255, the rest 0; plain form and the one used.
void BinarizeScalar(uint8_t *g, size_t n, uint8_t t);
void Binarize(uint8_t *g, size_t n, uint8_t t);

// Plain means of columns (x-profile of a strip: out[x] over rows rows of
// stride bytes) and the byte sum behind a row mean; plain forms, NEON forms
// on ARM, and the ones the profiles use.
void XProfileScalar(uint8_t *out, const uint8_t *src, int32_t columns,
                    int32_t rows, int32_t stride);
uint64_t ByteSumScalar(const uint8_t *p, int32_t n);
// Off NEON, on little-endian targets: eight columns (bytes) per 64-bit word.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define TARVEX_XPROFILE_WORDS 1
void XProfileWords(uint8_t *out, const uint8_t *src, int32_t columns,
                   int32_t rows, int32_t stride);
uint64_t ByteSumWords(const uint8_t *p, int32_t n);
#else
#define TARVEX_XPROFILE_WORDS 0
#endif
#if defined(__ARM_NEON)
void XProfileNeon(uint8_t *out, const uint8_t *src, int32_t columns,
                  int32_t rows, int32_t stride);
uint64_t ByteSumNeon(const uint8_t *p, int32_t n);
#endif
#if defined(__x86_64__)
void XProfileAvx2(uint8_t *out, const uint8_t *src, int32_t columns,
                  int32_t rows, int32_t stride);
#endif
void XProfile(uint8_t *out, const uint8_t *src, int32_t columns, int32_t rows,
              int32_t stride);
uint64_t ByteSum(const uint8_t *p, int32_t n);

// The projection workers' parts: x-profiles of strips k0 .. k1-1 and the
// y-profile entries of rows y0 .. y1-1 of a frame record (pub_grad,
// si_width, si_rows, profile slots). RunProjections does both for the whole
// frame, each in halves on four workers with the quad-core preference, else
// on two as v_run_xProjection and v_run_yProjection; same entries.
void XProjectionStrips(const ImregBandJob &job, int32_t k0, int32_t k1);
void YProjectionRows(const ImregBandJob &job, int32_t y0, int32_t y1);
void RunProjections(const ImregBandJob &job);

// Search radius used by the translation estimates for a profile length.
int32_t TranslationRadius(int32_t n);

}  // namespace tarvex

#endif
