// Tone-mapping step 2: tone curve, contrast stretch and chroma saturation
// of one band, written in the output layout (with the NV16 -> YUYV and
// planar -> 4:2:0 re-lays on the way).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/frame.h"
#include "core/log.h"
#include "tarvex.h"
#include "tonemap/tone_internal.h"

namespace tarvex {
namespace {

struct Step2Band {
  ToneParams p;
  int32_t rows;
  int32_t width;
  const uint16_t *fused;
  uint8_t *frame2;
};

// Pixels are taken in runs: the fused values of a run are read (and toned)
// before any byte of the run is written, as the packed results overwrite
// the fused luma they come from.
constexpr ptrdiff_t kRun = 64;

// The per-pixel formulas, evaluated for every pixel.
struct DirectToner {
  const ToneParams &p;
  void Luma(const uint16_t *fused, int32_t n, uint8_t *out) const {
    ToneLumaRun(p, fused, n, out);
  }
  uint8_t Chroma(uint8_t q, uint8_t y) const { return SaturateChroma(p, q, y); }
};

// The same formulas looked up: toned luma of every fused value and the
// saturated chroma of every (luma, chroma) byte pair, made once per band.
// A quarter of 16 megapixels holds 60 times more pixels than a table.
struct ToneTables {
  uint8_t luma[65536];
  uint8_t chroma[65536];  // [y << 8 | q]
};

struct TableToner {
  const ToneTables &t;
  void Luma(const uint16_t *fused, int32_t n, uint8_t *out) const {
    for (int32_t i = 0; i < n; ++i) out[i] = t.luma[fused[i]];
  }
  uint8_t Chroma(uint8_t q, uint8_t y) const { return t.chroma[(y << 8) | q]; }
};

// Bands of fewer pixels than this are toned pixel by pixel (making the
// tables costs about one formula per entry).
constexpr ptrdiff_t kTableMinPixels = 2 * 65536;

void MakeToneTables(const ToneParams &p, ToneTables *t) {
  uint16_t v[kRun];
  for (int32_t l0 = 0; l0 < 65536; l0 += kRun) {
    for (int32_t j = 0; j < kRun; ++j) v[j] = static_cast<uint16_t>(l0 + j);
    ToneLumaRun(p, v, kRun, t->luma + l0);
  }
  if (!p.enhanced) return;
  for (int32_t y = 0; y < 256; ++y)
    for (int32_t q = 0; q < 256; ++q)
      t->chroma[(y << 8) | q] = SaturateChroma(p, static_cast<uint8_t>(q), static_cast<uint8_t>(y));
}

// One pass with the tables, one pixel at a time: pixel i's two result
// bytes (at 2i + luma_phase and the other of the pair) are written after
// its fused value and its chroma byte (src[kStep * i]) have been read, and
// they overlap nothing a later pixel reads, so dst may be the fused-luma
// buffer (whose value i they replace) or the frame holding the chroma.
template <int kLumaPhase, ptrdiff_t kStep, bool kEnhanced>
void TablePass(const ToneTables &t, const uint16_t *fused, const uint8_t *src, uint8_t *dst,
               ptrdiff_t count) {
  const uint8_t *luma = t.luma;
  const uint8_t *sat = t.chroma;
  for (ptrdiff_t i = 0; i < count; ++i) {
    const uint8_t y = luma[fused[i]];
    uint8_t c = src[kStep * i];
    if (kEnhanced) c = sat[(y << 8) | c];
    dst[2 * i + kLumaPhase] = y;
    dst[2 * i + 1 - kLumaPhase] = c;
  }
}

template <ptrdiff_t kStep>
void TablePassFor(const ToneTables &t, bool enhanced, int32_t luma_phase, const uint16_t *fused,
                  const uint8_t *src, uint8_t *dst, ptrdiff_t count) {
  if (luma_phase == 0) {
    if (enhanced)
      TablePass<0, kStep, true>(t, fused, src, dst, count);
    else
      TablePass<0, kStep, false>(t, fused, src, dst, count);
  } else {
    if (enhanced)
      TablePass<1, kStep, true>(t, fused, src, dst, count);
    else
      TablePass<1, kStep, false>(t, fused, src, dst, count);
  }
}

// Toned luma and its chroma interleaved into dst (luma at byte luma_phase
// of each pair), the chroma read every kChromaStride bytes from chroma.
template <int kChromaStride, class T>
void InterleavedPath(const Step2Band &b, const T &t, const uint8_t *chroma, uint8_t *dst,
                     int32_t luma_phase) {
  const ptrdiff_t count = static_cast<ptrdiff_t>(b.rows) * b.width;
  const int32_t chroma_phase = 1 - luma_phase;
  if constexpr (std::is_same<T, TableToner>::value) {
    TablePassFor<kChromaStride>(t.t, b.p.enhanced, luma_phase, b.fused, chroma, dst, count);
    return;
  }
  uint8_t y[kRun];
  for (ptrdiff_t i0 = 0; i0 < count; i0 += kRun) {
    const int32_t m = static_cast<int32_t>(std::min(kRun, count - i0));
    t.Luma(b.fused + i0, m, y);
    for (int32_t j = 0; j < m; ++j) {
      const ptrdiff_t i = i0 + j;
      uint8_t c = chroma[kChromaStride * i];
      if (b.p.enhanced) c = t.Chroma(c, y[j]);
      dst[2 * i + luma_phase] = y[j];
      dst[2 * i + chroma_phase] = c;
    }
  }
}

// Packed input: the chroma taken from the same bytes of frame 2. dst may be
// the fused-luma buffer or frame 2 itself.
template <class T>
void PackedPath(const Step2Band &b, const T &t, uint8_t *dst, int32_t luma_phase) {
  InterleavedPath<2>(b, t, b.frame2 + (1 - luma_phase), dst, luma_phase);
}

// NV16 to YUYV: the result replaces the fused luma it is made from.
template <class T>
void Nv16ToYuyvPath(const Step2Band &b, const T &t, ptrdiff_t chroma) {
  InterleavedPath<1>(b, t, b.frame2 + chroma,
                     reinterpret_cast<uint8_t *>(const_cast<uint16_t *>(b.fused)), 0);
}

// The luma plane of a band of the non-packed layouts, run by run.
template <class T>
void LumaPlane(const Step2Band &b, const T &t, uint8_t *luma_out) {
  const ptrdiff_t count = static_cast<ptrdiff_t>(b.rows) * b.width;
  for (ptrdiff_t i0 = 0; i0 < count; i0 += kRun)
    t.Luma(b.fused + i0, static_cast<int32_t>(std::min(kRun, count - i0)), luma_out + i0);
}

// Semi-planar 4:2:2: luma plane to luma_out, chroma saturated in place.
template <class T>
void SemiPlanarPath(const Step2Band &b, const T &t, uint8_t *luma_out, ptrdiff_t chroma) {
  LumaPlane(b, t, luma_out);
  if (!b.p.enhanced) return;
  const ptrdiff_t count = static_cast<ptrdiff_t>(b.rows) * b.width;
  uint8_t *c = b.frame2 + chroma;
  for (ptrdiff_t i = 0; i < count; ++i) c[i] = t.Chroma(c[i], luma_out[i]);
}

// Planar 4:2:2: U byte j goes with pixel 2j, V byte j with pixel 2j + 1.
template <class T>
void PlanarPath(const Step2Band &b, const T &t, uint8_t *luma_out, ptrdiff_t u, ptrdiff_t v) {
  LumaPlane(b, t, luma_out);
  if (!b.p.enhanced) return;
  const ptrdiff_t count = static_cast<ptrdiff_t>(b.rows) * b.width;
  for (ptrdiff_t i = 0; i < count; ++i) {
    uint8_t *c = b.frame2 + ((i & 1) ? v : u) + i / 2;
    *c = t.Chroma(*c, luma_out[i]);
  }
}

// 4:2:0: chroma row y/2 is saturated with the luma of the even row y.
template <class T>
void Path420(const Step2Band &b, const T &t, uint8_t *luma_out, ptrdiff_t chroma) {
  LumaPlane(b, t, luma_out);
  if (!b.p.enhanced) return;
  for (int32_t y = 0; y < b.rows; y += 2) {
    const uint8_t *l = luma_out + static_cast<ptrdiff_t>(y) * b.width;
    uint8_t *c = b.frame2 + chroma + static_cast<ptrdiff_t>(y >> 1) * b.width;
    for (int32_t x = 0; x < b.width; ++x) c[x] = t.Chroma(c[x], l[x]);
  }
}

// Planar 4:2:2 chroma to 4:2:0 interleaved V, U: the even plane rows are
// kept, the odd ones dropped.
void PlanarTo420Chroma(const Step2Band &b, uint8_t *dst, ptrdiff_t u, ptrdiff_t v,
                       ptrdiff_t chroma) {
  const int32_t half = b.width / 2;
  for (int32_t r = 0; r < b.rows / 2; ++r) {
    const ptrdiff_t row = static_cast<ptrdiff_t>(r) * b.width;
    for (int32_t x = 0; x < half; ++x) {
      dst[chroma + row + 2 * x] = b.frame2[v + row + x];
      dst[chroma + row + 2 * x + 1] = b.frame2[u + row + x];
    }
  }
}

void LogEnhancedPath(bool only_name) {
  if (!only_name) QX_LOG("%d %d", 1, 0);
  QX_LOG("Strong HDR NEON step2");
}

// The path of the record's layouts, with the luma and chroma of toner t.
template <class T>
void RunPaths(const HdrBandJob &rec, const Step2Band &b, const T &t, ptrdiff_t cb) {
  const HdrBandJob *job = &rec;
  const int32_t in = job->si_fmt_in;
  const int32_t out = job->si_fmt_out;
  switch (ClassOf(in)) {
    case FrameClass::kPacked: {
      uint8_t *dst = g_pub_MemoryBlock != nullptr ? job->pub_frame2
                                                  : reinterpret_cast<uint8_t *>(job->pus_fused);
      if (b.p.enhanced) LogEnhancedPath(false);
      PackedPath(b, t, dst, g_si_Ystart != 0 ? 1 : 0);
      break;
    }
    case FrameClass::kSemiPlanar:
      if (in == QX_FMT_NV16 && out == QX_FMT_YUYV) {
        if (b.p.enhanced) LogEnhancedPath(false);
        Nv16ToYuyvPath(b, t, g_si_Uoffset);
        break;
      }
      if (job->pub_out == nullptr) return;
      if (b.p.enhanced) LogEnhancedPath(false);
      SemiPlanarPath(b, t, job->pub_out, g_si_Uoffset);
      break;
    case FrameClass::kPlanar: {
      const bool to420 = out == QX_FMT_SP420_ALT;
      uint8_t *luma_out = to420 ? job->pub_frame3 : job->pub_out;
      if (luma_out == nullptr) return;
      const ptrdiff_t v = cb + g_si_Uoffset / 2;
      if (b.p.enhanced) LogEnhancedPath(false);
      PlanarPath(b, t, luma_out, cb, v);
      if (to420) PlanarTo420Chroma(b, job->pub_frame3, cb, v, cb);
      break;
    }
    case FrameClass::k420:
      if (job->pub_out == nullptr) return;
      if (b.p.enhanced) LogEnhancedPath(true);
      Path420(b, t, job->pub_out, cb);
      break;
    case FrameClass::kNone:
      break;
  }
}

}  // namespace
}  // namespace tarvex

