/*
 * Recognises, reads and writes picture and raw frame files for the command line tools, leaving the
 * compressed formats to the codec functions. Reading goes by content: the first bytes pick the
 * codec, the header's size is checked, and decoded strips then land in one RGB buffer. Writing
 * goes by way of AtomicFile, where the bytes go to a hidden temporary that Commit renames over the
 * destination. A writer that throws before that leaves the removal to the destructor. Failures
 * surface as exceptions carrying the quoted path.
 */
#include "image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "codecs.h"
#include "errors.h"
#include "tarvex.h"
#include "temp_files.h"

namespace tarvex_cli {
namespace {

// The cast matters because tolower is undefined for negative values other than EOF: where char is
// signed, byte 0xE9 would arrive as -23.
std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads errno at the moment of the call, so call it before any close or other cleanup that may
// change errno.
std::string SystemError() { return std::strerror(errno); }

std::string SizeText(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Its size; closes fd and throws unless it is a regular file (a directory,
// FIFO or device is no picture or frame, and the last two never end).
off_t RequireRegularFile(int fd, const std::string &path) {
  struct stat st;
  // Asks about the open descriptor, not the path, so the answer holds for the very file that is
  // read next, even if the name is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    // Taken before close, which may overwrite errno.
    const std::string why = SystemError();
    close(fd);
    throw CliError("cannot read " + Quoted(path) + ": " + why);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    throw CliError("cannot read " + Quoted(path) + (S_ISDIR(st.st_mode) ? ": is a directory" : ": not a regular file"));
  }
  return st.st_size;
}

// The file's kind by its first bytes; throws for anything but a regular
// file holding a PNG, JPEG or TIFF image.
FileKind Sniff(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw CliError("cannot read " + Quoted(path) + ": " + SystemError());
  RequireRegularFile(fd, path);
  unsigned char magic[8] = {0};
  const ssize_t got = read(fd, magic, sizeof magic);
  close(fd);
  // Each test checks the byte count first, so a short file is never matched on the zeros left in
  // the buffer: three bytes can match only the JPEG test.
  if (got == 8 && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) return FileKind::kPng;
  if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) return FileKind::kJpeg;
  // II marks little-endian and MM big-endian files, so the version number's two bytes swap places.
  // Version 42 is classic TIFF, 43 is BigTIFF.
  if (got >= 4 && ((magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0) ||
                   (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43))))
    return FileKind::kTiff;
  throw CliError(Quoted(path) + " is not a PNG, JPEG or TIFF image");
}

}  // namespace

std::string Quoted(const std::string &path) { return "'" + path + "'"; }

void CheckDeclaredSize(const std::string &path, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) throw CliError(Quoted(path) + " declares no pixels (" + SizeText(width, height) + ")");
  // A side equal to the limit passes; only a larger one is refused.
  if (width > QX_MAX_DIMENSION || height > QX_MAX_DIMENSION)
    throw CliError(Quoted(path) + " is " + SizeText(width, height) + ", above the library's limit of " +
                   std::to_string(QX_MAX_DIMENSION) + " pixels a side");
}

FileKind KindFromName(const std::string &path, Layout *layout_from_name, bool *has_layout) {
  *has_layout = false;
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: in "a.b/c" the dot is at 1 and the slash
  // at 3, so the name has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    throw UsageError(Quoted(path) + " has no extension: use .png, .jpg, .tif, .yuv or a layout name");
  const std::string ext = Lower(path.substr(dot + 1));
  if (ext == "png") return FileKind::kPng;
  if (ext == "jpg" || ext == "jpeg") return FileKind::kJpeg;
  if (ext == "tif" || ext == "tiff") return FileKind::kTiff;
  // Here has_layout stays false, so the caller has to get the layout from somewhere other than the
  // name.
  if (ext == "yuv") return FileKind::kRaw;
  if (ParseLayout(ext, layout_from_name)) {
    *has_layout = true;
    return FileKind::kRaw;
  }
  throw UsageError(Quoted(path) + ": unknown extension '." + ext +
                   "' (use .png, .jpg, .tif, .yuv, .yuyv, .uyvy, .nv16, .nv61, .yu16 or .nv12)");
}

