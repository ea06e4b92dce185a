#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/android_log.h"

namespace tarvex {
namespace {

LogSink g_sink = nullptr;
void *g_sink_user = nullptr;
bool g_sink_time_only = false;

#if !TARVEX_ANDROID_LOG
bool StderrWanted() {
  static const bool wanted = [] {
    const char *v = std::getenv("TARVEX_LOG");
    return v != nullptr && v[0] != '\0' && v[0] != '0';
  }();
  return wanted;
}
#endif

#if TARVEX_ANDROID_LOG
// Whether the system's log level for a tag lets a debug message through:
// __android_log_is_loggable where the API level has it, else the tag's
// property log.tag.<tag> (its first letter names the level; unset means the
// default, INFO).
bool DebugAllowed(const char *tag) {
  if (android::HasIsLoggable())
    return android::IsLoggable(android::kDebug, tag, android::kInfo);
  char name[64];
  std::snprintf(name, sizeof name, "log.tag.%s", tag);
  char value[android::kPropertyValueMax] = {};
  if (android::PropertyGet(name, value) <= 0) return false;
  return value[0] == 'V' || value[0] == 'v' || value[0] == 'D' || value[0] == 'd';
}

// Asked once per capture (RefreshLogLevels), not per message.
struct Levels {
  bool main = false;  // tag kLogTag
  bool time = false;  // tag kTimeTag
};
Levels Query() { return Levels{DebugAllowed(kLogTag), DebugAllowed(kTimeTag)}; }
bool g_just_queried = false;  // Current() asked the system just now
// The first message asks, whenever it comes; a capture asks again.
Levels &Current() {
  static Levels levels = [] {
    g_just_queried = true;
    return Query();
  }();
  return levels;
}
#endif

// A message of this tag reaches the system log (or stderr off Android).
bool SystemWants(const char *tag) {
#if TARVEX_ANDROID_LOG
  const Levels &l = Current();
  return std::strcmp(tag, kTimeTag) == 0 ? l.time : l.main;
#else
  (void)tag;
  return StderrWanted();
#endif
}

bool SinkWants(const char *tag) {
  return g_sink != nullptr && (!g_sink_time_only || std::strcmp(tag, kTimeTag) == 0);
}

}  // namespace

void SetLogSink(LogSink sink, void *user) {
  g_sink = sink;
  g_sink_user = user;
  g_sink_time_only = false;
}

void SetTimeLogSink(LogSink sink, void *user) {
  SetLogSink(sink, user);
  g_sink_time_only = sink != nullptr;
}

void RefreshLogLevels() {
#if TARVEX_ANDROID_LOG
  g_just_queried = false;
  Levels &levels = Current();
  if (!g_just_queried) levels = Query();
#endif
}

bool LogWanted(const char *tag) { return SinkWants(tag) || SystemWants(tag); }

namespace {

void Deliver(const char *tag, const char *text) {
  if (SinkWants(tag)) {
    g_sink(kLogPriorityDebug, tag, text, g_sink_user);
    return;
  }
#if TARVEX_ANDROID_LOG
  android::Write(kLogPriorityDebug, tag, text);
#else
  if (StderrWanted()) std::fprintf(stderr, "D/%s: %s\n", tag, text);
#endif
}

}  // namespace

void LogText(const char *tag, const char *text) {
#if TARVEX_ANDROID_LOG
  android::NoteCall(tag);
#endif
  // Silent by default: nobody listening costs nothing more than this test.
  if (!LogWanted(tag)) return;
  Deliver(tag, text);
}

void LogPrint(const char *tag, const char *fmt, ...) {
#if TARVEX_ANDROID_LOG
  android::NoteCall(tag);
#endif
  if (!LogWanted(tag)) return;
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
