// Any size: padding by edge replication, and whole fuses of sizes the
// library cannot take, which must equal the padded bracket fused and
// cropped back.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <string>

#include "errors.h"
#include "fuse.h"
#include "image_io.h"
#include "pad.h"
#include "synth.h"
#include "tool_test_util.h"

namespace tarvex_cli {
namespace {

// The expected padding of a single plane, worked out sample by sample: positions past the edge
// clamp to the last row or column, so column 12 of a plane grown from 10 to 16 reads column 9. The
// source must not be empty.
std::vector<uint8_t> ReplicatedPlane(const std::vector<uint8_t> &src, int w, int h, int pw, int ph) {
  std::vector<uint8_t> out;
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) out.push_back(src[static_cast<size_t>(std::min(y, h - 1)) * w + std::min(x, w - 1)]);
  return out;
}

// Takes the top-left corner row by row, stepping by the source's full width but copying only w
// pixels. w and h must not exceed the source, or the copied ranges run into the next row or past
// the end.
RgbImage Crop(const RgbImage &src, int w, int h) {
  RgbImage out;
  out.width = w;
  out.height = h;
  for (int y = 0; y < h; ++y)
    out.pixels.insert(out.pixels.end(), src.pixels.begin() + static_cast<std::ptrdiff_t>(y) * src.width * 3,
                      src.pixels.begin() + (static_cast<std::ptrdiff_t>(y) * src.width + w) * 3);
  return out;
}

RgbImage Noise(int w, int h, unsigned seed) {
  RgbImage img;
  img.width = w;
  img.height = h;
  img.pixels.resize(static_cast<size_t>(w) * h * 3);
  // A linear congruential step with unsigned wraparound, so the same seed gives the same pixels.
  // The top byte is used because the low bits of such a generator repeat after short periods.
  for (uint8_t &p : img.pixels) p = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  return img;
}

TEST(ToolPad, TargetSizes) {
  // Each side grows on its own to the next multiple of 4, and to at least 128: 853 becomes 856, 1
  // becomes 128, and 5469 becomes 5472, the largest side accepted. A size that already fits stays
  // as it is and is not marked padded.
  const struct {
    int w, h, pw, ph;
  } cases[] = {
      {128, 128, 128, 128}, {129, 128, 132, 128}, {130, 131, 132, 132}, {131, 133, 132, 136},
      {1281, 853, 1284, 856}, {1, 1, 128, 128},   {127, 4000, 128, 4000}, {5469, 5472, 5472, 5472},
  };
  for (const auto &c : cases) {
    const PaddedSize p = PadTarget(c.w, c.h);
    EXPECT_EQ(p.width, c.pw) << c.w << "x" << c.h;
    EXPECT_EQ(p.height, c.ph) << c.w << "x" << c.h;
    EXPECT_EQ(p.padded, c.w != c.pw || c.h != c.ph) << c.w << "x" << c.h;
  }
  // One side over the limit is enough for a refusal, whichever it is.
  for (const auto &bad : {std::make_pair(5473, 128), std::make_pair(128, 5473), std::make_pair(6000, 4000)}) {
    try {
      PadTarget(bad.first, bad.second);
      ADD_FAILURE() << bad.first << "x" << bad.second << " accepted";
    } catch (const CliError &e) {
      EXPECT_NE(std::string(e.what()).find("at most 5472 pixels a side"), std::string::npos) << e.what();
    }
  }
}

TEST(ToolPad, PlanesReplicateEdgesAndCropBack) {
  // Planes: every plane repeats its own last sample (so a chroma sample
  // covers whole pixel pairs), in 4:2:2 and 4:2:0.
  for (bool c420 : {false, true}) {
    const RgbImage src = Noise(10, 6, 3);
    const YuvPlanes planes = RgbToPlanes(src, c420);
    const YuvPlanes grown = PadPlanes(planes, 16, 12);
    // Chroma is half as wide in both forms, 5 growing to 8, but only 4:2:0 halves its height: 3
    // rows grow to 6, against 6 to 12 in 4:2:2.
    const int ch = c420 ? 3 : 6, pch = c420 ? 6 : 12;
    EXPECT_EQ(grown.y, ReplicatedPlane(planes.y, 10, 6, 16, 12));
    EXPECT_EQ(grown.u, ReplicatedPlane(planes.u, 5, ch, 8, pch)) << c420;
    EXPECT_EQ(grown.v, ReplicatedPlane(planes.v, 5, ch, 8, pch)) << c420;
    // Cropping must undo the padding exactly, chroma included.
    const YuvPlanes back = CropPlanes(grown, 10, 6);
    EXPECT_EQ(back.y, planes.y);
    EXPECT_EQ(back.u, planes.u);
    EXPECT_EQ(back.v, planes.v);
  }
}

// Holds a temporary directory for the bracket files and writes brackets through a shaping
// function, so that the fuse under test and its reference differ only in how the same frames are
// shaped.
class ToolAnySize : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarvex-pad-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the files go first. Names starting with a dot are
    // passed over, which covers the entries for the directory itself and its parent.
    DIR *d = opendir(dir_.c_str());
    if (d != nullptr) {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') unlink((dir_ + "/" + e->d_name).c_str());
      closedir(d);
    }
    rmdir(dir_.c_str());
  }
  // Writes the synthetic bracket cropped to w x h as <prefix>se.png ...
  FuseOptions WriteBracket(const SynthBracket &b, int w, int h, const std::string &prefix,
                           RgbImage (*shape)(const RgbImage &, int, int)) {
    // w and h are only handed on to shape. The prefix keeps two brackets apart in the one
    // directory.
    FuseOptions o;
    const RgbImage *frames[3] = {&b.se, &b.ae, &b.le};
    const char *names[3] = {"se", "ae", "le"};
    for (int i = 0; i < 3; ++i) {
      o.inputs[i] = dir_ + "/" + prefix + names[i] + ".png";
      WritePng(o.inputs[i], shape(*frames[i], w, h));
    }
    o.progress = 0;
    return o;
  }
  std::string dir_;
};

