// Exposure ordering and frame means.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/frame.h"
#include "core/log.h"
#include "tarvex.h"

namespace tarvex {
uint32_t SumBytesScalar(const uint8_t *b, int32_t bytes);
uint32_t SumBytes(const uint8_t *b, int32_t bytes);
uint32_t SumPackedLumaScalar(const uint8_t *b, int32_t bytes, int32_t ystart);
uint32_t SumPackedLuma(const uint8_t *b, int32_t bytes, int32_t ystart);
}  // namespace tarvex

namespace {

// Mean workers log from their own threads, so the capture takes a lock.
class WorkerLog {
 public:
  // Registers this object's address with the logger, so a WorkerLog has to stay in place while it
  // is registered. The destructor removes the sink before the mutex and the list are destroyed.
  WorkerLog() { tarvex::SetLogSink(&WorkerLog::Sink, this); }
  ~WorkerLog() { tarvex::SetLogSink(nullptr, nullptr); }
  int Count(const std::string &message) {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto &m : messages_) n += m == message;
    return n;
  }

 private:
  // The sink is a plain function pointer, so it is static and gets its object back through the
  // user pointer.
  static void Sink(int, const char *, const char *message, void *user) {
    WorkerLog *self = static_cast<WorkerLog *>(user);
    std::lock_guard<std::mutex> lock(self->mu_);
    self->messages_.push_back(message);
  }
  std::mutex mu_;
  std::vector<std::string> messages_;
};

// A frame owning exactly its bytes (ASan sees any read past them).
struct Frame {
  std::vector<uint8_t> bytes;
  QX_ImageBuffer rec;
  // Packed formats get luma at odd offsets for UYVY and at even ones otherwise, with chroma
  // between. Other formats get w x h luma bytes followed by chroma. The record points into this
  // object's own vector, so a Frame must not be copied, nor its vector resized, while the record
  // is in use.
  Frame(int32_t w, int32_t h, int32_t format, uint8_t luma, uint8_t chroma = 128)
      : bytes(tarvex::FrameBytes(format, w, h)), rec{w, h, 0, w, format, nullptr} {
    const size_t n = static_cast<size_t>(w) * h;
    if (tarvex::IsPackedFormat(format)) {
      const int ys = format == QX_FMT_UYVY ? 1 : 0;
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (i % 2 == static_cast<size_t>(ys)) ? luma : chroma;
    } else {
      std::memset(bytes.data(), luma, n);
      std::memset(bytes.data() + n, chroma, bytes.size() - n);
    }
    // Set last, because the initialiser list leaves the pointer null until the vector is filled.
    rec.pub_data = bytes.data();
  }
};

class OrderTest : public ::testing::TestWithParam<int32_t> {
 protected:
  // Each test body runs once per core preference, 4 and 2, and has to give the same order and
  // means under both.
  void SetUp() override {
    tarvex_test::ResetGlobals();
    g_si_CorePreference = GetParam();
  }
  void TearDown() override { tarvex_test::ResetGlobals(); }
  // Has to run before an ordering that measures packed frames, because their luma start is read
  // from a global and not from the frame record.
  void Offsets(const QX_ImageBuffer &f) { tarvex::DerivePlaneOffsets(f.si_format, f.si_width, f.si_height); }
};

