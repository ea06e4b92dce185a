// EXIF and ICC from ae to the result: made here with libexif and a crafted
// profile, fused through the tool, read back from the files with libexif
// itself; and the contact sheet's upright panels.
#include <gtest/gtest.h>
#include <libexif/exif-data.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "contact_sheet.h"
#include "fuse.h"
#include "image_io.h"
#include "metadata.h"
#include "synth.h"
#include "tool_test_util.h"

namespace tarvex_cli {
namespace {

// The entry must be in its IFD before exif_entry_initialize, which takes the format and byte order
// from the parent and does nothing without one. The IFD takes its own reference, so dropping the
// local one leaves the returned pointer valid as long as d lives.
ExifEntry *AddInitialised(ExifData *d, ExifIfd ifd, ExifTag tag) {
  ExifEntry *e = exif_entry_new();
  exif_content_add_entry(d->ifd[ifd], e);
  exif_entry_initialize(e, tag);
  exif_entry_unref(e);
  return e;
}

// A camera's EXIF block: make, model, orientation, exposure time, the
// source's pixel dimensions and a thumbnail.
std::vector<uint8_t> CameraExif(int orientation, uint32_t exposure_den, uint32_t width, uint32_t height) {
  // Entries are written in Intel byte order throughout, matching the order set on the block; a
  // setter given another order would store numbers that read back swapped.
  ExifData *d = exif_data_new();
  exif_data_set_byte_order(d, EXIF_BYTE_ORDER_INTEL);
  AddExifAscii(d, EXIF_IFD_0, EXIF_TAG_MAKE, "Quillon");
  AddExifAscii(d, EXIF_IFD_0, EXIF_TAG_MODEL, "QX-7 Mark II");
  AddExifAscii(d, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2026:12:24 17:05:09");
  exif_set_short(AddInitialised(d, EXIF_IFD_0, EXIF_TAG_ORIENTATION)->data, EXIF_BYTE_ORDER_INTEL,
                 static_cast<ExifShort>(orientation));
  exif_set_rational(AddInitialised(d, EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME)->data, EXIF_BYTE_ORDER_INTEL,
                    {1, exposure_den});
  // SHORT dimensions, as many cameras write them.
  exif_set_short(AddInitialised(d, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION)->data, EXIF_BYTE_ORDER_INTEL,
                 static_cast<ExifShort>(width));
  exif_set_short(AddInitialised(d, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION)->data, EXIF_BYTE_ORDER_INTEL,
                 static_cast<ExifShort>(height));
  AddInitialised(d, EXIF_IFD_1, EXIF_TAG_COMPRESSION);
  // The bytes are a repeating pattern, since the tests look only at whether a thumbnail is
  // present. The ExifData takes ownership of the malloc'd buffer and frees it on the last unref.
  d->size = 600;
  d->data = static_cast<unsigned char *>(std::malloc(d->size));
  for (unsigned int i = 0; i < d->size; ++i) d->data[i] = static_cast<unsigned char>(i * 7);
  d->data[0] = 0xFF;
  d->data[1] = 0xD8;
  unsigned char *bytes = nullptr;
  unsigned int size = 0;
  // libexif allocates the serialised block and hands it to the caller, so it is copied into the
  // vector and then freed separately from d.
  exif_data_save_data(d, &bytes, &size);
  std::vector<uint8_t> out(bytes, bytes + size);
  std::free(bytes);
  exif_data_unref(d);
  return out;
}

// An RGB display profile's 128-byte header and empty tag table, then bytes
// that tell the three frames' profiles apart.
std::vector<uint8_t> Profile(uint8_t tag) {
  // 128 bytes of header, 4 of tag count left at zero, and 64 of filler: 196 bytes in total.
  std::vector<uint8_t> p(132 + 64, 0);
  // Writes big-endian, as ICC headers are stored: the size 196 becomes 0, 0, 0, 196.
  auto be32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  be32(0, static_cast<uint32_t>(p.size()));
  be32(8, 0x02100000);
  std::memcpy(&p[12], "mntrRGB XYZ ", 12);
  std::memcpy(&p[36], "acsp", 4);
  be32(68, 0x0000F6D6);  // D50
  be32(72, 0x00010000);
  be32(76, 0x0000D32D);
  // The filler starts at tag + 132, so tags 0, 40 and 80 give first bytes 132, 172 and 212, and no
  // two frames' profiles compare equal.
  for (size_t i = 132; i < p.size(); ++i) p[i] = static_cast<uint8_t>(tag + i);
  return p;
}

// Owns one reference to a parsed block and drops it at scope end, also when an ASSERT leaves the
// test early. A copy would drop the same reference twice, so keep it a local that is not copied.
struct Loaded {
  ExifData *data = nullptr;
  ~Loaded() {
    if (data) exif_data_unref(data);
  }
};

// Gives -1 for a missing entry, which no exposure time can equal, so a dropped tag fails the
// comparison instead of crashing.
double Rational(ExifData *d, ExifIfd ifd, ExifTag tag) {
  ExifEntry *e = exif_content_get_entry(d->ifd[ifd], tag);
  if (e == nullptr) return -1;
  const ExifRational r = exif_get_rational(e->data, exif_data_get_byte_order(d));
  return static_cast<double>(r.numerator) / r.denominator;
}

// Reads either width, because a block may hold a dimension as SHORT or LONG. Reading a 2-byte
// SHORT as a LONG would run past its data. A missing entry gives 0, which no expected value here
// equals.
uint32_t Integer(ExifData *d, ExifIfd ifd, ExifTag tag) {
  ExifEntry *e = exif_content_get_entry(d->ifd[ifd], tag);
  if (e == nullptr) return 0;
  return e->format == EXIF_FORMAT_SHORT ? exif_get_short(e->data, exif_data_get_byte_order(d))
                                        : exif_get_long(e->data, exif_data_get_byte_order(d));
}

// Relies on the stored text ending in a NUL, which AddExifAscii includes in the entry's size.
std::string Ascii(ExifData *d, ExifIfd ifd, ExifTag tag) {
  ExifEntry *e = exif_content_get_entry(d->ifd[ifd], tag);
  return e == nullptr ? "" : std::string(reinterpret_cast<const char *>(e->data));
}

// The checks of one result's EXIF as libexif reads it.
void ExpectAeExif(ExifData *d, uint32_t width, uint32_t height) {
  // A fatal failure leaves only this helper; the calling test carries on after it.
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Ascii(d, EXIF_IFD_0, EXIF_TAG_MODEL), "QX-7 Mark II");
  EXPECT_EQ(Ascii(d, EXIF_IFD_0, EXIF_TAG_MAKE), "Quillon");
  // Make, model and orientation are the same in all three frames of the bracket, so the exposure
  // time is what shows that the block came from ae: 1/60, against 1/250 for se and 1/15 for le.
  EXPECT_DOUBLE_EQ(Rational(d, EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME), 1.0 / 60);
  EXPECT_EQ(Integer(d, EXIF_IFD_0, EXIF_TAG_ORIENTATION), 6u);
  EXPECT_EQ(Integer(d, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), width);
  EXPECT_EQ(Integer(d, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION), height);
  EXPECT_EQ(d->size, 0u) << "the thumbnail was kept";
}

// Works on the block alone, with no image file: the source claims 4000x3000 and the result is
// asked for at 1281x853, so dimensions left untouched would show.
TEST(ToolMetadata, ResultBlockDropsTheThumbnailAndSetsTheSize) {
  const std::vector<uint8_t> source = CameraExif(6, 60, 4000, 3000);
  Loaded original;
  original.data = exif_data_new_from_data(source.data(), static_cast<unsigned int>(source.size()));
  ASSERT_GT(original.data->size, 0u);  // the fixture does carry a thumbnail
  const std::vector<uint8_t> result = ExifForResult(source, 1281, 853);
  Loaded back;
  back.data = exif_data_new_from_data(result.data(), static_cast<unsigned int>(result.size()));
  ExpectAeExif(back.data, 1281, 853);
  EXPECT_EQ(Ascii(back.data, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL), "2026:12:24 17:05:09");

  const ExifFields f = ReadExifFields(source);
  EXPECT_EQ(f.orientation, 6);
  EXPECT_DOUBLE_EQ(f.exposure_time, 1.0 / 60);
  EXPECT_EQ(f.model, "QX-7 Mark II");
  EXPECT_EQ(f.date_time_original, "2026:12:24 17:05:09");
  // Damaged or absent blocks are no metadata, never an error.
  std::vector<uint8_t> garbage(source.begin(), source.begin() + 6);
  garbage.resize(200, 0xEE);
  for (const std::vector<uint8_t> &bad : {std::vector<uint8_t>{}, garbage}) {
    EXPECT_TRUE(ExifForResult(bad, 10, 10).empty());
    EXPECT_EQ(ReadExifFields(bad).orientation, 0);
  }
}

// Gives each test its own temporary directory, removed with everything in it afterwards.
class ToolMetadataFuse : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/tarvex-meta-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// Each frame gets its own exposure time and profile, so a result that took its metadata from se or
// le fails. The same inputs are then fused once per output format.
TEST_F(ToolMetadataFuse, PortraitBracketKeepsAesExifAndProfile) {
  SynthOptions synth;
  synth.width = 256;
  synth.height = 192;
  const SynthBracket b = RenderBracket(synth);
  const RgbImage *frames[3] = {&b.se, &b.ae, &b.le};
  const uint32_t exposure[3] = {250, 60, 15};
  const char *names[3] = {"se.jpg", "ae.jpg", "le.jpg"};
  std::vector<uint8_t> ae_icc;
  FuseOptions options;
  for (int i = 0; i < 3; ++i) {
    ImageMetadata meta;
    meta.exif = CameraExif(6, exposure[i], 256, 192);
    meta.icc = Profile(static_cast<uint8_t>(40 * i));
    if (i == 1) ae_icc = meta.icc;
    WriteJpeg(Path(names[i]), *frames[i], 95, &meta);
    options.inputs[i] = Path(names[i]);
  }
  options.progress = 0;
  for (const char *out : {"out.jpg", "out.png", "out.tif"}) {
    SCOPED_TRACE(out);
    options.output = Path(out);
    // The sheet is requested with the first output only; the option is cleared for the others
    // because options is reused across the loop.
    options.contact_sheet = std::string(out) == "out.jpg" ? Path("sheet.png") : "";
    RunFuse(options);
    ImageMetadata got, header_only;
    const RgbImage result = ReadImage(options.output, &got);
    ReadImageInfo(options.output, &header_only);  // what a batch sorts by, without the pixels
    // Reading the header alone must give the same metadata as decoding the whole file, in each of
    // the three formats.
    EXPECT_EQ(header_only.exif, got.exif);
    EXPECT_EQ(header_only.icc, got.icc);
    EXPECT_EQ(header_only.orientation, got.orientation);
    // Orientation is a tag: the pixels are as the camera stored them.
    EXPECT_EQ(result.width, 256);
    EXPECT_EQ(result.height, 192);
    EXPECT_EQ(got.icc, ae_icc);
    // For TIFF the orientation and profile are checked through the tool's own reader, and the EXIF
    // block is not parsed here.
    if (std::string(out) == "out.tif") {
      EXPECT_EQ(got.orientation, 6);
      continue;
    }
    Loaded back;
    // exif_data_new_from_file looks for EXIF in a JPEG, so the PNG's block has to come from the
    // tool's reader.
    if (std::string(out) == "out.jpg")
      back.data = exif_data_new_from_file(options.output.c_str());  // libexif's own JPEG reading
    else
      back.data = exif_data_new_from_data(got.exif.data(), static_cast<unsigned int>(got.exif.size()));
    ExpectAeExif(back.data, 256, 192);
  }
  // The sheet shows the frames upright: 192 wide, 256 high.
  const ImageInfo sheet = ReadImageInfo(Path("sheet.png"));
  // Four panels side by side would take 1024 pixels shown as stored, but 768 upright, which leaves
  // room for gaps under this bound.
  EXPECT_GT(sheet.height, 256);
  EXPECT_LT(sheet.width, 4 * 256);
}

TEST(ToolMetadata, UprightTurnsAndMirrorsByOrientation) {
  // A 3x2 picture whose pixel values are their index; each orientation's
  // upright picture by rows.
  RgbImage img;
  img.width = 3;
  img.height = 2;
  for (uint8_t i = 0; i < 6; ++i) img.pixels.insert(img.pixels.end(), {i, i, i});
  // Orientations 5 to 8 swap width and height. Orientation 6 turns clockwise: the rows 0 1 2 / 3 4
  // 5 become 3 0 / 4 1 / 5 2, each source column read from the bottom up. Values outside 1 to 8,
  // here 0 and 9, leave the picture as it is.
  const struct {
    int orientation, width;
    std::vector<uint8_t> order;
  } cases[] = {{1, 3, {0, 1, 2, 3, 4, 5}}, {2, 3, {2, 1, 0, 5, 4, 3}}, {3, 3, {5, 4, 3, 2, 1, 0}},
               {4, 3, {3, 4, 5, 0, 1, 2}}, {5, 2, {0, 3, 1, 4, 2, 5}}, {6, 2, {3, 0, 4, 1, 5, 2}},
               {7, 2, {5, 2, 4, 1, 3, 0}}, {8, 2, {2, 5, 1, 4, 0, 3}}, {0, 3, {0, 1, 2, 3, 4, 5}},
               {9, 3, {0, 1, 2, 3, 4, 5}}};
  for (const auto &c : cases) {
    const RgbImage up = Upright(img, c.orientation);
    EXPECT_EQ(up.width, c.width) << c.orientation;
    std::vector<uint8_t> order;
    // One channel per pixel is enough, as all three hold the pixel's index.
    for (size_t i = 0; i < up.pixels.size(); i += 3) order.push_back(up.pixels[i]);
    EXPECT_EQ(order, c.order) << c.orientation;
  }
}

}  // namespace
}  // namespace tarvex_cli
