/*
 * Draws three exposures of an invented indoor scene and writes them as PNG files with a text
 * record of the settings. WriteSynthBracket checks the options, makes the directory and calls
 * RenderBracket, which runs RenderExposure once per frame with its own shift, gain and ball
 * position. RenderExposure samples Ball and Radiance in linear light, applies the gain and lets
 * Encode make the 8-bit values. Texture comes from Hash of position and seed, with no state kept
 * between calls, so the frames agree on the scene.
 */
#include "synth.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "errors.h"
#include "image_io.h"
#include "tarvex.h"

namespace tarvex_cli {
namespace {

struct Rgb {
  double r, g, b;
};

Rgb operator*(Rgb a, double k) { return {a.r * k, a.g * k, a.b * k}; }
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb Mix(Rgb a, Rgb b, double t) { return a * (1.0 - t) + b * t; }

// The casts to unsigned make wraparound well defined, also for the negative positions a shifted
// frame reaches. Equal position and seed give equal noise in the three frames.
uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

// Keeps the top 24 bits and divides by 2^24, giving a value from 0 up to but not including 1:
// 0x80000000 becomes 8388608 / 16777216 = 0.5.
double Unit(uint32_t h) { return (h >> 8) * (1.0 / 16777216.0); }

// Cubic ramp from 0 at e0 to 1 at e1, flat at both ends; e0 and e1 must differ. Smooth(0.7, 1.0,
// 0.85) has t = 0.5 and gives 0.25 * 2 = 0.5.
double Smooth(double e0, double e1, double x) {
  double t = (x - e0) / (e1 - e0);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return t * t * (3 - 2 * t);
}

bool Inside(double s, double t, double s0, double t0, double s1, double t1) {
  return s >= s0 && s < s1 && t >= t0 && t < t1;
}

// Scene geometry, in fractions of the frame size.
constexpr double kWinS0 = 0.08, kWinS1 = 0.52, kWinT0 = 0.10, kWinT1 = 0.62;
constexpr double kFloorT = 0.78;

// Linear scene radiance at canvas position (X, Y) in pixels; the scale of
// the scene follows the frame size W x H, fine patterns are in whole pixels.
Rgb Radiance(double X, double Y, int W, int H, uint32_t seed) {
  // The first region that matches returns, so order matters: the window's interior is tested
  // before the larger rectangle that draws its frame. Shifted frames ask for positions outside
  // 0..1, which get scene colours too, so no blank margin appears.
  const double s = X / W, t = Y / H;
  const int32_t ix = static_cast<int32_t>(std::floor(X)), iy = static_cast<int32_t>(std::floor(Y));
  const double bar = 0.012, border = 0.016;

  // Through the window: sky, sun, clouds, hills.
  if (Inside(s, t, kWinS0 + border, kWinT0 + border, kWinS1 - border, kWinT1 - border)) {
    const bool mullion = std::fabs(s - 0.5 * (kWinS0 + kWinS1)) < bar * 0.5;
    // bar is a fraction of the width; W / H turns it into a fraction of the height, so both bars
    // are equally thick. At 640x480 the half thickness is 0.006 * 640 = 3.84 pixels.
    const bool transom = std::fabs(t - 0.36) < bar * 0.5 * W / H;
    if (mullion || transom) return Rgb{0.09, 0.06, 0.04} * 0.6;
    const double horizon = 0.50 + 0.025 * std::sin(s * 37.0) + 0.012 * std::sin(s * 91.0 + 1.3);
    if (t > horizon) {
      // Hills with a fine tree texture.
      const double tex = 0.75 + 0.5 * Unit(Hash(ix / 2, iy / 2, 7 + seed));
      const double depth = Smooth(horizon, kWinT1, t);
      return Mix(Rgb{0.35, 0.45, 0.30}, Rgb{0.20, 0.32, 0.10}, depth) * (1.6 * tex);
    }
    const double up = Smooth(kWinT0, horizon, t);
    Rgb sky = Mix(Rgb{0.32, 0.52, 1.00} * 2.2, Rgb{0.85, 0.92, 1.00} * 3.3, up);
    const double cloud = Smooth(0.55, 0.95, 0.5 + 0.3 * std::sin(s * 23.0 + t * 5.0) * std::sin(t * 41.0 - s * 7.0) +
                                                0.2 * std::sin(s * 61.0 + t * 17.0));
    sky = Mix(sky, Rgb{1.0, 1.0, 1.0} * 3.7, cloud * 0.8);
    const double ds = (s - 0.40) * W, dt = (t - 0.22) * H;
    const double d = std::sqrt(ds * ds + dt * dt) / W;
    // Bright enough to clip even in the short frame: at the largest step of 4 EV the gain is 1/16,
    // and 40 / 16 = 2.5.
    if (d < 0.022) return Rgb{1.0, 0.97, 0.90} * 40.0;
    return sky + Rgb{1.0, 0.9, 0.7} * (2.5 * std::exp(-d * 25.0));
  }
  // Window frame.
  if (Inside(s, t, kWinS0, kWinT0, kWinS1, kWinT1)) return Rgb{0.10, 0.07, 0.05} * 0.7;

  // Floor: boards, with the sunlit image of the window on it.
  if (t >= kFloorT) {
    const double board = 0.85 + 0.3 * Unit(Hash(static_cast<int32_t>(std::floor(t * 40.0)), 0, 3 + seed));
    const double grain = 0.92 + 0.16 * Unit(Hash(ix / 3, iy, 5 + seed));
    Rgb floor = Rgb{0.30, 0.20, 0.12} * (0.22 * board * grain);
    const double depth = (t - kFloorT) / (1.0 - kFloorT);
    const double shear = 0.25 * depth;
    const double ps0 = 0.18 + shear, ps1 = 0.56 + shear;
    const bool lit = s >= ps0 && s < ps1 && depth > 0.08 && depth < 0.85;
    const double pm = 0.5 * (ps0 + ps1);
    const bool bar_shadow = std::fabs(s - pm) < 0.01 || std::fabs(depth - 0.45) < 0.03;
    if (lit && !bar_shadow) floor = floor * 9.0;
    return floor;
  }

  // A fine line chart high on the wall: line pairs of 1 to 4 pixels.
  if (Inside(s, t, 0.62, 0.05, 0.94, 0.15)) {
    const double u = (s - 0.62) / 0.32;
    // Bar width in pixels, growing to the right: u = 0.6 gives 1 + 2 = 3. The upper half has
    // vertical bars, from ix, the lower half horizontal ones, from iy.
    const int period = 1 + static_cast<int>(u * 4.0);
    const bool dark = t < 0.10 ? ((ix / period) & 1) : ((iy / period) & 1);
    return dark ? Rgb{0.02, 0.02, 0.02} : Rgb{0.55, 0.55, 0.52};
  }

  // Bookshelf in deep shadow: only the long exposure shows the books.
  if (Inside(s, t, 0.62, 0.22, 0.94, 0.74)) {
    const double shelf_t = (t - 0.22) / 0.52;
    // The whole part of row picks one of four shelves and the fraction runs down it: shelf_t = 0.3
    // gives 1.2, shelf 1 at 0.2.
    const double row = shelf_t * 4.0;
    const double in_row = row - std::floor(row);
    if (in_row > 0.90) return Rgb{0.05, 0.035, 0.02};
    const int32_t book = static_cast<int32_t>(std::floor((s - 0.62) * W / 9.0));
    // One hash per book and shelf sets the gap above the book, its colour and its brightness, so
    // these stay constant over the whole spine.
    const uint32_t h = Hash(book, static_cast<int32_t>(row), 11 + seed);
    if (in_row < 0.15 + 0.25 * Unit(h)) return Rgb{0.004, 0.004, 0.005};
    const Rgb colours[5] = {{0.9, 0.2, 0.15}, {0.2, 0.4, 0.9}, {0.2, 0.7, 0.3}, {0.9, 0.8, 0.3}, {0.8, 0.8, 0.8}};
    const double spine = ((ix % 9) == 0) ? 0.4 : 1.0;
    const double title = (std::fabs(in_row - 0.6) < 0.04 && (ix % 9) > 2 && (ix % 9) < 7) ? 2.5 : 1.0;
    return colours[h % 5] * (0.014 * spine * title * (0.6 + 0.8 * Unit(h >> 3)));
  }

  // Plaster wall, lit from the window and darkening into the right corner.
  const double plaster = 0.94 + 0.12 * Unit(Hash(ix, iy, 1 + seed)) + 0.05 * std::sin(X * 0.9) * std::sin(Y * 1.1);
  const double dwin = std::fabs(s - 0.30);
  const double light = 0.05 + 0.16 * std::exp(-dwin * 4.0) * (1.0 - 0.5 * t);
  const double corner = 1.0 - 0.8 * Smooth(0.7, 1.0, s);
  return Rgb{0.95, 0.88, 0.80} * (light * corner * plaster);
}

uint8_t Encode(double v) {
  // Clamping comes first because pow of a negative value would be NaN here, which has no valid
  // conversion to uint8_t. Adding 0.5 rounds: 0.5 reaches 186.58 and is stored as 186, while 1.0
  // reaches 255.5 and is capped at 255.
  v = v < 0 ? 0 : (v > 1 ? 1 : v);
  const double e = std::pow(v, 1.0 / 2.2) * 255.0 + 0.5;
  return static_cast<uint8_t>(e > 255 ? 255 : e);
}

// The moving ball: a yellow ball with a lit side, radius h / 14, at
// (0.58 w + offset, 0.70 h) of the frame.
bool Ball(const SynthOptions &o, int offset, double X, double Y, Rgb *out) {
  const double cx = 0.58 * o.width + offset, cy = 0.70 * o.height, r = o.height / 14.0;
  const double dx = X - cx, dy = Y - cy;
  if (dx * dx + dy * dy >= r * r) return false;
  const double lit = 0.55 + 0.45 * std::max(0.0, -(dx + dy) / (1.5 * r));
  *out = Rgb{0.55, 0.42, 0.06} * lit;
  return true;
}

// Canvas point X lands at column X - ox, so a positive ox moves the scene left in the frame. ball
// is the ball's own offset and has no effect when o.moving is 0, since no ball is drawn then.
RgbImage RenderExposure(const SynthOptions &o, int ox, int oy, double exposure, int ball = 0) {
  RgbImage img;
  img.width = o.width;
  img.height = o.height;
  img.pixels.resize(static_cast<size_t>(o.width) * o.height * 3);
  // 2 x 2 samples per pixel against jagged edges, except for very large
  // frames where the time would not be worth it.
  const bool super = static_cast<long long>(o.width) * o.height <= 4LL * 1024 * 1024;
  for (int y = 0; y < o.height; ++y) {
    for (int x = 0; x < o.width; ++x) {
      const double X = x + ox, Y = y + oy;
      Rgb sum{0, 0, 0};
      auto at = [&](double px, double py) {
        Rgb b;
        // The ball moves in the frame, not with the camera.
        if (o.moving != 0 && Ball(o, ball, px - ox, py - oy, &b)) return b;
        return Radiance(px, py, o.width, o.height, o.seed);
      };
      if (super) {
        for (int sy = 0; sy < 2; ++sy)
          for (int sx = 0; sx < 2; ++sx) sum = sum + at(X + 0.25 + 0.5 * sx, Y + 0.25 + 0.5 * sy);
        // Averages the four samples in linear light, before gain and gamma, so an edge pixel clips
        // as one mixed radiance.
        sum = sum * 0.25;
      } else {
        sum = at(X + 0.5, Y + 0.5);
      }
      uint8_t *p = &img.pixels[(static_cast<size_t>(y) * o.width + x) * 3];
      p[0] = Encode(sum.r * exposure);
      p[1] = Encode(sum.g * exposure);
      p[2] = Encode(sum.b * exposure);
    }
  }
  return img;
}

void MakeDirectory(const std::string &dir) {
  if (mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) {
    // EEXIST is also reported for a plain file, so the type is checked. Only the last path
    // component is created; a missing parent makes mkdir fail and ends in the error below.
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw CliError("cannot use '" + dir + "' as output directory: not a directory");
  }
  throw CliError("cannot create directory '" + dir + "': " + std::strerror(errno));
}

std::string EvText(double ev) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", ev);
  return buf;
}

}  // namespace

