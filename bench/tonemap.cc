// Tone-mapping steps 1 and 2 on a 16 MP frame (4608 x 3456) with four
// workers, as the fusion driver runs them; reported in megapixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/frame.h"
#include "core/workers.h"
#include "tarvex.h"

namespace {

// Runs run_tmo_step1 and run_tmo_step2 separately over four row bands of random data. Setup
// allocates the buffers, sets the globals and fills the records, so each benchmark only has to
// hand its jobs to RunBands. Step 2 also restores the fused luma before every pass, outside the
// timed part.
constexpr int32_t kW = 4608;
constexpr int32_t kH = 3456;
constexpr int32_t kWorkers = 4;

// Owns the buffers that its job records point into. A copy would still have records aimed at the
// original's buffers, and resizing a vector after construction could leave them dangling.
struct Setup {
  int32_t code;
  std::vector<uint8_t> f1, f2, f3, out;
  std::vector<uint16_t> fused;
  std::vector<int32_t> ma, mb;
  HdrBandJob jobs[kWorkers];

  explicit Setup(int32_t format, int32_t out_format) : code(format) {
    const size_t bytes = tarvex::FrameBytes(format, kW, kH);
    std::mt19937 rng(42);
    auto fill = [&](std::vector<uint8_t> &v) {
      v.resize(bytes);
      for (auto &b : v) b = static_cast<uint8_t>(rng());
    };
    fill(f1);
    fill(f2);
    fill(f3);
    out.resize(static_cast<size_t>(kW) * kH);
    fused.resize(static_cast<size_t>(kW) * kH);
    // One weight per 4 x 4 pixel block, 864 rows of 1152 entries, each from 0 to 1024.
    ma.resize(static_cast<size_t>(kH / 4) * (kW / 4));
    mb.resize(ma.size());
    for (auto &v : ma) v = static_cast<int32_t>(rng() % 1025);
    for (auto &v : mb) v = static_cast<int32_t>(rng() % 1025);
    for (auto &v : fused) v = static_cast<uint16_t>(rng() % 65281);

    tarvex::DerivePlaneOffsets(format, kW, kH);
    g_si_CorePreference = 4;
    g_si_xfactor = g_si_yfactor = 4;
    g_pub_MemoryBlock = nullptr;
    // Rounded up to a multiple of 4 so that every band begins on a whole row of the weight maps;
    // 3456 / 4 = 864 already qualifies.
    int32_t r = kH / kWorkers;
    while (r % 4 != 0) ++r;
    const size_t b = tarvex::IsPackedFormat(format) ? 2 : 1;
    for (int32_t k = 0; k < kWorkers; ++k) {
      HdrBandJob &j = jobs[k];
      j = HdrBandJob{};
      // Counted in pixels: it indexes the 16-bit fused luma and the one-byte output directly,
      // while the input frames scale it by their bytes per pixel.
      const size_t row = static_cast<size_t>(k) * r * kW;
      j.si_thread = k + 1;
      j.si_rows = k == kWorkers - 1 ? kH - (kWorkers - 1) * r : r;
      j.si_width = kW;
      j.pus_fused = fused.data() + row;
      j.pub_frame1 = f1.data() + row * b;
      j.pub_frame2 = f2.data() + row * b;
      j.pub_frame3 = f3.data() + row * b;
      // Band 1 starts at map row 864 / 4 = 216, which is entry 216 * 1152 = 248,832.
      j.pi_weightA = ma.data() + static_cast<size_t>(k) * (r / 4) * (kW / 4);
      j.pi_weightB = mb.data() + static_cast<size_t>(k) * (r / 4) * (kW / 4);
      j.pub_out = out.data() + row;
      j.si_lummin = 1000;
      j.si_lummax = 64000;
      j.si_midmean = 30000;
      j.si_satrange = 3;
      j.si_fmt_in = format;
      j.si_fmt_out = out_format;
    }
  }
};

void Report(benchmark::State &state) {
  // This rate kind multiplies by the iteration count itself, so the value given is for a single
  // frame.
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kW) * kH / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Step1(benchmark::State &state) {
  Setup s(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    tarvex::RunBands(run_tmo_step1, s.jobs, 4, tarvex::BandSchedule::kAllAtOnce);
    benchmark::DoNotOptimize(s.fused.data());
  }
  Report(state);
}

void BM_Step2(benchmark::State &state) {
  const int32_t in = static_cast<int32_t>(state.range(0));
  const int32_t out = static_cast<int32_t>(state.range(1));
  g_si_hdrstrong1 = static_cast<int32_t>(state.range(2));
  Setup s(in, out);
  // Step 2 may write its packed result over the fused luma; start every
  // pass from the same fused values.
  const std::vector<uint16_t> fused = s.fused;
  for (auto _ : state) {
    state.PauseTiming();
    // Both vectors have the same size, so the assignment reuses the existing storage and the
    // pus_fused pointers in the jobs stay valid.
    s.fused = fused;
    state.ResumeTiming();
    tarvex::RunBands(run_tmo_step2, s.jobs, 4, tarvex::BandSchedule::kAllAtOnce);
    benchmark::DoNotOptimize(s.out.data());
  }
  // The flag is global; clearing it keeps the strong mode from carrying over into a later
  // benchmark in the same process.
  g_si_hdrstrong1 = 0;
  Report(state);
}

}  // namespace

// Step 1 in packed YUYV, semi-planar NV16 and 4:2:0.
BENCHMARK(BM_Step1)->Arg(QX_FMT_YUYV)->Arg(QX_FMT_NV16)->Arg(QX_FMT_SP420)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
// Step 2: (input, output, strong mode).
BENCHMARK(BM_Step2)
    ->Args({QX_FMT_YUYV, QX_FMT_YUYV, 0})
    ->Args({QX_FMT_YUYV, QX_FMT_YUYV, 1})
    ->Args({QX_FMT_NV16, QX_FMT_YUYV, 1})
    ->Args({QX_FMT_YU16, QX_FMT_SP420_ALT, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
