// Alignment compensation of one 16-megapixel frame (4608 x 3456) on four
// workers, in megapixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/frame.h"
#include "core/workers.h"
#include "tarvex.h"

namespace {

// Cuts a synthetic frame into four row bands and times run_Compensate_Offset over them through
// RunBands. The untimed setup sets the globals, derives the plane offsets, fills the source and
// shift tables, and points one record per band into the shared buffers. The timed loop then passes
// the same records on every iteration.
constexpr int32_t kW = 4608;
constexpr int32_t kH = 3456;

void BM_Compensate(benchmark::State &state) {
  const int32_t fmt = static_cast<int32_t>(state.range(0));
  g_si_CorePreference = 4;
  g_pub_MemoryBlock = nullptr;
  tarvex::DerivePlaneOffsets(fmt, kW, kH);
  const size_t bytes = tarvex::FrameBytes(fmt, kW, kH);
  std::vector<uint8_t> src(bytes), dst(bytes);
  for (size_t i = 0; i < bytes; ++i) src[i] = static_cast<uint8_t>(i * 131u >> 3);
  std::vector<int32_t> dx(QX_OFFSET_HALF), dy(QX_OFFSET_HALF);
  for (int32_t i = 0; i < QX_OFFSET_HALF; ++i) {  // shifts as registration gives
    // Shifts stay within -3..3 here, each held for 97 entries, and within -2..2 below, held for
    // 61. Entry 200 gets 200 / 97 = 2, so -1, and 200 / 61 = 3, so 1.
    dx[i] = (i / 97) % 7 - 3;
    dy[i] = (i / 61) % 5 - 2;
  }
  const int32_t b = tarvex::IsPackedFormat(fmt) ? 2 : 1;
  const int32_t r = kH / 4;  // 864, a multiple of 4
  HdrBandJob jobs[4];
  for (int32_t k = 0; k < 4; ++k) {
    HdrBandJob &j = jobs[k];
    std::memset(&j, 0, sizeof j);
    const size_t off = static_cast<size_t>(k) * r * kW * b;
    j.si_thread = k + 1;
    j.si_rows = k < 3 ? r : kH - 3 * r;
    j.si_width = kW;
    j.si_bandrows = r;
    j.pub_Img = src.data() + off;
    // The offset counts bytes, so it is added before the cast; added after it, each unit would
    // advance two bytes.
    j.pus_fused = reinterpret_cast<uint16_t *>(dst.data() + off);
    j.psi_offsetindex_w = dx.data();
    j.psi_offsetindex_h = dy.data();
    j.si_fmt_in = fmt;
  }
  for (auto _ : state) {
    tarvex::RunBands(run_Compensate_Offset, jobs, 4, tarvex::BandSchedule::kAllAtOnce);
    benchmark::ClobberMemory();
  }
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Compensate)->Arg(QX_FMT_NV16)->Arg(QX_FMT_YUYV)->Arg(QX_FMT_SP420)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
