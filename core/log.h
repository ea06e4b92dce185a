// Logging layer. On Android messages go to the system log, a debug message
// only while the system's log level for its tag allows debug (asked once per
// capture); elsewhere to a sink that tests can capture, silent unless
// TARVEX_LOG is set (then stderr).
#ifndef TARVEX_CORE_LOG_H
#define TARVEX_CORE_LOG_H

namespace tarvex {

constexpr const char *kLogTag = "Tarvex";
constexpr const char *kTimeTag = "TarvexTime";
constexpr int kLogPriorityDebug = 3;

// Receives every message after formatting.
using LogSink = void (*)(int priority, const char *tag, const char *message,
                         void *user);

// Installs a sink (nullptr restores the default). Not thread-safe: set it
// before a capture starts.
void SetLogSink(LogSink sink, void *user);
// A sink for the timing messages (tag kTimeTag) only; the others go where
// they would go without a sink.
void SetTimeLogSink(LogSink sink, void *user);

// Asks the system again whether each tag's debug messages are wanted (on
// Android; nothing elsewhere). The capture driver calls it once per capture.
void RefreshLogLevels();

// Whether a message of this tag goes anywhere now: loops that would log per
// group of pixels test this once instead.
bool LogWanted(const char *tag);

void LogPrint(const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// A short message without conversions, as it stands (what LogPrint would send
// for it), for messages sent per group of pixels.
void LogText(const char *tag, const char *text);

}  // namespace tarvex

#define QX_LOG(...) ::tarvex::LogPrint(::tarvex::kLogTag, __VA_ARGS__)
#define QX_LOG_TIME(...) ::tarvex::LogPrint(::tarvex::kTimeTag, __VA_ARGS__)

#endif
