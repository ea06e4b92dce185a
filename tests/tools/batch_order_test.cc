// How batch cuts a file list into brackets: name order, capture-time order,
// exposure order within a bracket, and the leftover tail.
#include <gtest/gtest.h>
#include <libexif/exif-data.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <string>
#include <vector>

#include "batch.h"
#include "batch_order.h"
#include "errors.h"
#include "image_io.h"
#include "metadata.h"
#include "options.h"
#include "tool_test_util.h"

namespace tarvex_cli {
namespace {

// Flattening to paths lets one EXPECT_EQ check a whole order, and a failure prints both lists.
std::vector<std::string> Paths(const std::vector<Shot> &shots) {
  std::vector<std::string> p;
  for (const Shot &s : shots) p.push_back(s.path);
  return p;
}

// The defaults describe a file without EXIF: an empty time and a zero exposure both count as
// missing when shots are ordered.
Shot At(const std::string &path, const std::string &time = "", double exposure = 0) {
  Shot s;
  s.path = path;
  s.capture_time = time;
  s.exposure_time = exposure;
  return s;
}

TEST(ToolBatchOrder, NaturalNameOrder) {
  const struct {
    const char *a, *b;
    bool less;
  } cases[] = {
      {"img2.jpg", "img10.jpg", true},   {"img10.jpg", "img2.jpg", false}, {"img002.jpg", "img10.jpg", true},
      {"a/img9.png", "b/img1.png", true}, {"IMG_0099", "IMG_0100", true},  {"x1y2", "x1y10", true},
      {"img.jpg", "img1.jpg", true},      {"img1", "img1", false},         {"img01", "img1", true},
  };
  // Runs of digits compare by value, so 2 sorts before 10 and 002 before 10, while an earlier
  // difference such as a/ against b/ outranks any number. Equal names must give false, as a sort
  // predicate requires, and 01 before 1 shows that names of equal value still get a fixed order.
  for (const auto &c : cases) EXPECT_EQ(NaturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(ToolBatchOrder, CaptureTimeOnlyWhenEveryFileHasOne) {
  std::vector<Shot> timed = {At("c.jpg", "2024:05:01 10:00:02"), At("a.jpg", "2024:05:01 10:00:03"),
                             At("b.jpg", "2024:05:01 10:00:01"), At("d.jpg", "2024:05:01 10:00:01")};
  // b.jpg and d.jpg share 10:00:01, so their names settle the tie; the other two follow by time,
  // against their name order.
  SortShots(&timed);
  EXPECT_EQ(Paths(timed), (std::vector<std::string>{"b.jpg", "d.jpg", "c.jpg", "a.jpg"}));

  std::vector<Shot> mixed = timed;
  // Clearing one time out of four is enough to send the whole list back to name order, because a
  // shot without a time has no place among timed ones.
  mixed[0].capture_time.clear();
  SortShots(&mixed);
  EXPECT_EQ(Paths(mixed), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
}

TEST(ToolBatchOrder, ExposureOrderWithinABracket) {
  // By exposure time; by bias when times are missing or all equal; else as given.
  std::vector<Shot> g = {At("1", "", 1 / 60.0), At("2", "", 1 / 250.0), At("3", "", 1 / 15.0)};
  // Shortest exposure comes first: 1/250, 1/60, 1/15 gives 2, 1, 3.
  EXPECT_TRUE(OrderByExposure(&g));
  EXPECT_EQ(Paths(g), (std::vector<std::string>{"2", "1", "3"}));

  std::vector<Shot> biased = {At("1", "", 0.01), At("2", "", 0.01), At("3", "", 0.01)};
  const double bias[3] = {2, 0, -2};
  // The times all tie at 0.01, so the bias decides. It falls 2, 0, -2 in the given order, so
  // sorting by it reverses the list.
  for (int i = 0; i < 3; ++i) {
    biased[i].has_bias = true;
    biased[i].exposure_bias = bias[i];
  }
  EXPECT_TRUE(OrderByExposure(&biased));
  EXPECT_EQ(Paths(biased), (std::vector<std::string>{"3", "2", "1"}));

  std::vector<Shot> partial = {At("1", "", 0.5), At("2"), At("3", "", 0.1)};
  // Shot 2 has neither a time nor a bias. The result is false and the list stays untouched;
  // sorting on the raw values 0.5, 0, 0.1 would have moved shot 2 to the front.
  EXPECT_FALSE(OrderByExposure(&partial));
  EXPECT_EQ(Paths(partial), (std::vector<std::string>{"1", "2", "3"}));
  for (Shot &s : biased) s.exposure_bias = 0;  // equal biases say nothing
  EXPECT_FALSE(OrderByExposure(&biased));
}

TEST(ToolBatchOrder, GroupsAndTheLeftoverTail) {
  std::vector<Shot> shots;
  // The shots go in backwards, from f11 to f1, so GroupShots has to sort them itself. Eleven files
  // in threes make three full brackets and a tail of two, and natural order keeps f10 and f11 in
  // that tail.
  for (int i = 11; i >= 1; --i) shots.push_back(At("f" + std::to_string(i) + ".png"));
  const std::vector<Bracket> b = GroupShots(shots, 3);
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(Paths(b[0].shots), (std::vector<std::string>{"f1.png", "f2.png", "f3.png"}));
  EXPECT_EQ(Paths(b[2].shots), (std::vector<std::string>{"f7.png", "f8.png", "f9.png"}));
  EXPECT_TRUE(b[2].complete);
  EXPECT_EQ(Paths(b[3].shots), (std::vector<std::string>{"f10.png", "f11.png"}));
  EXPECT_FALSE(b[3].complete);

  // The output is named after the first file by sort order, even when
  // exposure order puts another file first.
  std::vector<Shot> g = {At("d/a.JPG", "", 0.1), At("d/b.jpg", "", 0.01), At("d/c.jpg", "", 1)};
  const std::vector<Bracket> one = GroupShots(g, 3);
  EXPECT_EQ(one[0].shots[0].path, "d/b.jpg");
  BatchOptions o;
  o.dir = "out";
  // The stem a comes from d/a.JPG: its directory and extension are dropped, then the output
  // directory, the suffix and the format's extension are put around it.
  EXPECT_EQ(BatchOutputName(o, one[0]), "out/a-fused.jpg");
  o.format = "png";
  EXPECT_EQ(BatchOutputName(o, one[0]), "out/a-fused.png");
}

// A camera's EXIF block with a capture time, an exposure time and a bias.
std::vector<uint8_t> ShotExif(const std::string &time, uint32_t exposure_den, int bias_thirds) {
  ExifData *d = exif_data_new();
  // This byte order must match the one given to the exif_set calls below, which write straight
  // into the entries' raw data.
  exif_data_set_byte_order(d, EXIF_BYTE_ORDER_INTEL);
  AddExifAscii(d, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, time);
  // The entry has to join its IFD before it is initialized, since libexif reaches the byte order
  // through the parent. The IFD holds its own reference, so the pointer stays valid after the
  // unref here, until d itself is released.
  auto add = [&](ExifTag tag) {
    ExifEntry *x = exif_entry_new();
    exif_content_add_entry(d->ifd[EXIF_IFD_EXIF], x);
    exif_entry_initialize(x, tag);
    exif_entry_unref(x);
    return x;
  };
  exif_set_rational(add(EXIF_TAG_EXPOSURE_TIME)->data, EXIF_BYTE_ORDER_INTEL, {1, exposure_den});
  // The bias is stored in thirds of a stop, so -6 becomes -6/3 = -2.
  exif_set_srational(add(EXIF_TAG_EXPOSURE_BIAS_VALUE)->data, EXIF_BYTE_ORDER_INTEL, {bias_thirds, 3});
  unsigned char *bytes = nullptr;
  unsigned int size = 0;
  exif_data_save_data(d, &bytes, &size);
  // libexif allocates the saved block and leaves it to the caller, so the bytes are copied out
  // before the free.
  std::vector<uint8_t> out(bytes, bytes + size);
  std::free(bytes);
  exif_data_unref(d);
  return out;
}

// Six JPEGs whose names follow neither the capture order nor the exposure
// order: the shots' EXIF must decide both, read without the pixels.
TEST(ToolBatchOrder, ExifCaptureTimeAndExposureFromFiles) {
  char pattern[] = "/tmp/tarvex-shots-XXXXXX";
  // mkdtemp fills in the X characters in place, so pattern must be a writable array and is read
  // only after this call.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const struct {
    const char *name, *time;
    uint32_t den;
    int bias;
  } files[] = {
      {"a.jpg", "2026:12:24 17:06:00", 60, 0},  {"b.jpg", "2026:12:24 17:05:09", 250, -6},
      {"c.jpg", "2026:12:24 17:06:00", 15, 6},  {"d.jpg", "2026:12:24 17:05:09", 15, 6},
      {"e.jpg", "2026:12:24 17:05:09", 60, 0},  {"f.jpg", "2026:12:24 17:06:01", 250, -6},
  };
  RgbImage img;
  img.width = 16;
  img.height = 8;
  img.pixels.assign(16 * 8 * 3, 120);
  std::vector<Shot> shots;
  for (const auto &f : files) {
    ImageMetadata m;
    m.exif = ShotExif(f.time, f.den, f.bias);
    WriteJpeg(dir + "/" + f.name, img, 90, &m);
    shots.push_back(ReadShot(dir + "/" + f.name));
  }
  EXPECT_EQ(shots[1].capture_time, "2026:12:24 17:05:09");
  EXPECT_DOUBLE_EQ(shots[1].exposure_time, 1 / 250.0);
  EXPECT_TRUE(shots[1].has_bias);
  EXPECT_DOUBLE_EQ(shots[1].exposure_bias, -2.0);

  // By time, then name, the files run b, d, e, a, c, f, which cuts into {b, d, e} and {a, c, f}.
  // Exposure then reorders each bracket: 1/250, 1/60, 1/15 gives b, e, d and f, a, c.
  const std::vector<Bracket> b = GroupShots(shots, 3);
  ASSERT_EQ(b.size(), 2u);
  auto names = [&](const Bracket &x) {
    std::vector<std::string> n;
    for (const Shot &s : x.shots) n.push_back(s.path.substr(dir.size() + 1));
    return n;
  };
  EXPECT_EQ(names(b[0]), (std::vector<std::string>{"b.jpg", "e.jpg", "d.jpg"}));
  EXPECT_EQ(names(b[1]), (std::vector<std::string>{"f.jpg", "a.jpg", "c.jpg"}));
  EXPECT_TRUE(b[0].exposure_known);
  EXPECT_EQ(b[1].first, dir + "/a.jpg");  // by capture time, then name

  // Without EXIF (a PNG, a raw frame, an unreadable file): the path only.
  WritePng(dir + "/g.png", img);
  // Only g.png exists here. For the other two paths ReadShot must still return a Shot, as an
  // exception would fail the test.
  for (const char *name : {"g.png", "h.yuyv", "missing.jpg"}) {
    const Shot s = ReadShot(dir + "/" + name);
    EXPECT_TRUE(s.capture_time.empty()) << name;
    EXPECT_EQ(s.exposure_time, 0) << name;
  }
  // rmdir removes only an empty directory, so the files have to go first.
  for (const auto &f : files) unlink((dir + "/" + f.name).c_str());
  unlink((dir + "/g.png").c_str());
  rmdir(dir.c_str());
}

TEST(ToolBatchOrder, Arguments) {
  const BatchOptions o = ParseBatchArgs({"a.png", "--mode", "strong", "b.png", "-o", "dir", "-j", "3", "c.png",
                                         "--no-registration", "--format=jpg", "--quality", "80"});
  EXPECT_EQ(o.files, (std::vector<std::string>{"a.png", "b.png", "c.png"}));
  EXPECT_EQ(o.dir, "dir");
  EXPECT_EQ(o.jobs, 3);
  EXPECT_EQ(o.group, 3);
  EXPECT_EQ(o.format, "jpg");
  // Options that batch does not use itself are passed on in their given order, each value as a
  // separate word. -o, -j and --format are absent because batch keeps them.
  EXPECT_EQ(o.fuse_args, (std::vector<std::string>{"--mode", "strong", "--no-registration", "--quality", "80"}));
  const std::vector<std::vector<std::string>> bad = {
      {"a.png", "-o", "d", "--group", "4"},      {"a.png", "-o", "d", "--group", "2"},
      {"a.png", "-o", "d", "--mode", "ultra"},   {"a.png", "-o", "d", "--contact-sheet", "s.png"},
      {"a.png", "-o", "d", "--format", "bmp"},   {"a.png", "-o", "d", "-j", "0"},
      {"a.png"},                                 {"-o", "d"},
      {"a.png", "-o", "d", "--cores", "3"},
  };
  // Each list breaks one rule, such as a group size other than 3, zero jobs, no output directory
  // or no input files. Each must end in a CliError with the usage exit code; another exception
  // type would escape the catch and fail the test.
  for (const auto &args : bad) {
    try {
      ParseBatchArgs(args);
      ADD_FAILURE() << "accepted: " << ::testing::PrintToString(args);
    } catch (const CliError &e) {
      EXPECT_EQ(e.exit_code(), kExitUsage) << e.what();
    }
  }
}

}  // namespace
}  // namespace tarvex_cli
