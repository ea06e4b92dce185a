// Option parsing, status words, the font and the contact sheet.
#include <gtest/gtest.h>

#include "contact_sheet.h"
#include "errors.h"
#include "font.h"
#include "options.h"
#include "status.h"
#include "tarvex.h"

namespace tarvex_cli {
namespace {

TEST(ToolOptions, SizesAndShifts) {
  int a = 0, b = 0;
  EXPECT_TRUE(ParseSize("640x480", &a, &b));
  EXPECT_EQ(a, 640);
  EXPECT_EQ(b, 480);
  // A capital X separates the numbers as well.
  EXPECT_TRUE(ParseSize("8X4", &a, &b));
  // The whole text must be two positive decimal numbers, with no sign or space anywhere. In
  // 0x10x4, a parser that guessed the base would read 0x10 as 16 and accept 16x4.
  for (const char *bad : {"", "640", "x480", "640x", "-4x4", "4x4x4", "axb", "0x4", " 640x480", "+640x480", "640x+480", "640 x480", "640x480 ", "0x10x4"}) EXPECT_FALSE(ParseSize(bad, &a, &b)) << bad;
  // Unlike a size, a shift may be negative.
  EXPECT_TRUE(ParseShift("4,-2", &a, &b));
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, -2);
  for (const char *bad : {"", "4", "4,", ",2", "4;2", "4,2,1"}) EXPECT_FALSE(ParseShift(bad, &a, &b)) << bad;
}

TEST(ToolOptions, ModesByNameAndNumber) {
  const struct {
    const char *text;
    int32_t mode;
  } cases[] = {{"hdr", 3}, {"strong", 5}, {"light", 6}, {"medium", 7}, {"two-frame", 2}, {"5", 5}};
  for (const auto &c : cases) {
    int32_t m = 0;
    EXPECT_TRUE(ParseMode(c.text, &m)) << c.text;
    EXPECT_EQ(m, c.mode);
  }
  int32_t m;
  // 4 is refused although 3 and 5 are accepted, so a number must be a known mode and not merely
  // lie in the range. Names are case-sensitive.
  EXPECT_FALSE(ParseMode("4", &m));
  EXPECT_FALSE(ParseMode("HDR", &m));
}

TEST(ToolOptions, FuseArguments) {
  // Options may stand between the images, and a value may follow an equals sign or come as the
  // next word. The images keep their relative order, which decides their slot in inputs.
  const FuseOptions o = ParseFuseArgs({"s.png", "--mode=strong", "a.png", "--no-registration", "l.png", "-o", "o.jpg",
                                       "--cores", "2", "--layout", "nv16", "--out-layout=yuyv", "--quality", "80",
                                       "--scrap", "--contact-sheet", "c.png", "--tuning", "t.ini", "--verbose"});
  EXPECT_EQ(o.inputs[0], "s.png");
  EXPECT_EQ(o.inputs[1], "a.png");
  EXPECT_EQ(o.inputs[2], "l.png");
  EXPECT_EQ(o.output, "o.jpg");
  EXPECT_EQ(o.mode, QX_MODE_HDR_STRONG);
  EXPECT_FALSE(o.registration);
  EXPECT_EQ(o.cores, 2);
  EXPECT_TRUE(o.has_layout);
  EXPECT_EQ(o.layout, Layout::kNv16);
  EXPECT_TRUE(o.has_out_layout);
  EXPECT_EQ(o.out_layout, Layout::kYuyv);
  EXPECT_EQ(o.quality, 80);
  EXPECT_TRUE(o.scrap);
  EXPECT_EQ(o.contact_sheet, "c.png");
  EXPECT_EQ(o.tuning, "t.ini");
  EXPECT_TRUE(o.verbose);

  // With only the required arguments, the defaults show. has_layout tells a layout that was asked
  // for from one left unset.
  const FuseOptions d = ParseFuseArgs({"s", "a", "l", "--output", "o.png"});
  EXPECT_EQ(d.mode, QX_MODE_HDR);
  EXPECT_TRUE(d.registration);
  EXPECT_EQ(d.cores, 4);
  EXPECT_FALSE(d.scrap);
  EXPECT_FALSE(d.has_layout);
}

// Two images are the fine mode's brackets and nothing else's.
TEST(ToolOptions, TwoImagesOnlyInTheFineMode) {
  EXPECT_THROW(ParseFuseArgs({"a.png", "b.png", "-o", "o.png"}), CliError);
  EXPECT_THROW(ParseFuseArgs({"a.png", "b.png", "-o", "o.png", "--mode", "strong"}), CliError);
  int32_t fine;
  // GTEST_SKIP returns from the test, so the two checks above run in every build and those below
  // only where ParseMode knows the name.
  if (!ParseMode("fine", &fine)) GTEST_SKIP() << "no fine mode in this tree";
  const FuseOptions o = ParseFuseArgs({"a.png", "--mode", "fine", "b.png", "-o", "o.png"});
  EXPECT_EQ(o.frame_count, 2);
  EXPECT_EQ(o.inputs[1], "b.png");
  // The third slot stays empty with two images, so frame_count says how many inputs are in use.
  EXPECT_TRUE(o.inputs[2].empty());
  EXPECT_EQ(ParseFuseArgs({"a.png", "b.png", "c.png", "-o", "o.png", "--mode", "fine"}).frame_count, 3);
  EXPECT_THROW(ParseFuseArgs({"a.png", "-o", "o.png", "--mode", "fine"}), CliError);
}

TEST(ToolOptions, BadFuseArgumentsAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"s", "a", "-o", "o.png"},           {"s", "a", "l"},
      {"s", "a", "l", "-o", "o", "--mode", "x"},   {"s", "a", "l", "-o", "o", "--cores", "8"},
      {"s", "a", "l", "-o", "o", "--scrap=1"},     {"s", "a", "l", "-o", "o", "--size", "12"},
      {"s", "a", "l", "-o"},                       {"s", "a", "l", "-o", "o", "--what"}};
  // Among the cases are a flag given a value (--scrap=1), an option at the end with its value
  // missing, and too few images for the default mode.
  for (const auto &args : cases) {
    try {
      ParseFuseArgs(args);
      ADD_FAILURE() << "accepted " << ::testing::PrintToString(args);
    } catch (const CliError &e) {
      EXPECT_EQ(e.exit_code(), kExitUsage);
    }
  }
}

