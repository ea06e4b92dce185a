// EXIF and ICC metadata carried from an input picture to the result, read
// and edited with libexif (no hand-written EXIF parsing).
#ifndef TARVEX_TOOLS_METADATA_H
#define TARVEX_TOOLS_METADATA_H

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex_cli {

struct ImageMetadata {
  // As in a JPEG APP1 segment: "Exif\0\0", then the TIFF-structured data.
  std::vector<uint8_t> exif;
  std::vector<uint8_t> icc;  // the ICC profile's bytes
  // 1..8 as EXIF and TIFF define it; 0 when the file says nothing (TIFF
  // inputs keep it in a tag of their own rather than in EXIF).
  int orientation = 0;
};

// What the tool uses of an EXIF block; zero or empty where absent.
struct ExifFields {
  int orientation = 0;
  double exposure_time = 0;  // seconds
  double exposure_bias = 0;  // EV
  bool has_exposure_bias = false;
  std::string make, model;
  std::string date_time_original;  // "YYYY:MM:DD HH:MM:SS"
};

// An unreadable block gives the empty fields, not an error: metadata is
// never a reason to refuse a picture.
ExifFields ReadExifFields(const std::vector<uint8_t> &exif);

// The block for a result of width x height: the thumbnail dropped, the
// pixel dimensions set, everything else (orientation included) as it was.
// Empty when the block is empty or unreadable.
std::vector<uint8_t> ExifForResult(const std::vector<uint8_t> &exif, int width, int height);

// The orientation of a picture: its own tag, else its EXIF's, else 1.
int OrientationOf(const ImageMetadata &metadata);

}  // namespace tarvex_cli

#endif
