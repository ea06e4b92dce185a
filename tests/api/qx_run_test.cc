// Capture driver: argument checks and their order, progress protocol, mode
// mapping, exposure distinctness, copy fallback and its conversions, UYVY
// simulation and the debug dump.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/frame.h"
#include "core/log.h"
#include "tarvex.h"

namespace tarvex {
bool WriteFrameDump(const char *path, QX_ImageBuffer *const frames[3],
                    int32_t width, int32_t height);
}

namespace {

using tarvex_test::ProgressLog;

constexpr int32_t kAppData = 0x1234;
// Extra bytes after the largest possible result, there to catch a write past the frame's size.
constexpr size_t kGuard = 64;
// Fills the output buffer before a run, so a test can tell whether the library wrote to it.
constexpr uint8_t kUntouched = 0xEE;

// The mean workers log from their own threads, so this capture locks.
class SafeLog {
 public:
  // The logger keeps this object's address until the destructor unregisters it, so a SafeLog must
  // not be moved. One declared after a Capture records the run but not the capture's construction.
  SafeLog() { tarvex::SetLogSink(&SafeLog::Sink, this); }
  ~SafeLog() { tarvex::SetLogSink(nullptr, nullptr); }
  // Both tag and text have to match in full, so "copy AE to output" does not count the longer
  // message that adds numbers.
  int Count(const std::string &tag, const std::string &message) {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto &e : entries_) n += e.first == tag && e.second == message;
    return n;
  }
  bool Has(const std::string &tag, const std::string &message) { return Count(tag, message) > 0; }
  // For messages whose tail varies, such as the measured times.
  bool HasPrefix(const std::string &tag, const std::string &prefix) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto &e : entries_)
      if (e.first == tag && e.second.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }

 private:
  static void Sink(int, const char *tag, const char *message, void *user) {
    SafeLog *self = static_cast<SafeLog *>(user);
    std::lock_guard<std::mutex> lock(self->mu_);
    self->entries_.emplace_back(tag, message);
  }
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Three frames (se, ae, le), an output buffer of 2*W*H bytes plus a guard,
// a handle, and the call's arguments, ready to be bent by one test case.
struct Capture {
  // The pointers inside refer to the object's own arrays: ptr to rec, rec to data, and the *_arg
  // members to their records. A copy would still point into the original, so each case builds its
  // own Capture. The size comes first because the buffers are sized from it.
  int32_t w, h;
  std::vector<uint8_t> data[3];
  QX_ImageBuffer rec[3];
  // One entry more than a capture uses, so a count of 4 can be passed with a valid fourth pointer.
  QX_ImageBuffer *ptr[4];
  std::vector<uint8_t> outdata;
  QX_ImageBuffer outrec;
  // The size starts at 0, so a test can see whether the run recorded the frame size or refused the
  // call before that.
  QX_Handle handle = {0, 0, QX_MODE_HDR, 0, QX_FMT_YUYV};
  QX_Handle *handle_arg = &handle;
  QX_ImageBuffer **frames_arg = ptr;
  QX_ImageBuffer *out_arg = &outrec;
  int32_t count = 3;
  QX_Tuning tuning = {0, 0, 0};

  // Uniform frames with the given luma per frame and neutral chroma.
  Capture(int32_t format, uint8_t se, uint8_t ae, uint8_t le, int32_t width = 128,
          int32_t height = 128)
      : w(width), h(height) {
    const uint8_t luma[3] = {se, ae, le};
    for (int i = 0; i < 3; ++i) {
      data[i] = Uniform(format, luma[i]);
      rec[i] = {w, h, 0, 2 * w, format, data[i].data()};
      ptr[i] = &rec[i];
    }
    ptr[3] = &rec[0];
    // Two bytes per pixel fit the 4:2:2 layouts, the largest used here; 4:2:0 results leave the
    // rest untouched.
    outdata.assign(2 * Pixels() + kGuard, kUntouched);
    outrec = {w, h, 0, 2 * w, QX_FMT_YUYV, outdata.data()};
  }

  size_t Pixels() const { return static_cast<size_t>(w) * h; }
  size_t Bytes(int32_t format) const { return tarvex::FrameBytes(format, w, h); }

  // Chroma is 128 throughout. Packed frames have luma at each second byte, starting at 1 for UYVY
  // and at 0 otherwise; the other formats start with a full luma plane.
  std::vector<uint8_t> Uniform(int32_t format, uint8_t luma) const {
    std::vector<uint8_t> v(Bytes(format), 128);
    if (tarvex::IsPackedFormat(format)) {
      const size_t ys = format == QX_FMT_UYVY ? 1 : 0;
      for (size_t i = ys; i < v.size(); i += 2) v[i] = luma;
    } else {
      std::memset(v.data(), luma, Pixels());
    }
    return v;
  }

  // All three frames get the same random bytes: equal means, so the
  // capture falls back to copying the ae frame.
  void SameRandomFrames(int32_t format, uint32_t seed) {
    const std::vector<uint8_t> r = tarvex_test::RandomBytes(Bytes(format), seed);
    for (int i = 0; i < 3; ++i) {
      data[i] = r;
      // Assigning the vector may move its storage, so the record has to be pointed at it again.
      rec[i].pub_data = data[i].data();
      rec[i].si_format = format;
    }
  }

