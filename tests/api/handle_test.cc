/*
 * Tests the life of a handle: creation, initialisation with parameters and an optional tuning
 * file, and release. The fixture resets the library's globals and creates a fresh handle for each
 * test, then releases it. Initialisation writes partly to the handle and partly to process-wide
 * globals, so the tests check both. Tuning settings are read from a temporary file, and their
 * effect is checked in the globals and in the captured log.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "common/test_util.h"
#include "tarvex.h"

namespace {

// mkstemp replaces the X characters in the array with a unique name, which is what gets returned.
// The caller removes the file.
std::string WriteTemp(const std::string &text) {
  char name[] = "/tmp/tarvex-tuning-XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) {
    (void)!write(fd, text.data(), text.size());
    close(fd);
  }
  return name;
}

class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tarvex_test::ResetGlobals();
    ASSERT_EQ(QX_Create(&handle_), QX_STATUS_OK);
  }
  void TearDown() override { QX_Release(handle_); }
  QX_Handle *handle_ = nullptr;
};

}  // namespace

TEST_F(HandleTest, CreateSetsQuadCoreAndZeroes) {
  EXPECT_EQ(g_si_CorePreference, 4);
  EXPECT_EQ(handle_->si_width, 0);
  EXPECT_EQ(handle_->si_mode, 0);
  EXPECT_EQ(QX_Create(nullptr), QX_STATUS_NULLPTR);
  EXPECT_EQ(QX_Release(nullptr), QX_STATUS_OK);
}

TEST_F(HandleTest, InitCopiesSettings) {
  uint8_t scrap[16];
  const struct {
    int32_t core;
    uint8_t *scrap;
    int32_t out_format;
    int32_t want_core;
    int32_t want_out;
  } kCases[] = {{2, nullptr, 5, 2, 0}, {3, nullptr, 1, 4, 0}, {4, scrap, 1, 4, 1}, {0, scrap, 9, 4, 9}};
  // A core preference of 2 is kept, while 3 and 0 become 4. The output format is stored only when
  // scrap memory is given: 5 without it leaves 0, and 9 with it stays 9.
  for (const auto &c : kCases) {
    // The parameter record takes height before width.
    QX_InitParams p = {720, 1280, 1, QX_MODE_HDR_STRONG, c.core, c.out_format, c.scrap};
    ASSERT_EQ(QX_Init(handle_, &p, nullptr), QX_STATUS_OK);
    EXPECT_EQ(g_si_CorePreference, c.want_core);
    EXPECT_EQ(handle_->si_outFormat, c.want_out);
    EXPECT_EQ(g_pub_MemoryBlock, c.scrap);
    EXPECT_EQ(handle_->si_height, 720);
    EXPECT_EQ(handle_->si_width, 1280);
    EXPECT_EQ(handle_->ui_registration, 1);
    EXPECT_EQ(handle_->si_mode, QX_MODE_HDR_STRONG);
    EXPECT_EQ(g_si_satrange, -1);
  }
}

TEST_F(HandleTest, NullArgumentsChangeNothing) {
  QX_InitParams p = {720, 1280, 1, 3, 2, 0, nullptr};
  // 7 and 5 are marker values that a successful initialisation would overwrite, so they show that
  // the null checks come before any write.
  g_si_CorePreference = 7;
  g_si_satrange = 5;
  EXPECT_EQ(QX_Init(nullptr, &p, nullptr), QX_STATUS_NULLPTR);
  EXPECT_EQ(QX_Init(handle_, nullptr, nullptr), QX_STATUS_NULLPTR);
  EXPECT_EQ(g_si_CorePreference, 7);
  EXPECT_EQ(g_si_satrange, 5);
  EXPECT_EQ(handle_->si_width, 0);
}

TEST_F(HandleTest, TuningFileSettings) {
  tarvex_test::LogCapture log;
  const std::string path = WriteTemp(
      "ColorSaturation = 9\n"          // before any section: ignored
      "[other]\nDumpYUYV = 1\n"        // other section: ignored
      "[hdr]\ncolorsaturation = 6\n"   // case-insensitive
      "ColorSaturation = 300\n"        // out of range: 6 stays (no wrap to 44)
      "DumpYUYV = 2 ; no dump\n"
      "SimUYVYM0=1\nSimUYVYM0=-1\n"  // -1 would wrap to 255: 1 stays
      "DumpNV16: 3\nTimeDelay = -70000\nBrightness = 9\n");
  QX_InitParams p = {720, 1280, 0, 3, 4, 0, nullptr};
  // Refused settings in the file do not fail the initialisation; they are logged and the earlier
  // value stays.
  EXPECT_EQ(QX_Init(handle_, &p, path.c_str()), QX_STATUS_OK);
  std::remove(path.c_str());
  EXPECT_EQ(g_si_satrange, 6);
  EXPECT_EQ(ui_dumpYUYV, 2);
  EXPECT_EQ(ui_simUYVYM0, 1);
  EXPECT_EQ(ui_dumpNV16, 3);
  // The delay is not held to the 0..255 range of the other settings; -70000 would not fit 16 bits
  // either.
  EXPECT_EQ(si_timeDelay, -70000);
  EXPECT_TRUE(log.Contains("Tarvex", "ui_dumpYUYV=2\n"));
  EXPECT_TRUE(log.Contains("Tarvex", "si_timeDelay=-70000\n"));
  EXPECT_TRUE(log.Contains("Tarvex", "ColorSaturation=300 out of range 0..255, setting kept\n"));
  EXPECT_TRUE(log.Contains("Tarvex", "SimUYVYM0=-1 out of range 0..255, setting kept\n"));
  EXPECT_TRUE(log.Contains("Tarvex", "Scrap Memory is NULL"));

  // A second initialisation resets the saturation and debug settings.
  EXPECT_EQ(QX_Init(handle_, &p, "/nonexistent/tuning.ini"), QX_STATUS_OK);
  EXPECT_EQ(g_si_satrange, -1);
  EXPECT_EQ(ui_dumpYUYV, 0);
  EXPECT_EQ(ui_simUYVYM0, 0);
  EXPECT_EQ(si_timeDelay, 0);
}
