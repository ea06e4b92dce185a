// The strided copies of the layout conversions: every vector form writes the
// plain form's samples, keeps the bytes between them, and touches nothing
// past the last sample of either side (guards around both blocks), at every
// step pair the layouts use and lengths around the vector widths.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/cpu.h"
#include "fine/strided_copy.h"

namespace {

using CopyFn = void (*)(uint8_t *, int32_t, const uint8_t *, int32_t, int32_t);

std::vector<CopyFn> Forms() {
  std::vector<CopyFn> v{tarvex::fine::CopyStrided};
#if defined(__ARM_NEON)
  v.push_back(tarvex::fine::CopyStridedNeon);
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (tarvex::Cpu().avx2) v.push_back(tarvex::fine::CopyStridedAvx2);
#endif
  return v;
}

TEST(FineStridedCopy, VectorFormsEqualPlainForm) {
  std::mt19937 g(3);
  const int32_t kGuard = 80;
  const int32_t steps[][2] = {{1, 1}, {1, 2}, {1, 4}, {2, 1}, {4, 1}, {2, 2}, {1, 3}};
  for (CopyFn form : Forms())
    for (const auto &st : steps)
      for (int32_t n : {0, 1, 2, 7, 8, 9, 15, 16, 17, 18, 31, 32, 33, 34, 63, 64, 65, 100, 2304}) {
        const int32_t dstep = st[0], sstep = st[1];
        // Each side spans exactly up to its last sample, guards around it.
        const size_t dspan = n ? static_cast<size_t>(n - 1) * dstep + 1 : 0;
        const size_t sspan = n ? static_cast<size_t>(n - 1) * sstep + 1 : 0;
        std::vector<uint8_t> src(sspan + 2 * kGuard), d1(dspan + 2 * kGuard);
        for (auto &v : src) v = static_cast<uint8_t>(g());
        for (auto &v : d1) v = static_cast<uint8_t>(g());
        std::vector<uint8_t> d2 = d1;
        const std::vector<uint8_t> src0 = src;
        tarvex::fine::CopyStridedPlain(d1.data() + kGuard, dstep, src.data() + kGuard, sstep, n);
        form(d2.data() + kGuard, dstep, src.data() + kGuard, sstep, n);
        ASSERT_EQ(d1, d2) << "steps " << dstep << "," << sstep << " n " << n;
        ASSERT_EQ(src, src0);
        for (int32_t i = 0; i < n; ++i)
          ASSERT_EQ(d1[kGuard + static_cast<size_t>(i) * dstep], src[kGuard + static_cast<size_t>(i) * sstep]);
      }
}

}  // namespace