TEST_P(OrderTest, ThreeFramesTakeCallerOrderShortAutoLong) {
  // 6 x 3 packed frames: 36 bytes, not a multiple of 16.
  for (int32_t format : {QX_FMT_YUYV, QX_FMT_UYVY, QX_FMT_NV16, QX_FMT_YU16, QX_FMT_SP420}) {
    SCOPED_TRACE(format);
    // 4:2:0 chroma has half the rows, so those frames use an even height of 4.
    const int32_t h = tarvex::Is420Format(format) ? 4 : 3;
    // The chroma works against the luma. If it leaked into a packed mean, the short frame would
    // give (40 + 255) / 2 = 147 and the long one (200 + 0) / 2 = 100, which reverses their
    // brightness.
    Frame se(6, h, format, 40, 255), ae(6, h, format, 120, 255), le(6, h, format, 200, 0);
    QX_ImageBuffer *frames[3] = {&se.rec, &ae.rec, &le.rec};
    QX_ImageBuffer *ordered[3] = {};
    Offsets(se.rec);
    WorkerLog log;
    ASSERT_EQ(RearrangeExpBracketedYUVBuffer(frames, 3, ordered), 0);
    // The output runs long, auto, short, the reverse of the caller's order, and g_asi_average uses
    // the same indexes.
    EXPECT_EQ(ordered[0], &le.rec);
    EXPECT_EQ(ordered[1], &ae.rec);
    EXPECT_EQ(ordered[2], &se.rec);
    // Chroma never enters the means.
    EXPECT_EQ(g_asi_average[0], 200);
    EXPECT_EQ(g_asi_average[1], 120);
    EXPECT_EQ(g_asi_average[2], 40);
    // Three frames make four mean jobs, because the long frame is measured as two halves.
    EXPECT_EQ(log.Count("run_avg_dec"), 4);
    EXPECT_EQ(log.Count("run_Avg_end"), 4);
    EXPECT_EQ(log.Count("run_Avg_end 1"), 4);
  }
}

// With three frames the means are measured but do not sort anything. The bright frame passed first
// still lands in the last slot, and its mean of 200 is stored there with it.
TEST_P(OrderTest, WrongCallerOrderIsKept) {
  Frame le(8, 4, QX_FMT_YUYV, 200), ae(8, 4, QX_FMT_YUYV, 120), se(8, 4, QX_FMT_YUYV, 40);
  QX_ImageBuffer *frames[3] = {&le.rec, &ae.rec, &se.rec};
  QX_ImageBuffer *ordered[3] = {};
  Offsets(le.rec);
  ASSERT_EQ(RearrangeExpBracketedYUVBuffer(frames, 3, ordered), 0);
  EXPECT_EQ(ordered[0], &se.rec);
  EXPECT_EQ(g_asi_average[0], 40);
  EXPECT_EQ(g_asi_average[2], 200);
}

TEST_P(OrderTest, LongMeanIsTheMeanOfTwoTruncatedHalves) {
  // NV16 10 x 2: luma 20 bytes, halves of 10. Half sums 1009 and 1019 give
  // 100 and 101, so le = 100, while the whole-frame mean would be 101.
  Frame se(10, 2, QX_FMT_NV16, 10), ae(10, 2, QX_FMT_NV16, 50), le(10, 2, QX_FMT_NV16, 101);
  // Starting from luma 101 throughout, the first half becomes 100 + 9 x 101 = 1009 and the second
  // 9 x 102 + 101 = 1019. The chroma from index 20 on stays at 128.
  le.bytes[0] = 100;
  for (int i = 10; i < 19; ++i) le.bytes[i] = 102;
  le.bytes[19] = 101;
  QX_ImageBuffer *frames[3] = {&se.rec, &ae.rec, &le.rec};
  QX_ImageBuffer *ordered[3] = {};
  Offsets(se.rec);
  ASSERT_EQ(RearrangeExpBracketedYUVBuffer(frames, 3, ordered), 0);
  // The halves truncate to 100 and 101, and their average of 100.5 truncates again. A single sum
  // of 2028 / 20 would give 101.
  EXPECT_EQ(g_asi_average[0], 100);
  EXPECT_EQ(g_asi_average[1], 50);
  EXPECT_EQ(g_asi_average[2], 10);
}

