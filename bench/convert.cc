// Throughput of the format swaps and conversions on a 12-megapixel frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tarvex.h"

namespace {

// Times one library entry point per benchmark, with the core preference taken from the benchmark
// argument before the loop starts. Input buffers are filled once from a cheap repeating pattern
// and are not refilled between passes, so a call that works in place sees its own earlier output.
// Throughput is credited in bytes of frame data per pass.
constexpr int32_t kW = 4032;
constexpr int32_t kH = 3024;
constexpr size_t kFrame = 2u * kW * kH;

std::vector<uint8_t> Frame(uint8_t seed) {
  std::vector<uint8_t> v(kFrame);
  // The multiplier is odd, so any 256 consecutive bytes take every value once; the seed only
  // shifts the pattern. Seed 1 starts 1, 32, 63.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 31u + seed);
  return v;
}

void SetCores(const benchmark::State &state) {
  g_si_CorePreference = static_cast<int32_t>(state.range(0));
}

void BM_UyvyYuyvSwap(benchmark::State &state) {
  SetCores(state);
  std::vector<uint8_t> f = Frame(1);
  for (auto _ : state) {
    si_ConvertUYVYvsYUYV(f.data(), nullptr, nullptr, kH, kW, 2);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrame);
}

void BM_Nv61Nv16Swap(benchmark::State &state) {
  SetCores(state);
  std::vector<uint8_t> f = Frame(2);
  for (auto _ : state) {
    si_ConvertNV61vsNV16(f.data(), kH, kW);
    benchmark::ClobberMemory();
  }
  // NV61 and NV16 differ only in the order of the chroma pair, so just the chroma half of the
  // frame is credited: 12,192,768 bytes per pass.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrame / 2);
}

void BM_Nv16ToYuy2(benchmark::State &state) {
  SetCores(state);
  std::vector<uint8_t> a = Frame(3), s(kFrame);
  QX_ImageBuffer fa = {kW, kH, 0, kW, QX_FMT_NV16, a.data()};
  QX_ImageBuffer fs = {kW, kH, 0, kW, QX_FMT_NV16, s.data()};
  // The call reads only entries 1 and 2, so entry 0 may be null. Entry 1 is converted in place;
  // entry 2 is scratch for copies of the chroma and the lower half of the luma, and must hold two
  // bytes per pixel.
  QX_ImageBuffer *frames[3] = {nullptr, &fa, &fs};
  for (auto _ : state) {
    si_convertNV16toYUY2(frames);  // input layout no longer matters for speed
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrame);
}

void BM_Yu16ToYuy2(benchmark::State &state) {
  SetCores(state);
  std::vector<uint8_t> f = Frame(4), s(kFrame);
  QX_ImageBuffer rec = {kW, kH, 0, kW, QX_FMT_YU16, f.data()};
  for (auto _ : state) {
    si_ConvertYU16ToYUY2(&rec, s.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrame);
}

void BM_FrameOrdering(benchmark::State &state) {
  SetCores(state);
  std::vector<uint8_t> d[3] = {Frame(5), Frame(6), Frame(7)};
  QX_ImageBuffer rec[3];
  QX_ImageBuffer *frames[3];
  for (int i = 0; i < 3; ++i) {
    rec[i] = {kW, kH, 0, 2 * kW, QX_FMT_YUYV, d[i].data()};
    frames[i] = &rec[i];
  }
  QX_ImageBuffer *ordered[3];
  g_si_Ystart = 0;
  for (auto _ : state) benchmark::DoNotOptimize(RearrangeExpBracketedYUVBuffer(frames, 3, ordered));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * kFrame);
}

BENCHMARK(BM_UyvyYuyvSwap)->Arg(4)->Arg(2)->UseRealTime();
BENCHMARK(BM_Nv61Nv16Swap)->Arg(4)->Arg(2)->UseRealTime();
BENCHMARK(BM_Nv16ToYuy2)->Arg(4)->UseRealTime();
BENCHMARK(BM_Yu16ToYuy2)->Arg(4)->UseRealTime();
BENCHMARK(BM_FrameOrdering)->Arg(4)->Arg(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
