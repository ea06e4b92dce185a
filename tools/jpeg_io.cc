// JPEG through libjpeg(-turbo): the header alone for ImageInfo, every
// corrupt-data warning an error, APP1 (EXIF) and APP2 (ICC) kept.
#include <setjmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "codecs.h"
#include "errors.h"
#include "parallel.h"

namespace tarvex_cli {
namespace {

// More scans than any encoder writes: a progressive file with thousands of
// them decodes for minutes (a bomb in time rather than memory).
constexpr int kMaxScans = 500;

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool warnings_fatal = true;
};

void JpegErrorExit(j_common_ptr cinfo) {
  JpegError *err = reinterpret_cast<JpegError *>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

// Level -1 is a warning, which libjpeg gives for damaged data it decodes
// around ("Premature end of JPEG file", "Corrupt JPEG data: ..."): a picture
// of grey rows is not a frame to fuse. Trace messages stay quiet.
void JpegMessage(j_common_ptr cinfo, int level) {
  JpegError *err = reinterpret_cast<JpegError *>(cinfo->err);
  if (level < 0 && err->warnings_fatal) JpegErrorExit(cinfo);
}

void JpegProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    JpegError *err = reinterpret_cast<JpegError *>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
    longjmp(err->jump, 1);
  }
}

struct JpegRead {
  jpeg_decompress_struct cinfo;
  JpegError err;
  jpeg_progress_mgr progress;
  FILE *file = nullptr;
  bool created = false;
  ~JpegRead() {
    if (created) jpeg_destroy_decompress(&cinfo);
    if (file != nullptr) std::fclose(file);
  }
};

void JpegOpen(const std::string &path, JpegRead *r) {
  r->file = std::fopen(path.c_str(), "rb");
  if (r->file == nullptr) throw CliError("cannot read " + Quoted(path) + ": " + std::strerror(errno));
  r->cinfo.err = jpeg_std_error(&r->err.mgr);
  r->err.mgr.error_exit = JpegErrorExit;
  r->err.mgr.emit_message = JpegMessage;
  if (setjmp(r->err.jump)) throw CliError("cannot decode " + Quoted(path) + ": " + r->err.message);
  jpeg_create_decompress(&r->cinfo);
  r->created = true;
  r->progress.progress_monitor = JpegProgress;
  r->cinfo.progress = &r->progress;
  jpeg_stdio_src(&r->cinfo, r->file);
}

constexpr uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

// Call before jpeg_read_header.
void KeepMetadataMarkers(JpegRead *r) {
  jpeg_save_markers(&r->cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&r->cinfo, JPEG_APP0 + 2, 0xFFFF);
}

// After jpeg_read_header: the EXIF APP1 and the profile's APP2 segments.
void JpegMetadata(JpegRead *r, ImageMetadata *metadata) {
  for (jpeg_saved_marker_ptr m = r->cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, kExifHeader, 6) == 0) {
      metadata->exif.assign(m->data, m->data + m->data_length);
      break;
    }
  }
  // A damaged profile is left behind, not a reason to refuse the picture.
  r->err.warnings_fatal = false;
  JOCTET *icc = nullptr;
  unsigned int icc_length = 0;
  if (jpeg_read_icc_profile(&r->cinfo, &icc, &icc_length) && icc != nullptr) metadata->icc.assign(icc, icc + icc_length);
  std::free(icc);
  r->err.warnings_fatal = true;
}

}  // namespace

ImageInfo JpegInfo(const std::string &path, ImageMetadata *metadata) {
  JpegRead r;
  JpegOpen(path, &r);
  if (setjmp(r.err.jump)) throw CliError("cannot decode " + Quoted(path) + ": " + r.err.message);
  if (metadata != nullptr) KeepMetadataMarkers(&r);
  jpeg_read_header(&r.cinfo, TRUE);
  if (metadata != nullptr) JpegMetadata(&r, metadata);
  ImageInfo info;
  info.kind = FileKind::kJpeg;
  info.width = static_cast<int>(r.cinfo.image_width);
  info.height = static_cast<int>(r.cinfo.image_height);
  info.bit_depth = r.cinfo.data_precision;
  return info;
}

void DecodeJpeg(const std::string &path, const RowSink &sink, ImageMetadata *metadata) {
  JpegRead r;
  JpegOpen(path, &r);
  std::vector<uint8_t> strip;
  if (setjmp(r.err.jump)) throw CliError("cannot decode " + Quoted(path) + ": " + r.err.message);
  if (metadata != nullptr) KeepMetadataMarkers(&r);
  jpeg_read_header(&r.cinfo, TRUE);
  CheckDeclaredSize(path, r.cinfo.image_width, r.cinfo.image_height);
  if (metadata != nullptr) JpegMetadata(&r, metadata);
  r.cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&r.cinfo);
  const JDIMENSION width = r.cinfo.output_width, height = r.cinfo.output_height;
  const size_t stride = static_cast<size_t>(width) * 3;
  strip.resize(stride * std::min<JDIMENSION>(height, kStripRows));
  while (r.cinfo.output_scanline < height) {
    const int first = static_cast<int>(r.cinfo.output_scanline);
    const int n = static_cast<int>(std::min<JDIMENSION>(kStripRows, height - r.cinfo.output_scanline));
    int got = 0;
    while (got < n) {
      JSAMPROW rows[kStripRows];
      for (int i = got; i < n; ++i) rows[i - got] = &strip[static_cast<size_t>(i) * stride];
      got += static_cast<int>(jpeg_read_scanlines(&r.cinfo, rows, static_cast<JDIMENSION>(n - got)));
    }
    sink(strip.data(), static_cast<int>(width), first, n);
  }
  jpeg_finish_decompress(&r.cinfo);
}

