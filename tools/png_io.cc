// PNG through libpng's full interface: the header alone for ImageInfo,
// 16-bit samples as encoded values, and a writer that deflates bands of
// rows on several threads into one zlib stream.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "buffer.h"
#include "codecs.h"
#include "errors.h"
#include "parallel.h"

namespace tarvex_cli {
namespace {

constexpr size_t kPngMessage = 200;  // error text kept for the one-line message

struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  FILE *file = nullptr;
  char message[kPngMessage] = "";
  ~PngRead() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (file != nullptr) std::fclose(file);
  }
};

void PngError(png_structp png, png_const_charp message) {
  char *out = static_cast<char *>(png_get_error_ptr(png));
  std::snprintf(out, kPngMessage, "%s", message);
  png_longjmp(png, 1);
}

void PngQuiet(png_structp, png_const_charp) {}

// Opens the file and makes the read structures; the caller sets the jump
// before the first libpng call that can fail.
void PngOpen(const std::string &path, PngRead *r) {
  r->file = std::fopen(path.c_str(), "rb");
  if (r->file == nullptr) throw CliError("cannot read " + Quoted(path) + ": " + std::strerror(errno));
  r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r->message, PngError, PngQuiet);
  if (r->png == nullptr) throw CliError("cannot decode " + Quoted(path) + ": out of memory");
  r->info = png_create_info_struct(r->png);
  if (r->info == nullptr) throw CliError("cannot decode " + Quoted(path) + ": out of memory");
  // No ancillary chunk may cost more than this (a bomb of text chunks).
  png_set_chunk_malloc_max(r->png, 16u << 20);
}

void PngMetadata(png_structp png, png_infop info, ImageMetadata *metadata) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0 && profile != nullptr)
    metadata->icc.assign(profile, profile + length);
  png_uint_32 exif_length = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exif_length, &exif) != 0 && exif != nullptr) {
    static const uint8_t kHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    metadata->exif.assign(kHeader, kHeader + 6);
    metadata->exif.insert(metadata->exif.end(), exif, exif + exif_length);
  }
}

}  // namespace

ImageInfo PngInfo(const std::string &path, ImageMetadata *metadata) {
  PngRead r;
  PngOpen(path, &r);
  ImageInfo info;
  info.kind = FileKind::kPng;
  if (setjmp(png_jmpbuf(r.png))) throw CliError("cannot decode " + Quoted(path) + ": " + r.message);
  png_init_io(r.png, r.file);
  png_read_info(r.png, r.info);
  info.width = static_cast<int>(png_get_image_width(r.png, r.info));
  info.height = static_cast<int>(png_get_image_height(r.png, r.info));
  info.bit_depth = png_get_bit_depth(r.png, r.info);
  if (metadata != nullptr) PngMetadata(r.png, r.info, metadata);
  return info;
}

