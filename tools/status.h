// Library status codes in words, for the tool's one-line errors.
#ifndef TARVEX_TOOLS_STATUS_H
#define TARVEX_TOOLS_STATUS_H

#include <cstdint>
#include <string>

namespace tarvex_cli {

// "status 3 (unsupported or inconsistent parameters: ...)".
std::string StatusText(int32_t status);

}  // namespace tarvex_cli

#endif
