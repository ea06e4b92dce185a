// Checksums of whole captures, for work that must not change a single output
// byte (speed-ups, refactors). With TARVEX_GOLDEN=<file> the first run writes
// one line per capture into the file; later runs compare every line with it.
// Without the variable the test is skipped. The project's own list is
// tests/integration/golden_checksums.txt, which CTest's GoldenChecksums
// compares on every native build; it changes only with a deliberate change
// of output bytes.
//
// Each line covers the status, the frame means, the offset tables and every
// byte of the three frames and the output buffer after the capture, for
// every layout, mode, registration setting, worker count and destination,
// on synthetic frames, the real brackets and the 16-megapixel bench frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "integration/capture_fixture.h"
#include "tarvex.h"

namespace {

using tarvex_test::Bracket;

uint64_t Fnv(uint64_t h, const void *p, size_t n) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  for (size_t i = 0; i < n; ++i) {
    h ^= b[i];
    h *= 1099511628211ull;
  }
  return h;
}

struct Case {
  int32_t mode;
  bool registration;
  int32_t cores;
  int32_t outCode;
  bool scrap;
  int32_t saturation;  // < 0: no tuning record
};

int32_t Ignore(int32_t, int32_t, int32_t) { return 0; }

// One capture on a copy of the bracket; the checksum of all it leaves.
uint64_t Checksum(Bracket b, const Case &c) {
  tarvex_test::ResetGlobals();
  QX_Handle *h = nullptr;
  if (QX_Create(&h) != 0) return 0;
  std::vector<uint8_t> scrap(c.scrap ? 2u * b.W * b.H : 0);
  QX_InitParams p = {b.H, b.W, static_cast<uint8_t>(c.registration), c.mode, c.cores,
                     c.outCode, c.scrap ? scrap.data() : nullptr};
  QX_Init(h, &p, nullptr);
  h->si_mode = c.mode;
  h->ui_registration = static_cast<uint8_t>(c.registration);
  h->si_outFormat = c.outCode;
  b.Reset();
  std::vector<uint8_t> out(c.scrap ? 0 : 2u * b.W * b.H, 0);
  QX_ImageBuffer outRec = {b.W, b.H, 0, 2 * b.W, c.outCode, out.data()};
  QX_Tuning tuning = {0, 0, static_cast<uint8_t>(c.saturation < 0 ? 0 : c.saturation)};
  const int32_t status = QX_Run(h, c.saturation < 0 ? nullptr : &tuning, b.ptrs, 3,
                                c.scrap ? nullptr : &outRec, 0, Ignore, 0);
  uint64_t s = 1469598103934665603ull;
  s = Fnv(s, &status, sizeof status);
  s = Fnv(s, g_asi_average, sizeof g_asi_average);
  s = Fnv(s, asi_offsetindex_w, sizeof asi_offsetindex_w);
  s = Fnv(s, asi_offsetindex_h, sizeof asi_offsetindex_h);
  for (int i = 0; i < 3; ++i) s = Fnv(s, b.data[i].data(), b.data[i].size());
  s = Fnv(s, out.data(), out.size());
  QX_Release(h);
  tarvex_test::ResetGlobals();
  return s;
}

std::string Name(const std::string &scene, int32_t code, const Case &c) {
  std::ostringstream o;
  o << scene << " in" << code << " out" << c.outCode << " mode" << c.mode << " reg"
    << c.registration << " cores" << c.cores << (c.scrap ? " scrap" : " buffer") << " sat"
    << c.saturation;
  return o.str();
}

// Scrap processing is accepted for these (input, output) pairs.
bool ScrapPair(int32_t in, int32_t out) {
  return (in == QX_FMT_NV16 && out == QX_FMT_YUYV) || (in == QX_FMT_YUYV && out == QX_FMT_YUYV) ||
         (in == QX_FMT_SP420 && out == QX_FMT_SP420);
}

void AddCases(const std::string &scene, const Bracket &b, bool full,
              std::vector<std::pair<std::string, uint64_t>> *lines) {
  std::vector<Case> cases;
  const int32_t modes[] = {2, 3, 5, 6, 7};
  const int32_t outs[] = {QX_FMT_YUYV, QX_FMT_NV16, QX_FMT_SP420};
  for (int32_t mode : modes)
    for (int32_t out : outs) {
      if (!full && out != QX_FMT_YUYV) continue;
      for (int32_t cores : {2, 4}) cases.push_back({mode, true, cores, out, false, -1});
      cases.push_back({mode, false, 4, out, false, full ? 5 : -1});
      if (ScrapPair(b.code, out)) cases.push_back({mode, true, 4, out, true, -1});
    }
  for (const Case &c : cases) lines->push_back({Name(scene, b.code, c), Checksum(b, c)});
}

