// Speed of the HDR weight-map stage at 4608 x 3456 with four workers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "tarvex.h"

namespace {

constexpr int32_t kW = 4608;
constexpr int32_t kH = 3456;

// Packed frames of a synthetic scene: a smooth gradient with a few moving
// blocks, the three exposures a stop or so apart.
void FillFrames(std::vector<uint8_t> &se, std::vector<uint8_t> &ae, std::vector<uint8_t> &le) {
  const size_t n = 2 * static_cast<size_t>(kW) * kH;
  se.assign(n, 128);
  ae.assign(n, 128);
  le.assign(n, 128);
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      const size_t at = 2 * (static_cast<size_t>(y) * kW + x);
      const int32_t base = ((x >> 3) + (y >> 4)) % 256;
      ae[at] = static_cast<uint8_t>(base);
      se[at] = static_cast<uint8_t>(base / 3);
      le[at] = static_cast<uint8_t>(base * 2 > 255 ? 255 : base * 2);
      if ((x / 512 + y / 512) % 7 == 0) se[at] = 250;  // motion
    }
  }
}

void BM_CreateWeightMapHdr(benchmark::State &state) {
  std::vector<uint8_t> se, ae, le;
  FillFrames(se, ae, le);
  std::vector<uint8_t> out(2 * static_cast<size_t>(kW) * kH);
  const int32_t hq = kH / 4, wq = kW / 4;
  int32_t **A = nullptr, **B = nullptr;
  if (InitializePyramid(&A, 1, hq, wq) != 0 || InitializePyramid(&B, 1, hq, wq) != 0) {
    state.SkipWithError("no memory for the maps");
    return;
  }
  g_si_CorePreference = 4;
  g_si_xfactor = 4;
  g_si_yfactor = 4;
  g_si_Ystart = 0;
  g_si_Yoffset = 2;
  g_pub_MemoryBlock = nullptr;
  HdrBandJob r1{}, r2{};
  // The stage prints one line per call; keep it out of the report.
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  for (auto _ : state) {
    state.PauseTiming();
    std::memset(A[0], 0, sizeof(int32_t) * hq * wq);
    std::memset(B[0], 0, sizeof(int32_t) * hq * wq);
    state.ResumeTiming();
    const int32_t status = v_CreateWeightMap_hdr(A, 0, B, out.data(), se.data(), ae.data(),
                                                 le.data(), kW, kH, 10, 40, 100, 200, &r1, &r2);
    benchmark::DoNotOptimize(status);
    benchmark::ClobberMemory();
  }
  std::fflush(stdout);
  if (saved >= 0) {
    dup2(saved, 1);
    close(saved);
  }
  if (null >= 0) close(null);
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(kW) * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  ReleasePyramid(A, 1);
  ReleasePyramid(B, 1);
}
BENCHMARK(BM_CreateWeightMapHdr)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
