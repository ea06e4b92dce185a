/*
 * Composes labelled pictures into one RGB image, and has the helpers that turn and shrink them.
 * MakeContactSheet scales the panels first, because the sheet's size depends on the results, then
 * fills the background, draws each label and picture from left to right, and ends with the
 * caption. It does not call Upright, so pictures that need turning must be turned before they
 * become panels. Pixels are three bytes each, in rows without padding.
 */
#include "contact_sheet.h"

#include <algorithm>
#include <cstdint>

#include "font.h"

namespace tarvex_cli {
namespace {

constexpr int kMargin = 8;
constexpr int kLabelScale = 2;
constexpr int kCaptionScale = 1;
constexpr uint8_t kBackground[3] = {24, 24, 28};
constexpr uint8_t kLabelColor[3] = {240, 240, 240};
constexpr uint8_t kCaptionColor[3] = {170, 170, 176};

// Clips pixel by pixel, so a source that reaches past an edge of dst is cut off there.
void Blit(RgbImage *dst, const RgbImage &src, int x0, int y0) {
  for (int y = 0; y < src.height; ++y) {
    const int dy = y0 + y;
    if (dy < 0 || dy >= dst->height) continue;
    for (int x = 0; x < src.width; ++x) {
      const int dx = x0 + x;
      if (dx < 0 || dx >= dst->width) continue;
      const uint8_t *s = &src.pixels[(static_cast<size_t>(y) * src.width + x) * 3];
      uint8_t *d = &dst->pixels[(static_cast<size_t>(dy) * dst->width + dx) * 3];
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
}

}  // namespace

RgbImage Upright(const RgbImage &image, int orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const int w = image.width, h = image.height;
  const bool turned = orientation >= 5;  // the sides swap
  RgbImage out;
  out.width = turned ? h : w;
  out.height = turned ? w : h;
  out.pixels.resize(image.pixels.size());
  for (int Y = 0; Y < out.height; ++Y) {
    for (int X = 0; X < out.width; ++X) {
      // Works backwards, from each output pixel to its source, so every output pixel is set once.
      // With orientation 6 and a 4x2 image the output is 2x4, and its top-left pixel comes from x
      // = 0, y = 1, the bottom-left corner: a clockwise quarter turn.
      int x = X, y = Y;
      switch (orientation) {
        case 2: x = w - 1 - X; break;
        case 3: x = w - 1 - X; y = h - 1 - Y; break;
        case 4: y = h - 1 - Y; break;
        case 5: x = Y; y = X; break;
        case 6: x = Y; y = h - 1 - X; break;
        case 7: x = w - 1 - Y; y = h - 1 - X; break;
        case 8: x = w - 1 - Y; y = X; break;
      }
      const uint8_t *s = &image.pixels[(static_cast<size_t>(y) * w + x) * 3];
      uint8_t *d = &out.pixels[(static_cast<size_t>(Y) * out.width + X) * 3];
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
  return out;
}

RgbImage ScaleToWidth(const RgbImage &image, int width) {
  if (width <= 0 || image.width <= width) return image;
  RgbImage out;
  out.width = width;
  out.height = std::max(1, static_cast<int>(static_cast<long long>(image.height) * width / image.width));
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
  // Each output pixel averages the source pixels whose index maps onto it.
  for (int oy = 0; oy < out.height; ++oy) {
    // Each block ends where the next begins, so no source row is skipped or counted twice: 4000
    // rows reduced to 213 give blocks 0 to 17, 18 to 36 and so on.
    const int y0 = static_cast<int>(static_cast<long long>(oy) * image.height / out.height);
    const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long long>(oy + 1) * image.height / out.height));
    for (int ox = 0; ox < out.width; ++ox) {
      const int x0 = static_cast<int>(static_cast<long long>(ox) * image.width / out.width);
      const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long long>(ox + 1) * image.width / out.width));
      uint32_t sum[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y) {
        const uint8_t *row = &image.pixels[(static_cast<size_t>(y) * image.width) * 3];
        for (int x = x0; x < x1; ++x)
          for (int c = 0; c < 3; ++c) sum[c] += row[x * 3 + c];
      }
      const uint32_t n = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
      uint8_t *p = &out.pixels[(static_cast<size_t>(oy) * out.width + ox) * 3];
      // Adding n / 2 rounds to nearest: a sum of 10 over 4 pixels gives 3, not 2.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
    }
  }
  return out;
}

RgbImage MakeContactSheet(const std::vector<Panel> &panels, int panel_width,
                          const std::string &caption) {
  std::vector<RgbImage> scaled;
  int total_width = kMargin, max_height = 0;
  for (const Panel &panel : panels) {
    scaled.push_back(ScaleToWidth(*panel.image, panel_width));
    total_width += scaled.back().width + kMargin;
    max_height = std::max(max_height, scaled.back().height);
  }
  const int label_height = kGlyphHeight * kLabelScale;
  const int caption_height = caption.empty() ? 0 : kGlyphHeight * kCaptionScale + kMargin;
  RgbImage sheet;
  // Three panels 320 wide need 8 + 3 * 328 = 992; a longer caption widens the sheet.
  sheet.width = std::max(total_width, TextWidth(caption, kCaptionScale) + 2 * kMargin);
  sheet.height = kMargin + label_height + kMargin / 2 + max_height + kMargin + caption_height;
  sheet.pixels.resize(static_cast<size_t>(sheet.width) * sheet.height * 3);
  for (size_t i = 0; i < sheet.pixels.size(); i += 3) {
    sheet.pixels[i] = kBackground[0];
    sheet.pixels[i + 1] = kBackground[1];
    sheet.pixels[i + 2] = kBackground[2];
  }
  int x = kMargin;
  // Has to agree with the terms of sheet.height: labels end at 22 and pictures start at 26, so
  // with a tallest picture of 240 the caption runs from 274 to 281, and the sheet's 289 rows leave
  // a margin below it.
  const int image_top = kMargin + label_height + kMargin / 2;
  for (size_t i = 0; i < panels.size(); ++i) {
    DrawText(&sheet, x, kMargin, panels[i].label, kLabelScale, kLabelColor);
    Blit(&sheet, scaled[i], x, image_top);
    x += scaled[i].width + kMargin;
  }
  if (!caption.empty())
    DrawText(&sheet, kMargin, image_top + max_height + kMargin, caption, kCaptionScale, kCaptionColor);
  return sheet;
}

}  // namespace tarvex_cli
