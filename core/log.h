// Logging layer. On Android messages go to the system log; elsewhere to a
// sink that tests can capture, silent unless TARVEX_LOG is set (then stderr).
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

void LogPrint(const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// A short message without conversions, as it stands (what LogPrint would send
// for it), for messages sent per group of pixels.
void LogText(const char *tag, const char *text);

}  // namespace tarvex

#define QX_LOG(...) ::tarvex::LogPrint(::tarvex::kLogTag, __VA_ARGS__)
#define QX_LOG_TIME(...) ::tarvex::LogPrint(::tarvex::kTimeTag, __VA_ARGS__)

#endif
