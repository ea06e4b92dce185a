// The fine mode's stages around the fusion at 4608 x 3456: the ghost stage
// (owners of moving regions), the registration check of one moving frame's
// tables, and the layout conversions (NV16 to planes with and without
// shifts, planes to YUYV). TARVEX_CPU=scalar runs the plain forms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fine/frame_layout.h"
#include "fine/ghost_mask.h"
#include "fine/shift_check.h"
#include "tarvex.h"

namespace {

constexpr int32_t kW = 4608, kH = 3456;

// Luma of three exposures of one textured scene, a disc moving between them.
struct Lumas {
  std::vector<uint8_t> y[3];
};

const Lumas &Frames() {
  static const Lumas l = [] {
    Lumas r;
    const int32_t gains[3] = {64, 256, 1024}, disc_x[3] = {1800, 2300, 2800};
    for (int k = 0; k < 3; ++k) {
      r.y[k].resize(static_cast<size_t>(kW) * kH);
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
          int32_t s = ((x / 96 + y / 80) % 5) * 40 + (x * 60) / kW + ((x * 7 + y * 13) % 11);
          const int32_t dx = x - disc_x[k], dy = y - 1700;
          if (dx * dx + dy * dy < 300 * 300) s = 30;
          const int32_t v = s * gains[k] / 256;
          r.y[k][static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
    return r;
  }();
  return l;
}

void BM_GhostOwners(benchmark::State &state) {
  const Lumas &f = Frames();
  std::vector<uint8_t> owner(static_cast<size_t>(kW / 4) * (kH / 4));
  std::vector<uint8_t> work(tarvex::fine::GhostWorkBytes(kW, kH));
  g_si_CorePreference = 4;
  int32_t owned = 0;
  for (auto _ : state)
    owned = tarvex::fine::GhostOwners(f.y[0].data(), f.y[1].data(), f.y[2].data(), kW, kH, false,
                                      owner.data(), work.data(), work.size());
  state.counters["owned_cells"] = owned;
}
BENCHMARK(BM_GhostOwners)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckShifts(benchmark::State &state) {
  const Lumas &f = Frames();
  const tarvex::fine::LumaView ae{f.y[1].data(), kW, 1}, le{f.y[2].data(), kW, 1};
  std::vector<int32_t> dx(kH), dy(kW);
  for (auto _ : state) {
    for (int32_t i = 0; i < kH; ++i) dx[i] = i < kH / 2 ? 3 : -4;
    for (int32_t i = 0; i < kW; ++i) dy[i] = i % 400 < 200 ? 2 : 5;
    benchmark::DoNotOptimize(tarvex::fine::CheckShifts(ae, le, kW, kH, dx.data(), dy.data()));
  }
}
BENCHMARK(BM_CheckShifts)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0): 0 NV16 to planes unshifted, 1 shifted, 2 planes to YUYV.
void BM_Convert(benchmark::State &state) {
  const int kind = static_cast<int>(state.range(0));
  const size_t n = static_cast<size_t>(kW) * kH;
  std::vector<uint8_t> src(2 * n), dst(2 * n);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  std::vector<int32_t> dx(kH, 5), dy(kW, -3);
  const tarvex::fine::Shifts none{nullptr, nullptr}, moved{dx.data(), dy.data()};
  const tarvex::fine::FrameLayout nv16 = tarvex::fine::LayoutOf(QX_FMT_NV16, kW, kH);
  const tarvex::fine::FrameLayout planar = tarvex::fine::PlanarLayoutOf(QX_FMT_NV16, kW, kH);
  const tarvex::fine::FrameLayout yuyv = tarvex::fine::LayoutOf(QX_FMT_YUYV, kW, kH);
  for (auto _ : state) {
    if (kind == 2)
      tarvex::fine::ConvertShifted(src.data(), planar, dst.data(), yuyv, kW, kH, none);
    else
      tarvex::fine::ConvertShifted(src.data(), nv16, dst.data(), planar, kW, kH,
                                   kind ? moved : none);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_Convert)
    ->ArgName("kind")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