// The default branch means TIFF: Sniff returns one of three kinds or throws, and never gives kRaw.
ImageInfo ReadImageInfo(const std::string &path, ImageMetadata *metadata) {
  switch (Sniff(path)) {
    case FileKind::kPng: return PngInfo(path, metadata);
    case FileKind::kJpeg: return JpegInfo(path, metadata);
    default: return TiffInfo(path, metadata);
  }
}

void CheckDecodableSize(const std::string &path, const ImageInfo &info) {
  // A negative side becomes a huge unsigned one, -1 turning into 4294967295, and so fails the
  // upper limit.
  CheckDeclaredSize(path, static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.height));
}

void DecodeImage(const std::string &path, const RowSink &sink, ImageMetadata *metadata) {
  switch (Sniff(path)) {
    case FileKind::kPng: DecodePng(path, sink, metadata); break;
    case FileKind::kJpeg: DecodeJpeg(path, sink, metadata); break;
    default: DecodeTiff(path, sink, metadata); break;
  }
}

RgbImage ReadImage(const std::string &path, ImageMetadata *metadata) {
  const ImageInfo info = ReadImageInfo(path);
  // Has to come before the resize below, or a header declaring absurd sides would decide how much
  // memory is requested.
  CheckDecodableSize(path, info);
  RgbImage out;
  out.width = info.width;
  out.height = info.height;
  // The cast makes the whole product size_t: 30000 x 30000 x 3 is 2700000000, more than a 32-bit
  // int holds.
  out.pixels.resize(static_cast<size_t>(info.width) * info.height * 3);
  DecodeImage(
      path,
      [&](const uint8_t *rgb, int width, int first, int count) {
        // A file changed since its header was read cannot write past the end.
        if (width != out.width || first < 0 || first + count > out.height)
          throw CliError(Quoted(path) + " changed while being read");
        std::memcpy(&out.pixels[static_cast<size_t>(first) * out.width * 3], rgb,
                    static_cast<size_t>(count) * out.width * 3);
      },
      metadata);
  return out;
}

std::vector<uint8_t> ReadWholeFile(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw CliError("cannot read " + Quoted(path) + ": " + SystemError());
  std::vector<uint8_t> bytes;
  uint8_t chunk[1 << 16];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  // fread returns 0 both at the end and on an error, so ferror tells them apart, and it must be
  // asked while the stream is still open. An empty file gives an empty vector.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw CliError("cannot read " + Quoted(path) + ": read error");
  return bytes;
}

