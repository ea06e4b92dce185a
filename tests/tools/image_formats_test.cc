// Decoding what photographers and crafted files hand the tool: 16-bit PNG
// and TIFF as encoded values, transparency, damaged JPEGs refused, headers
// read without pixels, and decompression bombs refused cheaply.
#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <string>
#include <vector>

#include "errors.h"
#include "fuse.h"
#include "image_io.h"
#include "synth.h"
#include "tarvex.h"

namespace tarvex_cli {
namespace {

class ToolFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarvex-formats-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }
  std::string dir_;
};

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A PNG of any colour type and depth, rows as libpng takes them (16-bit
// samples big-endian), optionally with a gAMA chunk a gamma-aware reader
// would apply.
void WriteRawPng(const std::string &path, int w, int h, int depth, int color, const std::vector<uint8_t> &rows,
                 double gamma = 0, const std::vector<png_color> &palette = {},
                 const std::vector<png_byte> &trns = {}) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, depth, color, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (gamma > 0) png_set_gAMA(png, info, gamma);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!trns.empty()) png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
  png_write_info(png, info);
  const size_t stride = rows.size() / h;
  for (int y = 0; y < h; ++y) png_write_row(png, &rows[y * stride]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// The rounding of v * 255 / 65535 to nearest, in a form of its own.
uint8_t Expected8(uint32_t v) { return static_cast<uint8_t>((2 * v + 257) / 514); }

const uint16_t kSamples16[] = {0, 1, 128, 129, 385, 386, 32767, 32768, 32896, 65407, 65408, 65535};

TEST_F(ToolFormats, SixteenBitPngIsItsEncodedValuesRounded) {
  const int n = sizeof kSamples16 / sizeof kSamples16[0];
  std::vector<uint8_t> rgb16, grey16;
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      const uint16_t v = kSamples16[(i + c * 5) % n];
      rgb16.push_back(static_cast<uint8_t>(v >> 8));
      rgb16.push_back(static_cast<uint8_t>(v));
    }
  for (int i = 0; i < n; ++i) {
    grey16.push_back(static_cast<uint8_t>(kSamples16[i] >> 8));
    grey16.push_back(static_cast<uint8_t>(kSamples16[i]));
  }
  // With a gamma of 1.0 declared as well: a linear-light reading would
  // brighten every mid value (48.7 -> 118.8 means on a real scene).
  for (double gamma : {0.0, 1.0}) {
    WriteRawPng(Path("rgb16.png"), n, 1, 16, PNG_COLOR_TYPE_RGB, rgb16, gamma);
    WriteRawPng(Path("grey16.png"), n, 1, 16, PNG_COLOR_TYPE_GRAY, grey16, gamma);
    EXPECT_EQ(ReadImageInfo(Path("rgb16.png")).bit_depth, 16);
    const RgbImage rgb = ReadImage(Path("rgb16.png"));
    const RgbImage grey = ReadImage(Path("grey16.png"));
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(rgb.pixels[i * 3 + c], Expected8(kSamples16[(i + c * 5) % n])) << i << "," << c << " gamma " << gamma;
        EXPECT_EQ(grey.pixels[i * 3 + c], Expected8(kSamples16[i])) << i << " gamma " << gamma;
      }
  }
}

TEST_F(ToolFormats, TransparencyIsCompositedOnBlackInEncodedValues) {
  // 8-bit grey+alpha, 16-bit RGBA, and a palette with tRNS.
  WriteRawPng(Path("ga.png"), 3, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {200, 255, 200, 0, 200, 128});
  const RgbImage ga = ReadImage(Path("ga.png"));
  EXPECT_EQ(ga.pixels, (std::vector<uint8_t>{200, 200, 200, 0, 0, 0, 100, 100, 100}));  // 200*128/255 = 100.4
  WriteRawPng(Path("rgba16.png"), 2, 1, 16, PNG_COLOR_TYPE_RGB_ALPHA,
              {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00});
  const RgbImage rgba = ReadImage(Path("rgba16.png"));
  EXPECT_EQ(rgba.pixels, (std::vector<uint8_t>{255, 128, 0, 128, 128, 128}));
  WriteRawPng(Path("pal.png"), 2, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 1}, 0, {{10, 20, 30}, {250, 240, 230}}, {255, 0});
  EXPECT_EQ(ReadImage(Path("pal.png")).pixels, (std::vector<uint8_t>{10, 20, 30, 0, 0, 0}));
}