  // Goes through the *_arg members, so a test case can replace one argument with null and leave
  // the rest valid.
  int32_t Run() {
    return QX_Run(handle_arg, &tuning, frames_arg, count, out_arg, 0,
                  &ProgressLog::Callback, kAppData);
  }

  bool OutputUntouched() const {
    for (uint8_t b : outdata)
      if (b != kUntouched) return false;
    return true;
  }
};

class QxRunTest : public ::testing::Test {
 protected:
  // The library keeps its settings in globals, so they are reset before and after each test. The
  // core preference and the saturation are then set by hand, because no test here calls QX_Init.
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
  // Checks each progress report collected since the last reset: the caller's own value comes back
  // unchanged, and the status passed to the callback is 0 even when the run itself returns an
  // error.
  void ExpectAppDataAndStatus() {
    for (int32_t a : ProgressLog::appdata) EXPECT_EQ(a, kAppData);
    for (int32_t s : ProgressLog::statuses) EXPECT_EQ(s, 0);
  }
  // 16 bytes are enough here, because the runs that receive this memory end in a refusal or in the
  // copy fallback.
  std::vector<uint8_t> scrap_ = std::vector<uint8_t>(16, 0);
};

// ---------------------------------------------------------------------------
// Checks, in their fixed order.

TEST_F(QxRunTest, ChecksReturnTheirCodesWithProgressZeroThenHundred) {
  struct Case {
    const char *name;
    // Changes one valid capture just enough to trigger a check. It also gets the scrap pointer,
    // because scrap memory is set through a global and not through an argument.
    std::function<void(Capture &, uint8_t *scrap)> bend;
    int32_t want;
    const char *log;  // message (tag "Tarvex") that must appear, or nullptr
  } kCases[] = {
      {"null handle", [](Capture &c, uint8_t *) { c.handle_arg = nullptr; }, 4, nullptr},
      {"null frame array", [](Capture &c, uint8_t *) { c.frames_arg = nullptr; }, 4, nullptr},
      {"null first frame", [](Capture &c, uint8_t *) { c.ptr[0] = nullptr; }, 4, nullptr},
      {"scrap with unsupported pair",
       [](Capture &c, uint8_t *s) {
         // Scrap memory without an output record makes the run check the input and output format
         // pair. The log line starts with the two codes, here 6 for the frames and 1 for the
         // handle's output format.
         g_pub_MemoryBlock = s;
         c.out_arg = nullptr;
         for (auto &r : c.rec) r.si_format = QX_FMT_UYVY;
       },
       3, "6 1 InPlace processing not supported for the YUV format used"},
      {"scrap pair checked before a null frame",
       [](Capture &c, uint8_t *s) {
         // Two things are wrong at once. Status 3 instead of 4 shows that the format pair is
         // refused before the second frame pointer is looked at.
         g_pub_MemoryBlock = s;
         c.out_arg = nullptr;
         c.handle.si_outFormat = QX_FMT_NV16;
         c.ptr[1] = nullptr;
       },
       3, "1 5 InPlace processing not supported for the YUV format used"},
      {"null second frame", [](Capture &c, uint8_t *) { c.ptr[1] = nullptr; }, 4, nullptr},
      {"null frame data", [](Capture &c, uint8_t *) { c.rec[2].pub_data = nullptr; }, 4, nullptr},
      {"UYVY frame without output buffer",
       [](Capture &c, uint8_t *) {
         c.outrec.pub_data = nullptr;
         c.rec[1].si_format = QX_FMT_UYVY;
       },
       3, nullptr},
      {"YU16 frame in scrap mode",
       [](Capture &c, uint8_t *) {
         c.out_arg = nullptr;  // no scrap memory: the pair check passes
         c.rec[0].si_format = QX_FMT_YU16;
       },
       3, "HDR Pocessing using Scrap Memory\n"},
      {"YUYV frame without output buffer", [](Capture &c, uint8_t *) { c.outrec.pub_data = nullptr; }, 4, nullptr},
      {"frame code 2", [](Capture &c, uint8_t *) { c.rec[2].si_format = 2; }, 3, nullptr},
      {"frame code 3", [](Capture &c, uint8_t *) { c.rec[1].si_format = 3; }, 3, nullptr},
      {"frame code 10", [](Capture &c, uint8_t *) { c.rec[0].si_format = 10; }, 3, nullptr},
      {"unknown code before missing output data",
       [](Capture &c, uint8_t *) {
         // Status 3 for the unknown code wins over status 4 for the missing output data, so the
         // format is checked first.
         c.rec[0].si_format = 0;
         c.outrec.pub_data = nullptr;
       },
       3, nullptr},
      {"count 0", [](Capture &c, uint8_t *) { c.count = 0; }, 3, nullptr},
      {"count -1", [](Capture &c, uint8_t *) { c.count = -1; }, 3, nullptr},
      {"count 1", [](Capture &c, uint8_t *) { c.count = 1; }, 3, nullptr},
      {"count 2", [](Capture &c, uint8_t *) { c.count = 2; }, 3, nullptr},
      {"count 2 with a null third frame is still 3",
       [](Capture &c, uint8_t *) {
         c.count = 2;
         c.ptr[2] = nullptr;
       },
       3, nullptr},
      {"count 4", [](Capture &c, uint8_t *) { c.count = 4; }, 3, nullptr},
      // The array is not read past three entries: a larger count is refused
      // before any frame check (a fourth pointer need not exist).
      {"count above 3 before the frame checks",
       [](Capture &c, uint8_t *) {
         c.count = 4;
         c.ptr[0] = nullptr;
       },
       3, nullptr},
      {"count INT_MAX", [](Capture &c, uint8_t *) { c.count = 0x7fffffff; }, 3, nullptr},
      {"output code 2", [](Capture &c, uint8_t *) { c.outrec.si_format = 2; }, 3, nullptr},
      {"output code 0 in scrap mode",
       [](Capture &c, uint8_t *) {
         c.out_arg = nullptr;
         c.handle.si_outFormat = 0;
       },
       3, nullptr},
      {"widths differ", [](Capture &c, uint8_t *) { c.rec[2].si_width = 124; }, 3, nullptr},
      {"heights differ", [](Capture &c, uint8_t *) { c.rec[1].si_height = 124; }, 3, nullptr},
      {"4:2:0 frame among 4:2:2 frames", [](Capture &c, uint8_t *) { c.rec[1].si_format = QX_FMT_SP420; }, 3, nullptr},
  };
  for (const Case &k : kCases) {
    SCOPED_TRACE(k.name);
    ProgressLog::Reset();
    // Some cases set the scrap pointer, and it would otherwise carry over into the next one.
    g_pub_MemoryBlock = nullptr;
    Capture c(QX_FMT_YUYV, 40, 120, 200);
    k.bend(c, scrap_.data());
    SafeLog log;
    EXPECT_EQ(c.Run(), k.want);
    // The missing 5 shows that the run ended before the ordering stage; an accepted capture
    // reports 0, 5 and then later values.
    EXPECT_EQ(ProgressLog::values, (std::vector<int32_t>{0, 100}));
    ExpectAppDataAndStatus();
    if (k.log != nullptr) {
      EXPECT_TRUE(log.Has("Tarvex", k.log));
    }
    EXPECT_TRUE(log.Has("TarvexTime", "\t**** New Capture *****\n"));
    EXPECT_TRUE(c.OutputUntouched());
    EXPECT_EQ(c.handle.si_width, 0);  // rejected before the size is recorded
  }
}

