// Failures inside band workers. Worker bodies return nothing (their records
// are the designed ones), so a band that cannot get its memory notes it
// here and the stage's driver, after the joins, turns it into a status.
// Captures are serialised by the process lock, so one flag serves.
#ifndef TARVEX_CORE_BAND_FAILURE_H
#define TARVEX_CORE_BAND_FAILURE_H

#include <atomic>

namespace tarvex {

inline std::atomic<bool> &BandFailureFlag() {
  static std::atomic<bool> failed{false};
  return failed;
}

// Called by a worker whose band could not be done.
inline void NoteBandFailure() { BandFailureFlag().store(true, std::memory_order_relaxed); }

// True when some band failed since the last call; clears the note. The
// joins order the workers' notes before this read.
inline bool TakeBandFailure() {
  return BandFailureFlag().exchange(false, std::memory_order_relaxed);
}

}  // namespace tarvex

#endif
