// Band-parallel worker scheme: every heavy stage splits the frame into
// horizontal bands, hands each band's record to a worker body and waits for
// all of them before the next stage. The joins are the only synchronisation
// between bands, so bands of one stage must write disjoint data.
//
// The bands run on the process's band threads (core/worker_pool.h): at most
// four threads for the whole process, started on first use and joined at
// exit or when the library is unloaded. A band that finds no idle thread
// (all busy with another fan-out, or none can be started) runs inline on
// the caller, so nested fan-out never waits on itself.
#ifndef TARVEX_CORE_WORKERS_H
#define TARVEX_CORE_WORKERS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/worker_pool.h"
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

// All at once when the core preference is quad core, else two then two
// (never more than two bands alive).
inline BandSchedule PreferredSchedule() {
  return QuadCore() ? BandSchedule::kAllAtOnce : BandSchedule::kTwoThenTwo;
}

// One band: a body and its record (for stages whose bands run different
// bodies, such as the x and y profiles of registration).
struct BandTask {
  WorkerFn body;
  void *record;
};

// A call made on the caller's thread right after band k has been joined.
// Refers to the callable it was made from (which outlives the RunBands call
// it is passed to); never allocates.
class JoinHook {
 public:
  JoinHook() = default;
  JoinHook(std::nullptr_t) {}  // NOLINT: "no hook" reads best as nullptr
  template <typename F, typename = std::enable_if_t<
                            !std::is_same<std::decay_t<F>, JoinHook>::value &&
                            !std::is_same<std::decay_t<F>, std::nullptr_t>::value>>
  JoinHook(F &&f)  // NOLINT: lambdas convert implicitly at the call site
      : callable_(const_cast<void *>(static_cast<const void *>(&f))),
        call_([](void *c, int32_t k) { (*static_cast<std::remove_reference_t<F> *>(c))(k); }) {}

  explicit operator bool() const { return call_ != nullptr; }
  void operator()(int32_t k) const { call_(callable_, k); }

 private:
  void *callable_ = nullptr;
  void (*call_)(void *, int32_t) = nullptr;
};

// Runs tasks[k] for k = 0..n-1 (n at most 4) in the given schedule and
// returns when every band has finished; after_join(k), when given, runs on
// the caller's thread right after band k has been joined, in join order.
// RunBands itself never throws. An exception a body or the hook lets out
// is kept until every band has finished (no band outlives its records) and
// then rethrown on the caller's thread, for the C boundary to turn into a
// status.
void RunBands(const BandTask *tasks, int32_t n, BandSchedule schedule,
              JoinHook after_join = nullptr);

// One body for every band, records[k] being band k's record.
void RunBands(WorkerFn body, void *const *records, int32_t n, BandSchedule schedule,
              JoinHook after_join = nullptr);

// One body for every band over an array of records (band k gets &records[k]).
template <typename Record,
          typename = std::enable_if_t<!std::is_pointer<Record>::value &&
                                      !std::is_void<Record>::value>>
void RunBands(WorkerFn body, Record *records, int32_t n, BandSchedule schedule,
              JoinHook after_join = nullptr) {
  void *r[4] = {};
  for (int32_t k = 0; k < n && k < 4; ++k) r[k] = &records[k];
  RunBands(body, r, n, schedule, after_join);
}

}  // namespace tarvex

#endif
