// Command-line parsing of the tool's three commands.
#ifndef TARVEX_TOOLS_OPTIONS_H
#define TARVEX_TOOLS_OPTIONS_H

#include <string>
#include <vector>

#include "batch.h"
#include "fuse.h"
#include "synth.h"

namespace tarvex_cli {

extern const char kUsage[];

// "640x480" -> 640, 480 (positive numbers); false otherwise.
bool ParseSize(const std::string &text, int *width, int *height);
// "4,-2" -> 4, -2; false otherwise.
bool ParseShift(const std::string &text, int *dx, int *dy);

// True when the two paths name one file: the same inode where both exist,
// else the same name in the same (resolved) directory.
bool SamePath(const std::string &a, const std::string &b);

// Refuses (as usage errors) an output that is the contact sheet or an
// input, and a tuning "file" that is a directory or a device.
void CheckFusePaths(const FuseOptions &options);

// The arguments after the command name. Throw a usage error on anything
// unknown, missing or malformed.
FuseOptions ParseFuseArgs(const std::vector<std::string> &args);
BatchOptions ParseBatchArgs(const std::vector<std::string> &args);
void ParseSynthArgs(const std::vector<std::string> &args, std::string *dir, SynthOptions *synth);

struct DemoOptions {
  std::string dir = "tarvex-demo";
  SynthOptions synth;
  int32_t mode = 3;
  int progress = -1;
};
DemoOptions ParseDemoArgs(const std::vector<std::string> &args);

}  // namespace tarvex_cli

#endif