TEST_F(QxRunTest, GeometryOutsideTheLimitsIsRejectedBeforeAnyStage) {
  const struct {
    int32_t w, h;
    int32_t want;
  } kCases[] = {
      {124, 128, 3}, {128, 124, 3}, {130, 128, 3}, {128, 130, 3}, {126, 128, 3},
      {0, 128, 3},   {-128, 128, 3}, {5476, 128, 3}, {128, 5476, 3}, {7, 7, 3},
      {128, 128, 0}, {5472, 128, 0}, {128, 5472, 0}, {132, 200, 0},
  };
  for (const auto &k : kCases) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h);
    ProgressLog::Reset();
    // Equal exposures: an accepted size ends in the copy fallback.
    const int32_t bw = k.w > 0 ? k.w : 1, bh = k.h > 0 ? k.h : 1;
    // The buffers need a positive size, so zero and negative cases are built with 1 and the tested
    // size is written into the records afterwards. This is fine for refused sizes, because they
    // must be rejected before any pixel is read.
    Capture c(QX_FMT_YUYV, 100, 100, 100, bw, bh);
    for (auto &r : c.rec) {
      r.si_width = k.w;
      r.si_height = k.h;
    }
    const std::vector<uint8_t> before = c.data[0];
    // The accepted cases are multiples of 4 from 128 to 5472 on each side: 128 and 5472 pass,
    // while 124, 130 and 5476 fail.
    EXPECT_EQ(c.Run(), k.want);
    if (k.want != 0) {
      EXPECT_EQ(ProgressLog::values, (std::vector<int32_t>{0, 100}));
      EXPECT_TRUE(c.OutputUntouched());
    } else {
      EXPECT_EQ(ProgressLog::values, (std::vector<int32_t>{0, 5, 100}));
      EXPECT_EQ(c.handle.si_width, k.w);
      EXPECT_EQ(c.handle.si_height, k.h);
      // The auto frame is the source of the copy, but the three frames are identical here, so the
      // first one serves as reference.
      EXPECT_TRUE(std::equal(before.begin(), before.end(), c.outdata.begin()));
    }
  }
}

