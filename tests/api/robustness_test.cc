// Hostile input, replayed deterministically: every early return of QX_Run,
// sizes and formats just outside what it accepts, missing pointers, an
// uninitialised handle, hostile tuning files and odd conversion sizes. Each
// case must end with a status code, write nothing outside the buffers it was
// given (guard bytes before and after every buffer), and, with a callback,
// report 0 first and 100 last. Cases the fuzzers found are marked.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "common/test_util.h"
#include "core/frame.h"
#include "tarvex.h"

namespace {

using tarvex_test::ProgressLog;

constexpr size_t kGuard = 64;

// Guard bytes differ from their neighbours, so that a stray byte swap shows.
uint8_t GuardByte(size_t i) { return static_cast<uint8_t>(0xA5u ^ (i * 0x3Bu)); }
constexpr int32_t kApp = 0x5151;

// A buffer of exactly `bytes` usable bytes, 16-byte aligned. Guard bytes
// before it and in the slack after it catch stray writes nearby; right after
// the slack lies an inaccessible page, so that a read or write any further
// crashes at once, in every build (a plain build too, where an over-read
// would otherwise go unseen).
class Guarded {
 public:
  explicit Guarded(size_t n = 0) { Resize(n); }
  ~Guarded() { Free(); }
  Guarded(const Guarded &) = delete;
  Guarded &operator=(const Guarded &) = delete;