void CheckSynthOptions(const SynthOptions &o) {
  auto bad_size = [](int v) {
    return v < QX_MIN_DIMENSION || v > QX_MAX_DIMENSION || v % QX_DIMENSION_MULTIPLE != 0;
  };
  if (bad_size(o.width) || bad_size(o.height))
    throw UsageError("unsupported size " + std::to_string(o.width) + "x" + std::to_string(o.height) +
                     ": width and height must be multiples of " + std::to_string(QX_DIMENSION_MULTIPLE) +
                     " within " + std::to_string(QX_MIN_DIMENSION) + ".." + std::to_string(QX_MAX_DIMENSION));
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(o.ev >= 0.5 && o.ev <= 4.0))
    throw UsageError("exposure step " + std::to_string(o.ev) + " EV is out of range: 0.5 to 4");
  if (std::abs(o.moving) > o.width / 4)
    throw UsageError("moving ball offset " + std::to_string(o.moving) + " is too large: at most a quarter of the width (" +
                     std::to_string(o.width / 4) + ")");
  // The limit is for one frame against ae; se and le shift in opposite directions, so they can
  // differ by twice as much.
  if (std::abs(o.dx) > o.width / 8 || std::abs(o.dy) > o.height / 8)
    throw UsageError("shift " + std::to_string(o.dx) + "," + std::to_string(o.dy) +
                     " is too large: at most an eighth of the frame (" + std::to_string(o.width / 8) + "," +
                     std::to_string(o.height / 8) + ")");
}

