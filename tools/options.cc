#include "options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "errors.h"
#include "tarvex.h"

namespace tarvex_cli {

const char kUsage[] =
    "usage: tarvex fuse SE AE LE -o OUT [options]   fuse a bracket (PNG, JPEG or raw YUV)\n"
    "       tarvex synth DIR [--size WxH] [--shift DX,DY]   write a synthetic bracket\n"
    "       tarvex demo [DIR] [--size WxH] [--mode MODE]    synth + fuse + contact sheet\n"
    "\n"
    "fuse options:\n"
    "  -o, --output FILE     result: .png, .jpg/.jpeg, or raw .yuv / .yuyv .uyvy .nv16 .nv61 .yu16 .nv12\n"
    "  --mode MODE           hdr (3, default), strong (5), light (6), medium (7), two-frame (2), fine (8)\n"
    "  --no-registration     do not align se and le to ae\n"
    "  --cores 2|4           worker threads per stage (default 4)\n"
    "  --scrap               in-place processing with scrap memory (yuyv, nv16 or nv12 frames)\n"
    "  --layout L            YUV layout of the frames: yuyv (default), uyvy, nv16, nv61, yu16, nv12\n"
    "  --out-layout L        layout of the library's result (default: the frames' layout)\n"
    "  --size WxH            size of raw inputs\n"
    "  --tuning FILE         tuning file (section [HDR])\n"
    "  --quality Q           JPEG quality 1..100 (default 92)\n"
    "  --contact-sheet FILE  also write se, ae, le and the result side by side (PNG)\n"
    "  --progress, --no-progress   force the progress bar on or off\n"
    "  --verbose             library log on stderr\n"
    "\n"
    "Images are converted to YUV with BT.601 full-range (JFIF) coefficients.\n";

namespace {

bool ParseInt(const std::string &text, long lo, long hi, int *value) {
  if (text.empty()) return false;
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *value = static_cast<int>(v);
  return true;
}

// Walks the arguments; supports "--opt value" and "--opt=value".
class ArgReader {
 public:
  explicit ArgReader(const std::vector<std::string> &args) : args_(args) {}
  bool Next() {
    if (pos_ >= args_.size()) return false;
    const std::string &a = args_[pos_++];
    inline_value_.clear();
    has_inline_ = false;
    const size_t eq = a.find('=');
    if (a.size() > 2 && a[0] == '-' && a[1] == '-' && eq != std::string::npos) {
      current_ = a.substr(0, eq);
      inline_value_ = a.substr(eq + 1);
      has_inline_ = true;
    } else {
      current_ = a;
    }
    return true;
  }
  const std::string &Current() const { return current_; }
  bool IsOption() const { return current_.size() > 1 && current_[0] == '-'; }
  std::string Value() {
    if (has_inline_) {
      has_inline_ = false;
      return inline_value_;
    }
    if (pos_ >= args_.size()) throw UsageError("option " + current_ + " needs a value");
    return args_[pos_++];
  }
  void NoValue() const {
    if (has_inline_) throw UsageError("option " + current_ + " takes no value");
  }

 private:
  const std::vector<std::string> &args_;
  size_t pos_ = 0;
  std::string current_, inline_value_;
  bool has_inline_ = false;
};

Layout LayoutValue(const std::string &option, const std::string &text) {
  Layout l;
  if (!ParseLayout(text, &l))
    throw UsageError("bad " + option + " '" + text + "' (use yuyv, uyvy, nv16, nv61, yu16 or nv12)");
  return l;
}

void SizeValue(const std::string &text, int *w, int *h) {
  if (!ParseSize(text, w, h)) throw UsageError("bad --size '" + text + "' (use WxH, for example 1024x768)");
}

int32_t ModeValue(const std::string &text) {
  int32_t mode;
  if (!ParseMode(text, &mode))
    throw UsageError("bad --mode '" + text + "' (use hdr, strong, light, medium, two-frame or fine)");
  return mode;
}

}  // namespace

bool ParseSize(const std::string &text, int *width, int *height) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  return ParseInt(text.substr(0, x), 1, 1000000, width) && ParseInt(text.substr(x + 1), 1, 1000000, height);
}

bool ParseShift(const std::string &text, int *dx, int *dy) {
  const size_t c = text.find(',');
  if (c == std::string::npos) return false;
  return ParseInt(text.substr(0, c), -100000, 100000, dx) && ParseInt(text.substr(c + 1), -100000, 100000, dy);
}

