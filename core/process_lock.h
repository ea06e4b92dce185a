// The one lock of the process-wide entry points. Settings, plane offsets,
// offset tables and intermediate tables are process-wide, so two captures
// (or a capture and QX_Init) must not overlap: every entry point that uses
// them holds this lock for its whole call, and a second caller waits.
// Recursive, since entry points call each other (QX_Run_YUYVSim -> QX_Run).
#ifndef TARVEX_CORE_PROCESS_LOCK_H
#define TARVEX_CORE_PROCESS_LOCK_H

namespace tarvex {

class ProcessLock {
 public:
  ProcessLock();
  ~ProcessLock();
  ProcessLock(const ProcessLock &) = delete;
  ProcessLock &operator=(const ProcessLock &) = delete;
};

}  // namespace tarvex

#endif
