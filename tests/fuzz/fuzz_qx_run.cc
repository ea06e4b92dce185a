// Whole captures built from fuzz bytes: frame sizes inside and just outside
// the accepted geometry, every format code and a few bad ones, modes,
// registration, core preference, tuning values, scrap-memory processing,
// missing pointers and mismatched frames. Every buffer is a heap block of
// exactly the size the caller would give for the size it declares, so
// AddressSanitizer catches any byte the library touches outside it. The
// harness also checks the progress protocol (0 first, 100 last, status 0,
// appdata echoed) and that the scrap cursor stays inside the scrap block.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tarvex.h"

namespace {

// Pixels per frame above which a size is not allocated for real: such a
// size lies outside the accepted geometry (or is skipped when inside it) and
// gets a token buffer that the library must never reach.
constexpr size_t kMaxPixels = 5472u * 160u;
constexpr size_t kTokenBytes = 64;
// An accepted side above kMediumSide makes a capture of tens of milliseconds
// instrumented, and a corpus entry of that size makes most of its mutants
// that size too. So only one input in kLargeShare (by a hash of all its
// bytes) keeps such sides, and one in kMediumShare sides above kSmallSide
// (a few milliseconds); the others get the smallest accepted size there.
// Every size stays reachable, the large ones at a few percent of the time
// instead of most of it. (The seeds of larger captures are such inputs:
// leading zero bytes, which decode like missing ones, pick them.)
constexpr int32_t kSmallSide = 160;
constexpr int32_t kMediumSide = 288;
constexpr uint32_t kMediumShare = 4;
constexpr uint32_t kLargeShare = 16;

struct Progress {
  std::vector<int32_t> values;
  int32_t appdata = 0;
  bool bad = false;
};
Progress g_progress;

int32_t Callback(int32_t progress, int32_t status, int32_t appdata) {
  if (status != 0 || appdata != g_progress.appdata) g_progress.bad = true;
  g_progress.values.push_back(progress);
  return 0;
}

// A heap block of exactly the bytes asked for. Blocks are kept from one run
// to the next and only made again when the size changes (a run rewrites all
// their bytes first), so the large ones are not allocated and poisoned anew
// on every run while still ending exactly where the caller's buffer would.
struct Block {
  uint8_t *p = nullptr;
  size_t size = 0;
  void Allocate(size_t bytes) {
    if (p != nullptr && size == bytes) return;
    std::free(p);
    size = bytes;
    p = static_cast<uint8_t *>(std::malloc(bytes == 0 ? 1 : bytes));
    if (p == nullptr) std::abort();
  }
};
// frames 0..3, the output, the scrap memory
Block g_blocks[6];

int32_t Dimension(FuzzedDataProvider &fdp) {
  static const int32_t kEdges[] = {0,   -4,  -128, 1,    2,    4,    124,  126,
                                   127, 128, 129,  130,  131,  132,  5473, 5476,
                                   8192, 65536, INT_MAX, INT_MIN};
  // Bytes that run out (zeros) give the smallest accepted size. Most runs
  // are captures a little above it (1-5 ms instrumented, mode 8 the most);
  // larger ones now and then, the widest accepted ones rarely (and see
  // kLargeShare).
  const int pick = fdp.ConsumeIntegral<uint8_t>();
  if (pick < 176) return 128 + 4 * fdp.ConsumeIntegralInRange<int32_t>(0, 3);
  if (pick < 208) return 128 + 4 * fdp.ConsumeIntegralInRange<int32_t>(0, 40);
  if (pick < 240)
    return kEdges[fdp.ConsumeIntegralInRange<size_t>(0, sizeof kEdges / sizeof kEdges[0] - 1)];
  if (pick < 254) return fdp.ConsumeIntegral<int32_t>();
  return pick == 254 ? 5472 : 5468;
}

int32_t Format(FuzzedDataProvider &fdp) {
  static const int32_t kCodes[] = {1, 4, 5, 6, 7, 8, 9, 1, 5, 8, 0, 2, 3, 10, -1};
  return kCodes[fdp.ConsumeIntegralInRange<size_t>(0, sizeof kCodes / sizeof kCodes[0] - 1)];
}

size_t FrameSize(int32_t format, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return 0;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (n > kMaxPixels) return 0;
  return (format == 4 || format == 9) ? 3 * n / 2 : 2 * n;
}

bool AcceptedSide(int32_t n) { return n >= 128 && n <= 5472 && n % 4 == 0; }

// An accepted side this input may not keep (see kLargeShare) becomes the
// smallest accepted one.
int32_t Gated(int32_t n, uint32_t hash) {
  if (!AcceptedSide(n)) return n;
  if (n > kMediumSide && hash % kLargeShare != 0) return 128;
  if (n > kSmallSide && hash % kMediumShare != 0) return 128;
  return n;
}

bool Allocatable(int32_t w, int32_t h) {
  return w > 0 && h > 0 && static_cast<size_t>(w) * static_cast<size_t>(h) <= kMaxPixels;
}

// A smooth scene with some texture at one exposure level: the first
// kTileBytes made from the seed, the rest copies of them (the texture
// repeats every 2048 bytes anyway; making megabytes byte by byte cost more
// than a small capture). Plumbing, not under test: uninstrumented.
constexpr size_t kTileBytes = 4096;
__attribute__((no_sanitize("address", "coverage"))) void FillFrame(uint8_t *p, size_t bytes,
                                                                   int32_t level, uint32_t seed) {
  const size_t first = std::min(bytes, kTileBytes);
  uint32_t s = seed | 1u;
  for (size_t i = 0; i < first; ++i) {
    s = s * 1664525u + 1013904223u;
    const int32_t v = level + static_cast<int32_t>((i >> 6) & 31) + static_cast<int32_t>((s >> 27) & 7);
    p[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
  for (size_t done = first; done < bytes;) {
    const size_t n = std::min(done, bytes - done);
    std::memcpy(p + done, p, n);
    done += n;
  }
}

// FNV-1a of the whole input, mixed so that its low bits depend on every bit
// of every byte: picks the inputs that may run a large capture.
uint32_t Hash(const uint8_t *data, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  return h ^ (h >> 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider fdp(data, size);

  // Geometry and formats.
  int32_t W = Dimension(fdp);
  int32_t H = Dimension(fdp);
  const bool inside = AcceptedSide(W) && AcceptedSide(H);
  if (inside && !Allocatable(W, H)) return 0;  // valid but too slow to fuzz
  const uint32_t hash = Hash(data, size);
  W = Gated(W, hash);
  H = Gated(H, hash);
  int32_t fw[4] = {W, W, W, W}, fh[4] = {H, H, H, H};
  int32_t fmt[4];
  fmt[0] = Format(fdp);
  for (int i = 1; i < 4; ++i) fmt[i] = fmt[0];
  const uint8_t mismatch = fdp.ConsumeIntegral<uint8_t>();
  if ((mismatch & 0xf0) == 0) {
    const int i = mismatch & 3;
    if (mismatch & 4)
      fw[i] = Gated(Dimension(fdp), hash);
    else
      fh[i] = Gated(Dimension(fdp), hash);
  }
  if ((mismatch & 0xf0) == 0x10) fmt[mismatch & 3] = Format(fdp);

  // Output record: none (scrap-memory processing) or the caller's.
  const bool scrap_mode = fdp.ConsumeBool();
  int32_t ofmt = Format(fdp);
  int32_t ow = W, oh = H;
  if (fdp.ConsumeIntegralInRange<int>(0, 7) == 0) {
    ow = Dimension(fdp);
    oh = Dimension(fdp);
  }
  const bool give_scrap = fdp.ConsumeIntegralInRange<int>(0, 3) != 3;

  // Handle settings.
  QX_InitParams params = {};
  params.si_height = fdp.ConsumeBool() ? H : Dimension(fdp);
  params.si_width = fdp.ConsumeBool() ? W : Dimension(fdp);
  params.ui_registration = fdp.ConsumeBool() ? 0 : 1;
  static const int32_t kModes[] = {3, 5, 6, 7, 2, 0, 1, 4, 8, -1};
  params.si_mode = kModes[fdp.ConsumeIntegralInRange<size_t>(0, 9)];
  static const int32_t kCores[] = {2, 4, 3, 0};
  params.si_corePreference = kCores[fdp.ConsumeIntegralInRange<size_t>(0, 3)];
  params.si_outFormat = fdp.ConsumeBool() ? ofmt : Format(fdp);

  // Tuning: record passed to the capture, and the settings a tuning file
  // would leave behind.
  QX_Tuning tuning = {fdp.ConsumeIntegral<uint8_t>(), fdp.ConsumeIntegral<uint8_t>(),
                      fdp.ConsumeIntegral<uint8_t>()};
  const bool pass_tuning = fdp.ConsumeBool();
  const uint8_t tune = fdp.ConsumeIntegral<uint8_t>();
  const int32_t satrange = (tune & 1) ? -1 : fdp.ConsumeIntegral<uint8_t>();
  const uint8_t sim_uyvy = (tune & 0x0e) == 0x0e ? 1 : 0;

  // Missing pointers and call shape.
  const uint8_t nulls = fdp.ConsumeIntegral<uint8_t>();
  const bool null_handle = nulls == 0xff;
  const bool null_array = nulls == 0xfe;
  const bool init_handle = nulls != 0xfd;  // 0xfd: created but never initialised
  const int null_frame = (nulls & 0xf0) == 0xf0 ? (nulls & 3) : -1;
  const int null_data = (nulls & 0xf0) == 0xe0 ? (nulls & 3) : -1;
  const bool null_out_data = (nulls & 0xf0) == 0xd0;
  static const int32_t kCounts[] = {3, 3, 3, 3, 3, 3, 2, 4, 0, 1, -1, INT_MIN};
  const int32_t count = kCounts[fdp.ConsumeIntegralInRange<size_t>(0, 11)];
  // The same frame record more than once (a caller short of one exposure).
  const uint8_t alias = fdp.ConsumeIntegralInRange<uint8_t>(0, 7);
  const bool give_callback = fdp.ConsumeIntegralInRange<int>(0, 3) != 3;
  const int32_t appdata = fdp.ConsumeIntegral<int32_t>();

  // Exposure levels: usually distinct (short < auto < long), sometimes
  // equal or black to reach the copy fallback.
  int32_t level[4];
  level[0] = 20 + fdp.ConsumeIntegralInRange<int32_t>(0, 100) - 60 * fdp.ConsumeBool();
  level[1] = level[0] + 40 - fdp.ConsumeIntegralInRange<int32_t>(0, 50);
  level[2] = level[1] + 40 - fdp.ConsumeIntegralInRange<int32_t>(0, 50);
  level[3] = 128;
  const uint32_t seed = fdp.ConsumeIntegral<uint32_t>();

  // Buffers, each exactly its declared size (a token block for sizes that
  // cannot be real).
  Block *const frame_data = g_blocks;
  Block &out_data = g_blocks[4], &scrap = g_blocks[5];
  QX_ImageBuffer frames[4] = {};
  QX_ImageBuffer *array[4];
  for (int i = 0; i < 4; ++i) {
    frames[i].si_width = fw[i];
    frames[i].si_height = fh[i];
    frames[i].si_reserved = static_cast<int32_t>(seed);
    frames[i].si_stride = static_cast<int32_t>(2u * static_cast<uint32_t>(fw[i]));
    frames[i].si_format = fmt[i];
    const size_t bytes = FrameSize(fmt[i], fw[i], fh[i]);
    frame_data[i].Allocate(bytes != 0 ? bytes : kTokenBytes);
    FillFrame(frame_data[i].p, frame_data[i].size, level[i], seed + i);
    frames[i].pub_data = frame_data[i].p;
    array[i] = &frames[i];
  }
  if (alias == 5) array[1] = array[0];
  if (alias == 6) array[2] = array[1];
  if (alias == 7) array[2] = array[0];
  if (null_frame >= 0) array[null_frame] = nullptr;
  if (null_data >= 0) frames[null_data].pub_data = nullptr;

  // The output buffer holds 2 * W * H of the frames and of its own record,
  // and the scrap memory 2 * W * H of the frames. A capture has the first
  // frame's size, which is not W x H when that frame alone was given another
  // size and the second is the same record (two frames in the fine mode).
  const int32_t cw = fw[0], ch = fh[0];
  QX_ImageBuffer out = {ow, oh, 0, static_cast<int32_t>(2u * static_cast<uint32_t>(ow)), ofmt, nullptr};
  if (!scrap_mode) {
    size_t bytes = std::max(FrameSize(1, W, H), FrameSize(1, cw, ch));
    bytes = std::max(bytes, FrameSize(1, ow, oh));
    out_data.Allocate(bytes != 0 ? bytes : kTokenBytes);
    std::memset(out_data.p, 0x5a, out_data.size);
    out.pub_data = null_out_data ? nullptr : out_data.p;
  }
  if (give_scrap) {
    size_t bytes = std::max(FrameSize(1, W, H), FrameSize(fmt[0], W, H));
    bytes = std::max(bytes, std::max(FrameSize(1, cw, ch), FrameSize(fmt[0], cw, ch)));
    scrap.Allocate(bytes != 0 ? bytes : kTokenBytes);
    std::memset(scrap.p, 0, scrap.size);
    params.pub_scrapMemory = scrap.p;
  }
  const size_t scrap_size = give_scrap ? scrap.size : 0;

  QX_Handle *handle = nullptr;
  if (QX_Create(&handle) != QX_STATUS_OK) std::abort();
  if (init_handle && QX_Init(handle, &params, nullptr) != QX_STATUS_OK) std::abort();
  if (!init_handle) g_pub_MemoryBlock = params.pub_scrapMemory;
  g_si_satrange = satrange;
  ui_simUYVYM0 = sim_uyvy;
  ui_dumpYUYV = 0;  // the dump writes a file under /data

  g_progress.values.clear();
  g_progress.appdata = appdata;
  g_progress.bad = false;
  const int32_t mem_count = g_si_MemCount;

  static const bool verbose = std::getenv("TARVEX_FUZZ_VERBOSE") != nullptr;
  if (verbose) {
    std::fprintf(stderr,
                 "W %d H %d fmt %d/%d/%d/%d sizes %dx%d %dx%d %dx%d scrap_mode %d give_scrap %d "
                 "out %dx%d fmt %d handle_out %d mode %d reg %d core %d tuning %d sat %d "
                 "simuyvy %d nulls %02x alias %d count %d cb %d levels %d %d %d\n",
                 W, H, fmt[0], fmt[1], fmt[2], fmt[3], fw[0], fh[0], fw[1], fh[1], fw[2], fh[2],
                 scrap_mode, give_scrap, ow, oh, ofmt, params.si_outFormat, params.si_mode,
                 params.ui_registration, params.si_corePreference,
                 pass_tuning ? tuning.ui_colorSaturation : -1, satrange, sim_uyvy, nulls, alias, count,
                 give_callback, level[0], level[1], level[2]);
  }
  const int32_t status =
      QX_Run(null_handle ? nullptr : handle, pass_tuning ? &tuning : nullptr,
             null_array ? nullptr : array, count, scrap_mode ? nullptr : &out, 0,
             give_callback ? &Callback : nullptr, appdata);

  if (give_callback) {
    if (g_progress.bad || g_progress.values.empty() || g_progress.values.front() != 0 ||
        g_progress.values.back() != 100) {
      std::fprintf(stderr, "progress protocol broken (status %d):", status);
      for (int32_t v : g_progress.values) std::fprintf(stderr, " %d", v);
      std::fprintf(stderr, "\n");
      __builtin_trap();
    }
  }
  // The maps reserve Hq * (Wq + 1) * 4 bytes each but give back Hq * Wq * 4
  // (the design's bookkeeping; the next capture resets the cursor), so only
  // require that the cursor stays inside the block.
  if (g_si_MemCount < 0 || (g_si_MemCount != mem_count &&
                            static_cast<size_t>(g_si_MemCount) > scrap_size)) {
    std::fprintf(stderr, "scrap cursor %d -> %d (status %d)\n", mem_count, g_si_MemCount, status);
    __builtin_trap();
  }
  if (status < 0) {
    std::fprintf(stderr, "negative status %d\n", status);
    __builtin_trap();
  }

  QX_Release(handle);
  // The scrap block is freed below; no stale pointer may reach the next run.
  g_pub_MemoryBlock = nullptr;
  return 0;
}