RgbImage Gradient(int w, int h) {
  RgbImage img;
  img.width = w;
  img.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      img.pixels.push_back(static_cast<uint8_t>(x * 255 / (w - 1)));
      img.pixels.push_back(static_cast<uint8_t>(y * 255 / (h - 1)));
      img.pixels.push_back(static_cast<uint8_t>((x * 7 + y * 3) & 255));
    }
  return img;
}

TEST_F(ToolFormats, PngWriterRoundTripsWithEveryBandCount) {
  // One band, a band per few rows, and more threads than bands.
  for (const auto &sz : {std::make_pair(5, 3), std::make_pair(37, 300), std::make_pair(640, 97)}) {
    const RgbImage img = Gradient(sz.first, sz.second);
    for (int threads : {1, 3, 16}) {
      WritePng(Path("w.png"), img, nullptr, threads);
      const RgbImage back = ReadImage(Path("w.png"));
      EXPECT_EQ(back.width, img.width);
      EXPECT_EQ(back.height, img.height);
      EXPECT_EQ(back.pixels, img.pixels) << sz.first << "x" << sz.second << ", " << threads << " threads";
    }
  }
}

TEST_F(ToolFormats, JpegWrittenInBandsDecodesLikeOneEncoder) {
  // Bands are whole multiples of 128 rows; heights just around them, odd
  // widths (a partial MCU at the right), and more threads than bands.
  for (const auto &sz : {std::make_pair(33, 127), std::make_pair(33, 129), std::make_pair(250, 256),
                         std::make_pair(97, 700)}) {
    const RgbImage img = Gradient(sz.first, sz.second);
    WriteJpeg(Path("one.jpg"), img, 88, nullptr, 1);
    const RgbImage want = ReadImage(Path("one.jpg"));
    for (int threads : {2, 3, 8}) {
      WriteJpeg(Path("bands.jpg"), img, 88, nullptr, threads);
      const RgbImage got = ReadImage(Path("bands.jpg"));  // a damaged stream would throw
      EXPECT_EQ(got.width, img.width);
      EXPECT_EQ(got.height, img.height);
      EXPECT_EQ(got.pixels, want.pixels) << sz.first << "x" << sz.second << ", " << threads << " threads";
    }
  }
}

TEST_F(ToolFormats, DamagedJpegIsAnErrorNotAPicture) {
  const RgbImage img = Gradient(256, 192);
  WriteJpeg(Path("good.jpg"), img, 90);
  FILE *f = std::fopen(Path("good.jpg").c_str(), "rb");
  std::vector<uint8_t> good(1 << 20);
  good.resize(std::fread(good.data(), 1, good.size(), f));
  std::fclose(f);
  ASSERT_NO_THROW(ReadImage(Path("good.jpg")));
  const struct {
    const char *name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"half.jpg", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
      {"no-end.jpg", std::vector<uint8_t>(good.begin(), good.end() - 200)},
      {"garbled.jpg",
       [&] {
         std::vector<uint8_t> b = good;
         for (size_t i = b.size() / 2; i < b.size() / 2 + 64; ++i) b[i] = static_cast<uint8_t>(i * 37);
         return b;
       }()},
      {"header-only.jpg", std::vector<uint8_t>(good.begin(), good.begin() + 700)},
  };
  for (const auto &c : cases) {
    WriteBytes(Path(c.name), c.bytes);
    try {
      ReadImage(Path(c.name));
      ADD_FAILURE() << c.name << " was decoded";
    } catch (const CliError &e) {
      EXPECT_NE(std::string(e.what()).find("cannot decode"), std::string::npos) << e.what();
    }
  }
}

