// What the Android stand-ins answer and what they were asked (tests of the
// log layer's Android path on Linux).
#ifndef TARVEX_TESTS_ANDROID_LOG_STANDIN_H
#define TARVEX_TESTS_ANDROID_LOG_STANDIN_H

#include <map>
#include <string>
#include <vector>

namespace standin {

struct Written {
  int priority;
  std::string tag, text;
};

struct State {
  // Answers.
  bool hasIsLoggable = false;
  bool loggable = false;                        // is_loggable's answer
  std::map<std::string, std::string> properties;  // unset names: no property
  // Calls.
  std::vector<Written> written;
  int calls = 0;  // calls into the log layer, sent or not
  int levelQueries = 0;  // is_loggable and property reads
  std::vector<std::string> queriedTags;
  std::vector<int> queriedPriorities, queriedDefaults;
};

// Reset to the Android defaults (nothing set, no API) for every test.
State &Reset();
State &Get();

}  // namespace standin

#endif
