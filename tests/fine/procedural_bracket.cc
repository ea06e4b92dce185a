/*
 * Paints one linear-light scene in integers, then exposes it three times, so the frames share
 * their content and differ only in scale, noise and clipping. Hash derives both the texture
 * periods and the noise from coordinates and seed, with no state kept between calls, so equal
 * arguments give equal frames. ToNv16 packs a frame into the byte vector that Fnv1a64 and
 * WriteFile take.
 */
#include "fine/procedural_bracket.h"

#include <cstdio>

namespace fine_test {
namespace {

uint32_t Hash(uint32_t x, uint32_t y, uint32_t s) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ s * 0xC2B2AE3Du;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

// Triangle wave of period p (p even), 0 .. p/2.
int32_t Tri(int32_t t, int32_t p) {
  // The remainder keeps the sign of t, and x - 5 * y goes negative, so it is shifted into 0 .. p -
  // 1: t = -3, p = 8 gives 5, then 3.
  int32_t m = t % p;
  if (m < 0) m += p;
  return m < p / 2 ? m : p - m;
}

// Floor of the root, found by counting up; the argument here is at most 65025, so it ends by 255.
int32_t Isqrt32(int32_t x) {
  int32_t r = 0;
  while ((r + 1) * (r + 1) <= x) ++r;
  return r;
}

uint8_t Clip8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

std::vector<Frame422> ProceduralBracket(int32_t w, int32_t h, uint32_t seed, int32_t ratio) {
  // Radiance per pixel and channel, Q12 (4096 = the level where ae clips).
  std::vector<int32_t> rad(static_cast<size_t>(w) * h * 3);
  // Doubling the hash term keeps both periods even, as Tri needs: 40 .. 158 here, 6 .. 20 below.
  const int32_t p1 = 40 + static_cast<int32_t>(Hash(1, 2, seed) % 60) * 2;
  const int32_t p2 = 6 + static_cast<int32_t>(Hash(3, 4, seed) % 8) * 2;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      int32_t *px = &rad[(static_cast<size_t>(y) * w + x) * 3];
      const int32_t tex = (Tri(3 * x + 2 * y, p1) * 256) / (p1 / 2) - 128 +
                          (Tri(x - 5 * y, p2) * 64) / (p2 / 2) - 32;
      const int32_t wall = (250 + 1500 * x / w) * (1024 + tex) / 1024;
      int32_t r = wall, g = wall * 86 / 100, b = wall * 70 / 100;
      const bool win = 100 * x > 55 * w && 100 * x < 92 * w && 100 * y > 8 * h && 100 * y < 55 * h;
      if (win) {
        // Falls from 14000 at the window's top to about 5000 at its foot, with a ripple of up to
        // 960 either way.
        int32_t sky = 14000 - 9000 * (100 * y - 8 * h) / (47 * h) + 8 * (Tri(x + y, 24) - 6) * 20;
        if ((18 * x / w) % 3 == 0) sky = sky * 55 / 100;  // window bars
        r = sky * 75 / 100;
        g = sky * 90 / 100;
        b = sky * 115 / 100;
      } else if (100 * y > 74 * h) {
        const int32_t check = ((14 * x / w) + (8 * y / h)) % 2;
        const int32_t fl = (16 + 120 * x / w) * (8 + 4 * check) / 10;
        r = fl * 8 / 10;
        g = fl * 9 / 10;
        b = fl;
      } else if (100 * x > 6 * w && 100 * x < 42 * w && 100 * y > 12 * h && 100 * y < 30 * h) {
        // The factor on x itself grows with x, so the stripes get finer to the right; m swings
        // from 424 to about 1624 around 1024.
        const int32_t m = 1024 + (Tri(x * (4 + 40 * x / w), 2 * w / 3 + 2) * 1200) / (w / 3 + 1) - 600;
        r = r * m / 1024;
        g = g * m / 1024;
        b = b * m / 1024;
      }
      // The disc, then the patches, replace what was painted before, so this order decides
      // overlaps.
      const int32_t dx = x - 3 * w / 10, dy = y - 55 * h / 100, rr = 12 * h / 100;
      if (dx * dx + dy * dy < rr * rr) {
        r = 3700 + (Tri(x + 2 * y, 16) - 4) * 40;
        g = 1000;
        b = 400;
      }
      for (int32_t i = 0; i < 4; ++i) {
        const int32_t x0 = 8 * w / 100 + i * w / 10;
        if (100 * y >= 36 * h && 100 * y < 46 * h && x >= x0 && x < x0 + 7 * w / 100) {
          static const int32_t col[4][3] = {{200, 1000, 300}, {200, 400, 1600}, {1400, 1400, 200},
                                            {1200, 200, 1200}};
          r = col[i][0];
          g = col[i][1];
          b = col[i][2];
        }
      }
      px[0] = r;
      px[1] = g;
      px[2] = b;
    }
  }
  std::vector<Frame422> out(3);
  // With ratio 4, radiance 12000 becomes 3000 in se but clips in ae and le.
  const int32_t num[3] = {1, 1, ratio}, den[3] = {ratio, 1, 1};
  for (int k = 0; k < 3; ++k) {
    Frame422 &f = out[k];
    f.w = w;
    f.h = h;
    f.y.resize(static_cast<size_t>(w) * h);
    f.u.resize(static_cast<size_t>(w / 2) * h);
    f.v.resize(static_cast<size_t>(w / 2) * h);
    for (int32_t y = 0; y < h; ++y) {
      // Pixels go in pairs that share one chroma sample, so w must be even.
      for (int32_t x = 0; x < w; x += 2) {
        int32_t rgb[2][3];
        for (int32_t p = 0; p < 2; ++p) {
          for (int c = 0; c < 3; ++c) {
            int32_t lin = static_cast<int32_t>(
                static_cast<int64_t>(rad[(static_cast<size_t>(y) * w + x + p) * 3 + c]) * num[k] / den[k]);
            // The last argument differs for each frame and channel, which keeps their noise
            // patterns apart; n is -8 .. 8.
            const int32_t n = static_cast<int32_t>(Hash(x + p, y, seed * 4 + k + 3 * c) % 17) - 8;
            // Noise grows with the signal, from 8 at black to 40 at the clip level, and is added
            // before clamping so that clipped areas stay flat.
            lin += n * (4 + (lin < 4096 ? lin : 4096) / 256) / 4;
            lin = lin < 0 ? 0 : (lin > 4096 ? 4096 : lin);
            // 65025 is 255 squared: 4096 gives 255, 1024 gives 127.
            rgb[p][c] = Isqrt32(lin * 65025 / 4096);
          }
          const int32_t yy = (77 * rgb[p][0] + 150 * rgb[p][1] + 29 * rgb[p][2] + 128) >> 8;
          f.y[static_cast<size_t>(y) * w + x + p] = Clip8(yy);
        }
        const int32_t r = rgb[0][0] + rgb[1][0], g = rgb[0][1] + rgb[1][1], b = rgb[0][2] + rgb[1][2];
        // The shift by 9 also halves the pair's sum. The weights add to zero, so grey gives 128;
        // full blue reaches 256 and needs Clip8.
        const int32_t cb = 128 + ((-43 * r - 85 * g + 128 * b + 256) >> 9);
        const int32_t cr = 128 + ((128 * r - 107 * g - 21 * b + 256) >> 9);
        f.u[static_cast<size_t>(y) * (w / 2) + x / 2] = Clip8(cb);
        f.v[static_cast<size_t>(y) * (w / 2) + x / 2] = Clip8(cr);
      }
    }
  }
  return out;
}

std::vector<uint8_t> ToNv16(const Frame422 &f) {
  std::vector<uint8_t> b(f.y);
  b.resize(static_cast<size_t>(2) * f.w * f.h);
  uint8_t *uv = b.data() + static_cast<size_t>(f.w) * f.h;
  for (size_t i = 0; i < f.u.size(); ++i) {
    uv[2 * i] = f.u[i];
    uv[2 * i + 1] = f.v[i];
  }
  return b;
}

uint64_t Fnv1a64(const std::vector<uint8_t> &bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; its result also
  // counts, since buffered bytes may fail only then.
  return std::fclose(f) == 0 && ok;
}

}  // namespace fine_test