  void Resize(size_t n) {
    Free();
    bytes_ = n;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    tail_ = (16 - n % 16) % 16;
    map_bytes_ = (kGuard + n + tail_ + page - 1) / page * page + page;
    void *m = mmap(nullptr, map_bytes_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t *>(m);
    uint8_t *fence = base_ + map_bytes_ - page;
    if (mprotect(fence, page, PROT_NONE) != 0) std::abort();
    data_ = fence - tail_ - n;
    for (size_t i = 0; i < kGuard; ++i) (data_ - kGuard)[i] = GuardByte(i);
    for (size_t i = 0; i < tail_; ++i) data_[n + i] = GuardByte(i + 1);
  }
  uint8_t *data() { return data_; }
  size_t bytes() const { return bytes_; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if ((data_ - kGuard)[i] != GuardByte(i)) return false;
    for (size_t i = 0; i < tail_; ++i)
      if (data_[bytes_ + i] != GuardByte(i + 1)) return false;
    return true;
  }

 private:
  void Free() {
    if (base_ != nullptr) munmap(base_, map_bytes_);
    base_ = data_ = nullptr;
  }
  uint8_t *base_ = nullptr;
  uint8_t *data_ = nullptr;
  size_t bytes_ = 0, tail_ = 0, map_bytes_ = 0;
};

size_t SizeFor(int32_t format, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return 0;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (n > (size_t{1} << 22)) return 0;  // not a real frame: a guard-only buffer
  return tarvex::Is420Format(format) ? 3 * n / 2 : 2 * n;
}

// Level plus a little texture, so that the three frames have distinct means
// (se < ae < le) and registration finds edges.
void Fill(Guarded &g, int32_t level, uint32_t seed) {
  const std::vector<uint8_t> noise = tarvex_test::RandomBytes(g.bytes(), seed);
  for (size_t i = 0; i < g.bytes(); ++i) {
    const int v = level + ((i >> 5) & 15) + (noise[i] & 7);
    g.data()[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
  }
}

// One capture with every buffer guarded. Tests bend it, then Run().
struct HostileCapture {
  int32_t w, h;
  Guarded data[4];
  QX_ImageBuffer rec[4];
  QX_ImageBuffer *ptr[4];
  Guarded outdata;
  QX_ImageBuffer outrec;
  Guarded scrap;
  QX_Handle handle = {0, 0, QX_MODE_HDR, 1, QX_FMT_YUYV};
  QX_Handle *handle_arg = &handle;
  QX_ImageBuffer **frames_arg = ptr;
  QX_ImageBuffer *out_arg = &outrec;
  QX_Tuning tuning = {0, 0, 3};
  const QX_Tuning *tuning_arg = &tuning;
  int32_t count = 3;
  QX_ProgressCallback callback = &ProgressLog::Callback;

  HostileCapture(int32_t format = QX_FMT_YUYV, int32_t width = 128, int32_t height = 128,
                 int32_t out_format = QX_FMT_YUYV)
      : w(width), h(height) {
    const int32_t levels[4] = {40, 100, 170, 100};
    for (int i = 0; i < 4; ++i) {
      data[i].Resize(SizeFor(format, w, h));
      Fill(data[i], levels[i], 11u + static_cast<uint32_t>(i));
      rec[i] = {w, h, 0, 2 * (w > 0 && w < 65536 ? w : 0), format, data[i].data()};
      ptr[i] = &rec[i];
    }
    outdata.Resize(SizeFor(QX_FMT_YUYV, w, h));
    outrec = {w, h, 0, 2 * (w > 0 && w < 65536 ? w : 0), out_format, outdata.data()};
    scrap.Resize(SizeFor(QX_FMT_YUYV, w, h));
  }

  // Scrap-memory processing: no output record, the handle's format.
  void UseScrap(int32_t out_format) {
    out_arg = nullptr;
    handle.si_outFormat = out_format;
    g_pub_MemoryBlock = scrap.data();
  }

  int32_t Run() {
    ProgressLog::Reset();
    const int32_t r = QX_Run(handle_arg, tuning_arg, frames_arg, count, out_arg, 0,
                             callback, kApp);
    // The block is the test's; never leave it behind for the next case.
    g_pub_MemoryBlock = nullptr;
    return r;
  }

  bool GuardsIntact() const {
    for (const Guarded &g : data)
      if (!g.GuardsIntact()) return false;
    return outdata.GuardsIntact() && scrap.GuardsIntact();
  }
};

void ExpectProtocol(const char *what) {
  ASSERT_FALSE(ProgressLog::values.empty()) << what;
  EXPECT_EQ(ProgressLog::values.front(), 0) << what;
  EXPECT_EQ(ProgressLog::values.back(), 100) << what;
  for (int32_t s : ProgressLog::statuses) EXPECT_EQ(s, 0) << what;
  for (int32_t a : ProgressLog::appdata) EXPECT_EQ(a, kApp) << what;
}

class RobustnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tarvex_test::ResetGlobals();
    ProgressLog::Reset();
    g_si_CorePreference = 4;
    g_si_satrange = -1;
  }
  void TearDown() override {
    tarvex_test::ResetGlobals();
    ProgressLog::Reset();
  }
};

struct RunCase {
  const char *name;
  int32_t format, width, height, out_format;
  std::function<void(HostileCapture &)> bend;
  int32_t expected;
};

// Every status path of the driver's checks, each with its neighbours.
TEST_F(RobustnessTest, EveryEarlyReturnGivesItsCodeAndTouchesNothing) {
  const auto none = [](HostileCapture &) {};
  const RunCase cases[] = {
      {"NULL handle", 1, 128, 128, 1, [](HostileCapture &c) { c.handle_arg = nullptr; }, 4},
      {"NULL frame array", 1, 128, 128, 1, [](HostileCapture &c) { c.frames_arg = nullptr; }, 4},
      {"NULL first frame", 1, 128, 128, 1, [](HostileCapture &c) { c.ptr[0] = nullptr; }, 4},
      {"NULL second frame", 1, 128, 128, 1, [](HostileCapture &c) { c.ptr[1] = nullptr; }, 4},
      {"NULL third frame", 1, 128, 128, 1, [](HostileCapture &c) { c.ptr[2] = nullptr; }, 4},
      {"NULL first data", 1, 128, 128, 1, [](HostileCapture &c) { c.rec[0].pub_data = nullptr; }, 4},
      {"NULL third data", 5, 128, 128, 1, [](HostileCapture &c) { c.rec[2].pub_data = nullptr; }, 4},
      {"NULL output data", 1, 128, 128, 1, [](HostileCapture &c) { c.outrec.pub_data = nullptr; }, 4},
      {"NULL output data, UYVY in", 6, 128, 128, 1,
       [](HostileCapture &c) { c.outrec.pub_data = nullptr; }, 3},
      {"no output at all", 1, 128, 128, 1, [](HostileCapture &c) { c.out_arg = nullptr; }, 4},
      {"scrap pair not supported", 6, 128, 128, 6, [](HostileCapture &c) { c.UseScrap(6); }, 3},
      {"scrap, output format 0", 1, 128, 128, 1, [](HostileCapture &c) { c.UseScrap(0); }, 3},
      {"count 0", 1, 128, 128, 1, [](HostileCapture &c) { c.count = 0; }, 3},
      {"count 1", 1, 128, 128, 1, [](HostileCapture &c) { c.count = 1; }, 3},
      {"count 2", 1, 128, 128, 1, [](HostileCapture &c) { c.count = 2; }, 3},
      {"count 4", 1, 128, 128, 1, [](HostileCapture &c) { c.count = 4; }, 3},
      {"count -1", 1, 128, 128, 1, [](HostileCapture &c) { c.count = -1; }, 3},
      {"count INT_MIN", 1, 128, 128, 1, [](HostileCapture &c) { c.count = INT_MIN; }, 3},
      {"frame format 0", 0, 128, 128, 1, none, 3},
      {"frame format 2", 2, 128, 128, 1, none, 3},
      {"frame format 3", 3, 128, 128, 1, none, 3},
      {"frame format 10", 10, 128, 128, 1, none, 3},
      {"frame format -1", -1, 128, 128, 1, none, 3},
      {"output format 3", 1, 128, 128, 3, none, 3},
      {"output format -7", 1, 128, 128, -7, none, 3},
      {"third frame format 2", 1, 128, 128, 1,
       [](HostileCapture &c) { c.rec[2].si_format = 2; }, 3},
      {"4:2:0 frame among 4:2:2 ones", 5, 128, 128, 5,
       [](HostileCapture &c) { c.rec[1].si_format = QX_FMT_SP420; }, 3},
      // Found by fuzz_qx_run: frames of different layouts were all addressed
      // with the first frame's plane offsets (NV61 offsets on packed frames
      // made the compensation read past them).
      {"NV61 then YUYV frames, two-frame", 7, 220, 128, 7,
       [](HostileCapture &c) {
         c.rec[1].si_format = c.rec[2].si_format = QX_FMT_YUYV;
         c.handle.si_mode = QX_MODE_2FRAME;
       }, 3},
      {"NV61 then YUYV frames", 7, 128, 128, 7,
       [](HostileCapture &c) { c.rec[1].si_format = c.rec[2].si_format = QX_FMT_YUYV; }, 3},
      {"YU16 then NV16 frame", 8, 128, 128, 1,
       [](HostileCapture &c) { c.rec[2].si_format = QX_FMT_NV16; }, 3},
      {"NV16 then YU16 frame", 5, 128, 128, 1,
       [](HostileCapture &c) { c.rec[2].si_format = QX_FMT_YU16; }, 3},
      {"YUYV then NV16 frame", 1, 128, 128, 1,
       [](HostileCapture &c) { c.rec[1].si_format = QX_FMT_NV16; }, 3},
      {"second frame wider", 1, 128, 128, 1, [](HostileCapture &c) { c.rec[1].si_width = 132; }, 3},
      {"third frame taller", 1, 128, 128, 1, [](HostileCapture &c) { c.rec[2].si_height = 132; }, 3},
      {"third frame negative", 1, 128, 128, 1, [](HostileCapture &c) { c.rec[2].si_height = -128; }, 3},
      {"width 0", 1, 0, 128, 1, none, 3},
      {"height 0", 1, 128, 0, 1, none, 3},
      {"width -128", 1, -128, 128, 1, none, 3},
      {"height -4", 1, 128, -4, 1, none, 3},
      {"width 127", 1, 127, 128, 1, none, 3},
      {"height 127", 5, 128, 127, 5, none, 3},
      {"width 129", 1, 129, 128, 1, none, 3},
      {"height 129", 4, 128, 129, 4, none, 3},
      {"width 130", 1, 130, 128, 1, none, 3},
      {"width 124", 8, 124, 128, 8, none, 3},
      {"width 5473", 1, 5473, 128, 1, none, 3},
      {"height 5476", 1, 128, 5476, 1, none, 3},
      {"width INT_MAX", 1, INT_MAX, 128, 1, none, 3},
      {"height INT_MIN", 1, 128, INT_MIN, 1, none, 3},
      {"huge square", 1, 65536, 65536, 1, none, 3},
      // Found by fuzz_qx_run: an output record larger than the frames made
      // the NV61 -> NV16 swap of the output, and the YU16 conversion of the
      // output through the third frame's buffer, run past the buffers. The
      // output conversions now keep to the frames' size; the record's own
      // size only matters where it fits (an empty one converts nothing).
      {"output record taller (NV61 in)", 7, 128, 128, 5,
       [](HostileCapture &c) { c.outrec.si_height = 256; }, 0},
      {"output record wider (YU16 in)", 8, 128, 128, 1,
       [](HostileCapture &c) { c.outrec.si_width = 256; }, 0},
      {"output record empty", 1, 128, 128, 1,
       [](HostileCapture &c) { c.outrec.si_width = c.outrec.si_height = 0; }, 0},
  };
  for (const RunCase &k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    HostileCapture c(k.format, k.width, k.height, k.out_format);
    k.bend(c);
    EXPECT_EQ(c.Run(), k.expected);
    ExpectProtocol(k.name);
    EXPECT_TRUE(c.GuardsIntact());
    // Without a callback the same status comes back, and nothing is called.
    SetUp();
    HostileCapture q(k.format, k.width, k.height, k.out_format);
    k.bend(q);
    q.callback = nullptr;
    EXPECT_EQ(q.Run(), k.expected);
    EXPECT_TRUE(ProgressLog::values.empty());
    EXPECT_TRUE(q.GuardsIntact());
  }
}

// Sizes and formats the driver accepts, at the edges of the geometry, run to
// the end: a status (0, or the fusion code of a mode it cannot fuse), 0 then
// 100 on the callback, nothing written outside any buffer.
TEST_F(RobustnessTest, AcceptedCapturesAtTheEdgesStayInsideTheirBuffers) {
  struct Accepted {
    const char *name;
    int32_t format, width, height, out_format, mode;
    bool scrap;
    uint8_t registration;
  };
  const Accepted cases[] = {
      {"YUYV 128x128", 1, 128, 128, 1, 3, false, 1},
      {"YUYV 132x140 strong", 1, 132, 140, 1, 5, false, 1},
      {"UYVY 136x128 light", 6, 136, 128, 1, 6, false, 1},
      {"NV16 128x132 medium", 5, 128, 132, 1, 7, false, 1},
      {"NV61 to NV16", 7, 128, 128, 5, 3, false, 1},
      {"YU16 to YUY2", 8, 128, 136, 1, 3, false, 1},
      {"YU16 to SP420_ALT", 8, 128, 128, 9, 3, false, 0},
      {"SP420 128x132", 4, 128, 132, 4, 3, false, 1},
      {"SP420_ALT two-frame", 9, 128, 128, 9, 2, false, 1},
      {"mode 0 no fusion", 1, 128, 128, 1, 0, false, 1},
      {"mode -1 no fusion", 5, 128, 128, 5, -1, false, 0},
      {"scrap YUYV", 1, 128, 128, 1, 3, true, 1},
      {"scrap NV16 to YUY2", 5, 132, 128, 1, 3, true, 1},
      {"scrap SP420", 4, 128, 128, 4, 3, true, 1},
      {"scrap SP420_ALT strong", 9, 128, 136, 9, 5, true, 0},
      {"tall strip 128x5472", 1, 128, 5472, 1, 3, false, 1},
      {"wide strip 5472x128", 5, 5472, 128, 1, 3, true, 1},
  };
  // The two 4:2:0 codes share their bytes and may be mixed; codes that
  // differ in the order within a pair would be misread (chroma swapped) and
  // are refused like other mixed layouts.
  const struct {
    int32_t first, other, want_hdr, want_two;
  } mixes[] = {{QX_FMT_YUYV, QX_FMT_UYVY, QX_STATUS_BADPARAM, QX_STATUS_BADPARAM},
               {QX_FMT_NV16, QX_FMT_NV61, QX_STATUS_BADPARAM, QX_STATUS_BADPARAM},
               {QX_FMT_NV61, QX_FMT_NV16, QX_STATUS_BADPARAM, QX_STATUS_BADPARAM},
               {QX_FMT_SP420, QX_FMT_SP420_ALT, QX_STATUS_OK, QX_STATUS_NULLPTR}};
  for (const auto &m : mixes) {
    for (int32_t mode : {QX_MODE_HDR, QX_MODE_2FRAME}) {
      SCOPED_TRACE(testing::Message() << "mix " << m.first << "/" << m.other << " mode " << mode);
      SetUp();
      HostileCapture c(m.first, 128, 128, m.first);
      c.rec[2].si_format = m.other;
      c.handle.si_mode = mode;
      EXPECT_EQ(c.Run(), mode == QX_MODE_HDR ? m.want_hdr : m.want_two);
      ExpectProtocol("mix");
      EXPECT_TRUE(c.GuardsIntact());
    }
  }
  for (const Accepted &k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    HostileCapture c(k.format, k.width, k.height, k.out_format);
    c.handle.si_mode = k.mode;
    c.handle.ui_registration = k.registration;
    if (k.scrap) c.UseScrap(k.out_format);
    const int32_t r = c.Run();
    if (k.mode == QX_MODE_2FRAME)
      EXPECT_EQ(r, QX_STATUS_NULLPTR);
    else
      EXPECT_EQ(r, QX_STATUS_OK);
    ExpectProtocol(k.name);
    EXPECT_TRUE(c.GuardsIntact());
  }
}

// Found by fuzz_qx_run: in the two-frame mode the fusion driver's map
// sampled both frames as packed 2 * W * H buffers and read past 4:2:0
// frames (3 * W * H / 2 bytes); the guard page turns such a read into a
// crash in any build.
TEST_F(RobustnessTest, TwoFrameModeOn420FramesReadsOnlyTheFrames) {
  for (int32_t format : {QX_FMT_SP420, QX_FMT_SP420_ALT}) {
    for (int32_t core : {2, 4}) {
      SCOPED_TRACE(testing::Message() << "format " << format << " core " << core);
      SetUp();
      g_si_CorePreference = core;
      HostileCapture c(format, 128, 284, QX_FMT_YUYV);
      c.handle.si_mode = QX_MODE_2FRAME;
      EXPECT_EQ(c.Run(), QX_STATUS_NULLPTR);
      ExpectProtocol("two-frame 4:2:0");
      EXPECT_TRUE(c.GuardsIntact());
    }
  }
}

// A handle that QX_Create made but QX_Init never saw holds no settings:
// the capture ends with the null-pointer status and writes nothing, until
// QX_Init has run on it.
TEST_F(RobustnessTest, UninitialisedHandleAndDoubleRelease) {
  QX_Handle *h = nullptr;
  ASSERT_EQ(QX_Create(&h), QX_STATUS_OK);
  ASSERT_NE(h, nullptr);
  {
    HostileCapture c;
    c.handle_arg = h;
    EXPECT_EQ(c.Run(), QX_STATUS_NULLPTR);
    ExpectProtocol("uninitialised, output record");
    EXPECT_TRUE(c.GuardsIntact());
  }
  {
    HostileCapture c;
    c.handle_arg = h;
    c.out_arg = nullptr;  // scrap mode, but no scrap and output format 0
    EXPECT_EQ(c.Run(), QX_STATUS_NULLPTR);
    ExpectProtocol("uninitialised, no output");
    EXPECT_TRUE(c.GuardsIntact());
  }
  {
    QX_InitParams p = {128, 128, 0, 0, 4, 0, nullptr};
    ASSERT_EQ(QX_Init(h, &p, nullptr), QX_STATUS_OK);
    HostileCapture c;
    c.handle_arg = h;
    EXPECT_EQ(c.Run(), QX_STATUS_OK);  // mode 0: neither registration nor fusion
    EXPECT_TRUE(c.GuardsIntact());
  }
  EXPECT_EQ(QX_Create(nullptr), QX_STATUS_NULLPTR);
  EXPECT_EQ(QX_Init(nullptr, nullptr, nullptr), QX_STATUS_NULLPTR);
  EXPECT_EQ(QX_Init(h, nullptr, nullptr), QX_STATUS_NULLPTR);
  // Freeing one pointer twice is the caller's fault (as with free()); the
  // released handle set to NULL, the second release is harmless.
  EXPECT_EQ(QX_Release(h), QX_STATUS_OK);
  h = nullptr;
  EXPECT_EQ(QX_Release(h), QX_STATUS_OK);
  EXPECT_EQ(QX_Release(nullptr), QX_STATUS_OK);
}

// Frames whose sizes no check ties to the buffers: the UYVY simulation and
// the copy fallback on the smallest accepted frames, all formats.
TEST_F(RobustnessTest, SimulationAndCopyFallbackStayInsideTheirBuffers) {
  const int32_t formats[] = {1, 4, 5, 6, 7, 8, 9};
  for (int32_t f : formats) {
    for (int32_t o : formats) {
      for (int sim = 0; sim < 2; ++sim) {
        SCOPED_TRACE(testing::Message() << "format " << f << " out " << o << " sim " << sim);
        SetUp();
        HostileCapture c(f, 128, 128, o);
        // Equal exposures: the copy fallback.
        for (int i = 1; i < 3; ++i) std::memcpy(c.data[i].data(), c.data[0].data(), c.data[0].bytes());
        ui_simUYVYM0 = static_cast<uint8_t>(sim);
        EXPECT_EQ(c.Run(), QX_STATUS_OK);
        ExpectProtocol("fallback");
        EXPECT_TRUE(c.GuardsIntact());
      }
    }
  }
}

// Found by fuzz_qx_run: the copy fallback of a two-frame capture (the fine
// mode) borrowed the third frame's buffer as scratch, reading past the
// caller's two frames. Here the third slot holds nothing, so such a read
// fails in every build.
TEST_F(RobustnessTest, TwoFrameCopyFallbackReadsOnlyTheTwoFrames) {
  const int32_t formats[] = {1, 4, 5, 6, 7, 8, 9};
  for (int32_t f : formats) {
    for (int32_t o : formats) {
      for (int scrap = 0; scrap < 2; ++scrap) {
        SCOPED_TRACE(testing::Message() << "format " << f << " out " << o << " scrap " << scrap);
        SetUp();
        HostileCapture c(f, 128, 128, o);
        c.handle.si_mode = QX_MODE_HDR_FINE;
        c.count = 2;
        c.ptr[2] = nullptr;
        std::memcpy(c.data[1].data(), c.data[0].data(), c.data[0].bytes());
        if (scrap) c.UseScrap(o);
        const int32_t r = c.Run();
        if (!scrap) {
          EXPECT_EQ(r, QX_STATUS_OK);
        }
        if (!scrap && f == o) {
          EXPECT_EQ(std::memcmp(c.outdata.data(), c.data[0].data(), c.data[0].bytes()), 0);
        }
        ExpectProtocol("two-frame fallback");
        EXPECT_TRUE(c.GuardsIntact());
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Tuning files

class TuningFile {
 public:
  explicit TuningFile(const std::string &bytes) {
    char name[] = "/tmp/tarvex_robust_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
      path_ = name;
      const ssize_t n = write(fd, bytes.data(), bytes.size());
      (void)n;
      close(fd);
    }
  }
  ~TuningFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  const char *path() const { return path_.c_str(); }

 private:
  std::string path_;
};

struct Seen {
  int calls = 0;
  bool all_short = true;
  std::vector<std::string> keys, values;
};
int32_t Record(void *user, const char *section, const char *key, const char *value) {
  Seen *s = static_cast<Seen *>(user);
  ++s->calls;
  // Lines are read whole, but a handler is only ever given texts that fit
  // 256 bytes: longer keys, values and section names are rejected lines.
  if (std::strlen(section) > 255 || std::strlen(key) > 255 || std::strlen(value) > 255)
    s->all_short = false;
  s->keys.emplace_back(key);
  s->values.emplace_back(value);
  return 1;
}

TEST_F(RobustnessTest, HostileTuningFilesParseToAStatus) {
  std::string junk;
  const std::vector<uint8_t> r = tarvex_test::RandomBytes(4096, 7);
  junk.assign(r.begin(), r.end());
  struct FileCase {
    const char *name;
    std::string text;
    int32_t expected;  // with a handler that accepts every line
  };
  const FileCase cases[] = {
      {"long key line", "[HDR]\n" + std::string(5000, 'k') + "=1\n", 8},
      {"long section line", "[" + std::string(1000, 'S') + "]\nx=1\n", 8},
      {"long value", "[HDR]\nBrightness=" + std::string(700, '9') + "\n", 8},
      {"padding before a key", "[HDR]\n" + std::string(3000, ' ') + "Brightness=3\n", 0},
      {"no separator", "[HDR]\nColorSaturation 4\n", 8},
      {"only separators", "[HDR]\n=\n:\n==\n", 0},
      {"unclosed section", "[HDR\nx=1\n", 8},
      {"binary junk", junk, 8},
      {"NUL bytes", std::string("[HDR]\n\0\0\0=\0\n", 12) + "a=b\n", 0},
      {"no final newline", "[HDR]\nDumpNV16=1", 0},
      {"CR line ends", "[HDR]\r\nColorSaturation=5\r\n", 0},
      {"empty", "", 0},
  };
  for (const FileCase &k : cases) {
    SCOPED_TRACE(k.name);
    TuningFile f(k.text);
    Seen seen;
    const int32_t r = si_BasicINIParse(f.path(), &Record, &seen);
    // "binary junk": either code is a status, never a crash; the exact
    // ones are checked.
    if (std::string(k.name) == "binary junk")
      EXPECT_TRUE(r == 0 || r == 8);
    else
      EXPECT_EQ(r, k.expected);
    EXPECT_TRUE(seen.all_short);
    EXPECT_NE(si_BasicINIParse(f.path(), nullptr, nullptr), QX_INI_NOT_OPENED);
    QX_Handle h = {};
    QX_InitParams p = {128, 128, 1, QX_MODE_HDR, 4, QX_FMT_YUYV, nullptr};
    EXPECT_EQ(QX_Init(&h, &p, f.path()), QX_STATUS_OK);
    EXPECT_GE(g_si_satrange, -1);
    EXPECT_LE(g_si_satrange, 255);
  }
  EXPECT_EQ(si_BasicINIParse("/nonexistent/tarvex/tuning.ini", &Record, nullptr), 7);
  EXPECT_EQ(si_BasicINIParse(nullptr, &Record, nullptr), 7);
}

// Negative and out-of-range values for every key: a value outside 0..255
// keeps the setting QX_Init left (TimeDelay takes the whole int), one inside
// is stored, and a capture after them still ends well.
TEST_F(RobustnessTest, NegativeAndHugeTuningValuesAreStoredAndSurviveACapture) {
  struct ValueCase {
    const char *value;
    int32_t as_int;  // what atoi gives on this platform
  };
  const ValueCase values[] = {{"-1", -1},
                              {"-300", -300},
                              {"-2147483648", INT_MIN},
                              {"4294967296", static_cast<int32_t>(std::atoi("4294967296"))},
                              {"99999999999999999999", static_cast<int32_t>(std::atoi("99999999999999999999"))},
                              {"  +7x", 7}};
  for (const ValueCase &v : values) {
    SCOPED_TRACE(v.value);
    std::string text = "[hdr]\n";
    for (const char *key : {"ColorSaturation", "Brightness", "DetailEnhance", "DumpYUYV",
                            "SimUYVYM0", "DumpNV16", "TimeDelay"})
      text += std::string(key) + " = " + v.value + "\n";
    TuningFile f(text);
    QX_Handle h = {};
    QX_InitParams p = {128, 128, 1, QX_MODE_HDR, 4, QX_FMT_YUYV, nullptr};
    ASSERT_EQ(QX_Init(&h, &p, f.path()), QX_STATUS_OK);
    const bool inRange = v.as_int >= 0 && v.as_int <= 255;
    const uint8_t stored = inRange ? static_cast<uint8_t>(v.as_int) : 0;
    EXPECT_EQ(g_si_satrange, inRange ? v.as_int : -1);
    EXPECT_EQ(ui_dumpYUYV, stored);
    EXPECT_EQ(ui_simUYVYM0, stored);
    EXPECT_EQ(ui_dumpNV16, stored);
    EXPECT_EQ(si_timeDelay, v.as_int);

    // The dump writes under /data; keep it off, the rest as the file left it.
    ui_dumpYUYV = 0;
    HostileCapture c(QX_FMT_YUYV, 128, 128, QX_FMT_YUYV);
    c.handle = h;
    c.tuning_arg = nullptr;
    EXPECT_EQ(c.Run(), QX_STATUS_OK);
    ExpectProtocol(v.value);
    EXPECT_TRUE(c.GuardsIntact());
  }
}

// ---------------------------------------------------------------------------
// Exported conversions at sizes no capture would give them.

TEST_F(RobustnessTest, ConversionsAtOddAndEmptySizesStayInsideTheirBuffers) {
  const int32_t sizes[][2] = {{1, 1}, {2, 1}, {3, 5}, {127, 3}, {6, 7}, {0, 4}, {4, 0}, {-2, 4}, {4, -8}};
  for (const auto &s : sizes) {
    const int32_t w = s[0], h = s[1];
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const size_t packed = SizeFor(1, w, h), sp420 = SizeFor(4, w, h);
    const size_t luma = packed / 2;
    for (int32_t core : {2, 4}) {
      g_si_CorePreference = core;
      Guarded a(packed), b(packed), c(packed);
      si_ConvertUYVYvsYUYV(a.data(), b.data(), c.data(), h, w, 0);
      si_ConvertNV61vsNV16(a.data(), h, w);
      QX_ImageBuffer recs[3] = {{w, h, 0, w, 5, a.data()}, {w, h, 0, w, 5, b.data()},
                                {w, h, 0, w, 5, c.data()}};
      QX_ImageBuffer *frames[3] = {&recs[0], &recs[1], &recs[2]};
      si_convertNV16toYUY2(frames);
      QX_ImageBuffer yu = {w, h, 0, w, 8, a.data()};
      si_ConvertYU16ToYUY2(&yu, b.data());
      si_ConvertYUY2ToYU16(&yu, b.data());
      Guarded l(luma);
      si_ConvertNV16ToYUV2(a.data(), l.data(), w, h);
      Guarded f420(sp420);
      QX_ImageBuffer nv = {w, h, 0, w, 4, f420.data()};
      si_ConvertNV12ToYUY2(&nv, c.data());
      si_ConvertNV21ToYUY2(&nv, c.data());
      si_convertNV21toYUY2(f420.data(), c.data(), h, w);
      EXPECT_TRUE(a.GuardsIntact() && b.GuardsIntact() && c.GuardsIntact());
      EXPECT_TRUE(l.GuardsIntact() && f420.GuardsIntact());
    }
  }
  // Missing pointers are ignored.
  si_ConvertUYVYvsYUYV(nullptr, nullptr, nullptr, 4, 4, 0);
  si_ConvertNV61vsNV16(nullptr, 4, 4);
  si_convertNV16toYUY2(nullptr);
  EXPECT_EQ(si_ConvertYU16ToYUY2(nullptr, nullptr), 0);
  EXPECT_EQ(si_ConvertNV12ToYUY2(nullptr, nullptr), 0);
  EXPECT_EQ(si_convertNV21toYUY2(nullptr, nullptr, 4, 4), 1);
}

}  // namespace
