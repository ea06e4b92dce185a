// Reading and writing image files: PNG (libpng), JPEG (libjpeg) and raw
// YUV. Every writer goes through AtomicFile, so a failed run never leaves a
// partial file under the name the user asked for.
#ifndef TARVEX_TOOLS_IMAGE_IO_H
#define TARVEX_TOOLS_IMAGE_IO_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "yuv.h"

namespace tarvex_cli {

enum class FileKind { kPng, kJpeg, kRaw };

// Decided by the file name's extension (case-insensitive): .png, .jpg and
// .jpeg, and for raw frames .yuv or a layout name (.yuyv, .nv16, ...), in
// which case *layout_from_name is set and *has_layout true. Throws on any
// other extension.
FileKind KindFromName(const std::string &path, Layout *layout_from_name, bool *has_layout);

// Decodes a PNG or JPEG file (recognised by its signature) to 8-bit RGB.
RgbImage ReadImage(const std::string &path);
std::vector<uint8_t> ReadWholeFile(const std::string &path);

void WritePng(const std::string &path, const RgbImage &image);
void WriteJpeg(const std::string &path, const RgbImage &image, int quality);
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