RgbImage Cropped(const RgbImage &src, int w, int h) { return Crop(src, w, h); }

// Each size is fused as given and, for the reference, padded by the test
// itself at the accepted size: the tool's result must be the reference's
// top-left corner, byte for byte.
TEST_F(ToolAnySize, FusesAsThePaddedBracketCroppedBack) {
  // The four sizes pad to 132x132, 1284x856, 260x132 and 128x128: both sides rounded up, and for
  // 100x60 both raised to the minimum.
  const struct {
    int w, h;
  } sizes[] = {{131, 129}, {1281, 853}, {258, 130}, {100, 60}};
  SynthOptions so;
  // Large enough for every crop below, the widest being 1281x853, and itself a size that needs no
  // padding.
  so.width = 1284;
  so.height = 856;
  const SynthBracket b = RenderBracket(so);
  for (const auto &s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const PaddedSize p = PadTarget(s.w, s.h);
    ASSERT_TRUE(p.padded);
    FuseOptions odd = WriteBracket(b, s.w, s.h, "odd-", Cropped);
    odd.output = dir_ + "/odd.png";
    const FuseReport report = RunFuse(odd);
    EXPECT_EQ(report.width, s.w);
    EXPECT_EQ(report.padded_width, p.width);
    EXPECT_NE(Summary(odd, report).find("(padded to " + std::to_string(p.width) + "x"), std::string::npos);

    // The reference: the same crop, replicated by the test to p's size.
    SynthBracket crop{Cropped(b.se, s.w, s.h), Cropped(b.ae, s.w, s.h), Cropped(b.le, s.w, s.h)};
    // shape is a plain function pointer, so the lambda may not capture anything; statics can be
    // read without a capture. They are assigned on every pass because a static's initialiser would
    // run only for the first size.
    static int pw, ph;
    pw = p.width;
    ph = p.height;
    // The lambda ignores the width and height it is given, hence the zeros, and pads to pw x ph.
    FuseOptions ref = WriteBracket(crop, 0, 0, "ref-", [](const RgbImage &i, int, int) { return EdgePadded(i, pw, ph); });
    ref.output = dir_ + "/ref.png";
    RunFuse(ref);

    const RgbImage got = ReadImage(odd.output), want = ReadImage(ref.output);
    ASSERT_EQ(got.width, s.w);
    ASSERT_EQ(got.height, s.h);
    // Padding may influence the fused pixels near the edge, so the comparison is with the corner
    // of a padded fuse and not with a crop of an unpadded, larger one.
    EXPECT_EQ(got.pixels, Crop(want, s.w, s.h).pixels);
  }
}