void DecodePng(const std::string &path, const RowSink &sink, ImageMetadata *metadata) {
  PngRead r;
  PngOpen(path, &r);
  // Everything with a destructor lives outside the jump's reach.
  Buffer raw;  // a whole interlaced picture: only what is decoded becomes resident
  std::vector<uint8_t> rgb;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(r.png))) throw CliError("cannot decode " + Quoted(path) + ": " + r.message);
  png_init_io(r.png, r.file);
  png_read_info(r.png, r.info);
  const png_uint_32 width = png_get_image_width(r.png, r.info), height = png_get_image_height(r.png, r.info);
  CheckDeclaredSize(path, width, height);  // throws only before any jump-prone call below
  if (metadata != nullptr) PngMetadata(r.png, r.info, metadata);
  const int color = png_get_color_type(r.png, r.info);
  const int depth = png_get_bit_depth(r.png, r.info);
  // Encoded values as they are: no gamma, sRGB or linear handling.
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
  if (png_get_valid(r.png, r.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(r.png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(r.png);
  const int passes = png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  const int channels = png_get_channels(r.png, r.info);  // 3 or 4
  const bool wide = png_get_bit_depth(r.png, r.info) == 16;
  const size_t row_bytes = png_get_rowbytes(r.png, r.info);
  const bool direct = channels == 3 && !wide;  // rows are already what the sink takes
  const int strip = passes > 1 ? static_cast<int>(height) : kStripRows;
  raw.resize(row_bytes * std::min<png_uint_32>(height, strip));
  if (!direct) rgb.resize(static_cast<size_t>(width) * 3 * std::min<png_uint_32>(height, kStripRows));
  rows.resize(std::min<png_uint_32>(height, strip));
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = &raw[i * row_bytes];
  for (png_uint_32 y0 = 0; y0 < height;) {
    const int n = static_cast<int>(std::min<png_uint_32>(strip, height - y0));
    if (passes > 1)
      png_read_image(r.png, rows.data());
    else
      png_read_rows(r.png, rows.data(), nullptr, static_cast<png_uint_32>(n));
    // Hand the decoded run over, converted to 8-bit RGB where it is not.
    for (int done = 0; done < n;) {
      const int m = std::min(kStripRows, n - done);
      if (direct) {
        sink(rows[done], static_cast<int>(width), static_cast<int>(y0) + done, m);
      } else {
        for (int i = 0; i < m; ++i) {
          const uint8_t *src = rows[done + i];
          uint8_t *dst = &rgb[static_cast<size_t>(i) * width * 3];
          for (png_uint_32 x = 0; x < width; ++x, src += channels * (wide ? 2 : 1), dst += 3) {
            if (!wide) {
              // Transparency on black, in encoded values.
              const uint32_t a = src[3];
              for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>((src[c] * a + 127) / 255);
            } else if (channels == 3) {
              for (int c = 0; c < 3; ++c) dst[c] = Scale16(static_cast<uint32_t>(src[2 * c] << 8 | src[2 * c + 1]));
            } else {
              const uint64_t a = static_cast<uint32_t>(src[6] << 8 | src[7]);
              constexpr uint64_t kFull = 65535ull * 65535ull;
              for (int c = 0; c < 3; ++c) {
                const uint64_t v = static_cast<uint32_t>(src[2 * c] << 8 | src[2 * c + 1]);
                dst[c] = static_cast<uint8_t>((v * a * 255 + kFull / 2) / kFull);
              }
            }
          }
        }
        sink(rgb.data(), static_cast<int>(width), static_cast<int>(y0) + done, m);
      }
      done += m;
    }
    y0 += static_cast<png_uint_32>(n);
  }
  png_read_end(r.png, nullptr);
}

namespace {

// Photographs: each row predicted from the row above (Up) deflated smallest
// and fastest at zlib level 2 on a real 12-megapixel fused photograph
// (13.0 MB in 238 ms for convert and write, against 14.0 MB and 338 ms for
// Paeth at level 1, 22.0 MB for no filter); level 6 costs twice the time.
constexpr int kFilter = 2;  // PNG filter type: 0 none, 1 sub, 2 up, 4 Paeth
constexpr int kLevel = 2;

inline uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

void FilterRow(const uint8_t *row, const uint8_t *above, size_t bytes, uint8_t *out) {
  out[0] = static_cast<uint8_t>(kFilter);
  ++out;
  constexpr size_t bpp = 3;
  switch (kFilter) {
    case 0: std::memcpy(out, row, bytes); break;
    case 1:
      for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
      break;
    case 2:
      for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(row[i] - (above ? above[i] : 0));
      break;
    default:
      for (size_t i = 0; i < bytes; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = above ? above[i] : 0,
                  c = i >= bpp && above ? above[i - bpp] : 0;
        out[i] = static_cast<uint8_t>(row[i] - Paeth(a, b, c));
      }
      break;
  }
}

// One band of rows as a raw deflate stream that ends on a byte boundary
// (sync flush) or, for the last band, with the final block; such streams
// joined one after the other are one valid stream.
struct Band {
  int y0 = 0, y1 = 0;
  std::vector<uint8_t> deflated;
  uLong adler = 1;
  size_t length = 0;  // filtered bytes
  bool ok = false;
};

void DeflateBand(const RgbSource &image, bool last, Band *band) {
  const size_t bytes = static_cast<size_t>(image.width) * 3;
  std::vector<uint8_t> filtered((bytes + 1) * (band->y1 - band->y0));
  // The band's rows a run at a time, with the row above the run kept for
  // the filter (the band's first row needs the one above the band).
  std::vector<uint8_t> run((kStripRows + 1) * bytes);
  bool have_above = band->y0 > 0;
  if (have_above) image.fill(band->y0 - 1, 1, run.data());
  for (int y0 = band->y0; y0 < band->y1; y0 += kStripRows) {
    const int n = std::min(kStripRows, band->y1 - y0);
    image.fill(y0, n, run.data() + bytes);
    for (int i = 0; i < n; ++i) {
      const uint8_t *row = run.data() + (i + 1) * bytes;
      FilterRow(row, i > 0 || have_above ? row - bytes : nullptr, bytes, &filtered[(y0 + i - band->y0) * (bytes + 1)]);
    }
    std::memcpy(run.data(), run.data() + n * bytes, bytes);
    have_above = true;
  }
  band->length = filtered.size();
  band->adler = adler32(1, filtered.data(), static_cast<uInt>(filtered.size()));
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  band->deflated.resize(deflateBound(&z, filtered.size()) + 16);
  z.next_in = filtered.data();
  z.avail_in = static_cast<uInt>(filtered.size());
  z.next_out = band->deflated.data();
  z.avail_out = static_cast<uInt>(band->deflated.size());
  const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  band->ok = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
  band->deflated.resize(band->deflated.size() - z.avail_out);
  deflateEnd(&z);
}

struct PngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  char message[kPngMessage] = "";
  ~PngWrite() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
};

}  // namespace

// The zlib stream (header, the bands' deflate streams, Adler-32 of all)
// goes into IDAT chunks written as they are; libpng writes the rest.
void EncodePng(FILE *file, const std::string &path, const RgbSource &image, const ImageMetadata *metadata,
               int threads) {
  const int height = image.height;
  const int bands = std::max(1, std::min(threads * 2, height / 32));
  std::vector<Band> band(bands);
  for (int b = 0; b < bands; ++b) {
    band[b].y0 = static_cast<int>(static_cast<long long>(height) * b / bands);
    band[b].y1 = static_cast<int>(static_cast<long long>(height) * (b + 1) / bands);
  }
  {
    const int workers = std::max(1, std::min(threads, bands));
    RunParallel(workers, [&](int t) {
      try {
        for (int b = t; b < bands; b += workers) DeflateBand(image, b == bands - 1, &band[b]);
      } catch (const std::exception &) {
        // The band stays not ok, which fails the write below.
      }
    });
  }
  for (const Band &b : band)
    if (!b.ok) throw CliError("cannot write " + Quoted(path) + ": compression failed");
  std::vector<uint8_t> stream = {0x78, 0x5E};  // deflate, 32 KB window, "fast" level
  uLong adler = 1;
  for (Band &b : band) {
    stream.insert(stream.end(), b.deflated.begin(), b.deflated.end());
    adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.length));
    std::vector<uint8_t>().swap(b.deflated);
  }
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<uint8_t>(adler >> shift));

  PngWrite w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, w.message, PngError, PngQuiet);
  if (w.png == nullptr) throw CliError("cannot write " + Quoted(path) + ": out of memory");
  w.info = png_create_info_struct(w.png);
  if (w.info == nullptr) throw CliError("cannot write " + Quoted(path) + ": out of memory");
  if (setjmp(png_jmpbuf(w.png))) throw CliError("cannot write " + Quoted(path) + ": " + w.message);
  png_init_io(w.png, file);
  // A profile libpng finds fault with is left out rather than failing the
  // write.
  png_set_benign_errors(w.png, 1);
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (metadata != nullptr && !metadata->icc.empty())
    png_set_iCCP(w.png, w.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, metadata->icc.data(),
                 static_cast<png_uint_32>(metadata->icc.size()));
  // The eXIf chunk holds the TIFF structure, without the "Exif\0\0" of APP1.
  if (metadata != nullptr && metadata->exif.size() > 6)
    png_set_eXIf_1(w.png, w.info, static_cast<png_uint_32>(metadata->exif.size() - 6),
                   const_cast<png_bytep>(metadata->exif.data() + 6));
  png_write_info(w.png, w.info);
  constexpr size_t kChunk = 1 << 20;
  for (size_t at = 0; at < stream.size(); at += kChunk)
    png_write_chunk(w.png, reinterpret_cast<png_const_bytep>("IDAT"), stream.data() + at,
                    std::min(kChunk, stream.size() - at));
  png_write_chunk(w.png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
}

}  // namespace tarvex_cli
