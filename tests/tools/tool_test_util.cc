/*
 * Builds the reference data that several tests compare against or feed in: pictures grown by
 * clamping coordinates to the last source row and column, and hand-filled EXIF text entries. The
 * source picture must not be empty.
 */
#include "tool_test_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarvex_cli {

RgbImage EdgePadded(const RgbImage &img, int w, int h) {
  RgbImage out;
  out.width = w;
  out.height = h;
  out.pixels.resize(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        out.pixels[(static_cast<size_t>(y) * w + x) * 3 + c] =
            img.pixels[(static_cast<size_t>(std::min(y, img.height - 1)) * img.width +
                        std::min(x, img.width - 1)) * 3 + c];
  return out;
}

void AddExifAscii(ExifData *d, ExifIfd ifd, ExifTag tag, const std::string &text) {
  ExifEntry *e = exif_entry_new();
  e->tag = tag;
  e->format = EXIF_FORMAT_ASCII;
  // The count includes the terminating NUL: "Quillon" takes 8 bytes, the last left zero by calloc.
  e->components = text.size() + 1;
  e->size = static_cast<unsigned int>(text.size() + 1);
  e->data = static_cast<unsigned char *>(std::calloc(1, e->size));
  std::memcpy(e->data, text.c_str(), text.size());
  exif_content_add_entry(d->ifd[ifd], e);
  exif_entry_unref(e);
}

}  // namespace tarvex_cli
