// Image files: PNG and JPEG round trips, extension rules, and the
// temporary-name-then-rename writer.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "errors.h"
#include "image_io.h"

namespace tarvex_cli {
namespace {

// Tests reading and writing of image files against a real directory. The fixture makes a fresh
// temporary directory for each test and empties it afterwards, and its file count lets tests
// notice a temporary file that was left behind. The tests write through the library, read back and
// compare: exactly for PNG and raw bytes, by signal-to-noise ratio for JPEG. The rest cover
// replacement of existing files, failures reported as CliError, and the choice of file kind from a
// name.
class ToolImageIo : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarvex-io-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    DIR *d = opendir(dir_.c_str());
    if (d != nullptr) {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.' || (e->d_name[1] != '\0' && e->d_name[1] != '.')) unlink((dir_ + "/" + e->d_name).c_str());
      closedir(d);
    }
    rmdir(dir_.c_str());
  }
  int FileCount() const {
    int n = 0;
    DIR *d = opendir(dir_.c_str());
    while (dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    closedir(d);
    return n;
  }
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// Red ramps across and green ramps down, each reaching 255 at the far edge. Both sizes must be at
// least 2, because the ramps divide by w - 1 and h - 1.
RgbImage Gradient(int w, int h) {
  RgbImage img;
  img.width = w;
  img.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      img.pixels.push_back(static_cast<uint8_t>(x * 255 / (w - 1)));
      img.pixels.push_back(static_cast<uint8_t>(y * 255 / (h - 1)));
      img.pixels.push_back(static_cast<uint8_t>((x + y) & 255));
    }
  return img;
}

TEST_F(ToolImageIo, PngRoundTripIsExact) {
  const RgbImage img = Gradient(37, 21);  // odd sizes on purpose
  WritePng(Path("a.png"), img);
  const RgbImage back = ReadImage(Path("a.png"));
  EXPECT_EQ(back.width, 37);
  EXPECT_EQ(back.height, 21);
  EXPECT_EQ(back.pixels, img.pixels);
  EXPECT_EQ(FileCount(), 1);  // no temporary left beside it
}

TEST_F(ToolImageIo, JpegRoundTripIsClose) {
  const RgbImage img = Gradient(64, 48);
  WriteJpeg(Path("a.jpg"), img, 95);
  const RgbImage back = ReadImage(Path("a.jpg"));
  // The sizes are asserted, not just expected, because the loop below indexes the decoded pixels
  // by the source's length.
  ASSERT_EQ(back.width, 64);
  ASSERT_EQ(back.height, 48);
  double se = 0;
  for (size_t i = 0; i < img.pixels.size(); ++i) {
    const double d = static_cast<double>(img.pixels[i]) - back.pixels[i];
    se += d * d;
  }
  // The 30 dB floor allows a mean squared error of about 65, or roughly 8 levels per sample. An
  // exact match divides by zero and gives infinity, which still passes.
  const double psnr = 10 * std::log10(255.0 * 255.0 / (se / img.pixels.size()));
  EXPECT_GT(psnr, 30.0);
}

TEST_F(ToolImageIo, RawWriteAndReadBack) {
  const std::vector<uint8_t> bytes = {0, 1, 2, 250, 255};
  WriteRaw(Path("f.yuv"), bytes);
  EXPECT_EQ(ReadWholeFile(Path("f.yuv")), bytes);
}

TEST_F(ToolImageIo, UncommittedFileLeavesNothingAndKeepsTheOld) {
  WriteRaw(Path("keep.yuv"), {7});
  {
    // The object leaves scope without a commit, so its destructor has to drop the temporary and
    // leave the old byte 7 in place.
    AtomicFile f(Path("keep.yuv"));
    std::fputs("partial", f.file());
    EXPECT_EQ(FileCount(), 2);  // the temporary beside the old file
  }
  EXPECT_EQ(FileCount(), 1);
  EXPECT_EQ(ReadWholeFile(Path("keep.yuv")), std::vector<uint8_t>{7});
}

TEST_F(ToolImageIo, CommitReplacesTheOldFile) {
  WriteRaw(Path("r.yuv"), {7});
  WriteRaw(Path("r.yuv"), {8, 9});
  EXPECT_EQ(ReadWholeFile(Path("r.yuv")), (std::vector<uint8_t>{8, 9}));
  EXPECT_EQ(FileCount(), 1);
}

TEST_F(ToolImageIo, ErrorsAreCliErrors) {
  EXPECT_THROW(ReadImage(Path("missing.png")), CliError);
  // The name says PNG but the content is plain text, so the failure has to come from decoding and
  // not from the extension.
  WriteRaw(Path("text.png"), {'h', 'i', '\n'});
  EXPECT_THROW(ReadImage(Path("text.png")), CliError);
  EXPECT_THROW(WritePng(Path("no/dir/x.png"), Gradient(4, 4)), CliError);
  EXPECT_THROW(CheckWritable(Path("no/dir/x.png")), CliError);
  CheckWritable(Path("ok.png"));
  EXPECT_EQ(FileCount(), 1);  // text.png only
}

TEST(ToolFileKind, ExtensionsDecideTheKind) {
  const struct {
    const char *name;
    FileKind kind;
    bool has_layout;
  } cases[] = {{"a.png", FileKind::kPng, false},   {"dir.x/A.PNG", FileKind::kPng, false},
               {"a.jpg", FileKind::kJpeg, false},  {"a.JPEG", FileKind::kJpeg, false},
               {"a.yuv", FileKind::kRaw, false},   {"a.nv16", FileKind::kRaw, true},
               {"a.b.yuyv", FileKind::kRaw, true}, {"a.nv12", FileKind::kRaw, true}};
  for (const auto &c : cases) {
    Layout l;
    bool has;
    EXPECT_EQ(KindFromName(c.name, &l, &has), c.kind) << c.name;
    EXPECT_EQ(has, c.has_layout) << c.name;
  }
  Layout l;
  bool has;
  // A dot in a directory name does not count as an extension, and neither does a trailing dot with
  // nothing after it.
  for (const char *bad : {"a.bmp", "noext", "dir.png/file", "a."}) EXPECT_THROW(KindFromName(bad, &l, &has), CliError) << bad;
}

}  // namespace
}  // namespace tarvex_cli
