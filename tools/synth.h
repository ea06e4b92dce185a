// The built-in sample: a synthetic high-contrast interior (bright sky and
// sun through a window, a sunlit floor patch, a bookshelf in deep shadow,
// fine line patterns) photographed three times at -2, 0 and +2 EV with a
// known camera displacement between the shots.
#ifndef TARVEX_TOOLS_SYNTH_H
#define TARVEX_TOOLS_SYNTH_H

#include <cstdint>
#include <string>

#include "yuv.h"

namespace tarvex_cli {

struct SynthOptions {
  int width = 1024;
  int height = 768;
  // The short exposure's camera is displaced by (+dx, +dy) pixels from the
  // auto exposure's, the long exposure's by (-dx, -dy): a scene point at
  // (x, y) in ae appears at (x - dx, y - dy) in se and (x + dx, y + dy) in le.
  int dx = 4;
  int dy = 2;
  // A ball moving between the shots (0: none): it stands on the wall below
  // the window in ae and is `moving` pixels further left in se, further
  // right in le, in frame coordinates.
  int moving = 0;
  // Texture seed (0: the built-in sample's textures) and the exposure step
  // in EV: se at -ev, le at +ev, so brackets of other scenes and ratios can
  // be made for measuring.
  uint32_t seed = 0;
  double ev = 2.0;
};

struct SynthBracket {
  RgbImage se, ae, le;
};

// Throws a usage error for sizes the library does not take and for shifts
// larger than an eighth of the frame.
void CheckSynthOptions(const SynthOptions &options);

// Deterministic: the same options give the same pixels.
SynthBracket RenderBracket(const SynthOptions &options);

// Renders and writes se.png, ae.png, le.png and meta.txt into dir (created
// if missing). Returns a one-line description.
std::string WriteSynthBracket(const std::string &dir, const SynthOptions &options);

}  // namespace tarvex_cli

#endif
