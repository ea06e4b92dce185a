#include "image_io.h"

#include <jpeglib.h>
#include <png.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "errors.h"
#include "temp_files.h"

namespace tarvex_cli {
namespace {

// Larger pictures are refused before decoding: the library takes at most a
// few thousand pixels a side, and this keeps a bogus header from asking for
// gigabytes.
constexpr uint32_t kMaxDecodeSide = 32768;

std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Quoted(const std::string &path) { return "'" + path + "'"; }

std::string SystemError() { return std::strerror(errno); }

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo) {
  JpegError *err = reinterpret_cast<JpegError *>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

void JpegQuiet(j_common_ptr) {}  // warnings are not the user's concern

RgbImage ReadPng(const std::string &path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    throw CliError("cannot decode " + Quoted(path) + ": " + image.message);
  if (image.width > kMaxDecodeSide || image.height > kMaxDecodeSide) {
    png_image_free(&image);
    throw CliError(Quoted(path) + " is too large (" + std::to_string(image.width) + "x" +
                   std::to_string(image.height) + ")");
  }
  image.format = PNG_FORMAT_RGB;
  RgbImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  // Transparent pixels are composited on black: frames have no alpha.
  png_color background = {0, 0, 0};
  if (!png_image_finish_read(&image, &background, out.pixels.data(), 0, nullptr))
    throw CliError("cannot decode " + Quoted(path) + ": " + image.message);
  return out;
}

RgbImage ReadJpeg(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw CliError("cannot read " + Quoted(path) + ": " + SystemError());
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.output_message = JpegQuiet;
  RgbImage out;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    throw CliError("cannot decode " + Quoted(path) + ": " + err.message);
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.image_width > kMaxDecodeSide || cinfo.image_height > kMaxDecodeSide) {
    std::snprintf(err.message, sizeof err.message, "too large (%ux%u)",
                  cinfo.image_width, cinfo.image_height);
    longjmp(err.jump, 1);
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &out.pixels[static_cast<size_t>(cinfo.output_scanline) * out.width * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(file);
  return out;
}

}  // namespace

FileKind KindFromName(const std::string &path, Layout *layout_from_name, bool *has_layout) {
  *has_layout = false;
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    throw UsageError(Quoted(path) + " has no extension: use .png, .jpg, .yuv or a layout name");
  const std::string ext = Lower(path.substr(dot + 1));
  if (ext == "png") return FileKind::kPng;
  if (ext == "jpg" || ext == "jpeg") return FileKind::kJpeg;
  if (ext == "yuv") return FileKind::kRaw;
  if (ParseLayout(ext, layout_from_name)) {
    *has_layout = true;
    return FileKind::kRaw;
  }
  throw UsageError(Quoted(path) + ": unknown extension '." + ext +
                   "' (use .png, .jpg, .yuv, .yuyv, .uyvy, .nv16, .nv61, .yu16 or .nv12)");
}

std::vector<uint8_t> ReadWholeFile(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw CliError("cannot read " + Quoted(path) + ": " + SystemError());
  std::vector<uint8_t> bytes;
  uint8_t chunk[1 << 16];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw CliError("cannot read " + Quoted(path) + ": read error");
  return bytes;
}

RgbImage ReadImage(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw CliError("cannot read " + Quoted(path) + ": " + SystemError());
  unsigned char magic[8] = {0};
  const size_t got = std::fread(magic, 1, sizeof magic, file);
  struct stat st;
  const bool is_dir = fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode);
  std::fclose(file);
  if (is_dir) throw CliError("cannot read " + Quoted(path) + ": is a directory");
  if (got == 8 && png_sig_cmp(magic, 0, 8) == 0) return ReadPng(path);
  if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) return ReadJpeg(path);
  throw CliError(Quoted(path) + " is not a PNG or JPEG image");
}

void WritePng(const std::string &path, const RgbImage &rgb) {
  AtomicFile out(path);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(rgb.width);
  image.height = static_cast<png_uint_32>(rgb.height);
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_stdio(&image, out.file(), 0, rgb.pixels.data(), 0, nullptr))
    throw CliError("cannot write " + Quoted(path) + ": " + image.message);
  out.Commit();
}

void WriteJpeg(const std::string &path, const RgbImage &rgb, int quality) {
  AtomicFile out(path);
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.output_message = JpegQuiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    throw CliError("cannot write " + Quoted(path) + ": " + err.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out.file());
  cinfo.image_width = static_cast<JDIMENSION>(rgb.width);
  cinfo.image_height = static_cast<JDIMENSION>(rgb.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb.pixels[static_cast<size_t>(cinfo.next_scanline) * rgb.width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  out.Commit();
}

void WriteRaw(const std::string &path, const std::vector<uint8_t> &bytes) {
  AtomicFile out(path);
  if (std::fwrite(bytes.data(), 1, bytes.size(), out.file()) != bytes.size())
    throw CliError("cannot write " + Quoted(path) + ": " + SystemError());
  out.Commit();
}

void CheckWritable(const std::string &path) { AtomicFile probe(path); }

AtomicFile::AtomicFile(const std::string &path) : path_(path) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string pattern = dir + "." + base + ".tmp-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = MakeRegisteredTemp(name.data(), &slot_);
  if (fd < 0) throw CliError("cannot write " + Quoted(path) + ": " + SystemError());
  temp_.assign(name.data());
  // mkstemp makes the file private; give it the mode a plain fopen would.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    close(fd);
    unlink(temp_.c_str());
    UnregisterTemp(slot_);
    throw CliError("cannot write " + Quoted(path) + ": " + SystemError());
  }
}

AtomicFile::~AtomicFile() {
  if (committed_) return;
  if (file_ != nullptr) std::fclose(file_);
  unlink(temp_.c_str());
  UnregisterTemp(slot_);
}

void AtomicFile::Commit() {
  const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  const int saved = errno;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed) {
    errno = flushed ? errno : saved;
    throw CliError("cannot write " + Quoted(path_) + ": " + SystemError());
  }
  if (std::rename(temp_.c_str(), path_.c_str()) != 0)
    throw CliError("cannot write " + Quoted(path_) + ": " + SystemError());
  committed_ = true;
  UnregisterTemp(slot_);
}

}  // namespace tarvex_cli
