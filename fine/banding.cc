// Row bands over the workers. Every stage reads only planes completed by an
// earlier stage and writes its own rows, so any split gives the same bytes.
#include "core/workers.h"
#include "fine/fine_context.h"

namespace tarvex {
namespace fine {
namespace {

struct BandRecord {
  const BandFn *fn;
  int32_t a, b, k;
};

void *RunBand(void *p) {
  auto *r = static_cast<BandRecord *>(p);
  (*r->fn)(r->a, r->b, r->k);
  return nullptr;
}

}  // namespace

void ForBands(int32_t rows, int32_t workers, int32_t align, BandFn fn) {
  // Under 64 rows the threads cost more than they save.
  if (workers <= 1 || rows < 64) {
    fn(0, rows, 0);
    return;
  }
  if (workers > kMaxWorkers) workers = kMaxWorkers;
  const int32_t per = rows / workers;
  const int32_t q = per < align ? align : per / align * align;
  BandRecord rec[kMaxWorkers];
  void *recs[kMaxWorkers];
  int32_t n = 0;
  for (int32_t k = 0; k < workers; ++k) {
    const int32_t a = k * q;
    const int32_t b = k + 1 == workers ? rows : (k + 1) * q;
    if (a >= rows) break;
    rec[n] = BandRecord{&fn, a, b < rows ? b : rows, n};
    recs[n] = &rec[n];
    ++n;
  }
  RunBands(RunBand, recs, n, BandSchedule::kAllAtOnce);
}

}  // namespace fine
}  // namespace tarvex
