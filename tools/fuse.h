// `tarvex fuse`: reads a bracket, runs one capture through the library's
// public interface and writes the result (and optionally a contact sheet).
#ifndef TARVEX_TOOLS_FUSE_H
#define TARVEX_TOOLS_FUSE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "yuv.h"

namespace tarvex_cli {

struct FuseOptions {
  std::string inputs[3];  // se, ae, le
  int frame_count = 3;    // 2: the fine mode's two-frame brackets (inputs[0..1])
  std::string output;
  int32_t mode = 3;       // QX_MODE_*
  bool registration = true;
  int cores = 4;
  bool scrap = false;
  bool has_layout = false;
  Layout layout = Layout::kYuyv;      // frames handed to the library
  bool has_out_layout = false;
  Layout out_layout = Layout::kYuyv;  // the library's output format
  int width = 0, height = 0;          // raw inputs only
  std::string tuning;
  bool verbose = false;
  int quality = 92;
  std::string contact_sheet;
  bool order_by_mean = false;  // reorder the frames darkest first
  // Progress bar on stderr: -1 when stderr is a terminal, else 0/1 forced.
  int progress = -1;
};

struct FuseReport {
  int width = 0, height = 0;                // the pictures' own size
  int padded_width = 0, padded_height = 0;  // as the library fused them
  Layout layout = Layout::kYuyv, out_layout = Layout::kYuyv;
  double milliseconds = 0;
  int32_t status = 0;
  int cores = 4;      // as the library ran it
  bool fused = true;    // false: two-frame mode, which builds no fused frame
  bool copied = false;  // exposures not distinct: a frame was copied
};

// The mode number of "hdr", "strong", "light", "medium", "two-frame" (or of
// the number itself); false for anything else.
bool ParseMode(const std::string &text, int32_t *mode);
const char *ModeName(int32_t mode);

// Throws CliError with a one-line message on any failure; the output files
// appear only when complete.
FuseReport RunFuse(const FuseOptions &options);

// "fused 1024x768 yuyv, mode hdr (3), registration on, 4 cores: out.png in 512.3 ms"
std::string Summary(const FuseOptions &options, const FuseReport &report);

}  // namespace tarvex_cli

#endif
