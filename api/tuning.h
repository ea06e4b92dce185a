#ifndef TARVEX_API_TUNING_H
#define TARVEX_API_TUNING_H

#include <cstdint>

namespace tarvex {

// Key handler of the tuning file: interprets section HDR, fills the
// QX_Tuning record passed as user data and the process-wide debug settings.
// Answers 0 for every line, as the parser's callers expect.
int32_t TuningKeyHandler(void *user, const char *section, const char *key,
                         const char *value);

}  // namespace tarvex

#endif