SynthBracket RenderBracket(const SynthOptions &o) {
  CheckSynthOptions(o);
  SynthBracket b;
  // One EV is a factor of two: ev = 2 gives gains of 0.25, 1 and 4. Shift and ball offset have
  // opposite signs in se and le, which keeps ae in the middle.
  const double step = std::exp2(o.ev);
  b.se = RenderExposure(o, o.dx, o.dy, 1.0 / step, -o.moving);
  b.ae = RenderExposure(o, 0, 0, 1.0, 0);
  b.le = RenderExposure(o, -o.dx, -o.dy, step, o.moving);
  return b;
}

std::string WriteSynthBracket(const std::string &dir, const SynthOptions &o) {
  // Checked here as well as in RenderBracket, so bad options are refused before a directory is
  // made.
  CheckSynthOptions(o);
  MakeDirectory(dir);
  const SynthBracket b = RenderBracket(o);
  const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  WritePng(base + "se.png", b.se);
  WritePng(base + "ae.png", b.ae);
  WritePng(base + "le.png", b.le);
  const std::string meta =
      "synthetic bracket made by tarvex synth\n"
      "size " + std::to_string(o.width) + "x" + std::to_string(o.height) + "\n"
      "exposure se -" + EvText(o.ev) + " EV, ae 0 EV, le +" + EvText(o.ev) + " EV (gamma 2.2 camera curve)\n"
      "texture seed " + std::to_string(o.seed) + "\n"
      "shift of se against ae " + std::to_string(o.dx) + "," + std::to_string(o.dy) +
      " (a point at x,y in ae is at x-dx,y-dy in se)\n"
      "shift of le against ae " + std::to_string(-o.dx) + "," + std::to_string(-o.dy) + "\n" +
      (o.moving != 0 ? "moving ball: " + std::to_string(o.moving) + " px left of ae's place in se, right in le\n"
                     : std::string());
  WriteRaw(base + "meta.txt", std::vector<uint8_t>(meta.begin(), meta.end()));
  return "wrote " + std::to_string(o.width) + "x" + std::to_string(o.height) + " bracket (shift " +
         std::to_string(o.dx) + "," + std::to_string(o.dy) + ") to " + base + "{se,ae,le}.png";
}

}  // namespace tarvex_cli
