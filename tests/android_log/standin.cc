// The stand-ins core/android_log.h calls in place of liblog and the system
// properties when built with TARVEX_ANDROID_LOG_STANDIN.
#include "standin.h"

#include <cstring>
#include <mutex>

namespace standin {
namespace {
// Serialises the reset and the recording calls, so entries pushed from several threads do not
// corrupt the vectors.
std::mutex g_mu;
State g_state;
}  // namespace

State &Reset() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_state = State{};
  return g_state;
}
State &Get() { return g_state; }

}  // namespace standin

// Tag and text are stored as std::string copies, so a test can inspect them after the caller's
// buffers are gone.
extern "C" int tarvex_standin_log_write(int priority, const char *tag, const char *text) {
  std::lock_guard<std::mutex> lock(standin::g_mu);
  standin::g_state.written.push_back(standin::Written{priority, tag, text});
  return 1;
}

extern "C" int tarvex_standin_has_is_loggable(void) {
  return standin::g_state.hasIsLoggable ? 1 : 0;
}

extern "C" int tarvex_standin_is_loggable(int priority, const char *tag, int default_priority) {
  std::lock_guard<std::mutex> lock(standin::g_mu);
  standin::State &s = standin::g_state;
  ++s.levelQueries;
  s.queriedTags.push_back(tag);
  s.queriedPriorities.push_back(priority);
  s.queriedDefaults.push_back(default_priority);
  // The priority is recorded but does not affect the answer: one flag decides for all tags and
  // levels.
  return s.loggable ? 1 : 0;
}

extern "C" int tarvex_standin_property_get(const char *name, char *value) {
  std::lock_guard<std::mutex> lock(standin::g_mu);
  standin::State &s = standin::g_state;
  ++s.levelQueries;
  // Property names go into the same list as is_loggable tags, in call order.
  s.queriedTags.push_back(name);
  value[0] = '\0';
  const auto it = s.properties.find(name);
  if (it == s.properties.end()) return 0;
  // The caller's buffer needs 92 bytes. strncpy adds no terminator to a value of 91 characters or
  // more, so the next line does; a 100-character property returns 91.
  std::strncpy(value, it->second.c_str(), 91);
  value[91] = '\0';
  return static_cast<int>(std::strlen(value));
}

extern "C" void tarvex_standin_log_call(const char *) {
  std::lock_guard<std::mutex> lock(standin::g_mu);
  ++standin::g_state.calls;
}