namespace {

// Encodes rows [y0, y0 + rows) of the image as a JPEG of its own, into
// memory, taking the rows through `run` (kStripRows rows); with restarts, a
// restart marker follows every MCU row. Returns false with the message in
// *error.
bool EncodeRows(const RgbSource &image, int y0, int rows, int quality, const ImageMetadata *metadata,
                bool restarts, std::vector<uint8_t> *run, std::vector<uint8_t> *out, std::string *error) {
  jpeg_compress_struct cinfo;
  JpegError err;
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.emit_message = JpegMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    *error = err.message;
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(rows);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (restarts) cinfo.restart_in_rows = 1;
  const bool exif = metadata != nullptr && metadata->exif.size() > 6 && metadata->exif.size() <= 65533;
  // An EXIF file starts with its APP1, not with a JFIF APP0 as well.
  if (exif) cinfo.write_JFIF_header = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  if (exif)
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, metadata->exif.data(), static_cast<unsigned int>(metadata->exif.size()));
  if (metadata != nullptr && !metadata->icc.empty())
    jpeg_write_icc_profile(&cinfo, metadata->icc.data(), static_cast<unsigned int>(metadata->icc.size()));
  const size_t stride = static_cast<size_t>(image.width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row_ptrs[kStripRows];
    const JDIMENSION n = std::min<JDIMENSION>(kStripRows, cinfo.image_height - cinfo.next_scanline);
    image.fill(y0 + static_cast<int>(cinfo.next_scanline), static_cast<int>(n), run->data());
    for (JDIMENSION i = 0; i < n; ++i) row_ptrs[i] = run->data() + i * stride;
    jpeg_write_scanlines(&cinfo, row_ptrs, n);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  out->assign(buffer, buffer + size);
  std::free(buffer);
  return true;
}

// Offsets in an encoder's own output: the frame header's height field and
// the first byte of entropy-coded data (after the scan header).
bool FindSegments(const std::vector<uint8_t> &j, size_t *height_at, size_t *data_at) {
  size_t at = 2;  // after SOI
  while (at + 4 <= j.size() && j[at] == 0xFF) {
    const uint8_t marker = j[at + 1];
    const size_t length = static_cast<size_t>(j[at + 2]) << 8 | j[at + 3];
    if (marker == 0xC0) *height_at = at + 5;
    if (marker == 0xDA) {
      *data_at = at + 2 + length;
      return *data_at + 2 <= j.size();
    }
    at += 2 + length;
  }
  return false;
}

}  // namespace

// Bands of 128 rows times k (eight 16-row MCU rows, so a band's own restart
// markers count 0..6 as the whole picture's do there) are encoded on
// threads of their own with a restart marker after every MCU row, and
// joined with RST7 between bands under the first band's headers: the same
// coefficients, so the same decoded pixels, as one encoder would give.
void EncodeJpeg(FILE *file, const std::string &path, const RgbSource &image, int quality,
                const ImageMetadata *metadata, int threads) {
  constexpr int kUnit = 128;
  const int units = (image.height + kUnit - 1) / kUnit;
  const int bands = std::max(1, std::min(threads, units));
  const int band_rows = (units + bands - 1) / bands * kUnit;
  const int count = (image.height + band_rows - 1) / band_rows;
  std::vector<std::vector<uint8_t>> parts(count);
  std::vector<std::string> errors(count);
  std::vector<char> ok(count, 0);
  {
    RunParallel(count, [&](int b) {
      try {
        const int y0 = b * band_rows, rows = std::min(band_rows, image.height - y0);
        std::vector<uint8_t> run(static_cast<size_t>(kStripRows) * image.width * 3);
        ok[b] = EncodeRows(image, y0, rows, quality, b == 0 ? metadata : nullptr, count > 1, &run, &parts[b],
                           &errors[b]);
      } catch (const std::exception &e) {
        errors[b] = e.what();
      }
    });
  }
  for (int b = 0; b < count; ++b)
    if (!ok[b]) throw CliError("cannot write " + Quoted(path) + ": " + errors[b]);
  std::vector<uint8_t> &first = parts[0];
  if (count > 1) {
    size_t height_at = 0, data_at = 0;
    if (!FindSegments(first, &height_at, &data_at) || height_at == 0)
      throw CliError("cannot write " + Quoted(path) + ": unexpected encoder output");
    first[height_at] = static_cast<uint8_t>(image.height >> 8);
    first[height_at + 1] = static_cast<uint8_t>(image.height);
    first.resize(first.size() - 2);  // its EOI
    for (int b = 1; b < count; ++b) {
      size_t unused = 0, at = 0;
      if (!FindSegments(parts[b], &unused, &at))
        throw CliError("cannot write " + Quoted(path) + ": unexpected encoder output");
      first.push_back(0xFF);
      first.push_back(0xD7);
      first.insert(first.end(), parts[b].begin() + static_cast<std::ptrdiff_t>(at), parts[b].end() - 2);
      std::vector<uint8_t>().swap(parts[b]);
    }
    first.push_back(0xFF);
    first.push_back(0xD9);
  }
  if (std::fwrite(first.data(), 1, first.size(), file) != first.size())
    throw CliError("cannot write " + Quoted(path) + ": " + std::strerror(errno));
}

}  // namespace tarvex_cli