// With two frames the means do decide in mode 3: the brighter one becomes the long exposure. The
// other frame fills both remaining slots, so its pointer and its mean appear twice.
TEST_P(OrderTest, TwoFramesAreOrderedByMeans) {
  struct Case {
    int32_t mode;
    uint8_t m0, m1;
    bool second_is_le;
    // Listed in output order: long first, then the other frame's mean twice.
    int32_t want[3];
  } kCases[] = {
      {3, 90, 150, true, {150, 90, 90}},
      {3, 150, 90, false, {150, 90, 90}},
      {3, 77, 77, false, {77, 77, 77}},  // equal means keep the first as le
      {2, 150, 90, true, {90, 150, 150}},  // mode 2: second is le regardless
      {2, 90, 150, true, {150, 90, 90}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << int(c.m0) << "/" << int(c.m1));
    // The ordering takes the mode from this global, not from an argument, so it is set before each
    // call.
    g_si_mode = c.mode;
    Frame f0(6, 3, QX_FMT_YUYV, c.m0), f1(6, 3, QX_FMT_YUYV, c.m1);
    QX_ImageBuffer *frames[2] = {&f0.rec, &f1.rec};
    QX_ImageBuffer *ordered[3] = {};
    Offsets(f0.rec);
    ASSERT_EQ(RearrangeExpBracketedYUVBuffer(frames, 2, ordered), 0);
    QX_ImageBuffer *le = c.second_is_le ? &f1.rec : &f0.rec;
    QX_ImageBuffer *other = c.second_is_le ? &f0.rec : &f1.rec;
    EXPECT_EQ(ordered[0], le);
    EXPECT_EQ(ordered[1], other);
    EXPECT_EQ(ordered[2], other);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(g_asi_average[i], c.want[i]);
  }
}

TEST_P(OrderTest, ErrorsAndOtherCounts) {
  Frame a(4, 4, QX_FMT_YUYV, 10), b(4, 4, QX_FMT_YUYV, 20);
  QX_ImageBuffer *ordered[3] = {};
  QX_ImageBuffer *frames[3] = {&a.rec, nullptr, &b.rec};
  Offsets(a.rec);

  // A count of zero gives status 3 even with valid arrays, while a null array or a null output
  // list gives 4.
  EXPECT_EQ(RearrangeExpBracketedYUVBuffer(frames, 0, ordered), 3);
  EXPECT_EQ(RearrangeExpBracketedYUVBuffer(nullptr, 3, ordered), 4);
  EXPECT_EQ(RearrangeExpBracketedYUVBuffer(frames, 3, nullptr), 4);

  // A NULL second frame: entry 0 already zeroed, later entries untouched.
  g_asi_average[0] = g_asi_average[1] = g_asi_average[2] = 9;
  EXPECT_EQ(RearrangeExpBracketedYUVBuffer(frames, 3, ordered), 4);
  EXPECT_EQ(g_asi_average[0], 0);
  EXPECT_EQ(g_asi_average[1], 9);
  EXPECT_EQ(g_asi_average[2], 9);

  // A frame without data is refused the same way instead of being read.
  QX_ImageBuffer empty = b.rec;
  empty.pub_data = nullptr;
  QX_ImageBuffer *with_empty[3] = {&a.rec, &empty, &b.rec};
  EXPECT_EQ(RearrangeExpBracketedYUVBuffer(with_empty, 3, ordered), 4);

  // One frame, or more than three: zeroed means, output untouched.
  QX_ImageBuffer *one[1] = {&a.rec};
  g_asi_average[0] = 9;
  // Status 0 does not prove that the output list was filled. With one frame, or with six, the
  // entries keep what the caller put there, so a caller has to check the count itself.
  EXPECT_EQ(RearrangeExpBracketedYUVBuffer(one, 1, ordered), 0);
  EXPECT_EQ(g_asi_average[0], 0);
  EXPECT_EQ(ordered[0], nullptr);
  QX_ImageBuffer *six[6] = {&a.rec, &b.rec, &a.rec, &b.rec, &a.rec, &b.rec};
  EXPECT_EQ(RearrangeExpBracketedYUVBuffer(six, 6, ordered), 0);
  EXPECT_EQ(ordered[0], nullptr);
}