// A legal progressive JPEG of many scans: the DC scan, then every AC
// coefficient of every component alone in three successive-approximation
// scans (1 + 3 * 3 * 63 = 568). It decodes to a picture, slowly: scans are
// where a small file spends unbounded decoding time.
void WriteManyScanJpeg(const std::string &path, const RgbImage &img) {
  std::vector<jpeg_scan_info> scans;
  jpeg_scan_info dc = {};
  dc.comps_in_scan = 3;
  for (int c = 0; c < 3; ++c) dc.component_index[c] = c;
  scans.push_back(dc);
  for (int c = 0; c < 3; ++c)
    for (int k = 1; k < 64; ++k)
      for (int a : {2, 1, 0}) {
        jpeg_scan_info s = {};
        s.comps_in_scan = 1;
        s.component_index[0] = c;
        s.Ss = s.Se = k;
        s.Ah = a == 2 ? 0 : a + 1;
        s.Al = a;
        scans.push_back(s);
      }
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = img.width;
  cinfo.image_height = img.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  cinfo.scan_info = scans.data();
  cinfo.num_scans = static_cast<int>(scans.size());
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&img.pixels[cinfo.next_scanline * img.width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(f);
}

TEST_F(ToolFormats, JpegOfTooManyScansIsRefused) {
  WriteManyScanJpeg(Path("scans.jpg"), Gradient(64, 48));
  try {
    ReadImage(Path("scans.jpg"));
    ADD_FAILURE() << "a 568-scan JPEG was decoded";
  } catch (const CliError &e) {
    EXPECT_NE(std::string(e.what()).find("more than 500 scans"), std::string::npos) << e.what();
  }
}

void WriteRawTiff(const std::string &path, int w, int h, int bits, int samples, const void *data,
                  int compression = COMPRESSION_NONE, int format = SAMPLEFORMAT_UINT) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  if (samples == 4) {
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
  const size_t stride = static_cast<size_t>(w) * samples * bits / 8;
  for (int y = 0; y < h; ++y)
    TIFFWriteScanline(t, const_cast<uint8_t *>(static_cast<const uint8_t *>(data) + y * stride), y, 0);
  TIFFClose(t);
}

TEST_F(ToolFormats, TiffEightAndSixteenBitRgbIn) {
  const int n = sizeof kSamples16 / sizeof kSamples16[0];
  std::vector<uint16_t> rgb16, rgba16;
  std::vector<uint8_t> rgb8;
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < 4; ++c) {
        const uint16_t v = kSamples16[(i + c * 5 + y) % n];
        if (c < 3) rgb16.push_back(v);
        if (c < 3) rgb8.push_back(static_cast<uint8_t>(v >> 8));
        rgba16.push_back(c == 3 ? 7 : v);  // the extra sample is not used
      }
  for (int compression : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE}) {
    SCOPED_TRACE(compression);
    WriteRawTiff(Path("a16.tif"), n, 3, 16, 3, rgb16.data(), compression);
    WriteRawTiff(Path("b16.tiff"), n, 3, 16, 4, rgba16.data(), compression);
    WriteRawTiff(Path("c8.tif"), n, 3, 8, 3, rgb8.data(), compression);
    const ImageInfo info = ReadImageInfo(Path("a16.tif"));
    EXPECT_EQ(info.kind, FileKind::kTiff);
    EXPECT_EQ(info.width, n);
    EXPECT_EQ(info.height, 3);
    EXPECT_EQ(info.bit_depth, 16);
    const RgbImage a = ReadImage(Path("a16.tif")), b = ReadImage(Path("b16.tiff")), c = ReadImage(Path("c8.tif"));
    ASSERT_EQ(a.pixels.size(), rgb16.size());
    for (size_t i = 0; i < rgb16.size(); ++i) {
      EXPECT_EQ(a.pixels[i], Expected8(rgb16[i])) << i;
      EXPECT_EQ(b.pixels[i], Expected8(rgb16[i])) << i;
      EXPECT_EQ(c.pixels[i], rgb8[i]) << i;
    }
  }
  // What it does not read is an error that says so, not a wrong picture.
  const float fl[3] = {0.5f, 0.5f, 0.5f};
  WriteRawTiff(Path("float.tif"), 1, 1, 32, 3, fl, COMPRESSION_NONE, SAMPLEFORMAT_IEEEFP);
  EXPECT_THROW(ReadImage(Path("float.tif")), CliError);
}