TEST_F(QxRunTest, NoOutputDestinationFailsAfterOrdering) {
  Capture c(QX_FMT_YUYV, 40, 120, 200);
  // A null output record selects scrap mode, and with no scrap memory the pair check passes. The
  // exposures are well apart, so the run gets past the ordering, reports 5, and only then fails
  // for lack of a destination.
  c.out_arg = nullptr;  // scrap-memory processing, but no scrap memory set
  SafeLog log;
  EXPECT_EQ(c.Run(), 4);
  EXPECT_EQ(ProgressLog::values, (std::vector<int32_t>{0, 5, 100}));
  EXPECT_TRUE(log.Has("Tarvex", "No output buffer defined\n"));
  // In scrap mode the first frame would receive the result, so it has to be unchanged after the
  // failure.
  EXPECT_EQ(c.data[0], c.Uniform(QX_FMT_YUYV, 40));
}

TEST_F(QxRunTest, ParameterSanityCheck) {
  uint8_t scrap = 0;
  const struct {
    int32_t in, out;
    bool scrap;
    int32_t want, core;
  } kCases[] = {
      {4, 4, false, 0, 4}, {5, 1, false, 0, 4}, {9, 9, false, 0, 4},  {8, 8, false, 0, 4},
      {8, 9, false, 0, 4}, {1, 1, false, 0, 2}, {1, 5, false, 0, 2},  {6, 1, false, 0, 2},
      {4, 4, true, 0, 4},  {9, 9, true, 0, 4},  {5, 1, true, 0, 4},   {1, 1, true, 0, 4},
      {6, 1, true, 3, 2},  {8, 8, true, 3, 4},  {8, 9, true, 3, 4},   {5, 5, true, 3, 2},
      {1, 5, true, 3, 2},
  };
  // Without scrap memory the listed pairs are accepted; with it only 4/4, 9/9, 5/1 and 1/1 are.
  // The core preference can rise to 4 even when the pair is refused, as for 8/8 with scrap. The
  // pair 1/1 raises it only when scrap memory is given.
  for (const auto &k : kCases) {
    SCOPED_TRACE(testing::Message() << k.in << "," << k.out << " scrap " << k.scrap);
    // The check may raise this global to 4, so each case starts again from 2.
    g_si_CorePreference = 2;
    EXPECT_EQ(si_ParameterSanityCheck(k.in, k.out, 2, k.scrap ? &scrap : nullptr), k.want);
    EXPECT_EQ(g_si_CorePreference, k.core);
  }
}

TEST_F(QxRunTest, FormatPairsForceQuadCoreForLaterStages) {
  const struct {
    int32_t in, out;
    int32_t core;
  } kCases[] = {{QX_FMT_YU16, QX_FMT_SP420_ALT, 4}, {QX_FMT_YU16, QX_FMT_YU16, 4},
                {QX_FMT_NV16, QX_FMT_YUYV, 4},      {QX_FMT_SP420, QX_FMT_SP420, 4},
                {QX_FMT_YUYV, QX_FMT_YUYV, 2},      {QX_FMT_NV16, QX_FMT_NV16, 2}};
  for (const auto &k : kCases) {
    SCOPED_TRACE(testing::Message() << k.in << " -> " << k.out);
    g_si_CorePreference = 2;
    // Equal exposures end in the copy fallback, so the run succeeds and the forced core preference
    // can be read afterwards.
    Capture c(k.in, 100, 100, 100);
    c.outrec.si_format = k.out;
    SafeLog log;
    EXPECT_EQ(c.Run(), 0);
    EXPECT_EQ(g_si_CorePreference, k.core);
    // The prefix follows the core preference. It is still DC for the pairs that end with 4,
    // because the line is logged before the pair check changes the value.
    EXPECT_TRUE(log.Has("Tarvex", "DC QX RUN v5.7.6\n"));  // logged before the check
  }
}

// ---------------------------------------------------------------------------
// Mode mapping and the capture's logs.

TEST_F(QxRunTest, ModeMappingAndSaturationDefaults) {
  const struct {
    int32_t mode, satrange;
    int32_t want_mode, strong, light, medium, want_sat;
  } kCases[] = {
      {5, -1, 3, 1, 0, 0, 4}, {6, -1, 3, 0, 1, 0, 7}, {7, -1, 3, 0, 0, 1, 3},
      {6, 2, 3, 0, 1, 0, 2},  {5, 0, 3, 1, 0, 0, 0},  {3, -1, 3, 0, 0, 0, -1},
      {2, 5, 2, 0, 0, 0, 5},  {4, -1, 4, 0, 0, 0, -1}, {0, -1, 0, 0, 0, 0, -1},
  };
  // Modes 5, 6 and 7 become mode 3 with exactly one flag set. Their saturation defaults of 4, 7
  // and 3 apply only when the setting is -1: mode 6 with 2 keeps 2, and mode 5 with 0 keeps 0, so
  // 0 counts as a real setting.
  for (const auto &k : kCases) {
    SCOPED_TRACE(testing::Message() << "mode " << k.mode << " sat " << k.satrange);
    g_si_satrange = k.satrange;
    // Set to 1 beforehand, so a flag that the run forgets to clear shows up as a failure.
    g_si_hdrstrong1 = g_si_hdrlight = g_si_hdrmedium = 1;  // reset by every capture
    Capture c(QX_FMT_YUYV, 100, 100, 100);
    c.handle.si_mode = k.mode;
    SafeLog log;
    EXPECT_EQ(c.Run(), 0);
    EXPECT_EQ(g_si_mode, k.want_mode);
    EXPECT_EQ(c.handle.si_mode, k.mode) << "the handle keeps its mode";
    EXPECT_EQ(g_si_hdrstrong1, k.strong);
    EXPECT_EQ(g_si_hdrlight, k.light);
    EXPECT_EQ(g_si_hdrmedium, k.medium);
    EXPECT_EQ(g_si_satrange, k.want_sat);
    EXPECT_TRUE(log.Has("Tarvex", "Color Saturation Setting " + std::to_string(k.want_sat)));
  }
}