// Called directly with frames smaller than the first one (a 4:2:0 frame
// after a packed one): each is measured only over its own bytes.
TEST_P(OrderTest, SmallerFramesAreNotReadPastTheirEnd) {
  const int32_t w = 36, h = 10;
  // The packed frame holds 720 bytes and each 4:2:0 frame 540, of which 360 are luma. Measuring
  // the later frames with the first one's size would run 180 bytes past their vectors.
  Frame se(w, h, QX_FMT_YUYV, 10), ae(w, h, QX_FMT_SP420, 20), le(w, h, QX_FMT_SP420, 30);
  Offsets(se.rec);
  QX_ImageBuffer *ordered[3] = {};
  QX_ImageBuffer *three[3] = {&se.rec, &ae.rec, &le.rec};
  ASSERT_EQ(RearrangeExpBracketedYUVBuffer(three, 3, ordered), 0);
  QX_ImageBuffer *two[2] = {&se.rec, &ae.rec};
  ASSERT_EQ(RearrangeExpBracketedYUVBuffer(two, 2, ordered), 0);
}

INSTANTIATE_TEST_SUITE_P(CorePreference, OrderTest, ::testing::Values(4, 2));

TEST(FindAverage, HandComputedMeans) {
  tarvex_test::ResetGlobals();
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t format;
    int32_t ystart;
    int32_t want;
  } kCases[] = {
      {{1, 2, 3, 4, 5}, QX_FMT_NV16, 0, 3},
      {{1, 2, 3, 4, 6}, QX_FMT_SP420_ALT, 0, 3},         // 16 / 5 truncates
      {{10, 99, 20, 99, 30, 99}, QX_FMT_YUYV, 0, 20},    // luma at even offsets
      {{99, 10, 99, 20, 99, 31, 99, 41}, QX_FMT_UYVY, 1, 25},  // odd offsets
      {{10, 99, 20, 99, 31}, QX_FMT_YUYV, 0, 30},        // 3 samples / (5 >> 1)
      {{10, 20, 30}, 2, 0, 0},                           // unknown code
      {{10, 20, 30}, 0, 0, 0},
      {{7}, QX_FMT_YUYV, 0, 0},                          // no luma pair
  };
  // Traces of the less obvious rows: UYVY sums 10 + 20 + 31 + 41 = 102 over 4 samples, giving 25.
  // The 5-byte YUYV row sums 61 over 5 >> 1 = 2, giving 30. The 1-byte row has 1 >> 1 = 0 samples,
  // so the result must be 0 and not a division by zero.
  for (const Case &c : kCases) {
    g_si_Ystart = c.ystart;
    // Starts at -1 so that a stored mean of 0 can be told from a slot that was never written.
    int32_t slot = -1;
    std::vector<uint8_t> exact = c.bytes;  // nothing beyond
    FindAverageJob job = {&slot, exact.data(), static_cast<int32_t>(exact.size()), c.format};
    // The return value is null, as for a thread entry point; the mean comes back through the slot
    // pointer in the job.
    EXPECT_EQ(v_run_FindAverage(&job), nullptr);
    EXPECT_EQ(slot, c.want) << "format " << c.format;
  }
  int32_t slot = -1;
  FindAverageJob none = {&slot, nullptr, 0, QX_FMT_NV16};
  v_run_FindAverage(&none);
  EXPECT_EQ(slot, 0);
  tarvex_test::ResetGlobals();
}