extern "C" QX_API void *run_tmo_step2(void *record) {
  using namespace tarvex;
  const HdrBandJob *job = static_cast<const HdrBandJob *>(record);
  if (job == nullptr) return nullptr;
  Step2Band b;
  b.p = ComputeToneParams(*job);
  QX_LOG("si_lummin=%d si_lummax=%d\n", job->si_lummin, job->si_lummax);
  QX_LOG("Sat=%d\n", b.p.gain);

  const int32_t in = job->si_fmt_in;
  if (!IsKnownFormat(in)) return nullptr;
  b.rows = job->si_rows;
  b.width = job->si_width;
  b.fused = job->pus_fused;
  b.frame2 = job->pub_frame2;
  if (b.rows <= 0 || b.width <= 0 || (b.width & 1) != 0) return nullptr;
  if (b.fused == nullptr || b.frame2 == nullptr) return nullptr;

  const bool planar_chroma = ClassOf(in) == FrameClass::kPlanar || Is420Format(in);
  ptrdiff_t cb = 0;
  if (planar_chroma) {
    if (job->si_thread < 1 || job->si_thread > 4 || g_si_Uoffset / b.width <= 0) return nullptr;
    cb = BandChromaStart(job->si_thread, b.width);
  }

  const ptrdiff_t count = static_cast<ptrdiff_t>(b.rows) * b.width;
  if (count >= kTableMinPixels) {
    ToneTables tables;
    MakeToneTables(b.p, &tables);
    RunPaths(*job, b, TableToner{tables}, cb);
  } else {
    RunPaths(*job, b, DirectToner{b.p}, cb);
  }
  return nullptr;
}
