// Speed of the registration driver on a full-size capture: three 4608 x 3456
// NV16 frames, quad-core banding.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "tarvex.h"

namespace {

// Times si_ImregRun3 on three frames that share one texture but differ in shift and brightness.
// Frame() makes the inputs, the globals are set before the loop, and each call is clocked by hand
// so that the reported time covers nothing else. The same total feeds both the mean time and the
// throughput.
constexpr int kW = 4608;
constexpr int kH = 3456;

// Blocky texture with edges everywhere, shifted per frame.
std::vector<uint8_t> Frame(int shift_x, int shift_y, double gain) {
  std::vector<uint8_t> f(2 * static_cast<size_t>(kW) * kH, 128);
  // The fixed seed gives every frame the same cells, so shift and gain are the only differences
  // between them.
  std::mt19937 rng(7);
  std::vector<uint8_t> cells(((kW + 64) / 16) * ((kH + 64) / 16));
  for (auto &c : cells) c = static_cast<uint8_t>(30 + rng() % 120);
  const int cw = (kW + 64) / 16;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The 16-pixel margin keeps the cell index from going negative; with the 64 spare pixels,
      // shifts from -16 to 48 stay inside the table.
      const int sx = x + 16 + shift_x, sy = y + 16 + shift_y;
      const int v = static_cast<int>(cells[(sy / 16) * cw + sx / 16] * gain);
      f[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
  return f;
}

void BM_ImregRun3(benchmark::State &state) {
  // Static, so repeated entries into this function do not rebuild the frames.
  static std::vector<uint8_t> se = Frame(4, -3, 0.5);
  static std::vector<uint8_t> ae = Frame(0, 0, 1.0);
  static std::vector<uint8_t> le = Frame(-2, 2, 1.6);
  std::vector<uint8_t> out(static_cast<size_t>(kW) * kH);
  g_si_CorePreference = 4;
  g_si_mode = 3;
  g_asi_average[0] = 140;
  g_asi_average[1] = 90;
  g_asi_average[2] = 45;
  gf_progresscallback = nullptr;
  double total_ms = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t status =
        si_ImregRun3(out.data(), se.data(), ae.data(), le.data(), kH, kW, QX_FMT_NV16);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(status);
    const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    total_ms += ms;
    // The library expects seconds here, and UseManualTime below makes it report these values.
    state.SetIterationTime(ms / 1000.0);
  }
  const double frame_mp = static_cast<double>(kW) * kH / 1e6;
  state.counters["ms"] = benchmark::Counter(total_ms, benchmark::Counter::kAvgIterations);
  // Megapixels of one capture frame per second (the run reads three).
  state.counters["MP/s"] =
      benchmark::Counter(frame_mp * static_cast<double>(state.iterations()) * 1000.0 /
                         (total_ms > 0 ? total_ms : 1.0));
}

BENCHMARK(BM_ImregRun3)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
