// `tarvex batch`: many brackets in one call. The files are sorted and cut
// into brackets (batch_order.h); each bracket is fused by a worker process
// running `tarvex fuse` (the library takes one capture per process at a
// time), several at once; a failed bracket never stops the others.
#ifndef TARVEX_TOOLS_BATCH_H
#define TARVEX_TOOLS_BATCH_H

#include <string>
#include <vector>

#include "batch_order.h"

namespace tarvex_cli {

struct BatchOptions {
  std::vector<std::string> files;
  std::string dir;                     // -o DIR
  int group = 3;                       // files per bracket
  int jobs = 0;                        // worker processes; 0: by the machine
  std::string format;                  // output extension; "": the first file's
  std::vector<std::string> fuse_args;  // passed to every `tarvex fuse`
  bool verbose = false;
  int progress = -1;                   // as for fuse: -1 when stderr is a terminal
};

// What became of one bracket.
struct BracketResult {
  Bracket bracket;
  std::string output;
  enum Outcome { kFused, kCopied, kFailed } outcome = kFailed;
  std::string reason;  // kFailed: why
};

// DIR/<stem of the bracket's first file>-fused.<ext>.
std::string BatchOutputName(const BatchOptions &options, const Bracket &bracket);

// Worker processes started as `tool fuse ...`. Returns one result per
// bracket, in order.
std::vector<BracketResult> RunBatch(const BatchOptions &options, const std::string &tool);

// The summary table and its closing line.
std::string BatchTable(const std::vector<BracketResult> &results);

}  // namespace tarvex_cli

#endif
