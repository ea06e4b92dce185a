// A whole capture through QX_Run at 4608 x 3456 NV16 (16 megapixels), modes
// 3, 5 and 8, registration on, four workers, into an output buffer and in
// scrap-memory processing. Reports milliseconds per capture, the peak
// number of bytes the library allocates beyond the caller's buffers, and the
// split by stage (ms_<stage>, per capture) from the library's own timing
// messages (tag TarvexTime), taken through a sink for that tag alone.
//
// The frames are the largest real bracket (night-garden/large, 4032 x 3024)
// mirrored out to 4608 x 3456, or a synthetic scene when it is absent.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "tarvex.h"

// ---------------------------------------------------------------------------
// Allocation accounting: malloc and friends are replaced for the whole
// process and forward to the C library; while counting is on, the live byte
// count and its peak are kept.
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);
}

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void Count(void *p, int64_t sign) {
  if (p == nullptr || !g_counting.load(std::memory_order_relaxed)) return;
  const int64_t n = sign * static_cast<int64_t>(malloc_usable_size(p));
  const int64_t now = g_live.fetch_add(n, std::memory_order_relaxed) + n;
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
}  // namespace

extern "C" void *malloc(size_t n) {
  void *p = __libc_malloc(n);
  Count(p, 1);
  return p;
}
extern "C" void *calloc(size_t a, size_t b) {
  void *p = __libc_calloc(a, b);
  Count(p, 1);
  return p;
}
extern "C" void *realloc(void *old, size_t n) {
  Count(old, -1);
  void *p = __libc_realloc(old, n);
  Count(p != nullptr ? p : (n == 0 ? nullptr : old), 1);
  return p;
}
extern "C" void free(void *p) {
  Count(p, -1);
  __libc_free(p);
}
extern "C" void *memalign(size_t a, size_t n) {
  void *p = __libc_memalign(a, n);
  Count(p, 1);
  return p;
}
extern "C" int posix_memalign(void **out, size_t a, size_t n) {
  void *p = __libc_memalign(a, n);
  if (p == nullptr) return 12;  // ENOMEM
  Count(p, 1);
  *out = p;
  return 0;
}
extern "C" void *aligned_alloc(size_t a, size_t n) { return memalign(a, n); }

namespace {

constexpr int32_t kW = 4608;
constexpr int32_t kH = 3456;
constexpr size_t kFrame = 2u * kW * kH;

std::vector<uint8_t> ReadAll(const std::string &path) {
  std::vector<uint8_t> d;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return d;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  if (n > 0) {
    d.resize(static_cast<size_t>(n));
    if (std::fread(d.data(), 1, d.size(), f) != d.size()) d.clear();
  }
  std::fclose(f);
  return d;
}

// Mirror index into 0..n-1.
int32_t Mirror(int32_t i, int32_t n) {
  while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - 1 - i;
  return i;
}

// One NV16 frame of the 16-megapixel size from a YUYV source of sw x sh.
std::vector<uint8_t> ToNv16(const std::vector<uint8_t> &yuyv, int32_t sw, int32_t sh) {
  std::vector<uint8_t> f(kFrame);
  const size_t n = static_cast<size_t>(kW) * kH;
  for (int32_t y = 0; y < kH; ++y) {
    const int32_t sy = Mirror(y, sh);
    for (int32_t k = 0; k < kW / 2; ++k) {
      const int32_t sk = Mirror(k, sw / 2);
      const uint8_t *p = &yuyv[static_cast<size_t>(sy) * 2 * sw + 4 * sk];
      f[static_cast<size_t>(y) * kW + 2 * k] = p[0];
      f[static_cast<size_t>(y) * kW + 2 * k + 1] = p[2];
      f[n + static_cast<size_t>(y) * kW + 2 * k] = p[1];
      f[n + static_cast<size_t>(y) * kW + 2 * k + 1] = p[3];
    }
  }
  return f;
}

struct Frames {
  std::vector<uint8_t> original[3];
  bool real = false;
};

const Frames &Scene() {
  static const Frames frames = [] {
    Frames fr;
    const std::string dir = std::string(TARVEX_BRACKETS_DIR) + "/night-garden/large/";
    const char *names[3] = {"se.yuyv", "ae.yuyv", "le.yuyv"};
    const int32_t sw = 4032, sh = 3024;
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
      const std::vector<uint8_t> y = ReadAll(dir + names[i]);
      ok = y.size() == 2u * sw * sh;
      if (ok) fr.original[i] = ToNv16(y, sw, sh);
    }
    fr.real = ok;
    if (!ok) {
      // A synthetic scene: blocks and ramps at three exposures.
      const int gains[3] = {90, 256, 600};
      for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> &f = fr.original[i];
        f.assign(kFrame, 128);
        for (int32_t y = 0; y < kH; ++y)
          for (int32_t x = 0; x < kW; ++x) {
            const int s = ((x / 96 + y / 80) % 5) * 40 + (x * 60) / kW;
            f[static_cast<size_t>(y) * kW + x] =
                static_cast<uint8_t>(std::min(255, s * gains[i] / 256 + (i == 2 ? 20 : 0)));
          }
      }
    }
    return fr;
  }();
  return frames;
}

