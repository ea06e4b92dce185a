// The fine fusion alone (no registration or conversion) at 4608 x 3456 on a
// procedural bracket, 1, 2 and 4 workers; reports the working memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fine/fine_internal.h"

namespace {

// Builds three exposures of one computed scene as separate Y, U and V planes, then times FineFuse
// on them. Frames() supplies the same read-only bracket to every worker count, so runs differ only
// in the workers argument. Output planes are allocated before the loop.
constexpr int32_t kW = 4608, kH = 3456;

struct Bracket {
  std::vector<uint8_t> y[3], u[3], v[3];
};

const Bracket &Frames() {
  // Built on the first call and kept, because the library may enter the benchmark function several
  // times while it settles the iteration count.
  static const Bracket b = [] {
    Bracket r;
    const int32_t gains[3] = {64, 256, 1024};
    for (int k = 0; k < 3; ++k) {
      r.y[k].resize(static_cast<size_t>(kW) * kH);
      r.u[k].resize(static_cast<size_t>(kW / 2) * kH);
      r.v[k].resize(static_cast<size_t>(kW / 2) * kH);
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
          // The sum lies between 0 and 229. Gains are in 256ths, so a value of 100 becomes 25, 100
          // and 400, the last clipped to 255; only the third frame clips, from 64 upwards.
          const int32_t s = ((x / 96 + y / 80) % 5) * 40 + (x * 60) / kW + ((x * 7 + y * 13) % 11);
          const int32_t v = s * gains[k] / 256;
          r.y[k][static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
          if ((x & 1) == 0) {
            r.u[k][static_cast<size_t>(y) * (kW / 2) + x / 2] = static_cast<uint8_t>(128 + (x / 200) % 40 - 20);
            r.v[k][static_cast<size_t>(y) * (kW / 2) + x / 2] = static_cast<uint8_t>(128 + (y / 150) % 40 - 20);
          }
        }
    }
    return r;
  }();
  return b;
}

void BM_FineFuse(benchmark::State &state) {
  const int32_t workers = static_cast<int32_t>(state.range(0));
  const Bracket &b = Frames();
  tarvex::fine::Planes f[3];
  for (int k = 0; k < 3; ++k) f[k] = tarvex::fine::Planes{b.y[k].data(), b.u[k].data(), b.v[k].data(), kW, kW / 2, 0};
  std::vector<uint8_t> y(static_cast<size_t>(kW) * kH), u(y.size() / 2), v(y.size() / 2);
  tarvex::fine::OutPlanes o{y.data(), u.data(), v.data(), kW, kW / 2};
  for (auto _ : state) {
    if (!tarvex::fine::FineFuse(f, o, kW, kH, workers, nullptr, 0)) state.SkipWithError("refused");
  }
  // Computed by the sizing function for the same dimensions and workers, not measured during the
  // run.
  state.counters["work_MB"] =
      static_cast<double>(tarvex::fine::FineScratchBytes(kW, kH, workers)) / (1024.0 * 1024.0);
}

BENCHMARK(BM_FineFuse)->ArgName("workers")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
