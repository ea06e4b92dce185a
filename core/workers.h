// Band-parallel worker scheme: every heavy stage splits the frame into
// horizontal bands, starts one thread per band with a record describing it,
// and joins them all before the next stage. The joins are the only
// synchronisation, so workers must write disjoint bands.
#ifndef TARVEX_CORE_WORKERS_H
#define TARVEX_CORE_WORKERS_H

#include <cstdint>
#include <functional>
#include <thread>

#include "tarvex.h"

namespace tarvex {

// Signature of every worker body: one record pointer in, nullptr out.
using WorkerFn = void *(*)(void *);

struct Band {
  int32_t start;  // first row
  int32_t rows;   // number of rows
};

// The common four-band split: q = H / 4; bands 1..3 have q rows starting at
// 0, q, 2q; band 4 has the remaining H - 3q rows starting at 3q.
void SplitFourBands(int32_t height, Band bands[4]);

// True when the process-wide core preference selects quad-core banding.
inline bool QuadCore() { return g_si_CorePreference == 4; }

// One worker thread running fn(record). Joins on destruction. If the thread
// cannot be created the body runs inline on the caller's thread, which gives
// the same result because workers of a stage touch disjoint data.
class Worker {
 public:
  Worker() = default;
  Worker(WorkerFn fn, void *record) { Start(fn, record); }
  Worker(const Worker &) = delete;
  Worker &operator=(const Worker &) = delete;
  ~Worker() { Join(); }

  void Start(WorkerFn fn, void *record);
  void Join();

 private:
  std::thread thread_;
};

// Order in which a stage's bands are started and joined. Bands of one stage
// write disjoint data; the order only matters where a later band overwrites
// what an earlier one is still reading (scrap memory) or where the caller
// reports progress between joins.
enum class BandSchedule {
  kAllAtOnce,            // start 1..n, join 1..n
  kTwoThenTwo,           // start 1, 2; join 1, 2; start 3, 4; join 3, 4
  kThreeFourThenOneTwo,  // start 3, 4, 1, 2; join 3, 4; join 1, 2
  kOneTwoThenThreeFour,  // start 3, 4 only after 1 and 2 have been joined
  kThreeFourFirst,       // start 3, 4, 1, 2; join 1, 2, 3, 4
};

// Runs body(records[k]) for k = 0..n-1 (n at most 4) in the given schedule
// and returns when every band has finished. after_join(k), when given, runs
// on the caller's thread right after band k has been joined, in join order.
// A band for which no thread can be had runs inline; nothing is thrown.
void RunBands(WorkerFn body, void *const *records, int32_t n, BandSchedule schedule,
              const std::function<void(int32_t)> &after_join = nullptr);

// Fan-out patterns.
// Four at once: start 1..4, join all.
void RunFourAtOnce(WorkerFn fn, void *const records[4]);
// Two then two: start 1, 2; join; start 3, 4; join.
void RunTwoThenTwo(WorkerFn fn, void *const records[4]);
// Four at once when the preference is quad core, else two then two.
void RunFourByPreference(WorkerFn fn, void *const records[4]);
// Two workers: start both, join both.
void RunTwo(WorkerFn fn, void *record1, void *record2);

// Typed conveniences for arrays of records.
template <typename Record>
void RunFourAtOnce(WorkerFn fn, Record *records) {
  void *const r[4] = {&records[0], &records[1], &records[2], &records[3]};
  RunFourAtOnce(fn, r);
}
template <typename Record>
void RunFourByPreference(WorkerFn fn, Record *records) {
  void *const r[4] = {&records[0], &records[1], &records[2], &records[3]};
  RunFourByPreference(fn, r);
}

}  // namespace tarvex

#endif
