// TIFF through libtiff: 8- and 16-bit RGB (or grey) in, 16-bit samples
// rounded to 8; 8-bit RGB out, deflated, with the ICC profile and the
// orientation (EXIF itself stays with JPEG and PNG results).
#include <tiffio.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "codecs.h"
#include "errors.h"

namespace tarvex_cli {
namespace {

// Messages go to the handle's own buffer: no process-wide handler, so
// three frames can be read on three threads.
struct TiffMessages {
  char error[256] = "";
};

// Keeps only the first message, prefixed with the module when there is one; later errors do not
// overwrite it. The nonzero return tells libtiff that the message is dealt with, so its global
// handlers stay out of it.
int TiffErrorHandler(TIFF *, void *user, const char *module, const char *format, va_list args) {
  TiffMessages *m = static_cast<TiffMessages *>(user);
  if (m->error[0] == '\0') {
    char text[200];
    std::vsnprintf(text, sizeof text, format, args);
    std::snprintf(m->error, sizeof m->error, "%s%s%s", module ? module : "", module ? ": " : "", text);
  }
  return 1;
}

int TiffQuiet(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// libtiff holds a pointer to messages while the handle is open, so the object must not move. The
// destructor body runs before the members go, so an error during TIFFClose still has a buffer to
// land in.
struct TiffFile {
  TIFF *tif = nullptr;
  TiffMessages messages;
  ~TiffFile() {
    if (tif != nullptr) TIFFClose(tif);
  }
};

// fd < 0: open path; else write to fd (a duplicate, which TIFFClose closes).
void TiffOpen(const std::string &path, const char *mode, TiffFile *f, int fd = -1) {
  // The allocation limit set below is 268,435,456 bytes; the strip it is measured by takes 5472 *
  // 5472 * 8 = 239,542,272.
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  if (options == nullptr) throw CliError("cannot open " + Quoted(path) + ": out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffErrorHandler, &f->messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuiet, nullptr);
  // No single buffer beyond what a 5472 x 5472 16-bit RGBA strip needs.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(256) << 20);
  f->tif = fd < 0 ? TIFFOpenExt(path.c_str(), mode, options) : TIFFFdOpenExt(fd, path.c_str(), mode, options);
  TIFFOpenOptionsFree(options);
  // libtiff takes over the descriptor only when the open succeeds; after a failure it is still
  // ours to close.
  if (f->tif == nullptr && fd >= 0) close(fd);
  if (f->tif == nullptr)
    throw CliError(std::string(mode[0] == 'r' ? "cannot decode " : "cannot write ") + Quoted(path) + ": " +
                   (f->messages.error[0] ? f->messages.error : "cannot open"));
}

struct TiffLayout {
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
};

// Width and height stay 0 when their tags are missing. Photometric 0 is a real value (white is
// zero), so a missing tag is marked 0xFFFF, which matches neither kind that DecodeTiff accepts.
TiffLayout ReadLayout(TIFF *tif) {
  TiffLayout l;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric)) l.photometric = 0xFFFF;
  return l;
}

// The profile's memory belongs to libtiff, so it is copied while the handle is open. A missing or
// out-of-range orientation leaves the caller's value as it was.
void TiffMetadata(TIFF *tif, ImageMetadata *metadata) {
  uint32_t length = 0;
  void *profile = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &profile) && profile != nullptr)
    metadata->icc.assign(static_cast<uint8_t *>(profile), static_cast<uint8_t *>(profile) + length);
  uint16_t orientation = 0;
  if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
    metadata->orientation = orientation;
}

std::string Fault(TiffFile *f) { return f->messages.error[0] ? f->messages.error : "read error"; }

}  // namespace

ImageInfo TiffInfo(const std::string &path, ImageMetadata *metadata) {
  TiffFile f;
  TiffOpen(path, "rm", &f);  // 'm': no memory mapping, nothing read ahead
  const TiffLayout l = ReadLayout(f.tif);
  ImageInfo info;
  info.kind = FileKind::kTiff;
  // Capped before the cast: a declared width of 4,000,000,000 would not fit an int and is reported
  // as 1,073,741,824.
  info.width = static_cast<int>(std::min<uint32_t>(l.width, 1u << 30));
  info.height = static_cast<int>(std::min<uint32_t>(l.height, 1u << 30));
  info.bit_depth = l.bits;
  if (metadata != nullptr) TiffMetadata(f.tif, metadata);
  return info;
}

