// Reading and writing image files: PNG (libpng), JPEG (libjpeg), TIFF
// (libtiff) and raw YUV, with their EXIF and ICC metadata. Every writer goes through AtomicFile, so a failed run never leaves a
// partial file under the name the user asked for.
#ifndef TARVEX_TOOLS_IMAGE_IO_H
#define TARVEX_TOOLS_IMAGE_IO_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "metadata.h"
#include "yuv.h"

namespace tarvex_cli {

enum class FileKind { kPng, kJpeg, kTiff, kRaw };

// Decided by the file name's extension (case-insensitive): .png, .jpg and
// .jpeg, .tif and .tiff, and for raw frames .yuv or a layout name (.yuyv,
// .nv16, ...), in which case *layout_from_name is set and *has_layout true.
// Throws on any other extension.
FileKind KindFromName(const std::string &path, Layout *layout_from_name, bool *has_layout);

// What an image file's header says, read without decoding any pixels.
struct ImageInfo {
  FileKind kind = FileKind::kPng;  // by the file's signature, not its name
  int width = 0, height = 0;
  int bit_depth = 8;  // of a sample as stored (16 for 16-bit PNG and TIFF)
};

// Throws CliError for a file that is missing, not a regular file, not a
// PNG, JPEG or TIFF image, or whose header is unreadable. When metadata is
// not null it receives the EXIF and ICC profile stored before the pixels
// (all of them in usual files), still without decoding any.
ImageInfo ReadImageInfo(const std::string &path, ImageMetadata *metadata = nullptr);
// Throws CliError naming the library's limit when a side is above it (or
// not positive): such a picture cannot be fused even when padded. The
// decoders refuse such sizes too, whatever the header said before.
void CheckDecodableSize(const std::string &path, const ImageInfo &info);

// Receives decoded pixels as 8-bit RGB rows, top to bottom, `count` rows
// of `width` pixels (3 * width bytes apart) starting at row `first`. The
// width is the decoder's: a file rewritten since its header was read may
// differ from what ReadImageInfo said.
using RowSink = std::function<void(const uint8_t *rgb, int width, int first, int count)>;

// Decodes a PNG, JPEG or TIFF file (recognised by its signature) to 8-bit
// RGB: 16-bit samples are their encoded values scaled with rounding (no
// gamma or linear transform), transparency is composited on black, and a
// damaged file (a truncated or corrupt JPEG too) is an error. When
// metadata is not null it receives the file's EXIF and ICC profile.
void DecodeImage(const std::string &path, const RowSink &sink, ImageMetadata *metadata = nullptr);
RgbImage ReadImage(const std::string &path, ImageMetadata *metadata = nullptr);
std::vector<uint8_t> ReadWholeFile(const std::string &path);
// A raw frame of exactly `bytes` bytes (`what` names it in the error):
// refuses anything but a regular file of that size before reading (a FIFO
// or a device never ends), and never reads more.
std::vector<uint8_t> ReadRawFrame(const std::string &path, size_t bytes, const std::string &what = "the frame");

// A picture produced a run of rows at a time: fill(y0, rows, rgb) writes
// rows [y0, y0 + rows) as RGB, 3 * width bytes apart. It is called from
// several threads at once, for runs that do not overlap, so a writer never
// needs the whole picture in memory.
struct RgbSource {
  int width = 0, height = 0;
  std::function<void(int y0, int rows, uint8_t *rgb)> fill;
};
RgbSource SourceOf(const RgbImage &image);

// The writers store the metadata given (EXIF as given, so a caller passes
// ExifForResult's form; the ICC profile as it is). PNG and JPEG rows are
// compressed by up to `threads` threads.
void WritePng(const std::string &path, const RgbImage &image, const ImageMetadata *metadata = nullptr,
              int threads = 1);
void WritePng(const std::string &path, const RgbSource &image, const ImageMetadata *metadata, int threads);
void WriteJpeg(const std::string &path, const RgbImage &image, int quality,
               const ImageMetadata *metadata = nullptr, int threads = 1);
void WriteJpeg(const std::string &path, const RgbSource &image, int quality, const ImageMetadata *metadata,
               int threads);
void WriteTiff(const std::string &path, const RgbImage &image, const ImageMetadata *metadata = nullptr);
void WriteRaw(const std::string &path, const std::vector<uint8_t> &bytes);
// Throws the error a later write would give (missing directory, no
// permission) before any work is spent; leaves nothing behind.
void CheckWritable(const std::string &path);

// A file written under a temporary name beside its destination and renamed
// into place by Commit(); destroyed uncommitted, it removes the temporary.
class AtomicFile {
 public:
  explicit AtomicFile(const std::string &path);
  ~AtomicFile();
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;

  FILE *file() { return file_; }
  void Commit();

 private:
  std::string path_;
  std::string temp_;
  FILE *file_ = nullptr;
  bool committed_ = false;
  int slot_ = -1;  // removed by the signal handler until committed
};

}  // namespace tarvex_cli

#endif
