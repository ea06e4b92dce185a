#ifndef TARVEX_CORE_PROGRESS_H
#define TARVEX_CORE_PROGRESS_H

#include <cstdint>

namespace tarvex {

// A progress step of n: when a callback is set, advance the progress value by
// n and report it; otherwise nothing changes.
void ProgressStep(int32_t n);

}  // namespace tarvex

#endif
