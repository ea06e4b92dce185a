// The synthetic bracket: deterministic, ordered exposures, and the camera
// displacement it documents.
#include <gtest/gtest.h>

#include "errors.h"
#include "synth.h"

namespace tarvex_cli {
namespace {

double Mean(const RgbImage &img) {
  double s = 0;
  for (uint8_t b : img.pixels) s += b;
  return s / img.pixels.size();
}

uint8_t At(const RgbImage &img, int x, int y, int c) {
  return img.pixels[(static_cast<size_t>(y) * img.width + x) * 3 + c];
}

TEST(ToolSynth, SameOptionsSamePixels) {
  SynthOptions o;
  o.width = 256;
  o.height = 192;
  const SynthBracket a = RenderBracket(o), b = RenderBracket(o);
  EXPECT_EQ(a.se.pixels, b.se.pixels);
  EXPECT_EQ(a.ae.pixels, b.ae.pixels);
  EXPECT_EQ(a.le.pixels, b.le.pixels);
  EXPECT_EQ(a.ae.width, 256);
  EXPECT_EQ(a.ae.height, 192);
}

TEST(ToolSynth, ExposuresAreOrderedAndDistinct) {
  SynthOptions o;
  o.width = 256;
  o.height = 192;
  const SynthBracket b = RenderBracket(o);
  EXPECT_LT(Mean(b.se) + 10, Mean(b.ae));
  EXPECT_LT(Mean(b.ae) + 10, Mean(b.le));
}

// A scene point at (x, y) in ae is at (x - dx, y - dy) in se and at
// (x + dx, y + dy) in le: compare against the unshifted rendering.
TEST(ToolSynth, ShiftIsTheDocumentedDisplacement) {
  SynthOptions still, moved;
  still.width = moved.width = 192;
  still.height = moved.height = 128;
  still.dx = still.dy = 0;
  moved.dx = 5;
  moved.dy = -3;
  const SynthBracket a = RenderBracket(still), b = RenderBracket(moved);
  EXPECT_EQ(b.ae.pixels, a.ae.pixels);
  EXPECT_NE(b.se.pixels, a.se.pixels);
  for (int y = 8; y < 120; ++y)
    for (int x = 8; x < 184; ++x)
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(At(b.se, x - moved.dx, y - moved.dy, c), At(a.se, x, y, c)) << x << "," << y;
        ASSERT_EQ(At(b.le, x + moved.dx, y + moved.dy, c), At(a.le, x, y, c)) << x << "," << y;
      }
}

TEST(ToolSynth, SizeAndShiftLimits) {
  const struct {
    int w, h, dx, dy;
    bool ok;
  } cases[] = {{128, 128, 0, 0, true},    {5472, 128, 0, 0, true},  {132, 5472, 16, 0, true},
               {124, 128, 0, 0, false},   {130, 128, 0, 0, false},  {5476, 128, 0, 0, false},
               {128, 126, 0, 0, false},   {256, 192, 33, 0, false}, {256, 192, 0, -25, false}};
  for (const auto &c : cases) {
    SynthOptions o;
    o.width = c.w;
    o.height = c.h;
    o.dx = c.dx;
    o.dy = c.dy;
    if (c.ok)
      EXPECT_NO_THROW(CheckSynthOptions(o)) << c.w << "x" << c.h;
    else
      EXPECT_THROW(CheckSynthOptions(o), CliError) << c.w << "x" << c.h << " " << c.dx << "," << c.dy;
  }
}

// Other seeds re-draw the textures of the same scene; the exposure step
// moves se and le away from ae, which stays as it is.
TEST(ToolSynth, SeedAndExposureStep) {
  SynthOptions o;
  o.width = 256;
  o.height = 192;
  const SynthBracket base = RenderBracket(o);
  SynthOptions seeded = o;
  seeded.seed = 5;
  const SynthBracket s = RenderBracket(seeded);
  EXPECT_NE(s.ae.pixels, base.ae.pixels);
  EXPECT_NEAR(Mean(s.ae), Mean(base.ae), 3.0);

  SynthOptions narrow = o, wide = o;
  narrow.ev = 1.0;
  wide.ev = 3.0;
  const SynthBracket n = RenderBracket(narrow), w = RenderBracket(wide);
  EXPECT_EQ(n.ae.pixels, w.ae.pixels);
  EXPECT_LT(Mean(w.se) + 5, Mean(n.se));
  EXPECT_GT(Mean(w.le), Mean(n.le) + 5);

  for (double ev : {0.4, 4.5, -2.0}) {
    SynthOptions bad = o;
    bad.ev = ev;
    EXPECT_THROW(CheckSynthOptions(bad), CliError) << ev;
  }
  for (double ev : {0.5, 4.0}) {
    SynthOptions ok = o;
    ok.ev = ev;
    EXPECT_NO_THROW(CheckSynthOptions(ok)) << ev;
  }
}

}  // namespace
}  // namespace tarvex_cli
