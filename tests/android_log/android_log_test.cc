// The log layer's Android path, built on Linux against stand-ins for liblog
// and the system properties: which debug messages reach the system log for
// each answer of the system, that the answer is asked once per capture, and
// that step 1's semi-planar walk makes no log call per group while debug
// logging is off (the Android default).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/frame.h"
#include "core/log.h"
#include "standin.h"
#include "tarvex.h"

namespace {

class AndroidLog : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::Reset();
    tarvex::SetLogSink(nullptr, nullptr);
  }
  void TearDown() override { standin::Reset(); }
};

// Every answer of the system against what reaches the log: with
// __android_log_is_loggable its answer alone (asked for DEBUG with INFO as
// the default); without it the first letter of log.tag.Tarvex.
TEST_F(AndroidLog, DebugMessagesFollowTheTagsLevel) {
  struct Case {
    bool api;
    bool loggable;
    const char *property;  // log.tag.Tarvex, nullptr: unset
    bool sent;
  } cases[] = {
      {true, true, nullptr, true},  {true, false, "D", false}, {true, false, nullptr, false},
      {false, true, nullptr, false}, {false, false, "D", true}, {false, false, "V", true},
      {false, false, "DEBUG", true}, {false, false, "verbose", true}, {false, false, "I", false},
      {false, false, "INFO", false}, {false, false, "W", false}, {false, false, "S", false},
      {false, false, "", false},
  };
  for (const Case &c : cases) {
    standin::State &s = standin::Reset();
    s.hasIsLoggable = c.api;
    s.loggable = c.loggable;
    if (c.property) s.properties["log.tag.Tarvex"] = c.property;
    tarvex::RefreshLogLevels();
    const std::string what = std::string("api ") + (c.api ? "yes" : "no") + " property " +
                             (c.property ? c.property : "(unset)");
    EXPECT_EQ(tarvex::LogWanted(tarvex::kLogTag), c.sent) << what;
    QX_LOG("threadno=%d\n", 3);
    tarvex::LogText(tarvex::kLogTag, "start of neon\n");
    if (!c.sent) {
      EXPECT_TRUE(s.written.empty()) << what;
      continue;
    }
    ASSERT_EQ(s.written.size(), 2u) << what;
    EXPECT_EQ(s.written[0].priority, 3);
    EXPECT_EQ(s.written[0].tag, "Tarvex");
    EXPECT_EQ(s.written[0].text, "threadno=3\n");
    EXPECT_EQ(s.written[1].text, "start of neon\n");
    if (c.api) {
      ASSERT_FALSE(s.queriedPriorities.empty());
      EXPECT_EQ(s.queriedPriorities[0], 3) << "asked for DEBUG";
      EXPECT_EQ(s.queriedDefaults[0], 4) << "INFO where the tag has no level";
    }
  }
}

// The timing tag has its own level: timings can be had without the messages
// sent per group of pixels, and the other way round.
TEST_F(AndroidLog, TimingTagDecidesForItself) {
  for (bool timeOn : {false, true}) {
    standin::State &s = standin::Reset();
    s.properties[timeOn ? "log.tag.TarvexTime" : "log.tag.Tarvex"] = "D";
    tarvex::RefreshLogLevels();
    QX_LOG_TIME("\tHDR Step1: %f\n", 12.5);
    QX_LOG("QC QX RUN %s\n", "v");
    ASSERT_EQ(s.written.size(), 1u) << timeOn;
    EXPECT_EQ(s.written[0].tag, timeOn ? "TarvexTime" : "Tarvex");
    EXPECT_EQ(s.written[0].text, timeOn ? "\tHDR Step1: 12.500000\n" : "QC QX RUN v\n");
  }
}

// The system is asked when a capture starts, not per message: a change of
// level shows from the next capture on.
TEST_F(AndroidLog, LevelAskedOncePerCapture) {
  standin::State &s = standin::Reset();
  s.hasIsLoggable = true;
  s.loggable = true;
  tarvex::RefreshLogLevels();
  const int asked = s.levelQueries;
  EXPECT_EQ(asked, 2);  // both tags
  for (int k = 0; k < 100; ++k) QX_LOG("row %d\n", k);
  EXPECT_EQ(s.levelQueries, asked);
  EXPECT_EQ(s.written.size(), 100u);
  s.loggable = false;
  QX_LOG("still on\n");
  EXPECT_EQ(s.written.size(), 101u);
  tarvex::RefreshLogLevels();
  QX_LOG("now off\n");
  EXPECT_EQ(s.written.size(), 101u);
}

// A test's sink still takes every message, whatever the system's level.
TEST_F(AndroidLog, SinkTakesEverything) {
  standin::Reset();
  tarvex::RefreshLogLevels();
  int seen = 0;
  tarvex::SetLogSink([](int, const char *, const char *, void *u) { ++*static_cast<int *>(u); },
                     &seen);
  QX_LOG("a\n");
  tarvex::LogText(tarvex::kLogTag, "b\n");
  tarvex::SetLogSink(nullptr, nullptr);
  EXPECT_EQ(seen, 2);
  EXPECT_TRUE(standin::Get().written.empty());
}