// The bench frames: the large real bracket mirrored out to 4608 x 3456 NV16.
int32_t Mirror(int32_t i, int32_t n) {
  while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - 1 - i;
  return i;
}

bool LargeBracket(Bracket *b) {
  const int32_t sw = 4032, sh = 3024, W = 4608, H = 3456;
  const char *names[3] = {"se.yuyv", "ae.yuyv", "le.yuyv"};
  b->W = W;
  b->H = H;
  b->code = QX_FMT_NV16;
  const size_t n = static_cast<size_t>(W) * H;
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> y = tarvex_test::ReadBracket("night-garden/large", names[i]);
    if (y.size() != 2u * sw * sh) return false;
    std::vector<uint8_t> &f = b->data[i];
    f.assign(2 * n, 0);
    for (int32_t r = 0; r < H; ++r) {
      const int32_t sy = Mirror(r, sh);
      for (int32_t k = 0; k < W / 2; ++k) {
        const uint8_t *p = &y[static_cast<size_t>(sy) * 2 * sw + 4 * Mirror(k, sw / 2)];
        f[static_cast<size_t>(r) * W + 2 * k] = p[0];
        f[static_cast<size_t>(r) * W + 2 * k + 1] = p[2];
        f[n + static_cast<size_t>(r) * W + 2 * k] = p[1];
        f[n + static_cast<size_t>(r) * W + 2 * k + 1] = p[3];
      }
    }
  }
  b->Reset();
  return true;
}

TEST(GoldenCapture, ChecksumsMatchTheRecordedTree) {
  const char *path = std::getenv("TARVEX_GOLDEN");
  if (path == nullptr || path[0] == 0) GTEST_SKIP() << "TARVEX_GOLDEN not set";
  std::vector<std::pair<std::string, uint64_t>> lines;

  const int32_t codes[] = {QX_FMT_YUYV, QX_FMT_UYVY, QX_FMT_NV16, QX_FMT_NV61,
                           QX_FMT_YU16, QX_FMT_SP420, QX_FMT_SP420_ALT};
  // 332 x 244: bands that are not multiples of 16 rows.
  for (int32_t code : codes) {
    AddCases("synthetic332x244", tarvex_test::SyntheticBracket(332, 244, code), true, &lines);
  }
  AddCases("synthetic256x128", tarvex_test::SyntheticBracket(256, 128, QX_FMT_NV16), true,
           &lines);
  for (const char *scene :
       {"indoor-window", "dusk-monument", "sunset-beach", "old-house", "night-garden"}) {
    std::vector<uint8_t> f[3];
    int32_t W = 0, H = 0;
    if (!tarvex_test::RealYuyv(scene, f, &W, &H)) continue;
    for (int32_t code : {QX_FMT_YUYV, QX_FMT_NV16, QX_FMT_SP420})
      AddCases(scene, tarvex_test::MakeBracket(f, W, H, code), code == QX_FMT_NV16, &lines);
  }
  Bracket large;
  if (LargeBracket(&large)) {
    for (int32_t mode : {3, 5})
      for (bool scrap : {false, true}) {
        const Case c = {mode, true, 4, QX_FMT_YUYV, scrap, -1};
        lines.push_back({Name("bench4608x3456", large.code, c), Checksum(large, c)});
      }
  }

  std::map<std::string, std::string> recorded;
  {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.rfind(" = ");
      if (eq != std::string::npos) recorded[line.substr(0, eq)] = line.substr(eq + 3);
    }
  }
  if (recorded.empty()) {
    std::ofstream o(path);
    for (const auto &l : lines) o << l.first << " = " << std::hex << l.second << std::dec << "\n";
    std::printf("recorded %zu checksums into %s\n", lines.size(), path);
    return;
  }
  size_t compared = 0;
  for (const auto &l : lines) {
    std::ostringstream v;
    v << std::hex << l.second;
    const auto it = recorded.find(l.first);
    if (it == recorded.end()) continue;
    ++compared;
    EXPECT_EQ(it->second, v.str()) << l.first;
  }
  EXPECT_EQ(compared, lines.size());
  std::printf("compared %zu checksums with %s\n", compared, path);
}

}  // namespace
