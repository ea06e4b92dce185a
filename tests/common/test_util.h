// Helpers shared by the test programs.
#ifndef TARVEX_TESTS_COMMON_TEST_UTIL_H
#define TARVEX_TESTS_COMMON_TEST_UTIL_H

#include <cstdint>
#include <random>
#include <mutex>
#include <string>
#include <vector>

#include "tarvex.h"

namespace tarvex_test {

// Collects library log messages while alive (restores the default sink).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  struct Entry {
    int priority;
    std::string tag;
    std::string message;
  };
  const std::vector<Entry> &entries() const { return entries_; }
  bool Contains(const std::string &tag, const std::string &message) const;
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.clear();
  }

 private:
  static void Sink(int priority, const char *tag, const char *message, void *user);
  // Workers log from their own threads.
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

// Records every progress callback (the library's callback is a plain
// function pointer, so the recorder is process-wide).
struct ProgressLog {
  static std::vector<int32_t> values;
  static std::vector<int32_t> statuses;
  static std::vector<int32_t> appdata;
  static void Reset();
  static int32_t Callback(int32_t progress, int32_t status, int32_t app);
};

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed);

// Path of the shared real brackets (env TARVEX_BRACKETS overrides).
std::string BracketsDir();
// Reads a whole file; empty vector when missing.
std::vector<uint8_t> ReadFile(const std::string &path);
// Reads scene/<name> (e.g. "se.yuyv"); empty when missing.
std::vector<uint8_t> ReadBracket(const std::string &scene, const std::string &name);
// Width and height of a scene from its meta.txt, or of the known table.
bool BracketSize(const std::string &scene, int32_t *width, int32_t *height);

// Resets every process-wide variable to its load-time value.
void ResetGlobals();

}  // namespace tarvex_test


namespace tarvex_test {

// LogCapture for whole captures: stage workers log from their own threads,
// so entries are collected under a lock.
class ThreadSafeLogCapture {
 public:
  ThreadSafeLogCapture();
  ~ThreadSafeLogCapture();
  std::vector<LogCapture::Entry> entries() const;
  bool Contains(const std::string &tag, const std::string &message) const;
  // Index of the first entry with this tag and message, or -1.
  int IndexOf(const std::string &tag, const std::string &message) const;

 private:
  static void Sink(int priority, const char *tag, const char *message, void *user);
  struct State;
  State *state_;
};

}  // namespace tarvex_test

#endif