TEST_F(ToolFormats, TiffOutIsEightBitAndKeepsProfileAndOrientation) {
  const RgbImage img = Gradient(67, 45);
  ImageMetadata meta;
  meta.icc.assign(300, 0);
  for (size_t i = 0; i < meta.icc.size(); ++i) meta.icc[i] = static_cast<uint8_t>(i * 13);
  meta.orientation = 6;
  WriteTiff(Path("out.tiff"), img, &meta);
  EXPECT_EQ(ReadImageInfo(Path("out.tiff")).bit_depth, 8);
  ImageMetadata back;
  EXPECT_EQ(ReadImage(Path("out.tiff"), &back).pixels, img.pixels);
  EXPECT_EQ(back.icc, meta.icc);
  EXPECT_EQ(back.orientation, 6);
}

// A PNG of a few dozen bytes whose header declares width x height (8-bit
// RGB, or 16-bit RGBA interlaced: the form decoded into one whole buffer).
std::vector<uint8_t> PngBomb(uint32_t width, uint32_t height, bool interlaced_rgba16 = false) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](const char *type, const std::vector<uint8_t> &data) {
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(n >> s));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(crc >> s));
  };
  std::vector<uint8_t> ihdr;
  for (uint32_t v : {width, height})
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<uint8_t>(v >> s));
  if (interlaced_rgba16)
    ihdr.insert(ihdr.end(), {16, 6, 0, 0, 1});
  else
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", ihdr);
  // Rows of zeros, deflated: the start of a stream that would inflate to
  // the whole declared picture.
  std::vector<uint8_t> zeros(4096, 0), z(8192);
  uLongf zn = z.size();
  compress2(z.data(), &zn, zeros.data(), zeros.size(), 9);
  z.resize(zn);
  chunk("IDAT", z);
  chunk("IEND", {});
  return out;
}

// A small real JPEG whose frame header is rewritten to declare another size.
std::vector<uint8_t> JpegBomb(const std::string &scratch, uint16_t width, uint16_t height) {
  WriteJpeg(scratch, Gradient(64, 64), 75);
  FILE *f = std::fopen(scratch.c_str(), "rb");
  std::vector<uint8_t> b(1 << 16);
  b.resize(std::fread(b.data(), 1, b.size(), f));
  std::fclose(f);
  for (size_t i = 2; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
      b[i + 5] = static_cast<uint8_t>(height >> 8);
      b[i + 6] = static_cast<uint8_t>(height);
      b[i + 7] = static_cast<uint8_t>(width >> 8);
      b[i + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  return b;
}

// Runs `tarvex fuse` on three copies of one input; returns the run's peak
// resident size in KB, and its stderr.
long FuseThreeTimes(const std::string &input, const std::string &output, const std::string &stderr_path,
                    std::string *error) {
  std::vector<std::string> args = {TARVEX_TOOL, "fuse", input, input, input, "-o", output, "--no-progress"};
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, TARVEX_TOOL, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  FILE *f = std::fopen(stderr_path.c_str(), "r");
  char buf[1024] = "";
  if (f != nullptr) {
    buf[std::fread(buf, 1, sizeof buf - 1, f)] = '\0';
    std::fclose(f);
  }
  *error = buf;
  return usage.ru_maxrss;
}

TEST_F(ToolFormats, BombsAreRefusedFromTheirHeaders) {
  const struct {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *error;
    bool whole_buffer = false;  // decoded into one buffer of the declared size
  } cases[] = {
      {"huge.png", PngBomb(100000, 100000), "limit of 5472"},
      {"wide.png", PngBomb(5476, 128), "limit of 5472"},
      {"huge.jpg", JpegBomb(Path("scratch.jpg"), 65000, 65000), "limit of 5472"},
      // Within the limit: the pixels are not there, and the frames the
      // decoder never filled cost no memory.
      {"truncated.png", PngBomb(5472, 5472), "cannot decode"},
      {"interlaced.png", PngBomb(5472, 5472, true), "cannot decode", true},  // a 240 MB picture
      {"truncated.jpg", JpegBomb(Path("scratch.jpg"), 5472, 5472), "cannot decode"},
  };
  // What a run that fails at once costs (a few MB; more under sanitizers):
  // the bombs may add 45 MB.
  std::string missing_error;
  const long base_kb = FuseThreeTimes(Path("missing.png"), Path("out.png"), Path("stderr.txt"), &missing_error);
  ASSERT_GT(base_kb, 0) << "cannot run " << TARVEX_TOOL;
  EXPECT_NE(missing_error.find("cannot read"), std::string::npos) << missing_error;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Path(c.name), c.bytes);
    const ImageInfo info = ReadImageInfo(Path(c.name));  // the header alone is fine
    EXPECT_GE(info.width, 5472);
    std::string error;
    const long peak_kb = FuseThreeTimes(Path(c.name), Path("out.png"), Path("stderr.txt"), &error);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow of a 240 MB buffer is itself 30 MB a decoder.
    if (c.whole_buffer) continue;
#endif
    EXPECT_LT(peak_kb - base_kb, 45 * 1024) << error;
  }
  EXPECT_LT(PngBomb(100000, 100000).size(), 100u);
}