TEST_F(QxRunTest, CaptureLogsAndPlaneOffsets) {
  for (int32_t core : {4, 2}) {
    SCOPED_TRACE(core);
    g_si_CorePreference = core;
    // Width and height differ, so an offset built from the wrong side would not match.
    Capture c(QX_FMT_NV16, 100, 100, 100, 128, 132);
    c.outrec.si_format = QX_FMT_NV16;
    SafeLog log;
    EXPECT_EQ(c.Run(), 0);
    EXPECT_TRUE(log.Has("TarvexTime", "\t**** New Capture *****\n"));
    EXPECT_TRUE(log.Has("Tarvex", core == 4 ? "QC QX RUN v5.7.6\n" : "DC QX RUN v5.7.6\n"));
    EXPECT_TRUE(log.Has("Tarvex", "Frame Rearrage - Start"));
    // has to appear twice in one capture, so this checks the exact count and not mere presence.
    EXPECT_EQ(log.Count("Tarvex", "Frame Rearrage - end"), 2);
    EXPECT_TRUE(log.HasPrefix("TarvexTime", "\tFrame Rearrage: "));
    EXPECT_EQ(log.Count("Tarvex", "run_avg_dec"), 4);
    EXPECT_FALSE(log.HasPrefix("Tarvex", "UYVY FormatConversion"));
    EXPECT_FALSE(log.HasPrefix("Tarvex", "opening"));
    EXPECT_EQ(g_si_Ystart, 0);
    EXPECT_EQ(g_si_Yoffset, 1);
    // 128 x 132 = 16896 luma bytes come first, and the V samples sit one byte after U because the
    // NV16 chroma is interleaved.
    EXPECT_EQ(g_si_Uoffset, 128 * 132);
    EXPECT_EQ(g_si_Voffset, 128 * 132 + 1);
  }
}

// ---------------------------------------------------------------------------
// Distinctness of the exposures and the copy fallback.

TEST_F(QxRunTest, DistinctnessAdjustmentAndFallbackSource) {
  enum Result { kFallbackAe, kFallbackLe, kProcessing };
  const struct {
    uint8_t se, ae, le;
    int32_t want_avg[3];  // le, ae, se after the adjustment
    Result result;
  } kCases[] = {
      {60, 120, 120, {121, 120, 60}, kProcessing},
      {90, 90, 200, {200, 90, 199}, kProcessing},
      {10, 255, 255, {255, 255, 10}, kFallbackAe},
      {10, 254, 254, {255, 254, 10}, kProcessing},
      {0, 0, 0, {0, 0, 0}, kFallbackAe},
      {1, 1, 1, {1, 1, 0}, kFallbackAe},
      {50, 0, 100, {100, 0, 50}, kFallbackLe},
      {0, 100, 200, {200, 100, 0}, kFallbackAe},
      {40, 200, 120, {120, 200, 40}, kFallbackAe},  // ae >= le
      {40, 120, 200, {200, 120, 40}, kProcessing},
      {120, 120, 120, {120, 120, 119}, kFallbackAe},
  };
  // When se equals ae, se becomes le - 1: 90, 90, 200 gives 199, and 0, 0, 0 stays at 0. When only
  // ae equals le, le rises by one, from 120 to 121, but not above 255. The run falls back if ae is
  // still not below le or if the se or ae mean is 0. The source is then ae, or le when only ae is
  // 0.
  for (const auto &k : kCases) {
    SCOPED_TRACE(testing::Message() << int(k.se) << " " << int(k.ae) << " " << int(k.le));
    ProgressLog::Reset();
    Capture c(QX_FMT_YUYV, k.se, k.ae, k.le);
    SafeLog log;
    const int32_t r = c.Run();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g_asi_average[i], k.want_avg[i]) << i;
    // Fatal, because the next lines index into the list.
    ASSERT_GE(ProgressLog::values.size(), 3u);
    EXPECT_EQ(ProgressLog::values[0], 0);
    EXPECT_EQ(ProgressLog::values[1], 5);
    EXPECT_EQ(ProgressLog::values.back(), 100);
    ExpectAppDataAndStatus();
    if (k.result == kProcessing) {
      // Never success for work that was not done.
      EXPECT_TRUE(r != 0 || !c.OutputUntouched());
      EXPECT_FALSE(log.HasPrefix("Tarvex", "copy AE to output"));
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(ProgressLog::values, (std::vector<int32_t>{0, 5, 100}));
      // Frames are stored as se, ae, le, while the means are stored as le, ae, se, so index 1 is
      // the auto frame in both and index 2 is the long frame only here.
      const std::vector<uint8_t> &src = c.data[k.result == kFallbackLe ? 2 : 1];
      EXPECT_TRUE(std::equal(src.begin(), src.end(), c.outdata.begin()));
      // The numbers are the ae mean and then the le mean. The text says AE even when the long
      // frame is the one copied.
      EXPECT_TRUE(log.Has("Tarvex", "copy AE to output " + std::to_string(k.want_avg[1]) + " " +
                                        std::to_string(k.want_avg[0])));
      EXPECT_TRUE(log.Has("Tarvex", "copy AE to output"));
    }
  }
}

