// Moving-region repair of the HDR weight map: rows and columns with motion
// form rectangles; each rectangle that holds moving samples goes to the
// exposure with the most weight in it.
#include <cstdint>

#include "core/divide.h"
#include "fusion/weight_map_internal.h"
#include "tarvex.h"

namespace tarvex {

int32_t FlagsToRuns(uint16_t *flags, int32_t n) {
  if (n <= 0) return 0;
  // Written in place: entry p is written only after flags up to index i - 1
  // (>= p) have been read.
  int32_t p = 0;
  int32_t i = 1;
  if (flags[0] == 1) {
    flags[p++] = 0;
    i = 2;
  }
  int32_t prev = i - 1 < n ? flags[i - 1] : 0;
  for (; i < n; ++i) {
    const int32_t cur = flags[i];
    if (prev + cur == 1) flags[p++] = static_cast<uint16_t>(i - 1);
    prev = cur;
  }
  if (p & 1) flags[p++] = static_cast<uint16_t>(n);
  return p;
}

void RepairMovingRegions(const RepairPlanes &p) {
  const int32_t hq = p.hq, wq = p.wq;
  for (int32_t c = 0; c < wq; ++c) {
    int32_t sum = 0;
    for (int32_t r = 0; r < hq; ++r) sum += p.motion[r * wq + c];
    p.colFlags[c] = sum >= 2 ? 1 : 0;
  }
  for (int32_t r = 0; r < hq; ++r) {
    int32_t sum = 0;
    for (int32_t c = 0; c < wq; ++c) sum += p.motion[r * wq + c];
    p.rowFlags[r] = sum >= 2 ? 1 : 0;
  }
  const int32_t nc = FlagsToRuns(p.colFlags, wq);
  const int32_t nr = FlagsToRuns(p.rowFlags, hq);

  for (int32_t ri = 0; ri + 1 < nr; ri += 2) {
    const int32_t r0 = p.rowFlags[ri], r1 = p.rowFlags[ri + 1];
    if (r0 >= r1) continue;
    for (int32_t ci = 0; ci + 1 < nc; ci += 2) {
      const int32_t c0 = p.colFlags[ci], c1 = p.colFlags[ci + 1];
      int64_t sa = 0, ss = 0, sb = 0;
      bool moving = false;
      for (int32_t r = r0; r < r1; ++r) {
        for (int32_t c = c0; c < c1; ++c) {
          const int32_t e = r * wq + c;
          sa += p.a[e];
          ss += p.s[e];
          if (p.b != nullptr) sb += p.b[e];
          if (p.motion[e] == 1) moving = true;
        }
      }
      if (!moving) continue;
      enum { kAe, kSe, kLe } owner;
      if (sa > ss && sa > sb)
        owner = kAe;
      else if (sa >= sb || ss >= sb)
        owner = kSe;
      else
        owner = kLe;
      for (int32_t r = r0; r < r1; ++r) {
        for (int32_t c = c0; c < c1; ++c) {
          const int32_t e = r * wq + c;
          if (p.motion[e] != 1) continue;
          const int32_t a = p.a[e], s = p.s[e];
          const int32_t b = p.b != nullptr ? p.b[e] : 0;
          if (owner == kAe) {
            const int32_t s2 = s >> 1, b2 = b >> 1;
            const int32_t t = b2 + a + s2 + 1;
            p.s[e] = DivS32(s2 * 1024, t);
            if (p.b != nullptr) p.b[e] = DivS32(b2 * 1024, t);
            p.a[e] = t - s2 - b2;
            p.motion[e] = 2;
          } else if (owner == kSe) {
            // A takes what se leaves of t, measured with S as it was before
            // its rescaling (as the ae branch does with S'); the rescaled S
            // would turn A negative where le dominated.
            const int32_t a2 = a >> 1, b2 = b >> 1;
            const int32_t t = b2 + s + a2 + 1;
            p.s[e] = DivS32(s * 1024, t);
            if (p.b != nullptr) p.b[e] = DivS32(b2 * 1024, t);
            p.a[e] = t - s - b2;
          } else {
            p.a[e] = a >> 1;
            p.s[e] = s >> 1;
            p.flagB[e] = 255;
            p.flagA[e] = 0;
            p.motion[e] = 3;
          }
        }
      }
    }
  }
}

}  // namespace tarvex
