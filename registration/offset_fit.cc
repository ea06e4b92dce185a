// Fit of per-strip shifts into an offset table: outliers around the median
// are dropped, the rest is forced into a constant or a monotone smooth ramp
// and stretched over every row or column of the frame.
#include <algorithm>
#include <cmath>

#include "core/buffer.h"
#include "core/log.h"
#include "registration/imreg_internal.h"

namespace {

inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// The fit's own copy for the median, on the stack for the lists the
// matching workers make.
constexpr int32_t kLocalList = 4096;

}  // namespace

extern "C" {

QX_API int32_t si_findMedian(int32_t *list, int32_t n) {
  if (list == nullptr || n <= 0) return 0;
  const int32_t k = (n - 1) / 2;
  std::nth_element(list, list + k, list + n);
  return list[k];
}

QX_API int32_t si_submedian(int32_t *list, int32_t n, int32_t v) {
  for (int32_t i = 0; i < n; ++i)
    list[i] = static_cast<int32_t>(static_cast<uint32_t>(list[i]) -
                                   static_cast<uint32_t>(v));
  return 0;
}

QX_API float rl_findlineangle(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  return static_cast<float>(
      std::atan2(static_cast<double>(y1 - y0), static_cast<double>(x1 - x0)) *
      180.0 / 3.14159265);
}

QX_API int32_t si_findlinepts(const int32_t *list, int32_t m, int32_t *A,
                              int32_t *B, int32_t median) {
  if (m <= 0) {
    *A = 0;
    *B = 0;
    return 0;
  }
  int32_t eq = 0;
  for (int32_t i = 0; i < m; ++i)
    if (list[i] == median) ++eq;
  bool have_pair = false;
  int32_t first_pair = 0, last_pair = 0;
  for (int32_t j = 0; j < m - 1;) {
    if (list[j] == list[j + 1]) {
      if (!have_pair) first_pair = list[j];
      last_pair = list[j];
      have_pair = true;
      j += 3;
    } else {
      j += 1;
    }
  }
  // With fewer than four strips there is nothing to compare the kept count
  // against; treat it as a full list.
  const int32_t strips = si_IMREG_SEGMENT - 3;
  const int32_t share = strips != 0 ? (100 * m) / strips : 100;
  const int32_t need = share < 70 ? (7 * m) / 10 : m / 2;
  if (eq >= need) {
    *A = median;
    *B = median;
  } else if (!have_pair) {
    *A = 0;
    *B = 0;
  } else {
    *A = first_pair;
    *B = last_pair;
  }
  return 0;
}

QX_API int32_t si_fitoffsetindex(int32_t *list, int32_t n, int32_t out_n,
                                 int32_t *table) {
  const int32_t band = g_si_mode == 3 ? si_IMREG_MEDIAN_VARIANCE_HDR : 20;
  int32_t m = 0;
  int32_t med = 0;
  if (n > 0) {
    int32_t local[kLocalList];
    tarvex::Buffer<int32_t> heap;
    int32_t *copy = local;
    if (n > kLocalList) {
      heap = tarvex::Buffer<int32_t>(static_cast<size_t>(n));
      copy = heap.get();
    }
    if (copy != nullptr) {
      std::copy(list, list + n, copy);
      med = si_findMedian(copy, n);
      for (int32_t i = 0; i < n; ++i)
        if (Abs(list[i] - med) < band) list[m++] = list[i];
    }
  }
  int32_t zeros[2] = {0, 0};
  if (m == 0) {
    // No usable shift: a flat zero displacement. Lists shorter than two
    // entries are not written past their end.
    if (n >= 2) {
      list[0] = 0;
      list[1] = 0;
    } else {
      list = zeros;
    }
    m = 2;
  } else {
    int32_t A = 0, B = 0;
    si_findlinepts(list, m, &A, &B, med);
    list[0] = A;
    const bool rising = A <= B;
    if (m > 1) {
      for (int32_t i = 1; i < m; ++i) {
        const int32_t prev = list[i - 1];
        int32_t cur = list[i];
        if (rising) {
          if (cur > B)
            cur = (B * (m - i) + prev * i) / m;
          else if (cur < prev)
            cur = prev;
        } else {
          if (cur < B)
            cur = (B * (m - i) + prev * i) / m;
          else if (cur > prev)
            cur = prev;
        }
        list[i] = cur;
        if (Abs(prev - cur) > 1) list[i] = (prev + cur) >> 1;
      }
      for (int32_t j = 1; j < m; ++j)
        if (Abs(list[j - 1] - list[j]) > 2)
          list[j - 1] = (list[j - 1] + list[j]) >> 1;
    }
  }
  QX_LOG("Range: [%d %d]\n", list[0], list[m - 1]);
  if (out_n <= 0) return 0;
  si_Interpolate1D(list, m, out_n, table);
  for (int32_t j = 0; j + 1 < out_n; ++j) {
    const int32_t p = table[j];
    const int32_t x = table[j + 1];
    if (x - p > 1)
      table[j + 1] = (x + p + 1) >> 1;
    else if (p - x > 1)
      table[j + 1] = (p + x) >> 1;
  }
  return 0;
}

}  // extern "C"
