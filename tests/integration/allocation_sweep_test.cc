// Allocation failure everywhere in a capture: for each capture type,
// allocation n = 1, 2, ... of QX_Run fails until a capture gets through
// without reaching n. For every n the capture returns (no exception, no
// crash; the ASan stage adds: no leak) and either
//   - gives the unfailed run's status and exactly its bytes (a pass with a
//     fallback of its own, or a failure the design ends with anyway), or
//   - gives a failure status, and the buffer the result goes to (out, or
//     frames[0] in scrap mode) holds the auto exposure in the result's
//     layout, or (a registration failure in scrap memory) is untouched, as
//     the header promises.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/alloc_failure.h"
#include "common/test_util.h"
#include "integration/capture_fixture.h"
#include "tarvex.h"

namespace {

using tarvex_test::AllocFailure;
using tarvex_test::Bracket;

struct CaptureType {
  const char *name;
  int32_t W, H, mode, inCode, outCode, cores;
  bool scrap, registration;
};

struct Result {
  int32_t status = -1;
  std::vector<uint8_t> dest;  // out, or frames[0] in scrap mode
  bool fired = false;
  int64_t counted = 0;
};

// One capture of the type on fresh frames; allocation `nth` of QX_Run fails
// (0: none).
Result Capture(const CaptureType &t, const std::vector<uint8_t> yuyv[3], int64_t nth) {
  tarvex_test::ResetGlobals();
  tarvex_test::ProgressLog::Reset();
  Bracket b = tarvex_test::MakeBracket(yuyv, t.W, t.H, t.inCode);
  std::vector<uint8_t> scrap(t.scrap ? 2u * t.W * t.H : 0);
  std::vector<uint8_t> out(t.scrap ? 0 : 2u * t.W * t.H, 0x5A);
  QX_Handle *h = nullptr;
  Result r;
  if (QX_Create(&h) != 0) return r;
  QX_InitParams p = {t.H, t.W, static_cast<uint8_t>(t.registration), t.mode, t.cores,
                     t.outCode, t.scrap ? scrap.data() : nullptr};
  EXPECT_EQ(QX_Init(h, &p, nullptr), 0);
  QX_ImageBuffer outRec = {t.W, t.H, 0, 2 * t.W, t.outCode, out.data()};
  testing::internal::CaptureStdout();
  AllocFailure::Arm(nth);
  r.status = QX_Run(h, nullptr, b.ptrs, 3, t.scrap ? nullptr : &outRec, 0,
                    tarvex_test::ProgressLog::Callback, 0);
  r.counted = AllocFailure::Disarm();
  r.fired = nth != 0 && AllocFailure::Fired();
  testing::internal::GetCapturedStdout();
  QX_Release(h);
  const size_t bytes = tarvex_test::FrameSize(t.outCode, t.W, t.H);
  if (t.scrap)
    r.dest.assign(b.data[0].begin(), b.data[0].begin() + bytes);
  else
    r.dest.assign(out.begin(), out.begin() + bytes);
  EXPECT_FALSE(tarvex_test::ProgressLog::values.empty());
  if (!tarvex_test::ProgressLog::values.empty()) {
    EXPECT_EQ(tarvex_test::ProgressLog::values.front(), 0);
    EXPECT_EQ(tarvex_test::ProgressLog::values.back(), 100);
  }
  tarvex_test::ResetGlobals();
  return r;
}

TEST(AllocationSweep, EveryFailureIsReportedWithAWholeFrameOrChangesNothing) {
  // Odd map widths (332 / 4 = 83) and heights off the 16-row grid as well
  // as the plain sizes; every mode, layout family, worker count, both
  // destinations, registration on and off.
  const CaptureType kTypes[] = {
      {"yuyv m3 4w out", 256, 128, QX_MODE_HDR, QX_FMT_YUYV, QX_FMT_YUYV, 4, false, true},
      {"yuyv m5 scrap", 332, 244, QX_MODE_HDR_STRONG, QX_FMT_YUYV, QX_FMT_YUYV, 4, true, true},
      {"nv16>yuyv m3 scrap", 256, 128, QX_MODE_HDR, QX_FMT_NV16, QX_FMT_YUYV, 4, true, true},
      {"nv16 m5 2w out", 332, 244, QX_MODE_HDR_STRONG, QX_FMT_NV16, QX_FMT_NV16, 2, false, true},
      {"420 m6 scrap noreg", 256, 128, QX_MODE_HDR_LIGHT, QX_FMT_SP420, QX_FMT_SP420, 4, true,
       false},
      {"420 m7 2w out", 332, 244, QX_MODE_HDR_MEDIUM, QX_FMT_SP420_ALT, QX_FMT_SP420_ALT, 2, false,
       true},
      {"yu16>yuyv m7 4w out", 256, 128, QX_MODE_HDR_MEDIUM, QX_FMT_YU16, QX_FMT_YUYV, 4, false,
       true},
      {"uyvy>yuyv m3 2w noreg", 256, 128, QX_MODE_HDR, QX_FMT_UYVY, QX_FMT_YUYV, 2, false, false},
      {"yuyv m2 2w out", 256, 128, QX_MODE_2FRAME, QX_FMT_YUYV, QX_FMT_YUYV, 2, false, true},
      {"nv16>yuyv m8 4w out", 332, 244, QX_MODE_HDR_FINE, QX_FMT_NV16, QX_FMT_YUYV, 4, false,
       true},
      {"yuyv m8 2w scrap", 256, 128, QX_MODE_HDR_FINE, QX_FMT_YUYV, QX_FMT_YUYV, 2, true, true},
  };
  for (const CaptureType &t : kTypes) {
    SCOPED_TRACE(t.name);
    const std::vector<uint8_t> yuyv[3] = {tarvex_test::SyntheticYuyv(t.W, t.H, 90, 0),
                                          tarvex_test::SyntheticYuyv(t.W, t.H, 256, 0),
                                          tarvex_test::SyntheticYuyv(t.W, t.H, 600, 20)};
    const Result want = Capture(t, yuyv, 0);
    ASSERT_EQ(want.status, t.mode == QX_MODE_2FRAME ? QX_STATUS_NULLPTR : QX_STATUS_OK);
    // The frame a failure leaves: the auto exposure in the result's layout.
    const std::vector<uint8_t> ae = tarvex_test::YuyvTo(t.outCode, yuyv[1], t.W, t.H);
    std::vector<uint8_t> untouched(tarvex_test::FrameSize(t.outCode, t.W, t.H), 0x5A);
    if (t.scrap) {
      const std::vector<uint8_t> se = tarvex_test::YuyvTo(t.inCode, yuyv[0], t.W, t.H);
      untouched.assign(se.begin(), se.begin() + untouched.size());
    }
    int64_t nth = 1;
    int failures = 0;
    for (;; ++nth) {
      SCOPED_TRACE(testing::Message() << "allocation " << nth << " of " << want.counted);
      const Result r = Capture(t, yuyv, nth);
      if (!r.fired) {
        EXPECT_EQ(r.status, want.status);
        EXPECT_TRUE(r.dest == want.dest);
        break;
      }
      if (r.status == want.status) {
        ASSERT_TRUE(r.dest == want.dest) << "status " << r.status << " with other bytes";
        continue;
      }
      ++failures;
      EXPECT_TRUE(r.status == QX_STATUS_NOMEM || r.status == QX_STATUS_ALLOC ||
                  r.status == QX_STATUS_REG_NULL)
          << r.status;
      ASSERT_TRUE(r.dest == ae || (t.scrap && r.dest == untouched))
          << "status " << r.status << " without the auto frame";
    }
    EXPECT_GT(failures, 0);
    EXPECT_GE(nth, want.counted);
  }
}

}  // namespace
