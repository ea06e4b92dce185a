/*
 * Fills shot records from EXIF data and turns lists of them into brackets. ReadShot handles one
 * file; GroupShots takes the collected shots, has SortShots put the whole list in order, cuts it
 * into runs and passes the full ones to OrderByExposure. Data missing from a file shows as an
 * empty time, a zero exposure or an unset bias flag, and one such gap makes the sorting steps fall
 * back for the whole list or group.
 */
#include "batch_order.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "image_io.h"
#include "metadata.h"

namespace tarvex_cli {

namespace {
struct HeaderRead {};  // thrown by the row sink: the pixels are not wanted
}  // namespace

Shot ReadShot(const std::string &path) {
  Shot s;
  s.path = path;
  Layout unused;
  bool has_layout;
  try {
    if (KindFromName(path, &unused, &has_layout) == FileKind::kRaw) return s;
    // The decoders hand over the metadata before the first rows, so the
    // first rows end the reading.
    ImageMetadata metadata;
    // HeaderRead does not derive from std::exception, so this inner catch has to take it; the EXIF
    // is then read as usual. A real decoding error goes on to the outer catch and leaves only the
    // path set.
    try {
      DecodeImage(path, [](const uint8_t *, int, int, int) { throw HeaderRead(); }, &metadata);
    } catch (const HeaderRead &) {
    }
    const ExifFields f = ReadExifFields(metadata.exif);
    s.capture_time = f.date_time_original;
    s.exposure_time = f.exposure_time;
    s.has_bias = f.has_exposure_bias;
    s.exposure_bias = f.exposure_bias;
  } catch (const std::exception &) {
    // Unreadable: sorted by name, and its worker reports why.
  }
  return s;
}

bool NaturalLess(const std::string &a, const std::string &b) {
  size_t i = 0, j = 0;
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t ei = i, ej = j;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      // Compare the runs without their leading zeros: first by length.
      size_t zi = i, zj = j;
      while (zi + 1 < ei && a[zi] == '0') ++zi;
      while (zj + 1 < ej && b[zj] == '0') ++zj;
      // With leading zeros skipped, the longer run is the larger number, so no digits are
      // converted and long runs cannot overflow: in img2 and img10 the lengths are 1 and 2.
      if (ei - zi != ej - zj) return ei - zi < ej - zj;
      const int c = a.compare(zi, ei - zi, b, zj, ej - zj);
      if (c != 0) return c < 0;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  if ((i < a.size()) != (j < b.size())) return j < b.size();
  return a < b;
}

void SortShots(std::vector<Shot> *shots) {
  // Times used only for the pairs that have them could give a cyclic order, which std::stable_sort
  // does not allow, so one missing time moves the whole list to names.
  const bool timed = std::all_of(shots->begin(), shots->end(), [](const Shot &s) { return !s.capture_time.empty(); });
  std::stable_sort(shots->begin(), shots->end(), [timed](const Shot &x, const Shot &y) {
    if (timed && x.capture_time != y.capture_time) return x.capture_time < y.capture_time;
    return NaturalLess(x.path, y.path);
  });
}

bool OrderByExposure(std::vector<Shot> *group) {
  const bool timed = std::all_of(group->begin(), group->end(), [](const Shot &s) { return s.exposure_time > 0; });
  const bool times_differ =
      timed && std::any_of(group->begin(), group->end(),
                           [&](const Shot &s) { return s.exposure_time != group->front().exposure_time; });
  if (times_differ) {
    std::stable_sort(group->begin(), group->end(),
                     [](const Shot &x, const Shot &y) { return x.exposure_time < y.exposure_time; });
    return true;
  }
  const bool biased = std::all_of(group->begin(), group->end(), [](const Shot &s) { return s.has_bias; }) &&
                      std::any_of(group->begin(), group->end(),
                                  [&](const Shot &s) { return s.exposure_bias != group->front().exposure_bias; });
  if (!biased) return false;
  std::stable_sort(group->begin(), group->end(),
                   [](const Shot &x, const Shot &y) { return x.exposure_bias < y.exposure_bias; });
  return true;
}

std::vector<Bracket> GroupShots(std::vector<Shot> shots, int size) {
  SortShots(&shots);
  std::vector<Bracket> out;
  // With 7 shots and size 3 the groups hold 3, 3 and 1. size must be at least 1, since i advances
  // by it.
  for (size_t i = 0; i < shots.size(); i += static_cast<size_t>(size)) {
    Bracket b;
    const size_t end = std::min(shots.size(), i + static_cast<size_t>(size));
    b.shots.assign(shots.begin() + static_cast<std::ptrdiff_t>(i), shots.begin() + static_cast<std::ptrdiff_t>(end));
    // Taken before OrderByExposure, which may move another shot to the front.
    b.first = b.shots.front().path;
    b.complete = b.shots.size() == static_cast<size_t>(size);
    if (b.complete) b.exposure_known = OrderByExposure(&b.shots);
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace tarvex_cli
