// Temporary files that must not outlive the tool, not even when it is
// interrupted: their paths are registered here, and a SIGINT/SIGTERM
// handler removes them (and stops registered worker processes) before the
// tool dies of the signal.
#ifndef TARVEX_TOOLS_TEMP_FILES_H
#define TARVEX_TOOLS_TEMP_FILES_H

#include <sys/types.h>

#include <string>

namespace tarvex_cli {

// Installs the handlers once; later calls do nothing.
void InstallCleanupHandlers();

// A registered path is unlinked by the handler until it is unregistered.
// Returns a slot for UnregisterTemp, or -1 when the table is full or the
// path too long (the file then merely lacks the cleanup).
int RegisterTemp(const char *path);
void UnregisterTemp(int slot);

// mkstemp(pattern) with the new file registered before a signal could
// find it unnamed; returns the descriptor (or -1, errno set) and the slot.
int MakeRegisteredTemp(char *pattern, int *slot);

// Worker processes get SIGTERM when the tool is interrupted.
int RegisterChild(pid_t pid);
void UnregisterChild(int slot);

// A name reserved beside `destination` (an empty file created there), to be
// written by any writer and renamed onto the destination by Publish().
// Destroyed unpublished, it removes the file. Several of them let a run
// publish all its outputs only once every one was written.
class StagedFile {
 public:
  explicit StagedFile(const std::string &destination);
  ~StagedFile();
  StagedFile(const StagedFile &) = delete;
  StagedFile &operator=(const StagedFile &) = delete;

  const std::string &path() const { return path_; }
  const std::string &destination() const { return destination_; }
  void Publish();

 private:
  std::string destination_, path_;
  int slot_ = -1;
  bool published_ = false;
};

}  // namespace tarvex_cli

#endif
