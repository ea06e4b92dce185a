#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__ANDROID__)
#include <android/log.h>
#endif

namespace tarvex {
namespace {

LogSink g_sink = nullptr;
void *g_sink_user = nullptr;

bool StderrWanted() {
  static const bool wanted = [] {
    const char *v = std::getenv("TARVEX_LOG");
    return v != nullptr && v[0] != '\0' && v[0] != '0';
  }();
  return wanted;
}

}  // namespace

void SetLogSink(LogSink sink, void *user) {
  g_sink = sink;
  g_sink_user = user;
}

namespace {

void Deliver(const char *tag, const char *text) {
  if (g_sink != nullptr) {
    g_sink(kLogPriorityDebug, tag, text, g_sink_user);
    return;
  }
#if defined(__ANDROID__)
  __android_log_print(kLogPriorityDebug, tag, "%s", text);
#else
  if (StderrWanted()) std::fprintf(stderr, "D/%s: %s\n", tag, text);
#endif
}

}  // namespace

void LogText(const char *tag, const char *text) {
#if !defined(__ANDROID__)
  if (g_sink == nullptr && !StderrWanted()) return;
#endif
  Deliver(tag, text);
}

void LogPrint(const char *tag, const char *fmt, ...) {
#if !defined(__ANDROID__)
  // Silent by default: some stages log per group of pixels, so nobody
  // listening must cost nothing more than this test.
  if (g_sink == nullptr && !StderrWanted()) return;
#endif
  char message[1024];
  const char *text = message;
  if (std::strchr(fmt, '%') == nullptr && std::strlen(fmt) < sizeof message) {
    // Nothing to format (messages sent per group of pixels): vsnprintf
    // would copy the same bytes at many times the cost.
    text = fmt;
  } else {
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
  }
  Deliver(tag, text);
}

}  // namespace tarvex