TEST_F(QxRunTest, FallbackDestinationInScrapAndOutputModes) {
  // Scrap memory: the result goes into the caller's first frame.
  {
    g_pub_MemoryBlock = scrap_.data();
    // With an ae mean of 0 the long frame is the source, so the copy into the first frame is
    // visible; identical frames would hide it.
    Capture c(QX_FMT_YUYV, 50, 0, 100);
    c.out_arg = nullptr;
    c.handle.si_outFormat = QX_FMT_YUYV;
    SafeLog log;
    EXPECT_EQ(c.Run(), 0);
    EXPECT_TRUE(log.Has("Tarvex", "HDR Pocessing using Scrap Memory\n"));
    EXPECT_EQ(c.data[0], c.data[2]);  // le copied over se
    EXPECT_EQ(g_pub_MemoryBlock, scrap_.data());
    EXPECT_EQ(g_si_CorePreference, 4);
  }
  // An output record disables the scrap memory, also for later captures.
  {
    ProgressLog::Reset();
    g_pub_MemoryBlock = scrap_.data();
    Capture c(QX_FMT_YUYV, 100, 100, 100);
    const std::vector<uint8_t> se_before = c.data[0];
    EXPECT_EQ(c.Run(), 0);
    // The global itself is cleared, so a later capture without an output record would need the
    // scrap memory to be set again.
    EXPECT_EQ(g_pub_MemoryBlock, nullptr);
    EXPECT_EQ(c.data[0], se_before);
    EXPECT_TRUE(std::equal(c.data[1].begin(), c.data[1].end(), c.outdata.begin()));
  }
}

// Reference layouts of the fallback's conversions.
std::vector<uint8_t> RefSwapPairs(std::vector<uint8_t> v, size_t from, size_t n) {
  // Swaps the two bytes of each pair in n bytes starting at from; a last odd byte stays. From 0
  // this turns UYVY into YUYV, and from the end of the luma plane it turns NV61 chroma into NV16
  // order.
  for (size_t i = from; i + 1 < from + n; i += 2) std::swap(v[i], v[i + 1]);
  return v;
}
std::vector<uint8_t> RefNv16ToYuy2(const std::vector<uint8_t> &f, size_t n) {
  std::vector<uint8_t> o(2 * n);
  // Interleaves the two planes byte by byte. NV16 chroma already alternates U and V, so the result
  // is Y0 U0 Y1 V0.
  for (size_t j = 0; j < n; ++j) {
    o[2 * j] = f[j];
    o[2 * j + 1] = f[n + j];
  }
  return o;
}
std::vector<uint8_t> RefYu16ToYuy2(const std::vector<uint8_t> &f, size_t n) {
  std::vector<uint8_t> o(2 * n);
  // Each step writes two pixels. The U plane starts at n and the V plane at n + n/2, so k = 1
  // fills bytes 4 to 7 with Y2, U1, Y3, V1.
  for (size_t k = 0; k < n / 2; ++k) {
    o[4 * k] = f[2 * k];
    o[4 * k + 1] = f[n + k];
    o[4 * k + 2] = f[2 * k + 1];
    o[4 * k + 3] = f[n + n / 2 + k];
  }
  return o;
}

