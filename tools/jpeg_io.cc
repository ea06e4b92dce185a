// JPEG through libjpeg(-turbo): the header alone for ImageInfo, every
// corrupt-data warning an error, APP1 (EXIF) and APP2 (ICC) kept.
#include <setjmp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "codecs.h"
#include "errors.h"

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

}  // namespace

ImageInfo JpegInfo(const std::string &path) {
  JpegRead r;
  JpegOpen(path, &r);
  if (setjmp(r.err.jump)) throw CliError("cannot decode " + Quoted(path) + ": " + r.err.message);
  jpeg_read_header(&r.cinfo, TRUE);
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
  if (metadata != nullptr) {
    jpeg_save_markers(&r.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&r.cinfo, JPEG_APP0 + 2, 0xFFFF);
  }
  jpeg_read_header(&r.cinfo, TRUE);
  CheckDeclaredSize(path, r.cinfo.image_width, r.cinfo.image_height);
  if (metadata != nullptr) {
    for (jpeg_saved_marker_ptr m = r.cinfo.marker_list; m != nullptr; m = m->next) {
      if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, kExifHeader, 6) == 0) {
        metadata->exif.assign(m->data, m->data + m->data_length);
        break;
      }
    }
    // A damaged profile is left behind, not a reason to refuse the picture.
    r.err.warnings_fatal = false;
    JOCTET *icc = nullptr;
    unsigned int icc_length = 0;
    if (jpeg_read_icc_profile(&r.cinfo, &icc, &icc_length) && icc != nullptr) {
      metadata->icc.assign(icc, icc + icc_length);
    }
    std::free(icc);
    r.err.warnings_fatal = true;
  }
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
    sink(strip.data(), first, n);
  }
  jpeg_finish_decompress(&r.cinfo);
}

void EncodeJpeg(FILE *file, const std::string &path, const RgbImage &image, int quality,
                const ImageMetadata *metadata) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.emit_message = JpegMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    throw CliError("cannot write " + Quoted(path) + ": " + err.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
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
    JSAMPROW rows[kStripRows];
    const JDIMENSION n = std::min<JDIMENSION>(kStripRows, cinfo.image_height - cinfo.next_scanline);
    for (JDIMENSION i = 0; i < n; ++i)
      rows[i] = const_cast<JSAMPROW>(&image.pixels[(cinfo.next_scanline + i) * stride]);
    jpeg_write_scanlines(&cinfo, rows, n);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
}

}  // namespace tarvex_cli
