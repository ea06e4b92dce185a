/*
 * Backs the test programs with log recorders, a progress recorder, input loaders and a reset of
 * the library's globals. Each recorder hands its own address to the library as the sink's user
 * pointer, and the static Sink casts it back to append an entry under a lock. Recording runs
 * inside an AllocExempt scope, so it does not shift the count of an armed allocation failure.
 * There is one sink slot, and both destructors clear it, so captures are not nested.
 */
#include "common/test_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/alloc_failure.h"
#include "core/log.h"

namespace tarvex_test {

LogCapture::LogCapture() { tarvex::SetLogSink(&LogCapture::Sink, this); }
LogCapture::~LogCapture() { tarvex::SetLogSink(nullptr, nullptr); }

void LogCapture::Sink(int priority, const char *tag, const char *message, void *user) {
  AllocExempt exempt;
  auto *self = static_cast<LogCapture *>(user);
  std::lock_guard<std::mutex> lock(self->mu_);
  self->entries_.push_back({priority, tag, message});
}

bool LogCapture::Contains(const std::string &tag, const std::string &message) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto &e : entries_)
    if (e.tag == tag && e.message == message) return true;
  return false;
}

std::vector<int32_t> ProgressLog::values;
std::vector<int32_t> ProgressLog::statuses;
std::vector<int32_t> ProgressLog::appdata;

void ProgressLog::Reset() {
  values.clear();
  statuses.clear();
  appdata.clear();
}

// The three vectors grow together, so index i in each belongs to the same call. No lock guards
// them, so calls must not overlap.
int32_t ProgressLog::Callback(int32_t progress, int32_t status, int32_t app) {
  AllocExempt exempt;
  values.push_back(progress);
  statuses.push_back(status);
  appdata.push_back(app);
  return 0;
}

// The mt19937 sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// platform, and a shorter run is a prefix of a longer one with that seed.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = static_cast<uint8_t>(rng());
  return v;
}

std::string BracketsDir() {
  const char *env = std::getenv("TARVEX_BRACKETS");
  // A variable that is set but empty counts as unset.
  if (env != nullptr && env[0] != '\0') return env;
  return TARVEX_BRACKETS_DIR;
}

// Binary mode keeps newline bytes untranslated. A missing file and an empty one both give an empty
// vector.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> ReadBracket(const std::string &scene, const std::string &name) {
  return ReadFile(BracketsDir() + "/" + scene + "/" + name);
}

// Names must match exactly: "old-house" gives 1072 and 720. For an unknown scene the outputs are
// left untouched.
bool BracketSize(const std::string &scene, int32_t *width, int32_t *height) {
  struct Known {
    const char *name;
    int32_t w, h;
  };
  static const Known kKnown[] = {{"indoor-window", 1280, 852},
                                 {"dusk-monument", 1184, 800},
                                 {"sunset-beach", 1072, 720},
                                 {"old-house", 1072, 720},
                                 {"night-garden", 1280, 960}};
  for (const auto &k : kKnown) {
    if (scene == k.name) {
      *width = k.w;
      *height = k.h;
      return true;
    }
  }
  return false;
}

// Also uninstalls the progress callback, so a test sets its callback after this call. The records
// in ProgressLog stay until its own Reset.
void ResetGlobals() {
  g_si_CorePreference = 0;
  // Only the pointer is cleared; nothing is freed here.
  g_pub_MemoryBlock = nullptr;
  g_si_MemCount = 0;
  g_si_mode = 0;
  g_si_hdrstrong1 = g_si_hdrlight = g_si_hdrmedium = 0;
  g_si_satrange = 0;
  g_si_bright = 0;
  g_si_xfactor = g_si_yfactor = 0;
  g_si_Ystart = g_si_Yoffset = g_si_Uoffset = g_si_Voffset = 0;
  std::memset(g_asi_average, 0, sizeof g_asi_average);
  std::memset(asi_offsetindex_w, 0, sizeof asi_offsetindex_w);
  std::memset(asi_offsetindex_h, 0, sizeof asi_offsetindex_h);
  std::memset(asi_hist, 0, sizeof asi_hist);
  std::memset(asi_histH, 0, sizeof asi_histH);
  si_IMREG_SEGMENT = 64;
  si_IMREG_MEDIAN_VARIANCE_HDR = 17;
  gf_progresscallback = nullptr;
  g_progresscallback = g_statuscallback = g_appdata = 0;
  ui_dumpYUYV = ui_simUYVYM0 = ui_dumpNV16 = 0;
  si_timeDelay = 0;
}

}  // namespace tarvex_test

// ---------------------------------------------------------------------------
#include <mutex>

#include "common/alloc_failure.h"
#include "core/log.h"

namespace tarvex_test {

struct ThreadSafeLogCapture::State {
  mutable std::mutex mu;
  std::vector<LogCapture::Entry> entries;
};

// The state exists before the sink is set, so the first message finds it. This allocation is not
// exempt, so construct the capture before arming a failure.
ThreadSafeLogCapture::ThreadSafeLogCapture() : state_(new State) {
  tarvex::SetLogSink(&ThreadSafeLogCapture::Sink, this);
}
ThreadSafeLogCapture::~ThreadSafeLogCapture() {
  // Detached before the delete, because Sink dereferences state_.
  tarvex::SetLogSink(nullptr, nullptr);
  delete state_;
}
void ThreadSafeLogCapture::Sink(int priority, const char *tag, const char *message,
                                void *user) {
  AllocExempt exempt;
  State *st = static_cast<ThreadSafeLogCapture *>(user)->state_;
  std::lock_guard<std::mutex> lock(st->mu);
  st->entries.push_back({priority, tag, message});
}
// Returns a copy made under the lock, so a caller can walk it while workers go on logging.
std::vector<LogCapture::Entry> ThreadSafeLogCapture::entries() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->entries;
}
// Takes no lock itself: IndexOf locks the same non-recursive mutex.
bool ThreadSafeLogCapture::Contains(const std::string &tag, const std::string &message) const {
  return IndexOf(tag, message) >= 0;
}
// Entries are only appended, so an index stays valid, and comparing two of them tells which
// message was recorded first.
int ThreadSafeLogCapture::IndexOf(const std::string &tag, const std::string &message) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  for (size_t i = 0; i < state_->entries.size(); ++i)
    if (state_->entries[i].tag == tag && state_->entries[i].message == message)
      return static_cast<int>(i);
  return -1;
}

}  // namespace tarvex_test
