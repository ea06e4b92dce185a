// How `tarvex batch` turns a list of files into brackets: sorted by capture
// time (EXIF) when every file has one, else by name; cut into groups of N;
// each group ordered from the shortest to the longest exposure.
#ifndef TARVEX_TOOLS_BATCH_ORDER_H
#define TARVEX_TOOLS_BATCH_ORDER_H

#include <string>
#include <vector>

namespace tarvex_cli {

// What a file says about its shot.
struct Shot {
  std::string path;
  std::string capture_time;   // EXIF DateTimeOriginal "YYYY:MM:DD HH:MM:SS[.sss]", "" if unknown
  double exposure_time = 0;   // seconds, 0 if unknown
  bool has_bias = false;
  double exposure_bias = 0;   // EV
};

// A file's shot data from its EXIF (DateTimeOriginal, ExposureTime,
// ExposureBiasValue), read without decoding its pixels; only the path for
// raw frames and files without EXIF or that cannot be read.
Shot ReadShot(const std::string &path);

// "img2.jpg" < "img10.jpg": digit runs compare as numbers, the rest byte
// by byte; ties (such as "01" and "1") fall back to plain order.
bool NaturalLess(const std::string &a, const std::string &b);

// By capture time when every shot has one (ties by name), else by name.
void SortShots(std::vector<Shot> *shots);

// Shortest exposure first: by exposure time when every shot of the group
// has one and they differ, else by bias when every shot has one and they
// differ, else as given (returning false). Stable.
bool OrderByExposure(std::vector<Shot> *group);

struct Bracket {
  std::vector<Shot> shots;  // ordered by exposure
  std::string first;        // the first of them by the batch's sort order
  bool complete = true;     // false: the leftover files at the end
  bool exposure_known = false;  // ordered by the shots' exposure data
};

// Consecutive groups of `size` sorted shots, each ordered by exposure
// where its shots say; a shorter tail is returned as
// an incomplete bracket.
std::vector<Bracket> GroupShots(std::vector<Shot> shots, int size);

}  // namespace tarvex_cli

#endif