TEST_F(QxRunTest, FallbackConversionsBySourceAndOutputCodes) {
  // The last two: the pairs the designed conversions leave alone are
  // converted into the output layout as well (the auto frame is not).
  enum Want { kCopy, kSwap, kNv61, kYu16, kNv16, kUyvyToNv16, kNv61ToYuyv };
  const struct {
    int32_t in, out;
    bool scrap;
    Want want;
    // True when the auto frame itself holds the converted pixels after the run, so the caller's
    // second input buffer has been changed.
    bool a_converted;
  } kCases[] = {
      {QX_FMT_YUYV, QX_FMT_YUYV, false, kCopy, false},
      {QX_FMT_YUYV, QX_FMT_YUYV, true, kCopy, false},
      {QX_FMT_UYVY, QX_FMT_YUYV, false, kSwap, true},
      {QX_FMT_UYVY, QX_FMT_UYVY, false, kCopy, false},
      {QX_FMT_UYVY, QX_FMT_NV16, false, kUyvyToNv16, false},
      {QX_FMT_NV61, QX_FMT_NV16, false, kNv61, true},
      {QX_FMT_NV61, QX_FMT_YUYV, false, kNv61ToYuyv, false},
      {QX_FMT_YU16, QX_FMT_YUYV, false, kYu16, true},
      {QX_FMT_YU16, QX_FMT_YU16, false, kCopy, false},
      {QX_FMT_NV16, QX_FMT_YUYV, false, kNv16, true},
      {QX_FMT_NV16, QX_FMT_YUYV, true, kNv16, true},
      {QX_FMT_NV16, QX_FMT_NV16, false, kCopy, false},
      {QX_FMT_SP420, QX_FMT_SP420, false, kCopy, false},
      {QX_FMT_SP420, QX_FMT_SP420, true, kCopy, false},
      {QX_FMT_SP420_ALT, QX_FMT_SP420_ALT, true, kCopy, false},
  };
  for (const auto &k : kCases) {
    SCOPED_TRACE(testing::Message() << k.in << " -> " << k.out << (k.scrap ? " scrap" : ""));
    ProgressLog::Reset();
    Capture c(k.in, 0, 0, 0, 128, 132);
    // The seed is built from the two format codes, so a case gets the same bytes on each run.
    c.SameRandomFrames(k.in, static_cast<uint32_t>(k.in * 10 + k.out));
    // Taken before the run, because the conversion may rewrite this frame in place.
    const std::vector<uint8_t> orig = c.data[1];
    const size_t n = c.Pixels();
    const size_t size = c.Bytes(k.in);
    // The output format comes from the handle in scrap mode and from the output record otherwise,
    // so each branch sets the one that counts.
    if (k.scrap) {
      g_pub_MemoryBlock = scrap_.data();
      c.out_arg = nullptr;
      c.handle.si_outFormat = k.out;
    } else {
      g_pub_MemoryBlock = nullptr;
      c.outrec.si_format = k.out;
    }
    EXPECT_EQ(c.Run(), 0);
    EXPECT_EQ(ProgressLog::values, (std::vector<int32_t>{0, 5, 100}));

    std::vector<uint8_t> want;
    switch (k.want) {
      case kCopy: want = orig; break;
      case kSwap: want = RefSwapPairs(orig, 0, size); break;
      case kNv61: want = RefSwapPairs(orig, n, n); break;
      case kYu16: want = RefYu16ToYuy2(orig, n); break;
      case kNv16: want = RefNv16ToYuy2(orig, n); break;
      // Order matters: the chroma pairs are swapped while they still form a plane of their own,
      // and then both planes are interleaved.
      case kNv61ToYuyv: want = RefNv16ToYuy2(RefSwapPairs(orig, n, n), n); break;
      // Goes through YUYV. Luma is each even byte, and each group of four bytes gives one U from
      // offset 1 and one V from offset 3, so group 0 fills n and n + 1.
      case kUyvyToNv16: {
        const std::vector<uint8_t> yuyv = RefSwapPairs(orig, 0, size);
        want.resize(size);
        for (size_t i = 0; i < n; ++i) want[i] = yuyv[2 * i];
        for (size_t k = 0; k < n / 2; ++k) {
          want[n + 2 * k] = yuyv[4 * k + 1];
          want[n + 2 * k + 1] = yuyv[4 * k + 3];
        }
        break;
      }
    }
    // The conversions stay within 4:2:2, so the size does not change; a shorter reference would
    // let the comparison below pass on fewer bytes.
    ASSERT_EQ(want.size(), size);
    // In scrap mode the result lands in the caller's first frame, and the output buffer must stay
    // as it was.
    const uint8_t *dest = k.scrap ? c.data[0].data() : c.outdata.data();
    EXPECT_TRUE(std::equal(want.begin(), want.end(), dest));
    if (!k.scrap) {
      // The output buffer is written for exactly the frame's size.
      for (size_t i = size; i < c.outdata.size(); ++i) ASSERT_EQ(c.outdata[i], kUntouched) << i;
    } else {
      EXPECT_TRUE(c.OutputUntouched());
    }
    EXPECT_EQ(c.data[1], k.a_converted ? want : orig);
  }
}

// ---------------------------------------------------------------------------
// Debug settings.

TEST_F(QxRunTest, UyvySimulationSwapsFramesAndTheFallbackSwapsBack) {
  // Set after the fixture has cleared the debug settings. The run then swaps the byte pairs of the
  // caller's YUYV frames and marks them as UYVY, so the UYVY path can be exercised with YUYV
  // input.
  ui_simUYVYM0 = 1;
  Capture c(QX_FMT_YUYV, 0, 0, 0);
  c.SameRandomFrames(QX_FMT_YUYV, 5);
  const std::vector<uint8_t> orig = c.data[1];
  const std::vector<uint8_t> swapped = RefSwapPairs(orig, 0, orig.size());
  SafeLog log;
  EXPECT_EQ(c.Run(), 0);
  EXPECT_TRUE(log.Has("Tarvex", "UYVY FormatConversion - Start\n"));
  EXPECT_TRUE(log.HasPrefix("TarvexTime", "\tUYVY FormatConversion: "));
  // The codes in the caller's own records are changed and stay changed after the run.
  for (const auto &r : c.rec) EXPECT_EQ(r.si_format, QX_FMT_UYVY);
  EXPECT_EQ(g_si_Ystart, 1);
  EXPECT_EQ(c.data[0], swapped);
  EXPECT_EQ(c.data[2], swapped);
  EXPECT_EQ(c.data[1], orig);  // A and the output are swapped back to YUYV
  EXPECT_TRUE(std::equal(orig.begin(), orig.end(), c.outdata.begin()));
}

