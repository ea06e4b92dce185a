// Fixtures shared by the registration tests.
#ifndef TARVEX_TESTS_REGISTRATION_TEST_UTIL_H
#define TARVEX_TESTS_REGISTRATION_TEST_UTIL_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace reg_test {

// Log capture that band workers may write to at the same time.
class SafeLog {
 public:
  SafeLog() { tarvex::SetLogSink(&SafeLog::Sink, this); }
  ~SafeLog() { tarvex::SetLogSink(nullptr, nullptr); }
  int Count(const std::string &message) {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto &m : messages_) n += m == message;
    return n;
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }

 private:
  static void Sink(int, const char *, const char *message, void *user) {
    SafeLog *self = static_cast<SafeLog *>(user);
    std::lock_guard<std::mutex> lock(self->mu_);
    self->messages_.push_back(message);
  }
  std::mutex mu_;
  std::vector<std::string> messages_;
};

}  // namespace reg_test

#endif
