// Helpers the tool's tests share: reference pictures and EXIF fixtures,
// written independently of the code under test.
#ifndef TARVEX_TESTS_TOOLS_TOOL_TEST_UTIL_H
#define TARVEX_TESTS_TOOLS_TOOL_TEST_UTIL_H

#include <libexif/exif-data.h>

#include <string>

#include "image_io.h"

namespace tarvex_cli {

// img grown to w x h by repeating its last column and row: pixel (x, y) is
// the source's pixel at the nearest position inside it.
RgbImage EdgePadded(const RgbImage &img, int w, int h);

// Adds an ASCII entry with the given text to the IFD.
void AddExifAscii(ExifData *d, ExifIfd ifd, ExifTag tag, const std::string &text);

}  // namespace tarvex_cli

#endif
