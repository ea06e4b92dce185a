// Linear resampling of integer sequences in 16.16 fixed point; shared by the
// registration fit and exported for clients.
#include "tarvex.h"

extern "C" {

QX_API int32_t si_Interpolate1D(const int32_t *input, int32_t n, int32_t m,
                                int32_t *output) {
  if (input == nullptr || output == nullptr || n < 1 || m < 1) return 0;
  int32_t s;
  if (m >= n)
    s = m > 1 ? static_cast<int32_t>((static_cast<int64_t>(n - 1) * 65536) / (m - 1)) : 0;
  else
    s = static_cast<int32_t>((static_cast<int64_t>(n) * 65536) / m);
  // The position runs in 64 bits: sequences longer than 32768 samples would
  // overflow a 32-bit position (shorter ones give the same values).
  int64_t p = 0;
  if (s >= 65536) p = (s % 65536) != 0 ? (s % 65536) / 2 : 32768;
  for (int32_t j = 0; j < m; ++j) {
    int32_t i = static_cast<int32_t>(p / 65536);
    if (i > n - 1) i = n - 1;
    const int32_t f = static_cast<int32_t>(p % 65536);
    // Products wrap in 32 bits, as the fixed-point rule is defined.
    uint32_t acc = static_cast<uint32_t>(input[i]) * static_cast<uint32_t>(65536 - f);
    if (f != 0) {
      // Positions past the last sample read the last sample instead of
      // running off the end (happens when m == n).
      const int32_t next = i + 1 < n ? i + 1 : n - 1;
      acc += static_cast<uint32_t>(input[next]) * static_cast<uint32_t>(f);
    }
    output[j] = static_cast<int32_t>(acc) >> 16;
    p += s;
  }
  return 0;
}

}  // extern "C"