TEST(ToolStatus, EveryCodeHasWords) {
  for (int32_t code : {QX_STATUS_OK, QX_STATUS_NOMEM, QX_STATUS_BADPARAM, QX_STATUS_NULLPTR, QX_STATUS_REG_HEIGHT,
                       QX_STATUS_REG_WIDTH, QX_STATUS_REG_NULL, QX_STATUS_ALLOC}) {
    const std::string t = StatusText(code);
    EXPECT_EQ(t.find("unknown"), std::string::npos) << t;
    // rfind with position 0 can match only at the start, so this is a prefix test: code 3 must
    // begin with "status 3 (".
    EXPECT_EQ(t.rfind("status " + std::to_string(code) + " (", 0), 0u) << t;
  }
  // A code outside the list still yields text, marked as unknown.
  EXPECT_NE(StatusText(99).find("unknown"), std::string::npos);
  EXPECT_NE(StatusText(3).find("parameters"), std::string::npos);
}

TEST(ToolFont, GlyphsAndWidths) {
  EXPECT_EQ(TextWidth("", 2), 0);
  EXPECT_EQ(TextWidth("A", 1), 5);
  // Glyphs are 5 columns wide with 1 column between them and none after the last: (5 + 1 + 5) * 2
  // = 22.
  EXPECT_EQ(TextWidth("AB", 2), 22);
  EXPECT_EQ(Glyph('a'), Glyph('A'));
  EXPECT_NE(Glyph('A'), Glyph('B'));
  EXPECT_EQ(Glyph('\x01'), Glyph('~'));  // both the fallback box
  EXPECT_EQ(Glyph('I')[0], 0x0E);       // ".###."
}

TEST(ToolContactSheet, LayoutAndLabels) {
  RgbImage a;
  a.width = 640;
  a.height = 480;
  a.pixels.assign(640 * 480 * 3, 200);
  RgbImage b = a;
  // The panels are passed as pointers, so both images must stay alive during the call. At width
  // 320, a 640x480 image shrinks to 320x240.
  const RgbImage sheet = MakeContactSheet({{"SE", &a}, {"RESULT", &b}}, 320, "CAPTION");
  // Two 320x240 panels with 8-pixel margins.
  EXPECT_EQ(sheet.width, 8 + 320 + 8 + 320 + 8);
  EXPECT_GT(sheet.height, 240 + 14);
  // Rows are packed at 3 bytes a pixel, and reading the first channel is enough to tell the
  // panel's grey from light label pixels.
  auto px = [&](int x, int y) { return sheet.pixels[(static_cast<size_t>(y) * sheet.width + x) * 3]; };
  // Scaled panel content sits below the label row.
  EXPECT_EQ(px(8 + 100, 8 + 14 + 4 + 100), 200);
  // The label "SE" put light pixels into the label row.
  int light = 0;
  // The scan covers just the label's box, 22 by 14 pixels. The threshold of 230 lies above the
  // panel's grey of 200, so panel pixels could not be counted as text.
  for (int y = 8; y < 8 + 14; ++y)
    for (int x = 8; x < 8 + TextWidth("SE", 2); ++x) light += px(x, y) > 230;
  EXPECT_GT(light, 20);
}

TEST(ToolContactSheet, ScaleAveragesAreas) {
  RgbImage img;
  img.width = 4;
  img.height = 2;
  img.pixels = {0, 0, 0, 100, 100, 100, 10, 10, 10, 10, 10, 10, 0, 0, 0, 100, 100, 100, 30, 30, 30, 30, 30, 30};
  // Each output pixel averages a 2x2 block: (0 + 100 + 0 + 100) / 4 = 50 on the left and (10 + 10
  // + 30 + 30) / 4 = 20 on the right. Index 3 is the first channel of the second pixel.
  const RgbImage half = ScaleToWidth(img, 2);
  ASSERT_EQ(half.width, 2);
  ASSERT_EQ(half.height, 1);
  EXPECT_EQ(half.pixels[0], 50);
  EXPECT_EQ(half.pixels[3], 20);
  EXPECT_EQ(ScaleToWidth(img, 8).width, 4);  // never enlarged
}

}  // namespace
}  // namespace tarvex_cli
