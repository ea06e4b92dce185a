/*
 * Turns the words of a command line into the option structs of fuse, batch, synth and demo, and
 * throws UsageError at the first thing it cannot accept. Each parser walks its arguments with an
 * ArgReader, converts values through small helpers, and leaves checks that depend on several
 * arguments until after the loop, because options and files may come in any order. Batch keeps the
 * fuse options as text for its workers and runs them once through the fuse parser to find mistakes
 * early. Path checks ask the file system, so different spellings of one file are recognised.
 */
#include "options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "errors.h"
#include "image_io.h"
#include "tarvex.h"

namespace tarvex_cli {

// The ranges and defaults in this text are not generated from the parsers, so a change to either
// has to be made in both; the 1..100 of --quality, for example, is also in ParseFuseArgs.
const char kUsage[] =
    "usage: tarvex fuse SE AE LE -o OUT [options]   fuse a bracket (PNG, JPEG, TIFF or raw YUV)\n"
    "       tarvex batch FILES... -o DIR [options]          fuse many brackets (see below)\n"
    "       tarvex synth DIR [--size WxH] [--shift DX,DY] [--moving PX] [--seed N] [--ev E]   write a synthetic bracket\n"
    "       tarvex demo [DIR] [--size WxH] [--mode MODE]    synth + fuse + contact sheet\n"
    "\n"
    "fuse options:\n"
    "  -o, --output FILE     result: .png, .jpg/.jpeg, .tif/.tiff (8-bit),\n"
    "                        or raw .yuv / .yuyv .uyvy .nv16 .nv61 .yu16 .nv12\n"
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
    "  --order-by-mean       take the frames in any order: darkest is se, brightest le\n"
    "  --progress, --no-progress   force the progress bar on or off\n"
    "  --verbose             library log on stderr\n"
    "  with --mode fine, fuse also takes a bracket of two images: tarvex fuse A B -o OUT\n"
    "\n"
    "batch: tarvex batch FILES... -o DIR [--group N] [-j JOBS] [--format EXT] [fuse options]\n"
    "  sorts FILES (by EXIF capture time when every file has one, else by name), fuses them\n"
    "  N at a time (default 3) in JOBS worker processes into DIR/<first file's stem>-fused.EXT\n"
    "  (default: the first file's extension), and prints a table of the brackets\n"
    "\n"
    "Images are converted to YUV with BT.601 full-range (JFIF) coefficients.\n";

namespace {

// Strict: an optional minus and digits only (strtol alone would take
// leading blanks and a plus sign).
bool ParseInt(const std::string &text, long lo, long hi, int *value) {
  // Index of the first digit: 1 after a minus, otherwise 0.
  const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
  // At most nine digits are taken, so the largest magnitude is 999999999, which fits a 32-bit int.
  // An empty string and a lone "-" have no digits and fail here. Leading zeros count towards the
  // nine.
  if (text.size() == digits || text.size() > digits + 9) return false;
  for (size_t i = digits; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The range is checked before the store, so a failed parse leaves *value as it was.
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *value = static_cast<int>(v);
  return true;
}

// Walks the arguments; supports "--opt value" and "--opt=value".
class ArgReader {
 public:
  explicit ArgReader(const std::vector<std::string> &args) : args_(args) {}
  // Moves to the next argument and drops any inline value left from the last one. Only the first
  // '=' of a "--" argument splits it: "--tuning=a=b" gives the option "--tuning" and the value
  // "a=b". A single-dash argument such as "-o=x" is not split.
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
  // A lone "-" counts as positional. "--" is an option like any other here, not an end marker, so
  // a file whose name starts with a dash has to be written as "./-name".
  bool IsOption() const { return current_.size() > 1 && current_[0] == '-'; }
  // To be called once per option: without an inline value it consumes the next argument, and a
  // second call would consume another. That argument is taken even if it starts with a dash, which
  // "--shift -4,2" relies on.
  std::string Value() {
    if (has_inline_) {
      has_inline_ = false;
      return inline_value_;
    }
    if (pos_ >= args_.size()) throw UsageError("option " + current_ + " needs a value");
    return args_[pos_++];
  }
  // Flags call this so that "--scrap=no" is refused instead of switching scrap on.
  void NoValue() const {
    if (has_inline_) throw UsageError("option " + current_ + " takes no value");
  }

 private:
  // Held by reference, so the vector must outlive the reader and keep its contents while it is
  // being walked.
  const std::vector<std::string> &args_;
  size_t pos_ = 0;
  std::string current_, inline_value_;
  bool has_inline_ = false;
};

// The report options fuse and batch share: --verbose/-v, --progress and
// --no-progress. False when the current argument is none of them.
bool TakeReportOption(ArgReader &r, bool *verbose, int *progress) {
  // The outputs are written only for a matching option, so the caller's defaults survive
  // otherwise. For *progress, 1 forces the bar on and 0 forces it off.
  const std::string &a = r.Current();
  if (a != "--verbose" && a != "-v" && a != "--progress" && a != "--no-progress") return false;
  r.NoValue();
  if (a == "--progress")
    *progress = 1;
  else if (a == "--no-progress")
    *progress = 0;
  else
    *verbose = true;
  return true;
}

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

// The directory part of a path, resolved, plus its last name; "" when the
// directory does not exist.
std::string CanonicalParent(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  // A slash at index 0 is handled apart because the substring before it would be empty: "/a.png"
  // has the directory "/" and the name "a.png". A bare name belongs to ".".
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // With a null buffer realpath allocates the result, which is freed below. Resolving the
  // directory removes links and dots, so "out/../x.png" and "x.png" compare equal when out is a
  // plain subdirectory.
  char *real = realpath(dir.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string out = std::string(real) + "/" + base;
  std::free(real);
  return out;
}

}  // namespace

// Tells whether two paths name one file, whether or not it exists yet. Identical spelling settles
// it at once; otherwise existing files are compared by identity and future ones by resolved
// directory and name.
bool SamePath(const std::string &a, const std::string &b) {
  if (a == b) return true;
  struct stat sa, sb;
  const bool ea = stat(a.c_str(), &sa) == 0, eb = stat(b.c_str(), &sb) == 0;
  // Device and inode together identify a file, so symbolic and hard links to the same picture are
  // caught as well as different spellings.
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (ea != eb) return false;
  // Neither exists yet: the same name in the same directory.
  const std::string ca = CanonicalParent(a);
  // The empty check matters: two paths in missing directories would both give "" and pass for the
  // same file.
  return !ca.empty() && ca == CanonicalParent(b);
}

// Splits at the first x: "1024x768" gives 1024 and 768. In "10x20x30" the second part is "20x30",
// which ParseInt refuses. If only the height is bad, *width has already been written, so the
// outputs count only when the result is true.
bool ParseSize(const std::string &text, int *width, int *height) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  return ParseInt(text.substr(0, x), 1, 1000000, width) && ParseInt(text.substr(x + 1), 1, 1000000, height);
}

// "4,-2" gives dx 4 and dy -2. Blanks are refused by ParseInt, so "4, -2" fails. As in ParseSize,
// the first output may be written before the second part fails.
bool ParseShift(const std::string &text, int *dx, int *dy) {
  const size_t c = text.find(',');
  if (c == std::string::npos) return false;
  return ParseInt(text.substr(0, c), -100000, 100000, dx) && ParseInt(text.substr(c + 1), -100000, 100000, dy);
}

// Refuses outputs that would replace an input or each other. It runs while the arguments are
// parsed, before RunFuse gets the options. The contact sheet takes part only if one was asked for.
void CheckFusePaths(const FuseOptions &o) {
  if (!o.contact_sheet.empty() && SamePath(o.output, o.contact_sheet))
    throw UsageError("-o '" + o.output + "' and --contact-sheet '" + o.contact_sheet + "' name the same file");
  for (const std::string &in : o.inputs) {
    if (in.empty()) continue;  // a two-frame bracket
    if (SamePath(in, o.output)) throw UsageError("-o '" + o.output + "' would overwrite the input '" + in + "'");
    if (!o.contact_sheet.empty() && SamePath(in, o.contact_sheet))
      throw UsageError("--contact-sheet '" + o.contact_sheet + "' would overwrite the input '" + in + "'");
  }
  struct stat st;
  // A tuning file that does not exist passes this check; what is refused is an existing path that
  // is a directory, device or pipe.
  if (!o.tuning.empty() && stat(o.tuning.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw UsageError("--tuning '" + o.tuning + "' is not a regular file" +
                     (S_ISDIR(st.st_mode) ? " (a directory)" : ""));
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
      // The flag records that a layout was given, since the value alone cannot tell an explicit
      // choice of the default from no choice.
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
    } else if (a == "--order-by-mean") {
      r.NoValue();
      o.order_by_mean = true;
    } else if (TakeReportOption(r, &o.verbose, &o.progress)) {
    } else {
      // Reached only after TakeReportOption has declined the argument; when it accepts one, it has
      // already stored the setting, which is why its branch is empty.
      throw UsageError("unknown option '" + a + "' (see tarvex --help)");
    }
  }
  // Two frames are the fine mode's brackets (whichever mode number it has).
  int32_t fine = -1;
  // Worked out after the loop because --mode may follow the files. The mode number is looked up by
  // name, and fine mode then accepts either two or three images.
  const bool two = ParseMode("fine", &fine) && o.mode == fine;
  if (positional.size() != 3 && !(two && positional.size() == 2))
    throw UsageError("fuse takes three images, short, auto and long exposure" +
                     std::string(two ? ", or two" : "") + " (got " + std::to_string(positional.size()) + ")");
  // The count is 2 or 3 at this point, which bounds the loop below. With two images the third
  // input stays empty, and CheckFusePaths skips it.
  o.frame_count = static_cast<int>(positional.size());
  for (int i = 0; i < o.frame_count; ++i) o.inputs[i] = positional[i];
  if (o.output.empty()) throw UsageError("fuse needs an output file: -o OUT");
  CheckFusePaths(o);
  return o;
}

BatchOptions ParseBatchArgs(const std::vector<std::string> &args) {
  BatchOptions o;
  std::string mode_text = "hdr";
  ArgReader r(args);
  while (r.Next()) {
    const std::string a = r.Current();
    if (!r.IsOption()) {
      o.files.push_back(a);
    } else if (a == "-o" || a == "--output") {
      o.dir = r.Value();
      if (o.dir.empty()) throw UsageError("batch needs an output directory: -o DIR");
    } else if (a == "--group") {
      const std::string v = r.Value();
      // Only the range is checked here. Whether 2 is allowed depends on --mode, which may come
      // later, so that test waits until after the loop.
      if (!ParseInt(v, 2, 3, &o.group)) throw UsageError("bad --group '" + v + "' (use 3, or 2 with --mode fine)");
    } else if (a == "-j" || a == "--jobs") {
      const std::string v = r.Value();
      if (!ParseInt(v, 1, 64, &o.jobs)) throw UsageError("bad " + a + " '" + v + "' (use 1..64)");
    } else if (a == "--format") {
      o.format = r.Value();
      Layout unused;
      bool has;
      // Called only for its exception; the layout and flag it fills in are not used.
      KindFromName("result." + o.format, &unused, &has);  // throws on an unknown extension
    } else if (TakeReportOption(r, &o.verbose, &o.progress)) {
    } else if (a == "--contact-sheet") {
      throw UsageError("--contact-sheet is for one bracket: use tarvex fuse");
    } else if (a == "--mode" || a == "--cores" || a == "--layout" || a == "--out-layout" || a == "--size" ||
               a == "--tuning" || a == "--quality") {
      // Option and value are forwarded as separate words, so "--mode=fine" reaches the workers as
      // "--mode" and "fine". The value is not judged here but by the probe at the end.
      const std::string v = r.Value();
      if (a == "--mode") mode_text = v;
      o.fuse_args.push_back(a);
      o.fuse_args.push_back(v);
    } else if (a == "--no-registration" || a == "--scrap" || a == "--order-by-mean") {
      r.NoValue();
      o.fuse_args.push_back(a);
    } else {
      throw UsageError("unknown option '" + a + "' (see tarvex --help)");
    }
  }
  if (o.files.empty()) throw UsageError("batch takes the files of its brackets");
  if (o.dir.empty()) throw UsageError("batch needs an output directory: -o DIR");
  // Two-frame brackets exist only in the fine mode.
  int32_t mode = 0, fine = -1;
  // Numbers are compared instead of text, so whatever spelling ParseMode maps to the fine mode is
  // accepted.
  if (o.group == 2 && !(ParseMode(mode_text, &mode) && ParseMode("fine", &fine) && mode == fine))
    throw UsageError("--group 2 needs --mode fine (two-frame brackets)");
  // The options every worker will get, checked once here.
  std::vector<std::string> probe = {"se.png", "ae.png", "le.png", "-o", "result.png"};
  probe.insert(probe.end(), o.fuse_args.begin(), o.fuse_args.end());
  // The result is dropped; what counts is that a bad value throws now, before a worker starts. The
  // file names are placeholders that satisfy the parser's demand for three images and an output,
  // and three are valid in fine mode too.
  ParseFuseArgs(probe);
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
    } else if (a == "--moving") {
      const std::string v = r.Value();
      char *end = nullptr;
      const long px = std::strtol(v.c_str(), &end, 10);
      // strtol also stops at once on an empty string, with *end already the terminator, so
      // emptiness needs its own test. Unlike ParseInt it accepts a plus sign: "+40" gives 40. A
      // number too large for long is clamped and then fails the range test.
      if (v.empty() || *end != '\0' || px < -100000 || px > 100000)
        throw UsageError("bad --moving '" + v + "' (pixels the ball moves between shots, e.g. 40)");
      synth->moving = static_cast<int>(px);
    } else if (a == "--seed") {
      const std::string v = r.Value();
      char *end = nullptr;
      const unsigned long n = std::strtoul(v.c_str(), &end, 10);
      // strtoul accepts a minus and wraps the result round to a large unsigned number, so a
      // leading minus is refused by looking at the text.
      if (v.empty() || v[0] == '-' || *end != '\0' || n > 1000000)
        throw UsageError("bad --seed '" + v + "' (a whole number 0..1000000)");
      synth->seed = static_cast<uint32_t>(n);
    } else if (a == "--ev") {
      const std::string v = r.Value();
      char *end = nullptr;
      const double ev = std::strtod(v.c_str(), &end);
      // The range is written as a negated "inside" test because strtod accepts "nan", and each
      // comparison with NaN is false: "ev < 0.5 || ev > 4.0" would let it through.
      if (v.empty() || *end != '\0' || !(ev >= 0.5 && ev <= 4.0))
        throw UsageError("bad --ev '" + v + "' (exposure step of se and le from ae, 0.5 to 4 EV)");
      synth->ev = ev;
    } else {
      throw UsageError("unknown option '" + a + "' (see tarvex --help)");
    }
  }
  if (positional.size() != 1) throw UsageError("synth takes one output directory");
  *dir = positional[0];
  // Checked after the loop so that the options are seen together, in their final state; options
  // not given keep the values the caller passed in.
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
  // Without a directory argument d.dir keeps the default from DemoOptions.
  if (!positional.empty()) d.dir = positional[0];
  CheckSynthOptions(d.synth);
  return d;
}

}  // namespace tarvex_cli
