// Exported format conversions on buffers of exactly the size the header
// promises for the given width and height (odd, zero and negative sizes
// included). AddressSanitizer turns every byte touched outside them into a
// crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tarvex.h"

namespace {

// A heap block of exactly `bytes` bytes (at least one, so that a zero-sized
// frame still has a valid, poisoned-after pointer).
struct Block {
  explicit Block(size_t bytes, FuzzedDataProvider &fdp) : size(bytes) {
    p = static_cast<uint8_t *>(std::malloc(bytes == 0 ? 1 : bytes));
    if (p == nullptr) std::abort();
    for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(i * 131u + seed(fdp));
  }
  ~Block() { std::free(p); }
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
  static uint8_t seed(FuzzedDataProvider &fdp) {
    static uint8_t s = 0;
    if (fdp.remaining_bytes() > 0) s = fdp.ConsumeIntegral<uint8_t>();
    return s;
  }
  uint8_t *p;
  size_t size;
};

// Widths and heights: mostly small (odd ones included), sometimes the
// values that break naive size arithmetic.
int32_t Dimension(FuzzedDataProvider &fdp) {
  static const int32_t kSpecial[] = {0, -1, -2, -128, 1, 2, 3, 4, 5, 7, 8, 127, 128, 129};
  if (fdp.ConsumeBool())
    return kSpecial[fdp.ConsumeIntegralInRange<size_t>(0, sizeof kSpecial / sizeof kSpecial[0] - 1)];
  return fdp.ConsumeIntegralInRange<int32_t>(-3, 300);
}

size_t Bytes(int32_t w, int32_t h, bool is420) {
  if (w <= 0 || h <= 0) return 0;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  return is420 ? 3 * n / 2 : 2 * n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const int which = fdp.ConsumeIntegralInRange<int>(0, 8);
  const int32_t w = Dimension(fdp);
  const int32_t h = Dimension(fdp);
  // Keep a run cheap: 2 * W * H at most 2 MB.
  if (w > 0 && h > 0 && static_cast<size_t>(w) * static_cast<size_t>(h) > (1u << 20)) return 0;
  const size_t packed = Bytes(w, h, false);
  const size_t sp420 = Bytes(w, h, true);
  const size_t luma = w > 0 && h > 0 ? static_cast<size_t>(w) * static_cast<size_t>(h) : 0;
  g_si_CorePreference = fdp.ConsumeBool() ? 4 : 2;

  switch (which) {
    case 0: {
      Block a(packed, fdp), b(packed, fdp), c(packed, fdp);
      const int nulls = fdp.ConsumeIntegral<uint8_t>();
      si_ConvertUYVYvsYUYV((nulls & 1) ? nullptr : a.p, (nulls & 2) ? nullptr : b.p,
                           (nulls & 4) ? nullptr : c.p, h, w,
                           fdp.ConsumeIntegral<int32_t>());
      break;
    }
    case 1: {
      Block f(packed, fdp);
      si_ConvertNV61vsNV16(fdp.ConsumeBool() ? f.p : nullptr, h, w);
      break;
    }
    case 2: {
      Block f0(packed, fdp), f1(packed, fdp), f2(packed, fdp);
      QX_ImageBuffer b[3] = {};
      QX_ImageBuffer *frames[3] = {&b[0], &b[1], &b[2]};
      uint8_t *data_of[3] = {f0.p, f1.p, f2.p};
      for (int i = 0; i < 3; ++i) {
        b[i].si_width = w;
        b[i].si_height = h;
        b[i].si_format = QX_FMT_NV16;
        b[i].pub_data = data_of[i];
      }
      const int nulls = fdp.ConsumeIntegral<uint8_t>();
      if (nulls & 1) b[1].pub_data = nullptr;
      if (nulls & 2) b[2].pub_data = nullptr;
      if (nulls & 4) frames[2] = nullptr;
      si_convertNV16toYUY2(frames);
      break;
    }
    case 3: {
      Block f(packed, fdp), s(luma, fdp);
      si_ConvertNV16ToYUV2(f.p, s.p, w, h);
      break;
    }
    case 4:
    case 5: {
      Block f(packed, fdp), s(packed, fdp);
      QX_ImageBuffer b = {w, h, 0, 2 * w, which == 4 ? QX_FMT_YU16 : QX_FMT_YUYV, f.p};
      if (which == 4)
        si_ConvertYU16ToYUY2(&b, s.p);
      else
        si_ConvertYUY2ToYU16(&b, s.p);
      break;
    }
    case 6:
    case 7: {
      Block f(sp420, fdp), o(packed, fdp);
      QX_ImageBuffer b = {w, h, 0, w, QX_FMT_SP420, f.p};
      if (which == 6)
        si_ConvertNV12ToYUY2(&b, o.p);
      else
        si_ConvertNV21ToYUY2(&b, o.p);
      break;
    }
    case 8: {
      Block f(sp420, fdp), o(packed, fdp);
      si_convertNV21toYUY2(f.p, o.p, h, w);
      break;
    }
    default:
      break;
  }
  return 0;
}