TEST_F(ToolFormats, SixteenBitTiffBracketFusesLikeItsEightBitValues) {
  // 16-bit samples v * 257 + k (k < 128; 65535 - k for 255) all round to
  // v: the bracket must fuse to exactly the result of the 8-bit bracket.
  SynthOptions synth;
  synth.width = 256;
  synth.height = 192;
  const SynthBracket b = RenderBracket(synth);
  const RgbImage *frames[3] = {&b.se, &b.ae, &b.le};
  FuseOptions tiff, png;
  const char *names[3] = {"se", "ae", "le"};
  for (int i = 0; i < 3; ++i) {
    std::vector<uint16_t> wide(frames[i]->pixels.size());
    for (size_t k = 0; k < wide.size(); ++k) {
      const int v = frames[i]->pixels[k], off = static_cast<int>((k * 37) % 128);
      wide[k] = static_cast<uint16_t>(v < 255 ? v * 257 + off : 65535 - off);
    }
    tiff.inputs[i] = Path(std::string(names[i]) + ".tif");
    png.inputs[i] = Path(std::string(names[i]) + ".png");
    WriteRawTiff(tiff.inputs[i], 256, 192, 16, 3, wide.data(), COMPRESSION_ADOBE_DEFLATE);
    WritePng(png.inputs[i], *frames[i]);
  }
  tiff.output = Path("from-tiff.png");
  png.output = Path("from-png.png");
  tiff.progress = png.progress = 0;
  RunFuse(tiff);
  RunFuse(png);
  EXPECT_EQ(ReadImage(tiff.output).pixels, ReadImage(png.output).pixels);
}

TEST_F(ToolFormats, RawFramesAreSizedBeforeTheyAreRead) {
  // A FIFO nobody writes to and a device that never ends are refused at
  // once (neither waits nor reads); a regular file must hold the frame.
  ASSERT_EQ(mkfifo(Path("fifo.yuyv").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", Path("zero.yuyv").c_str()), 0);
  WriteBytes(Path("short.yuyv"), std::vector<uint8_t>(100));
  WriteBytes(Path("long.yuyv"), std::vector<uint8_t>(130));
  WriteBytes(Path("exact.yuyv"), std::vector<uint8_t>(128, 9));
  const struct {
    const char *name, *error;
  } cases[] = {{"fifo.yuyv", "not a regular file"},
               {"zero.yuyv", "not a regular file"},
               {"short.yuyv", "holds 100 bytes"},
               {"long.yuyv", "holds 130 bytes"},
               {"missing.yuyv", "No such file"}};
  for (const auto &c : cases) {
    try {
      ReadRawFrame(Path(c.name), 128);
      ADD_FAILURE() << c.name << " was read";
    } catch (const CliError &e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(ReadRawFrame(Path("exact.yuyv"), 128), std::vector<uint8_t>(128, 9));
}

}  // namespace
}  // namespace tarvex_cli
