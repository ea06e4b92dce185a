// Detail stage (unsharp mask on overlapping bands) of one 16-megapixel
// frame (4608 x 3456) on four workers, in megapixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/frame.h"
#include "detail/unsharp.h"
#include "tarvex.h"

namespace {

// Times RunUnsharpMaskingStage on bands that all point into one frame buffer, with scratch cut at
// the same byte offsets. Globals and plane offsets are set before the records are built, and the
// frame is not refilled between passes.
constexpr int32_t kW = 4608;
constexpr int32_t kH = 3456;

void BM_DetailStage(benchmark::State &state) {
  const int32_t fmt = static_cast<int32_t>(state.range(0));
  g_si_CorePreference = 4;
  g_si_hdrmedium = 0;
  tarvex::DerivePlaneOffsets(fmt, kW, kH);
  const size_t bytes = tarvex::FrameBytes(fmt, kW, kH);
  std::vector<uint8_t> frame(bytes), scratch(bytes);
  // Keeps bits 24 to 31 of the product, so neighbouring bytes differ widely: index 1 gives 158 and
  // index 2 gives 60.
  for (size_t i = 0; i < bytes; ++i) frame[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  const int32_t b = tarvex::IsPackedFormat(fmt) ? 2 : 1;
  const int32_t r = kH / 4;
  HdrBandJob jobs[4];
  HdrBandJob *ptrs[4];
  for (int32_t k = 0; k < 4; ++k) {
    HdrBandJob &j = jobs[k];
    std::memset(&j, 0, sizeof j);
    j.si_thread = k + 1;
    j.pus_fused = reinterpret_cast<uint16_t *>(frame.data() + static_cast<size_t>(k) * r * kW * b);
    // Bands start 864 rows apart but the first three hold 866, so each reaches two rows into the
    // next: band 0 covers rows 0 to 865 and band 1 starts at 864. The last stops at 864 rows
    // because more would pass the end of the frame.
    j.si_rows = k < 3 ? r + 2 : kH - 3 * r;
    j.si_width = kW;
    j.ui_midmean = 120;  // full strength
    j.si_fmt_in = fmt;
    j.pub_scratch = scratch.data() + static_cast<size_t>(k) * r * kW * b;
    ptrs[k] = &j;
  }
  for (auto _ : state) {
    tarvex::RunUnsharpMaskingStage(ptrs, 4, nullptr, nullptr);
    benchmark::ClobberMemory();
  }
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DetailStage)->Arg(QX_FMT_NV16)->Arg(QX_FMT_YUYV)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
