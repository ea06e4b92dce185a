// A procedural three-exposure 4:2:2 bracket made with integers only (the
// same bytes on every platform): a lit textured wall, a window far brighter
// than ae holds, a floor in deep shadow, a grating, a red disc and colour
// patches; exposures at 1/ratio : 1 : ratio with a little noise, gamma 2.
#ifndef TARVEX_TESTS_FINE_PROCEDURAL_BRACKET_H
#define TARVEX_TESTS_FINE_PROCEDURAL_BRACKET_H

#include <cstdint>
#include <string>
#include <vector>

namespace fine_test {

struct Frame422 {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> y, u, v;  // w x h, w/2 x h, w/2 x h
};

// Frames se, ae, le.
std::vector<Frame422> ProceduralBracket(int32_t w, int32_t h, uint32_t seed, int32_t ratio);

// NV16 bytes (Y plane, then U V interleaved) and their FNV-1a 64 checksum.
std::vector<uint8_t> ToNv16(const Frame422 &f);
uint64_t Fnv1a64(const std::vector<uint8_t> &bytes);
bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);

}  // namespace fine_test

#endif