// The vector sums against their scalar reference forms, for every length
// around the 16-byte steps and unaligned starts.
TEST(FindAverage, VectorSumsMatchScalar) {
  // Lengths up to 100 cover zero to six full 16-byte steps with each possible tail. The vector
  // ends exactly at off + n, so a step that reads too far leaves the buffer.
  for (int32_t n = 0; n <= 100; ++n) {
    for (int32_t off = 0; off < 3; ++off) {
      const std::vector<uint8_t> v = tarvex_test::RandomBytes(off + n, n * 5 + off);
      const uint8_t *b = v.data() + off;
      ASSERT_EQ(tarvex::SumBytes(b, n), tarvex::SumBytesScalar(b, n)) << n;
      // A start of 2 skips the first pair, and for lengths 0 and 1 it lies past the end, where
      // both forms still have to agree.
      for (int32_t ys : {0, 1, 2})
        ASSERT_EQ(tarvex::SumPackedLuma(b, n, ys), tarvex::SumPackedLumaScalar(b, n, ys)) << n;
    }
  }
  // A frame of 16,843,009 luma samples of 255 just fills 32 bits.
  std::vector<uint8_t> big(16843009u, 255);
  // 16,843,009 x 255 = 4,294,967,295, the largest uint32_t value; one more such sample would wrap
  // the sum.
  EXPECT_EQ(tarvex::SumBytes(big.data(), static_cast<int32_t>(big.size())), 0xFFFFFFFFu);
}

TEST(OrderRealBrackets, MeansMatchAReferenceAndRiseWithExposure) {
  tarvex_test::ResetGlobals();
  g_si_CorePreference = 4;
  for (const char *scene : {"indoor-window", "sunset-beach"}) {
    for (const char *ext : {"yuyv", "nv16"}) {
      SCOPED_TRACE(testing::Message() << scene << "." << ext);
      std::vector<uint8_t> d[3] = {tarvex_test::ReadBracket(scene, std::string("se.") + ext),
                                   tarvex_test::ReadBracket(scene, std::string("ae.") + ext),
                                   tarvex_test::ReadBracket(scene, std::string("le.") + ext)};
      int32_t w = 0, h = 0;
      // The skip returns from the whole test, so the scenes and formats after a missing one are
      // not tried either.
      if (d[0].empty() || d[1].empty() || d[2].empty() || !tarvex_test::BracketSize(scene, &w, &h))
        GTEST_SKIP() << "brackets not available";
      const int32_t format = std::string(ext) == "yuyv" ? QX_FMT_YUYV : QX_FMT_NV16;
      QX_ImageBuffer rec[3];
      QX_ImageBuffer *frames[3];
      for (int i = 0; i < 3; ++i) {
        // The records carry no byte count, so the file size is checked before the ordering reads
        // through them.
        ASSERT_EQ(d[i].size(), tarvex::FrameBytes(format, w, h));
        rec[i] = {w, h, 0, w, format, d[i].data()};
        frames[i] = &rec[i];
      }
      tarvex::DerivePlaneOffsets(format, w, h);
      QX_ImageBuffer *ordered[3] = {};
      ASSERT_EQ(RearrangeExpBracketedYUVBuffer(frames, 3, ordered), 0);
      // Reference: plain sums of the luma samples; le from its two halves.
      const size_t n = static_cast<size_t>(w) * h;
      // Sums in 64 bits and truncates once. For YUYV sample j sits at byte 2j, for NV16 at byte j.
      auto mean = [&](const uint8_t *p, size_t samples) {
        uint64_t sum = 0;
        for (size_t j = 0; j < samples; ++j) sum += format == QX_FMT_YUYV ? p[2 * j] : p[j];
        return static_cast<int32_t>(sum / samples);
      };
      const size_t half = n / 2;
      const uint8_t *le = d[2].data();
      // The second half starts at byte 2 x half in a packed frame and at byte half in a planar
      // one. Each half truncates on its own before the shift, so the result can be one below the
      // whole-frame mean.
      const int32_t le_mean =
          (mean(le, half) + mean(le + (format == QX_FMT_YUYV ? 2 * half : half), half)) >> 1;
      EXPECT_EQ(g_asi_average[0], le_mean);
      EXPECT_EQ(g_asi_average[1], mean(d[1].data(), n));
      EXPECT_EQ(g_asi_average[2], mean(d[0].data(), n));
      // Three frames keep the caller's order, so a strict rise here comes from the brackets
      // themselves and not from sorting.
      EXPECT_GT(g_asi_average[0], g_asi_average[1]);
      EXPECT_GT(g_asi_average[1], g_asi_average[2]);
    }
  }
  tarvex_test::ResetGlobals();
}

}  // namespace