FuseOptions ParseFuseArgs(const std::vector<std::string> &args) {
  FuseOptions o;
  std::vector<std::string> positional;
  ArgReader r(args);
  while (r.Next()) {
    const std::string a = r.Current();
    if (!r.IsOption()) {
      positional.push_back(a);
    } else if (a == "-o" || a == "--output") {
      o.output = r.Value();
    } else if (a == "--mode") {
      o.mode = ModeValue(r.Value());
    } else if (a == "--no-registration") {
      r.NoValue();
      o.registration = false;
    } else if (a == "--cores") {
      const std::string v = r.Value();
      if (v != "2" && v != "4") throw UsageError("bad --cores '" + v + "' (use 2 or 4)");
      o.cores = v == "2" ? 2 : 4;
    } else if (a == "--scrap") {
      r.NoValue();
      o.scrap = true;
    } else if (a == "--layout") {
      o.layout = LayoutValue(a, r.Value());
      o.has_layout = true;
    } else if (a == "--out-layout") {
      o.out_layout = LayoutValue(a, r.Value());
      o.has_out_layout = true;
    } else if (a == "--size") {
      SizeValue(r.Value(), &o.width, &o.height);
    } else if (a == "--tuning") {
      o.tuning = r.Value();
      if (o.tuning.empty()) throw UsageError("--tuning needs a file name");
    } else if (a == "--quality") {
      const std::string v = r.Value();
      if (!ParseInt(v, 1, 100, &o.quality)) throw UsageError("bad --quality '" + v + "' (use 1..100)");
    } else if (a == "--contact-sheet") {
      o.contact_sheet = r.Value();
      if (o.contact_sheet.empty()) throw UsageError("--contact-sheet needs a file name");
    } else if (a == "--verbose" || a == "-v") {
      r.NoValue();
      o.verbose = true;
    } else if (a == "--progress") {
      r.NoValue();
      o.progress = 1;
    } else if (a == "--no-progress") {
      r.NoValue();
      o.progress = 0;
    } else {
      throw UsageError("unknown option '" + a + "' (see tarvex --help)");
    }
  }
  if (positional.size() != 3)
    throw UsageError("fuse takes three images, short, auto and long exposure (got " +
                     std::to_string(positional.size()) + ")");
  for (int i = 0; i < 3; ++i) o.inputs[i] = positional[i];
  if (o.output.empty()) throw UsageError("fuse needs an output file: -o OUT");
  return o;
}

void ParseSynthArgs(const std::vector<std::string> &args, std::string *dir, SynthOptions *synth) {
  std::vector<std::string> positional;
  ArgReader r(args);
  while (r.Next()) {
    const std::string a = r.Current();
    if (!r.IsOption()) {
      positional.push_back(a);
    } else if (a == "--size") {
      SizeValue(r.Value(), &synth->width, &synth->height);
    } else if (a == "--shift") {
      const std::string v = r.Value();
      if (!ParseShift(v, &synth->dx, &synth->dy))
        throw UsageError("bad --shift '" + v + "' (use DX,DY, for example 4,-2)");
    } else {
      throw UsageError("unknown option '" + a + "' (see tarvex --help)");
    }
  }
  if (positional.size() != 1) throw UsageError("synth takes one output directory");
  *dir = positional[0];
  CheckSynthOptions(*synth);
}

DemoOptions ParseDemoArgs(const std::vector<std::string> &args) {
  DemoOptions d;
  std::vector<std::string> positional;
  ArgReader r(args);
  while (r.Next()) {
    const std::string a = r.Current();
    if (!r.IsOption()) {
      positional.push_back(a);
    } else if (a == "--size") {
      SizeValue(r.Value(), &d.synth.width, &d.synth.height);
    } else if (a == "--mode") {
      d.mode = ModeValue(r.Value());
    } else if (a == "--progress") {
      r.NoValue();
      d.progress = 1;
    } else if (a == "--no-progress") {
      r.NoValue();
      d.progress = 0;
    } else {
      throw UsageError("unknown option '" + a + "' (see tarvex --help)");
    }
  }
  if (positional.size() > 1) throw UsageError("demo takes at most one directory");
  if (!positional.empty()) d.dir = positional[0];
  CheckSynthOptions(d.synth);
  return d;
}

}  // namespace tarvex_cli
