// The contact sheet: the exposures and the result side by side, each with
// its label above it, and a caption line below.
#ifndef TARVEX_TOOLS_CONTACT_SHEET_H
#define TARVEX_TOOLS_CONTACT_SHEET_H

#include <string>
#include <vector>

#include "yuv.h"

namespace tarvex_cli {

struct Panel {
  std::string label;
  const RgbImage *image;
};

// The picture as it is meant to be seen, by its EXIF/TIFF orientation
// (1..8; anything else is taken as 1): mirrored and turned.
RgbImage Upright(const RgbImage &image, int orientation);

// Area-averaged reduction to the given width (height keeps the aspect
// ratio, at least 1). Images narrower than width are returned unchanged.
RgbImage ScaleToWidth(const RgbImage &image, int width);

// Panels are scaled to panel_width (or kept, if narrower) and placed left to
// right on a dark background.
RgbImage MakeContactSheet(const std::vector<Panel> &panels, int panel_width,
                          const std::string &caption);

}  // namespace tarvex_cli

#endif
