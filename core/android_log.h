// The Android calls of the log layer, in one place. On Android they are the
// system's (liblog, properties). A Linux build that defines
// TARVEX_ANDROID_LOG_STANDIN compiles the log layer's Android path against
// stand-ins that the build must provide (the tests' stand-in counts calls and
// answers as a test sets it), so the level decision and the calls it saves
// can be tested without a device.
#ifndef TARVEX_CORE_ANDROID_LOG_H
#define TARVEX_CORE_ANDROID_LOG_H

#if defined(__ANDROID__) || defined(TARVEX_ANDROID_LOG_STANDIN)
#define TARVEX_ANDROID_LOG 1
#else
#define TARVEX_ANDROID_LOG 0
#endif

#if defined(__ANDROID__)
#include <android/log.h>
#include <sys/system_properties.h>
#elif defined(TARVEX_ANDROID_LOG_STANDIN)
extern "C" {
// Stand-ins with the meaning of __android_log_print(priority, tag, "%s",
// text), __android_log_is_loggable and __system_property_get; has_is_loggable
// tells whether the API level offers __android_log_is_loggable.
int tarvex_standin_log_write(int priority, const char *tag, const char *text);
int tarvex_standin_has_is_loggable(void);
int tarvex_standin_is_loggable(int priority, const char *tag, int default_priority);
int tarvex_standin_property_get(const char *name, char *value);
// Told of every call into the log layer, sent or not (so a test can count
// the calls a loop makes).
void tarvex_standin_log_call(const char *tag);
}
#endif

#if TARVEX_ANDROID_LOG
namespace tarvex {
namespace android {

constexpr int kDebug = 3;  // ANDROID_LOG_DEBUG
constexpr int kInfo = 4;   // ANDROID_LOG_INFO, the level of a tag nobody set
constexpr int kPropertyValueMax = 92;  // PROP_VALUE_MAX

inline int Write(int priority, const char *tag, const char *text) {
#if defined(__ANDROID__)
  return __android_log_print(priority, tag, "%s", text);
#else
  return tarvex_standin_log_write(priority, tag, text);
#endif
}

// __android_log_is_loggable came with API level 30.
inline bool HasIsLoggable() {
#if defined(__ANDROID__)
  return __ANDROID_API__ >= 30;
#else
  return tarvex_standin_has_is_loggable() != 0;
#endif
}

inline bool IsLoggable(int priority, const char *tag, int defaultPriority) {
#if defined(__ANDROID__)
#if __ANDROID_API__ >= 30
  return __android_log_is_loggable(priority, tag, defaultPriority) != 0;
#else
  (void)priority, (void)tag, (void)defaultPriority;
  return false;
#endif
#else
  return tarvex_standin_is_loggable(priority, tag, defaultPriority) != 0;
#endif
}

inline void NoteCall(const char *tag) {
#if defined(__ANDROID__)
  (void)tag;
#else
  tarvex_standin_log_call(tag);
#endif
}

// value must hold kPropertyValueMax bytes; returns the value's length.
inline int PropertyGet(const char *name, char *value) {
#if defined(__ANDROID__)
  return __system_property_get(name, value);
#else
  return tarvex_standin_property_get(name, value);
#endif
}

}  // namespace android
}  // namespace tarvex
#endif

#endif