// Step 1 over a semi-planar 4:2:2 band (NV16), widths with one chunk and
// with several, debug off and on: off, not one log call; on, one message per
// group of 8 pixels of every row.
TEST_F(AndroidLog, Step1WalkLogsPerGroupOnlyWhenDebugIsOn) {
  for (int32_t w : {24, 1028}) {
    for (bool on : {false, true}) {
      const int32_t h = 8;
      standin::State &s = standin::Reset();
      if (on) s.properties["log.tag.Tarvex"] = "D";
      tarvex::RefreshLogLevels();
      const int32_t code = QX_FMT_NV16;
      tarvex::DerivePlaneOffsets(code, w, h);
      std::mt19937 rng(static_cast<uint32_t>(w));
      std::vector<uint8_t> f[3];
      for (auto &v : f) {
        v.resize(static_cast<size_t>(2 * w * h));
        for (auto &b : v) b = static_cast<uint8_t>(rng());
      }
      std::vector<int32_t> ma(static_cast<size_t>(w / 4) * (h / 4)), mb(ma.size());
      for (auto &v : ma) v = static_cast<int32_t>(rng() % 1025);
      for (auto &v : mb) v = static_cast<int32_t>(rng() % 1025);
      std::vector<uint16_t> fused(static_cast<size_t>(w * h));
      HdrBandJob j{};
      j.si_thread = 1;
      j.pus_fused = fused.data();
      j.pub_frame1 = f[0].data();
      j.pub_frame2 = f[1].data();
      j.pub_frame3 = f[2].data();
      j.si_rows = h;
      j.si_width = w;
      j.pi_weightA = ma.data();
      j.pi_weightB = mb.data();
      j.si_fmt_in = code;
      s.calls = 0;
      run_tmo_step1(&j);
      EXPECT_EQ(s.calls, on ? static_cast<int>(h * ((w + 7) / 8)) : 0)
          << "calls into the log layer, width " << w << " debug " << on;
      const size_t groups = static_cast<size_t>(h) * ((w + 7) / 8);
      EXPECT_EQ(s.written.size(), on ? groups : 0u) << "width " << w << " debug " << on;
      for (const auto &e : s.written) {
        EXPECT_EQ(e.tag, "Tarvex");
        EXPECT_EQ(e.text, "start of neon\n");
        EXPECT_EQ(e.priority, 3);
      }
    }
  }
}

// Whole captures (NV16 in, YUYV out, mode 3, four workers): with nothing
// set (the Android default) nothing reaches the system log and the log layer
// is entered a fixed number of times, not per group of pixels; the level is
// asked once per capture; with debug on, the per-group messages come.
TEST_F(AndroidLog, CaptureSendsNothingByDefault) {
  const int32_t w = 512, h = 256;
  const size_t bytes = static_cast<size_t>(2 * w * h);
  std::mt19937 rng(5);
  std::vector<uint8_t> original[3];
  for (int i = 0; i < 3; ++i) {
    original[i].resize(bytes);
    for (size_t k = 0; k < bytes; ++k)
      original[i][k] = static_cast<uint8_t>(k < bytes / 2 ? (40 + 70 * i + (rng() & 31)) : 128);
  }
  size_t groupMessages[2] = {0, 0};
  int calls[2] = {0, 0};
  for (bool on : {false, true}) {
    standin::State &s = standin::Reset();
    if (on) s.properties["log.tag.Tarvex"] = "D";
    QX_Handle *handle = nullptr;
    ASSERT_EQ(QX_Create(&handle), 0);
    QX_InitParams p = {h, w, 1, 3, 4, QX_FMT_YUYV, nullptr};
    ASSERT_EQ(QX_Init(handle, &p, nullptr), 0);
    for (int capture = 0; capture < 2; ++capture) {
      std::vector<uint8_t> data[3] = {original[0], original[1], original[2]};
      std::vector<uint8_t> out(bytes);
      QX_ImageBuffer rec[3], *frames[3];
      for (int i = 0; i < 3; ++i) {
        rec[i] = QX_ImageBuffer{w, h, 0, w, QX_FMT_NV16, data[i].data()};
        frames[i] = &rec[i];
      }
      QX_ImageBuffer outRec = {w, h, 0, 2 * w, QX_FMT_YUYV, out.data()};
      handle->si_outFormat = QX_FMT_YUYV;
      const int queriesBefore = s.levelQueries;
      s.calls = 0;
      const size_t writtenBefore = s.written.size();
      ASSERT_EQ(QX_Run(handle, nullptr, frames, 3, &outRec, 0, nullptr, 0), 0);
      EXPECT_EQ(s.levelQueries - queriesBefore, 2) << "once per capture, both tags";
      calls[on] = s.calls;
      size_t group = 0;
      for (size_t k = writtenBefore; k < s.written.size(); ++k)
        group += s.written[k].text == "start of neon\n";
      groupMessages[on] = group;
      if (!on) {
        EXPECT_EQ(s.written.size(), writtenBefore) << "capture " << capture;
      }
    }
    QX_Release(handle);
  }
  EXPECT_EQ(groupMessages[0], 0u);
  EXPECT_EQ(groupMessages[1], static_cast<size_t>(h) * (w / 8));
  EXPECT_LT(calls[0], 1000) << "a capture's calls into the log layer, debug off";
  EXPECT_GE(static_cast<size_t>(calls[1]), groupMessages[1]);
}

}  // namespace
