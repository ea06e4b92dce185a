/*
 * Fans up to four bands out to pool threads and joins them on the caller's thread. RunBands turns
 * the schedule into Start and Join calls on a Stage held on its stack, whose tickets carry each
 * band's outcome. Errors are gathered at the joins and the first is rethrown after the last one.
 */
#include "core/workers.h"

namespace tarvex {
namespace {

void RunInline(BandTicket *t) noexcept {
  try {
    t->body(t->record);
  } catch (...) {
    t->error = std::current_exception();
  }
  t->done = true;
}

// The bands of one RunBands call: started on pool threads where one is
// idle, else inline; joined in the schedule's order. Never throws; the first
// exception of a band or of the hook is kept for the end.
class Stage {
 public:
  Stage(const BandTask *tasks, JoinHook hook) : tasks_(tasks), hook_(hook) {}

  void Start(int32_t k) noexcept {
    BandTicket &t = tickets_[k];
    t.body = tasks_[k].body;
    t.record = tasks_[k].record;
    // A null body counts as a finished band; Join still calls the hook for it.
    if (t.body == nullptr) {
      t.done = true;
      return;
    }
    pooled_[k] = HandToPoolThread(&t);
    if (!pooled_[k]) RunInline(&t);
  }

  void Join(int32_t k) noexcept {
    // Inline bands already finished in Start. The wait must come before error is read, since a
    // pool thread may still be writing it.
    if (pooled_[k]) WaitForPoolThread(&tickets_[k]);
    pooled_[k] = false;
    Keep(tickets_[k].error);
    if (hook_) {
      try {
        hook_(k);
      } catch (...) {
        Keep(std::current_exception());
      }
    }
  }

  void RethrowFirst() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void Keep(const std::exception_ptr &e) noexcept {
    // First means join order, not time; a band's own error goes ahead of its hook's.
    if (e && !error_) error_ = e;
  }

  const BandTask *tasks_;
  JoinHook hook_;
  BandTicket tickets_[4];
  bool pooled_[4] = {};
  std::exception_ptr error_;
};

}  // namespace

void SplitFourBands(int32_t height, Band bands[4]) {
  // The last band takes the remainder: height 10 gives q = 2, so 2, 2, 2 and 4 rows.
  const int32_t q = height / 4;
  for (int k = 0; k < 3; ++k) bands[k] = Band{k * q, q};
  bands[3] = Band{3 * q, height - 3 * q};
}

void RunBands(const BandTask *tasks, int32_t n, BandSchedule schedule, JoinHook after_join) {
  if (tasks == nullptr || n < 1) return;
  // Stage has four tickets, so tasks past the fourth are dropped, not run.
  if (n > 4) n = 4;
  Stage s(tasks, after_join);
  switch (schedule) {
    case BandSchedule::kAllAtOnce:
      for (int32_t k = 0; k < n; ++k) s.Start(k);
      for (int32_t k = 0; k < n; ++k) s.Join(k);
      break;
    case BandSchedule::kTwoThenTwo:
    case BandSchedule::kOneTwoThenThreeFour:
      for (int32_t k = 0; k < n; k += 2) {
        // With n = 3 the second round has e = 3 and runs only k = 2.
        const int32_t e = k + 2 < n ? k + 2 : n;
        for (int32_t i = k; i < e; ++i) s.Start(i);
        for (int32_t i = k; i < e; ++i) s.Join(i);
      }
      break;
    case BandSchedule::kThreeFourThenOneTwo:
      for (int32_t k = 2; k < n; ++k) s.Start(k);
      for (int32_t k = 0; k < n && k < 2; ++k) s.Start(k);
      for (int32_t k = 2; k < n; ++k) s.Join(k);
      for (int32_t k = 0; k < n && k < 2; ++k) s.Join(k);
      break;
    case BandSchedule::kThreeFourFirst:
      for (int32_t k = 2; k < n; ++k) s.Start(k);
      for (int32_t k = 0; k < n && k < 2; ++k) s.Start(k);
      for (int32_t k = 0; k < n; ++k) s.Join(k);
      break;
  }
  // Throwing before the last join would destroy tickets that pool threads still use.
  s.RethrowFirst();
}

void RunBands(WorkerFn body, void *const *records, int32_t n, BandSchedule schedule,
              JoinHook after_join) {
  if (records == nullptr || n < 1) return;
  if (n > 4) n = 4;
  BandTask tasks[4] = {};
  for (int32_t k = 0; k < n; ++k) tasks[k] = BandTask{body, records[k]};
  RunBands(tasks, n, schedule, after_join);
}

}  // namespace tarvex