// Hands the picture to the sink from top to bottom as 8-bit RGB, at most kStripRows rows at a
// time. The strip buffer is reused, so its contents hold only for the duration of the call.
void DecodeTiff(const std::string &path, const RowSink &sink, ImageMetadata *metadata) {
  TiffFile f;
  TiffOpen(path, "rm", &f);
  const TiffLayout l = ReadLayout(f.tif);
  CheckDeclaredSize(path, l.width, l.height);
  const bool rgb = l.photometric == PHOTOMETRIC_RGB && l.samples >= 3;
  const bool grey = (l.photometric == PHOTOMETRIC_MINISBLACK) && l.samples >= 1;
  // Samples beyond the needed ones, such as alpha, are accepted and skipped. Palette and
  // white-is-zero files are refused.
  if (!(rgb || grey) || (l.bits != 8 && l.bits != 16) || l.format != SAMPLEFORMAT_UINT ||
      l.planar != PLANARCONFIG_CONTIG || TIFFIsTiled(f.tif))
    throw CliError("cannot decode " + Quoted(path) +
                   ": only 8- and 16-bit RGB or grey TIFF in strips with interleaved samples is read");
  if (metadata != nullptr) TiffMetadata(f.tif, metadata);
  const size_t line = static_cast<size_t>(TIFFScanlineSize(f.tif));
  const size_t need = static_cast<size_t>(l.width) * l.samples * (l.bits / 8);
  // The loop below indexes raw by width and samples, so the row libtiff fills must be at least
  // that long: 100 pixels of 16-bit RGBA need 100 * 4 * 2 = 800 bytes.
  if (line < need) throw CliError("cannot decode " + Quoted(path) + ": inconsistent row size");
  std::vector<uint8_t> raw(line);
  std::vector<uint8_t> strip(static_cast<size_t>(l.width) * 3 * std::min<uint32_t>(l.height, kStripRows));
  const bool wide = l.bits == 16;
  for (uint32_t y0 = 0; y0 < l.height;) {
    const int n = static_cast<int>(std::min<uint32_t>(kStripRows, l.height - y0));
    for (int i = 0; i < n; ++i) {
      if (TIFFReadScanline(f.tif, raw.data(), y0 + i, 0) < 0)
        throw CliError("cannot decode " + Quoted(path) + ": " + Fault(&f));
      uint8_t *dst = &strip[static_cast<size_t>(i) * l.width * 3];
      for (uint32_t x = 0; x < l.width; ++x, dst += 3) {
        for (int c = 0; c < 3; ++c) {
          // Grey repeats sample 0 in all three channels. In an RGBA row, pixel 2's green is sample
          // 2 * 4 + 1 = 9, at byte 18 when samples are 16 bits wide.
          const size_t s = static_cast<size_t>(x) * l.samples + (grey ? 0 : c);
          if (wide) {
            uint16_t v;
            std::memcpy(&v, &raw[2 * s], 2);  // libtiff gives host order
            dst[c] = Scale16(v);
          } else {
            dst[c] = raw[s];
          }
        }
      }
    }
    sink(strip.data(), static_cast<int>(l.width), static_cast<int>(y0), n);
    y0 += static_cast<uint32_t>(n);
  }
}

void EncodeTiff(FILE *file, const std::string &path, const RgbImage &image, const ImageMetadata *metadata) {
  TiffFile f;
  // libtiff writes to the descriptor directly, so whatever stdio still buffers has to go out
  // first.
  std::fflush(file);
  // The caller keeps its FILE open, hence the duplicate for TIFFClose to close.
  const int fd = dup(fileno(file));
  if (fd < 0) throw CliError("cannot write " + Quoted(path) + ": " + std::strerror(errno));
  TiffOpen(path, "w", &f, fd);
  TIFF *t = f.tif;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // Stores differences between neighbouring pixels, which deflate packs better. This tag and the
  // next belong to the codec, so they can be set only after the compression is chosen.
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(t, TIFFTAG_ZIPQUALITY, 1);
  // Passing 0 lets libtiff pick the strip height from the row size, so width, sample count and bit
  // depth must be set by now.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  TIFFSetField(t, TIFFTAG_SOFTWARE, "tarvex");
  if (metadata != nullptr) {
    if (!metadata->icc.empty())
      TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(metadata->icc.size()), metadata->icc.data());
    const int orientation = OrientationOf(*metadata);
    // 1 is what a reader assumes when the tag is absent, so it is not written.
    if (orientation != 1) TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<uint16_t>(orientation));
    const ExifFields exif = ReadExifFields(metadata->exif);
    if (!exif.make.empty()) TIFFSetField(t, TIFFTAG_MAKE, exif.make.c_str());
    if (!exif.model.empty()) TIFFSetField(t, TIFFTAG_MODEL, exif.model.c_str());
    if (!exif.date_time_original.empty()) TIFFSetField(t, TIFFTAG_DATETIME, exif.date_time_original.c_str());
  }
  const size_t stride = static_cast<size_t>(image.width) * 3;
  std::vector<uint8_t> row(stride);  // libtiff may change the row it is given
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(row.data(), &image.pixels[static_cast<size_t>(y) * stride], stride);
    if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0)
      throw CliError("cannot write " + Quoted(path) + ": " + Fault(&f));
  }
  if (!TIFFWriteDirectory(t)) throw CliError("cannot write " + Quoted(path) + ": " + Fault(&f));
  // Closed here rather than in the destructor, so that an error in the last writes can still be
  // thrown. The pointer is then cleared, or the destructor would close the handle twice.
  TIFFClose(t);
  f.tif = nullptr;
  if (f.messages.error[0]) throw CliError("cannot write " + Quoted(path) + ": " + f.messages.error);
}

}  // namespace tarvex_cli