int32_t Ignore(int32_t, int32_t, int32_t) { return 0; }

// Milliseconds by stage from the timing messages ("\t<stage>: <ms>\n"),
// summed over the timed captures; TARVEX_BENCH_STAGES=1 also prints them.
struct StageTimes {
  std::map<std::string, double> ms;
  bool print = false;
  bool on = false;  // only the timed captures count
};
void TimingSink(int, const char *tag, const char *message, void *user) {
  StageTimes *t = static_cast<StageTimes *>(user);
  if (std::strcmp(tag, tarvex::kTimeTag) != 0) return;
  if (t->print) std::fprintf(stderr, "%s", message);
  if (!t->on) return;
  const char *p = message;
  while (*p == '\t' || *p == ' ') ++p;
  const char *colon = std::strrchr(p, ':');
  if (colon == nullptr || colon == p) return;
  char *end = nullptr;
  const double v = std::strtod(colon + 1, &end);
  if (end == colon + 1) return;
  std::string name(p, static_cast<size_t>(colon - p));
  for (char &c : name)
    if (c == ' ') c = '_';
  t->ms[name] += v;
}

// range(0): mode (3 or 5); range(1): 1 = scrap-memory processing.
void BM_Capture(benchmark::State &state) {
  const int32_t mode = static_cast<int32_t>(state.range(0));
  const bool scrap = state.range(1) != 0;
  const Frames &scene = Scene();
  const char *stages = std::getenv("TARVEX_BENCH_STAGES");
  StageTimes times;
  times.print = stages != nullptr && stages[0] == '1';
  tarvex::SetTimeLogSink(TimingSink, &times);
  std::vector<uint8_t> data[3];
  for (int i = 0; i < 3; ++i) data[i] = scene.original[i];
  std::vector<uint8_t> out(scrap ? 0 : kFrame);
  std::vector<uint8_t> scrapMemory(scrap ? kFrame : 0);
  QX_Handle *h = nullptr;
  if (QX_Create(&h) != 0) {
    state.SkipWithError("QX_Create failed");
    return;
  }
  QX_InitParams p = {kH, kW, 1, mode, 4, QX_FMT_YUYV, scrap ? scrapMemory.data() : nullptr};
  QX_Init(h, &p, nullptr);
  int64_t peak = 0;
  int32_t status = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 3; ++i) std::memcpy(data[i].data(), scene.original[i].data(), kFrame);
    QX_ImageBuffer rec[3];
    QX_ImageBuffer *frames[3];
    for (int i = 0; i < 3; ++i) {
      rec[i] = QX_ImageBuffer{kW, kH, 0, kW, QX_FMT_NV16, data[i].data()};
      frames[i] = &rec[i];
    }
    QX_ImageBuffer outRec = {kW, kH, 0, 2 * kW, QX_FMT_YUYV, out.data()};
    // A capture with an output record switches scrap memory off; a scrap
    // capture needs it set again, as a fresh QX_Init would.
    g_pub_MemoryBlock = scrap ? scrapMemory.data() : nullptr;
    h->si_mode = mode;
    h->ui_registration = 1;
    h->si_outFormat = QX_FMT_YUYV;
    g_si_CorePreference = 4;
    g_live = 0;
    g_peak = 0;
    g_counting = true;
    times.on = true;
    state.ResumeTiming();
    status = QX_Run(h, nullptr, frames, 3, scrap ? nullptr : &outRec, 0, Ignore, 0);
    state.PauseTiming();
    times.on = false;
    g_counting = false;
    peak = std::max<int64_t>(peak, g_peak.load());
    state.ResumeTiming();
  }
  QX_Release(h);
  tarvex::SetLogSink(nullptr, nullptr);
  if (status != 0) state.SkipWithError("QX_Run failed");
  state.counters["peak_alloc_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["real_frames"] = scene.real ? 1 : 0;
  for (const auto &st : times.ms)
    state.counters["ms_" + st.first] = benchmark::Counter(st.second, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_Capture)
    ->ArgNames({"mode", "scrap"})
    ->Args({3, 0})
    ->Args({3, 1})
    ->Args({5, 0})
    ->Args({5, 1})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