TEST_F(QxRunTest, UyvySimulationLeavesFourTwoZeroFramesAlone) {
  ui_simUYVYM0 = 1;
  Capture c(QX_FMT_SP420, 0, 0, 0);
  c.SameRandomFrames(QX_FMT_SP420, 6);
  c.outrec.si_format = QX_FMT_SP420;
  const std::vector<uint8_t> orig = c.data[0];
  SafeLog log;
  EXPECT_EQ(c.Run(), 0);
  EXPECT_FALSE(log.Has("Tarvex", "UYVY FormatConversion - Start\n"));
  for (const auto &r : c.rec) EXPECT_EQ(r.si_format, QX_FMT_SP420);
  for (const auto &d : c.data) EXPECT_EQ(d, orig);
}

TEST_F(QxRunTest, DumpOnlyWhenTheSettingIsExactlyOne) {
  // 3 and 255 are included so that a test for non-zero or for the lowest bit would fail here.
  for (uint8_t setting : {0, 2, 3, 255}) {
    ui_dumpYUYV = setting;
    Capture c(QX_FMT_YUYV, 100, 100, 100);
    SafeLog log;
    EXPECT_EQ(c.Run(), 0);
    EXPECT_FALSE(log.HasPrefix("Tarvex", "opening")) << int(setting);
  }
  struct stat st;
  // The rest relies on the open failing because /data does not exist. Where it does exist, the run
  // could leave a real file behind.
  if (stat("/data", &st) == 0) GTEST_SKIP() << "/data exists; not writing the dump on this machine";
  ui_dumpYUYV = 1;
  Capture c(QX_FMT_YUYV, 100, 100, 100);
  SafeLog log;
  EXPECT_EQ(c.Run(), 0);  // the failed open is silent and harmless
  // The opening line is logged before the attempt and the writing line only after it succeeds, so
  // the pair shows how far the dump got.
  EXPECT_TRUE(log.Has("Tarvex", "opening /data/sampleYUYV.yuv  file"));
  EXPECT_FALSE(log.HasPrefix("Tarvex", "writing"));
}

TEST_F(QxRunTest, DumpWritesTheThreeFramesAtTheirOwnSizes) {
  const std::string path = ::testing::TempDir() + "tarvex_dump_test.yuv";
  for (int32_t format : {QX_FMT_YUYV, QX_FMT_SP420}) {
    SCOPED_TRACE(format);
    // 8 x 6 is below the smallest size a capture accepts, which works because the dump function is
    // called directly.
    Capture c(format, 10, 20, 30, 8, 6);
    SafeLog log;
    ASSERT_TRUE(tarvex::WriteFrameDump(path.c_str(), c.ptr, 8, 6));
    EXPECT_TRUE(log.Has("Tarvex", "writing " + path + "  file"));
    std::vector<uint8_t> want;
    for (const auto &d : c.data) want.insert(want.end(), d.begin(), d.end());
    EXPECT_EQ(want.size(), 3 * tarvex::FrameBytes(format, 8, 6));
    // Both passes use the same path. The YUYV pass writes 3 x 96 = 288 bytes and the 4:2:0 pass 3
    // x 72 = 216, so the second comparison also shows that the old file is replaced and not
    // appended to.
    EXPECT_EQ(tarvex_test::ReadFile(path), want);
  }
  std::remove(path.c_str());
  Capture c(QX_FMT_YUYV, 10, 20, 30, 8, 6);
  EXPECT_FALSE(tarvex::WriteFrameDump("/nonexistent-dir/x.yuv", c.ptr, 8, 6));
}

TEST_F(QxRunTest, WithoutCallbackNothingIsReported) {
  Capture c(QX_FMT_YUYV, 100, 100, 100);
  // The tuning argument may be null as well. The caller's value 9 is stored even though there is
  // no callback to hand it to.
  EXPECT_EQ(QX_Run(&c.handle, nullptr, c.ptr, 3, &c.outrec, 0, nullptr, 9), 0);
  EXPECT_EQ(g_progresscallback, 0);
  EXPECT_EQ(g_appdata, 9);
  // The failure path reports progress too, so it also has to cope with a missing callback.
  EXPECT_EQ(QX_Run(nullptr, nullptr, c.ptr, 3, &c.outrec, 0, nullptr, 9), 4);
  EXPECT_TRUE(ProgressLog::values.empty());
}

}  // namespace
