// tarvex: fuse exposure brackets from the command line.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "batch.h"
#include "errors.h"
#include "fuse.h"
#include "options.h"
#include "synth.h"
#include "temp_files.h"
#include "tarvex.h"

using namespace tarvex_cli;

namespace {

// Errors are one line, whatever a message from a decoder may hold.
void PrintError(const std::string &message) {
  // The editing is done on a copy. A line break becomes a blank and trailing blanks are then cut,
  // so "bad file\n" prints as "bad file", while "a\nb" prints as "a b".
  std::string line = message;
  for (char &c : line)
    if (c == '\n' || c == '\r') c = ' ';
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::fprintf(stderr, "tarvex: error: %s\n", line.c_str());
}

// An empty dir leaves name relative to the current directory, and a slash already there is not
// doubled: "out" and "out/" both give "out/se.png".
std::string Join(const std::string &dir, const std::string &name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The running executable, for worker processes; argv[0] where /proc is
// missing.
std::string SelfPath(const char *argv0) {
  char buf[4096];
  // readlink writes no terminating NUL, so the string is built from the returned length. A result
  // of -1 or 0 falls through to argv0.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  return argv0;
}

int Run(int argc, char **argv) {
  if (argc < 2) throw UsageError("no command given (fuse, batch, synth or demo; see tarvex --help)");
  const std::string command = argv[1];
  // The check of argc above keeps argv + 2 within the array; with argc == 2 the vector is simply
  // empty.
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("tarvex %s\n", QX_VERSION_TEXT);
    return kExitOk;
  }
  // This scan runs before any parser, so "fuse --help" prints the usage instead of complaining
  // about missing images.
  for (const std::string &a : args) {
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
  }
  if (command == "fuse") {
    const FuseOptions options = ParseFuseArgs(args);
    const FuseReport report = RunFuse(options);
    std::printf("tarvex: %s\n", Summary(options, report).c_str());
    return kExitOk;
  }
  if (command == "batch") {
    const BatchOptions batch = ParseBatchArgs(args);
    const std::vector<BracketResult> results = RunBatch(batch, SelfPath(argv[0]));
    // The table is printed and flushed before the throw below, so it comes out ahead of the error
    // line on stderr even when stdout is buffered.
    std::fputs(BatchTable(results).c_str(), stdout);
    std::fflush(stdout);
    size_t failed = 0;
    for (const BracketResult &r : results) failed += r.outcome == BracketResult::kFailed;
    if (failed != 0)
      throw CliError(std::to_string(failed) + " of " + std::to_string(results.size()) + " bracket" +
                     (results.size() == 1 ? "" : "s") + " failed (see the table)");
    return kExitOk;
  }
  if (command == "synth") {
    std::string dir;
    SynthOptions synth;
    ParseSynthArgs(args, &dir, &synth);
    std::printf("tarvex: %s\n", WriteSynthBracket(dir, synth).c_str());
    return kExitOk;
  }
  if (command == "demo") {
    const DemoOptions demo = ParseDemoArgs(args);
    std::printf("tarvex: %s\n", WriteSynthBracket(demo.dir, demo.synth).c_str());
    FuseOptions fuse;
    // These names have to match the files WriteSynthBracket has just put in demo.dir. The options
    // are filled in directly, so ParseFuseArgs and its path checks are not involved.
    fuse.inputs[0] = Join(demo.dir, "se.png");
    fuse.inputs[1] = Join(demo.dir, "ae.png");
    fuse.inputs[2] = Join(demo.dir, "le.png");
    fuse.output = Join(demo.dir, "result.png");
    fuse.contact_sheet = Join(demo.dir, "contact-sheet.png");
    fuse.mode = demo.mode;
    fuse.progress = demo.progress;
    const FuseReport report = RunFuse(fuse);
    std::printf("tarvex: %s\n", Summary(fuse, report).c_str());
    std::printf("tarvex: contact sheet: %s\n", fuse.contact_sheet.c_str());
    return kExitOk;
  }
  throw UsageError("unknown command '" + command + "' (fuse, batch, synth or demo; see tarvex --help)");
}

}  // namespace

int main(int argc, char **argv) {
  InstallCleanupHandlers();
  try {
    return Run(argc, argv);
  } catch (const CliError &e) {
    // Handlers are tried in order, so the type with an exit code of its own stands before the
    // std::exception clause, which can only return kExitFailure.
    PrintError(e.what());
    return e.exit_code();
  } catch (const std::bad_alloc &) {
    PrintError("out of memory");
    return kExitFailure;
  } catch (const std::exception &e) {
    PrintError(e.what());
    return kExitFailure;
  }
}
