// 100-microsecond tick timer used for the timing logs.
#include <sys/time.h>

#include "tarvex.h"

extern "C" QX_API uint32_t ui_GetTimeTicks(void) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Unsigned arithmetic: the tick count wraps at 2^32 by design.
  return static_cast<uint32_t>(tv.tv_sec) * 10000u +
         static_cast<uint32_t>(static_cast<long>(tv.tv_usec) / 100);
}

extern "C" QX_API uint32_t ui_ElapsedTicks(uint32_t start) {
  const uint32_t now = ui_GetTimeTicks();
  if (start <= now) return now - start;
  return now + (0xFFFFFFFFu - start);
}
