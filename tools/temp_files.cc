/*
 * Keeps two fixed tables, one of temporary paths and one of child process ids, that a signal
 * handler can walk at any moment. A slot is claimed with SIGINT and SIGTERM blocked, so the
 * handler meets it either free or complete. StagedFile builds on the path table: its constructor
 * creates a hidden file beside the destination, the caller writes to path(), and Publish renames
 * it into place. The tables take effect only once InstallCleanupHandlers has run.
 */
#include "temp_files.h"

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "errors.h"

namespace tarvex_cli {
namespace {

// Fixed storage, so the handler reads nothing that allocation could move.
// A slot is filled with signals blocked and then marked used.
// A run holds at most a few temporaries at once; batch workers are at most
// the largest -j.
constexpr int kPathSlots = 16;
constexpr int kChildSlots = 64;
char g_paths[kPathSlots][PATH_MAX];
volatile sig_atomic_t g_path_used[kPathSlots];
volatile pid_t g_children[kChildSlots];
volatile sig_atomic_t g_child_used[kChildSlots];
bool g_installed = false;

void OnSignal(int sig) {
  const int saved = errno;
  for (int i = 0; i < kChildSlots; ++i)
    if (g_child_used[i]) kill(g_children[i], SIGTERM);
  for (int i = 0; i < kPathSlots; ++i)
    if (g_path_used[i]) unlink(g_paths[i]);
  // Die of the signal itself, so the caller sees how the run ended.
  signal(sig, SIG_DFL);
  errno = saved;
  // The signal is blocked while its own handler runs, so this one stays pending and ends the
  // process when the handler returns.
  raise(sig);
}

// Guards nest: each restores the mask it found, so an inner one leaves the signals blocked for the
// outer.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

std::string Quoted(const std::string &s) { return "'" + s + "'"; }

}  // namespace

void InstallCleanupHandlers() {
  if (g_installed) return;
  g_installed = true;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction old;
    // A shell starts background jobs with SIGINT ignored; keep that.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

int RegisterTemp(const char *path) {
  if (strlen(path) >= PATH_MAX) return -1;
  SignalsBlocked blocked;
  for (int i = 0; i < kPathSlots; ++i) {
    if (g_path_used[i]) continue;
    // The length check above leaves room for the terminator; the flag is set last.
    strcpy(g_paths[i], path);
    g_path_used[i] = 1;
    return i;
  }
  return -1;
}

void UnregisterTemp(int slot) {
  if (slot < 0 || slot >= kPathSlots) return;
  SignalsBlocked blocked;
  g_path_used[slot] = 0;
}

int MakeRegisteredTemp(char *pattern, int *slot) {
  SignalsBlocked blocked;
  const int fd = mkstemp(pattern);
  *slot = fd >= 0 ? RegisterTemp(pattern) : -1;
  return fd;
}

int RegisterChild(pid_t pid) {
  SignalsBlocked blocked;
  for (int i = 0; i < kChildSlots; ++i) {
    if (g_child_used[i]) continue;
    g_children[i] = pid;
    g_child_used[i] = 1;
    return i;
  }
  return -1;
}

void UnregisterChild(int slot) {
  if (slot < 0 || slot >= kChildSlots) return;
  SignalsBlocked blocked;
  g_child_used[slot] = 0;
}

StagedFile::StagedFile(const std::string &destination) : destination_(destination) {
  const size_t slash = destination.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : destination.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? destination : destination.substr(slash + 1);
  // "out/a.png" gives "out/.a.png.tmp-XXXXXX". Staying in the destination's directory keeps the
  // rename within one file system.
  std::string pattern = dir + "." + base + ".tmp-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = MakeRegisteredTemp(name.data(), &slot_);
  if (fd < 0) throw CliError("cannot write " + Quoted(destination) + ": " + strerror(errno));
  close(fd);
  path_.assign(name.data());
}

// Unlinks before freeing the slot, so an interruption in between still leaves no file behind.
StagedFile::~StagedFile() {
  if (published_) return;
  unlink(path_.c_str());
  UnregisterTemp(slot_);
}

// If the rename fails, published_ stays false and the destructor removes the temporary.
void StagedFile::Publish() {
  if (rename(path_.c_str(), destination_.c_str()) != 0)
    throw CliError("cannot write " + Quoted(destination_) + ": " + strerror(errno));
  published_ = true;
  UnregisterTemp(slot_);
}

}  // namespace tarvex_cli
