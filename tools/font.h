// A tiny built-in 5x7 bitmap font for the contact sheet's labels, so the
// tool needs no font files.
#ifndef TARVEX_TOOLS_FONT_H
#define TARVEX_TOOLS_FONT_H

#include <cstdint>
#include <string>

#include "yuv.h"

namespace tarvex_cli {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kGlyphAdvance = 6;  // one blank column between characters

// Rows of a glyph, bit 4 = leftmost column. Letters are upper case (lower
// case maps to it); characters without a glyph draw as a small box.
const uint8_t *Glyph(char c);

// Pixel width of text drawn at the given scale.
int TextWidth(const std::string &text, int scale);

// Draws text with its top-left corner at (x, y); pixels outside the image
// are clipped.
void DrawText(RgbImage *image, int x, int y, const std::string &text, int scale,
              const uint8_t color[3]);

}  // namespace tarvex_cli

#endif