// A real photograph's bracket cut to an odd size on both sides: the same
// rule on real content (skipped without the brackets beside the checkout).
TEST_F(ToolAnySize, RealBracketAtAnOddSize) {
  const std::string scene = std::string(TARVEX_BRACKETS_DIR) + "/indoor-window/";
  // Only ae.png is probed; se.png and le.png are expected to be beside it.
  if (access((scene + "ae.png").c_str(), R_OK) != 0) GTEST_SKIP() << "no real brackets at " << scene;
  SynthBracket b{ReadImage(scene + "se.png"), ReadImage(scene + "ae.png"), ReadImage(scene + "le.png")};
  // One less than the stored size on each side: 1279x851 pads back up to 1280x852, with a single
  // replicated column and row.
  const int w = b.ae.width - 1, h = b.ae.height - 1;  // 1279x851
  FuseOptions odd = WriteBracket(b, w, h, "odd-", Cropped);
  odd.output = dir_ + "/odd.png";
  RunFuse(odd);
  static int pw, ph;
  const PaddedSize p = PadTarget(w, h);
  pw = p.width;
  ph = p.height;
  SynthBracket crop{Cropped(b.se, w, h), Cropped(b.ae, w, h), Cropped(b.le, w, h)};
  FuseOptions ref = WriteBracket(crop, 0, 0, "ref-", [](const RgbImage &i, int, int) { return EdgePadded(i, pw, ph); });
  ref.output = dir_ + "/ref.png";
  RunFuse(ref);
  const RgbImage got = ReadImage(odd.output);
  ASSERT_EQ(got.width, w);
  ASSERT_EQ(got.height, h);
  EXPECT_EQ(got.pixels, Crop(ReadImage(ref.output), w, h).pixels);
}

// The refusal must name both the size given and the limit, and must come before an output file
// exists. The frames are flat grey because only their size matters.
TEST_F(ToolAnySize, AboveTheLimitIsRefusedNamingIt) {
  RgbImage big;
  big.width = 6000;
  big.height = 4000;
  big.pixels.assign(static_cast<size_t>(big.width) * big.height * 3, 90);
  FuseOptions o;
  for (int i = 0; i < 3; ++i) {
    o.inputs[i] = dir_ + "/big" + std::to_string(i) + ".png";
    WritePng(o.inputs[i], big);
  }
  o.output = dir_ + "/out.png";
  o.progress = 0;
  try {
    RunFuse(o);
    ADD_FAILURE() << "6000x4000 accepted";
  } catch (const CliError &e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("6000x4000"), std::string::npos) << m;
    EXPECT_NE(m.find("5472 pixels a side"), std::string::npos) << m;
  }
  // access returns 0 when the file exists, so a nonzero result means that nothing was written.
  EXPECT_NE(access(o.output.c_str(), F_OK), 0);
}

// Raw frames are padded in their planes and a raw result is cropped the
// same way; odd raw sizes cannot exist in a chroma-pair layout.
TEST_F(ToolAnySize, RawFramesPadAndCropInTheirLayout) {
  SynthOptions so;
  so.width = 256;
  so.height = 192;
  const SynthBracket b = RenderBracket(so);
  // Both sides are even, as chroma pairs need, yet neither is accepted as it stands: 130 rounds up
  // to 132 and 126 is raised to 128.
  const int w = 130, h = 126;
  FuseOptions raw;
  const RgbImage *frames[3] = {&b.se, &b.ae, &b.le};
  for (int i = 0; i < 3; ++i) {
    raw.inputs[i] = dir_ + "/f" + std::to_string(i) + ".nv16";
    WriteRaw(raw.inputs[i], Pack(RgbToPlanes(Crop(*frames[i], w, h), false), Layout::kNv16));
  }
  // A raw file holds only samples, so the size has to be given with the options.
  raw.width = w;
  raw.height = h;
  raw.output = dir_ + "/out.nv16";
  raw.progress = 0;
  RunFuse(raw);

  // Starts from the same options so that only the inputs, size and output differ between the two
  // runs.
  FuseOptions ref = raw;
  for (int i = 0; i < 3; ++i) {
    ref.inputs[i] = dir_ + "/p" + std::to_string(i) + ".nv16";
    WriteRaw(ref.inputs[i],
             Pack(RgbToPlanes(EdgePadded(Crop(*frames[i], w, h), 132, 128), false), Layout::kNv16));
  }
  ref.width = 132;
  ref.height = 128;
  ref.output = dir_ + "/ref.nv16";
  RunFuse(ref);

  const std::vector<uint8_t> got = ReadWholeFile(raw.output), want = ReadWholeFile(ref.output);
  ASSERT_EQ(got.size(), FrameBytes(Layout::kNv16, w, h));
  const YuvPlanes g = Unpack(got.data(), w, h, Layout::kNv16);
  // The padded frame has longer rows, so the two files cannot be compared byte for byte; both are
  // split into planes and the reference is cropped there.
  const YuvPlanes r = CropPlanes(Unpack(want.data(), 132, 128, Layout::kNv16), w, h);
  EXPECT_EQ(g.y, r.y);
  EXPECT_EQ(g.u, r.u);
  EXPECT_EQ(g.v, r.v);

  raw.width = 131;
  EXPECT_THROW(RunFuse(raw), CliError);
}

}  // namespace
}  // namespace tarvex_cli