std::vector<uint8_t> ReadRawFrame(const std::string &path, size_t bytes, const std::string &what) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw CliError("cannot read " + Quoted(path) + ": " + SystemError());
  const off_t size = RequireRegularFile(fd, path);
  if (static_cast<uint64_t>(size) != bytes) {
    close(fd);
    throw CliError(Quoted(path) + " holds " + std::to_string(size) + " bytes, but " + what + " has " +
                   std::to_string(bytes));
  }
  // Allocated only once the file's size is known to equal the request.
  std::vector<uint8_t> out(bytes);
  size_t done = 0;
  while (done < bytes) {
    // One read may return fewer bytes than asked, so the loop continues from done until the frame
    // is full.
    const ssize_t n = read(fd, out.data() + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early, having shrunk since the size check; it sets no errno, hence
    // the separate wording.
    if (n <= 0) {
      const std::string why = n < 0 ? SystemError() : "shorter than when it was opened";
      close(fd);
      throw CliError("cannot read " + Quoted(path) + ": " + why);
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  return out;
}

RgbSource SourceOf(const RgbImage &image) {
  RgbSource source;
  source.width = image.width;
  source.height = image.height;
  // Captures the image by reference, so the image must outlive the source. Calls only read it and
  // write to the caller's buffer, which lets threads fill separate runs at once.
  source.fill = [&image](int y0, int rows, uint8_t *rgb) {
    const size_t stride = static_cast<size_t>(image.width) * 3;
    std::memcpy(rgb, &image.pixels[static_cast<size_t>(y0) * stride], static_cast<size_t>(rows) * stride);
  };
  return source;
}

void WritePng(const std::string &path, const RgbSource &image, const ImageMetadata *metadata, int threads) {
  AtomicFile out(path);
  EncodePng(out.file(), path, image, metadata, threads);
  out.Commit();
}

void WritePng(const std::string &path, const RgbImage &image, const ImageMetadata *metadata, int threads) {
  WritePng(path, SourceOf(image), metadata, threads);
}

void WriteJpeg(const std::string &path, const RgbSource &image, int quality, const ImageMetadata *metadata,
               int threads) {
  AtomicFile out(path);
  EncodeJpeg(out.file(), path, image, quality, metadata, threads);
  out.Commit();
}

void WriteJpeg(const std::string &path, const RgbImage &image, int quality, const ImageMetadata *metadata,
               int threads) {
  WriteJpeg(path, SourceOf(image), quality, metadata, threads);
}

void WriteTiff(const std::string &path, const RgbImage &image, const ImageMetadata *metadata) {
  AtomicFile out(path);
  EncodeTiff(out.file(), path, image, metadata);
  out.Commit();
}

void WriteRaw(const std::string &path, const std::vector<uint8_t> &bytes) {
  AtomicFile out(path);
  // An empty vector passes and yields an empty file. Bytes still buffered here have their errors
  // caught by Commit.
  if (std::fwrite(bytes.data(), 1, bytes.size(), out.file()) != bytes.size())
    throw CliError("cannot write " + Quoted(path) + ": " + SystemError());
  out.Commit();
}

// Creates and drops a temporary beside the destination; a file already at the path is neither
// opened nor truncated.
void CheckWritable(const std::string &path) { AtomicFile probe(path); }

AtomicFile::AtomicFile(const std::string &path) : path_(path) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // "out/a.png" gives "out/.a.png.tmp-XXXXXX". Staying in the destination's directory keeps the
  // later rename within one file system.
  const std::string pattern = dir + "." + base + ".tmp-XXXXXX";
  // A writable, terminated copy, because the X's are replaced in place; temp_ then takes the final
  // name from it.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = MakeRegisteredTemp(name.data(), &slot_);
  if (fd < 0) throw CliError("cannot write " + Quoted(path) + ": " + SystemError());
  temp_.assign(name.data());
  // mkstemp makes the file private; give it the mode a plain fopen would.
  const mode_t mask = umask(0);
  // umask can be read only by setting it, so the call above swaps in 0 and this one restores the
  // old value. With a mask of 022 the file gets mode 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  file_ = fdopen(fd, "wb");
  // The destructor does not run when a constructor throws, so the descriptor, the file and the
  // slot are released by hand.
  if (file_ == nullptr) {
    close(fd);
    unlink(temp_.c_str());
    UnregisterTemp(slot_);
    throw CliError("cannot write " + Quoted(path) + ": " + SystemError());
  }
}

AtomicFile::~AtomicFile() {
  if (committed_) return;
  // file_ is null after a failed Commit, which has already closed the stream; closing it twice
  // would be undefined.
  if (file_ != nullptr) std::fclose(file_);
  unlink(temp_.c_str());
  // Unregistered only after the unlink, so a signal arriving between the two still finds the name
  // registered.
  UnregisterTemp(slot_);
}

void AtomicFile::Commit() {
  const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  const int saved = errno;
  const bool closed = std::fclose(file_) == 0;
  // fclose ends the stream even when it reports failure, so the pointer is dropped before anything
  // can throw.
  file_ = nullptr;
  if (!flushed || !closed) {
    // Reports the first failure: the errno saved after a failed flush, otherwise the one fclose
    // left.
    errno = flushed ? errno : saved;
    throw CliError("cannot write " + Quoted(path_) + ": " + SystemError());
  }
  // Replaces an existing file in one step, so readers see the old contents or the complete new
  // ones. On failure committed_ stays false and the destructor removes the temporary.
  if (std::rename(temp_.c_str(), path_.c_str()) != 0)
    throw CliError("cannot write " + Quoted(path_) + ": " + SystemError());
  committed_ = true;
  UnregisterTemp(slot_);
}

}  // namespace tarvex_cli
