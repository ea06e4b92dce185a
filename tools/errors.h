// Every failure of the tool ends in one of these: main() prints its text as
// one line on stderr and exits with its code.
#ifndef TARVEX_TOOLS_ERRORS_H
#define TARVEX_TOOLS_ERRORS_H

#include <stdexcept>
#include <string>

namespace tarvex_cli {

enum ExitCode {
  kExitOk = 0,
  kExitFailure = 1,  // unreadable input, library status, write failure
  kExitUsage = 2,    // bad command line
};

class CliError : public std::runtime_error {
 public:
  explicit CliError(const std::string &message, int exit_code = kExitFailure)
      : std::runtime_error(message), exit_code_(exit_code) {}
  int exit_code() const { return exit_code_; }

 private:
  int exit_code_;
};

inline CliError UsageError(const std::string &message) {
  return CliError(message, kExitUsage);
}

}  // namespace tarvex_cli

#endif
