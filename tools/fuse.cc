#include "fuse.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "buffer.h"
#include "contact_sheet.h"
#include "errors.h"
#include "frame_order.h"
#include "image_io.h"
#include "pad.h"
#include "parallel.h"
#include "status.h"
#include "temp_files.h"
#include "tarvex.h"

namespace tarvex_cli {
namespace {

struct ModeInfo {
  const char *name;
  int32_t mode;
};
const ModeInfo kModes[] = {{"hdr", QX_MODE_HDR},
                           {"strong", QX_MODE_HDR_STRONG},
                           {"light", QX_MODE_HDR_LIGHT},
                           {"medium", QX_MODE_HDR_MEDIUM},
                           {"two-frame", QX_MODE_2FRAME},
                           {"fine", QX_MODE_HDR_FINE}};

std::string Quoted(const std::string &s) { return "'" + s + "'"; }

// Layouts of the result for which the library's output equals the requested
// output layout: the frames' own layout, and the conversions the capture
// driver performs after fusion.
bool PairSupported(Layout in, Layout out, bool scrap) {
  if (scrap)
    return (in == Layout::kYuyv && out == Layout::kYuyv) || (in == Layout::kNv16 && out == Layout::kYuyv) ||
           (in == Layout::kNv12 && out == Layout::kNv12);
  if (in == out) return true;
  switch (in) {
    case Layout::kUyvy:
    case Layout::kNv16:
    case Layout::kYu16: return out == Layout::kYuyv;
    case Layout::kNv61: return out == Layout::kNv16;
    default: return false;
  }
}

std::string SupportedOutputs(Layout in, bool scrap) {
  std::string list;
  for (Layout l : {Layout::kYuyv, Layout::kUyvy, Layout::kNv16, Layout::kNv61, Layout::kYu16, Layout::kNv12}) {
    if (!PairSupported(in, l, scrap)) continue;
    if (!list.empty()) list += ", ";
    list += LayoutName(l);
  }
  return list;
}

// The progress bar. The library's callback carries no user pointer beyond
// a 32-bit value, so its state is file-wide (one capture at a time anyway).
bool g_bar_enabled = false;
int g_bar_last = -1;

void DrawBar(int percent) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  if (percent == g_bar_last) return;
  g_bar_last = percent;
  constexpr int kCells = 32;
  char cells[kCells + 1];
  const int full = percent * kCells / 100;
  for (int i = 0; i < kCells; ++i) cells[i] = i < full ? '#' : '.';
  cells[kCells] = '\0';
  std::fprintf(stderr, "\r  fusing [%s] %3d%%", cells, percent);
  std::fflush(stderr);
}

bool g_progress_worked = false;  // a report between ordering and the end

int32_t ProgressCallback(int32_t progress, int32_t, int32_t) {
  if (progress > 5 && progress < 100) g_progress_worked = true;
  if (g_bar_enabled) DrawBar(progress);
  return 0;
}

void ClearBar() {
  if (!g_bar_enabled || g_bar_last < 0) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}

struct HandleDeleter {
  void operator()(QX_Handle *h) const { QX_Release(h); }
};


struct Input {
  FileKind kind;
  bool has_layout = false;
  Layout layout = Layout::kYuyv;
  std::vector<uint8_t> bytes;  // raw frames
  int width = 0, height = 0;
  ImageMetadata metadata;  // images
};

// Decodes the images among the inputs on a thread each, straight into
// their frames (no whole RGB picture is kept unless views[i] is asked for).
// The first failure, in input order, is rethrown.
void DecodeInputsToFrames(const FuseOptions &opt, Input *in, Buffer *frames, int W, int H, Layout L,
                          RgbImage *views) {
  std::exception_ptr failures[3];
  auto decode = [&](int i) {
    try {
      FrameBuilder builder(frames[i].data(), W, H, L, in[i].width);
      RgbImage *view = views != nullptr ? &views[i] : nullptr;
      if (view != nullptr) {
        view->width = in[i].width;
        view->height = in[i].height;
        view->pixels.resize(static_cast<size_t>(in[i].width) * in[i].height * 3);
      }
      int expected = 0;
      DecodeImage(
          opt.inputs[i],
          [&](const uint8_t *rgb, int width, int first, int count) {
            // A file rewritten since its header was read must not write
            // past its frame.
            if (width != in[i].width || first != expected || first + count > in[i].height)
              throw CliError(Quoted(opt.inputs[i]) + " changed while being read");
            expected += count;
            builder.AddRows(rgb, count);
            if (view != nullptr)
              std::memcpy(&view->pixels[static_cast<size_t>(first) * in[i].width * 3], rgb,
                          static_cast<size_t>(count) * in[i].width * 3);
          },
          i == 1 || views != nullptr || opt.order_by_mean ? &in[i].metadata : nullptr);
      if (expected != in[i].height) throw CliError(Quoted(opt.inputs[i]) + " changed while being read");
      builder.Finish();
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  RunParallel(opt.frame_count, [&](int i) {
    if (in[i].kind != FileKind::kRaw) decode(i);
  });
  for (const std::exception_ptr &e : failures)
    if (e) std::rethrow_exception(e);
}

std::string SizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Runs a writer on a staged name; its errors name the destination.
template <typename Writer>
void WriteStaged(const StagedFile &file, Writer write) {
  try {
    write(file.path());
  } catch (const CliError &e) {
    std::string message = e.what();
    const size_t at = message.find(file.path());
    if (at != std::string::npos) message.replace(at, file.path().size(), file.destination());
    throw CliError(message, e.exit_code());
  }
}

}  // namespace

bool ParseMode(const std::string &text, int32_t *mode) {
  for (const ModeInfo &m : kModes) {
    if (text == m.name || text == std::to_string(m.mode)) {
      *mode = m.mode;
      return true;
    }
  }
  return false;
}

const char *ModeName(int32_t mode) {
  for (const ModeInfo &m : kModes)
    if (m.mode == mode) return m.name;
  return "unknown";
}

FuseReport RunFuse(const FuseOptions &opt) {
  FuseReport report;
  const auto run_start = std::chrono::steady_clock::now();
  // Two frames (the fine mode's brackets) are ordered by the library.
  const int n = opt.frame_count;
  const char *names[3] = {"se", "ae", "le"};
  if (n == 2) {
    names[0] = "the first image";
    names[1] = "the second";
  }

  // What the output is, before any work, so a bad name fails fast.
  Layout out_ext_layout = Layout::kYuyv;
  bool out_has_layout = false;
  const FileKind out_kind = KindFromName(opt.output, &out_ext_layout, &out_has_layout);
  if (!opt.contact_sheet.empty()) {
    Layout unused;
    bool has;
    if (KindFromName(opt.contact_sheet, &unused, &has) != FileKind::kPng)
      throw UsageError("--contact-sheet " + Quoted(opt.contact_sheet) + " must name a .png file");
  }
  CheckWritable(opt.output);
  if (!opt.contact_sheet.empty()) CheckWritable(opt.contact_sheet);
  if (!opt.tuning.empty()) {
    FILE *f = std::fopen(opt.tuning.c_str(), "r");
    if (f == nullptr) throw CliError("cannot read tuning file " + Quoted(opt.tuning) + ": " + std::strerror(errno));
    std::fclose(f);
  }

  // Read the exposures.
  Input in[3];
  bool any_raw = false;
  for (int i = 0; i < n; ++i) {
    in[i].kind = KindFromName(opt.inputs[i], &in[i].layout, &in[i].has_layout);
    if (in[i].kind == FileKind::kRaw) {
      any_raw = true;
      if (!in[i].has_layout) {
        if (!opt.has_layout)
          throw UsageError("raw input " + Quoted(opt.inputs[i]) + " needs --layout (or a layout extension such as .nv16)");
        in[i].layout = opt.layout;
        in[i].has_layout = true;
      }
      if (opt.width == 0) throw UsageError("raw input " + Quoted(opt.inputs[i]) + " needs --size WxH");
      if (opt.width % 2 != 0 || (Is420(in[i].layout) && opt.height % 2 != 0))
        throw UsageError("raw " + std::string(LayoutName(in[i].layout)) + " input " + Quoted(opt.inputs[i]) +
                         " cannot be " + SizeText(opt.width, opt.height) + " (its chroma pairs need an even " +
                         (opt.width % 2 != 0 ? "width" : "height") + ")");
      in[i].width = opt.width;
      in[i].height = opt.height;
      in[i].bytes = ReadRawFrame(opt.inputs[i], FrameBytes(in[i].layout, opt.width, opt.height), [&] {
        return std::string("a ") + SizeText(opt.width, opt.height) + " " + LayoutName(in[i].layout) + " frame";
      }());
    } else {
      // The header only: the pixels are decoded once every input is known
      // to be usable, so a bomb costs nothing.
      const ImageInfo info = ReadImageInfo(opt.inputs[i]);
      CheckDecodableSize(opt.inputs[i], info);
      in[i].width = info.width;
      in[i].height = info.height;
      if (opt.width != 0 && (in[i].width != opt.width || in[i].height != opt.height))
        throw CliError(Quoted(opt.inputs[i]) + " is " + SizeText(in[i].width, in[i].height) + ", not --size " +
                       SizeText(opt.width, opt.height));
    }
  }
  for (int i = 1; i < n; ++i) {
    if (in[i].width != in[0].width || in[i].height != in[0].height)
      throw CliError("mismatched sizes: " + std::string(names[0]) + " " + Quoted(opt.inputs[0]) + " is " +
                     SizeText(in[0].width, in[0].height) + " but " + names[i] + " " + Quoted(opt.inputs[i]) + " is " +
                     SizeText(in[i].width, in[i].height));
  }
  // The pictures' own size, and the size of the frames the library is
  // given: the decoders grow a picture to its frame by repeating its last
  // column and row (raw frames are grown in their planes below), and the
  // result is cropped back.
  const int IW = in[0].width, IH = in[0].height;
  const PaddedSize padded = PadTarget(IW, IH);
  const int W = padded.width, H = padded.height;

  // The layout handed to the library.
  Layout L = Layout::kYuyv;
  if (opt.has_layout) {
    L = opt.layout;
  } else if (any_raw) {
    for (const Input &x : in)
      if (x.kind == FileKind::kRaw) {
        L = x.layout;
        break;
      }
  }
  Layout O = L;
  if (opt.has_out_layout) {
    O = opt.out_layout;
  } else if (out_has_layout) {
    O = out_ext_layout;
  } else if (opt.scrap && L == Layout::kNv16) {
    O = Layout::kYuyv;
  }
  if (out_has_layout && out_ext_layout != O)
    throw UsageError("output " + Quoted(opt.output) + " names layout " + LayoutName(out_ext_layout) +
                     " but the result is " + LayoutName(O));
  if (!PairSupported(L, O, opt.scrap)) {
    const std::string outs = SupportedOutputs(L, opt.scrap);
    throw UsageError(std::string("output layout ") + LayoutName(O) + " is not available for " + LayoutName(L) +
                     " frames" + (opt.scrap ? " with --scrap" : "") +
                     (outs.empty() ? std::string(" (--scrap takes yuyv, nv16 or nv12 frames)")
                                   : " (available: " + outs + ")"));
  }
  if (out_kind == FileKind::kRaw && (IW % 2 != 0 || (Is420(O) && IH % 2 != 0)))
    throw UsageError("a raw " + std::string(LayoutName(O)) + " output cannot hold " + SizeText(IW, IH) +
                     " pixels (its chroma pairs need an even " + (IW % 2 != 0 ? "width" : "height") +
                     "): write an image instead");
  report.width = IW;
  report.height = IH;
  report.padded_width = W;
  report.padded_height = H;
  if (padded.padded && opt.verbose)
    std::fprintf(stderr, "tarvex: %s padded to %s by repeating its edges; the result is cropped back\n",
                 SizeText(IW, IH).c_str(), SizeText(W, H).c_str());
  report.layout = L;
  report.out_layout = O;

  // Frames in layout L. Every buffer gets 2*W*H bytes at least: the library
  // uses frames as scratch of that size (e.g. when converting NV16 to YUY2).
  const size_t frame_bytes = FrameBytes(L, W, H);
  const size_t buffer_bytes = std::max(frame_bytes, static_cast<size_t>(2) * W * H);
  Buffer frames[3];
  RgbImage view[3];  // what the contact sheet shows of the inputs
  const bool sheet = !opt.contact_sheet.empty();
  for (int i = 0; i < n; ++i) {
    if (in[i].kind == FileKind::kRaw) {
      if (sheet) view[i] = FrameToRgb(in[i].bytes.data(), IW, IH, in[i].layout, IW, IH, opt.cores);
      if (padded.padded)
        in[i].bytes = Pack(PadPlanes(Unpack(in[i].bytes.data(), IW, IH, in[i].layout), W, H), in[i].layout);
      if (in[i].layout == L) {
        frames[i].assign(in[i].bytes.begin(), in[i].bytes.end());
      } else {
        const std::vector<uint8_t> converted = Convert(in[i].bytes.data(), W, H, in[i].layout, L);
        frames[i].assign(converted.begin(), converted.end());
      }
      std::vector<uint8_t>().swap(in[i].bytes);
    }
    frames[i].resize(buffer_bytes);
    std::fill(frames[i].begin() + frame_bytes, frames[i].end(), 0);  // scratch the library reads as it was
  }
  DecodeInputsToFrames(opt, in, frames, W, H, L, sheet ? view : nullptr);
  const auto read_end = std::chrono::steady_clock::now();
  if (opt.order_by_mean && n == 3) {
    const uint8_t *data[3] = {frames[0].data(), frames[1].data(), frames[2].data()};
    const std::array<int, 3> order = MeanOrder(data, W, H, L);
    if (opt.verbose && order != std::array<int, 3>{{0, 1, 2}})
      std::fprintf(stderr, "tarvex: frames ordered by mean luma as se %s, ae %s, le %s\n",
                   opt.inputs[order[0]].c_str(), opt.inputs[order[1]].c_str(), opt.inputs[order[2]].c_str());
    ApplyOrder(order, frames);
    ApplyOrder(order, view);
    ApplyOrder(order, in);  // ae's metadata goes with ae
  }
  // Two-frame mode hands back no fused frame; the auto exposure stands in.
  std::vector<uint8_t> ae_copy;
  if (opt.mode == QX_MODE_2FRAME) ae_copy.assign(frames[1].begin(), frames[1].begin() + frame_bytes);

  // One capture through the public interface.
  if (opt.verbose) setenv("TARVEX_LOG", "1", 1);
  QX_Handle *raw_handle = nullptr;
  int32_t status = QX_Create(&raw_handle);
  if (status != QX_STATUS_OK || raw_handle == nullptr)
    throw CliError("cannot create a library handle: " + StatusText(status));
  std::unique_ptr<QX_Handle, HandleDeleter> handle(raw_handle);

  // Scrap memory: the weight-map stage documents 2*W*H bytes as the peak
  // for every size QX_Run accepts.
  std::vector<uint8_t> scrap;
  if (opt.scrap) scrap.assign(static_cast<size_t>(2) * W * H, 0);
  QX_InitParams params;
  std::memset(&params, 0, sizeof params);
  params.si_height = H;
  params.si_width = W;
  params.ui_registration = opt.registration ? 1 : 0;
  params.si_mode = opt.mode;
  params.si_corePreference = opt.cores;
  params.si_outFormat = LayoutCode(O);
  params.pub_scrapMemory = opt.scrap ? scrap.data() : nullptr;
  status = QX_Init(handle.get(), &params, opt.tuning.empty() ? nullptr : opt.tuning.c_str());
  if (status != QX_STATUS_OK) throw CliError("cannot initialise the library: " + StatusText(status));

  QX_ImageBuffer records[3];
  QX_ImageBuffer *frame_ptrs[3];
  for (int i = 0; i < n; ++i) {
    records[i].si_width = W;
    records[i].si_height = H;
    records[i].si_reserved = 0;
    records[i].si_stride = (L == Layout::kYuyv || L == Layout::kUyvy) ? 2 * W : W;
    records[i].si_format = LayoutCode(L);
    records[i].pub_data = frames[i].data();
    frame_ptrs[i] = &records[i];
  }
  std::vector<uint8_t> out_bytes;
  QX_ImageBuffer out_record;
  if (!opt.scrap) {
    out_bytes.assign(std::max(FrameBytes(O, W, H), static_cast<size_t>(2) * W * H), 0);
    out_record.si_width = W;
    out_record.si_height = H;
    out_record.si_reserved = 0;
    out_record.si_stride = (O == Layout::kYuyv || O == Layout::kUyvy) ? 2 * W : W;
    out_record.si_format = LayoutCode(O);
    out_record.pub_data = out_bytes.data();
  }

  g_bar_enabled = opt.progress == 1 || (opt.progress == -1 && !opt.verbose && isatty(STDERR_FILENO));
  g_bar_last = -1;
  g_progress_worked = false;
  // The library prints a statistics line or two to stdout during fusion;
  // they belong with its log (stderr, --verbose), not among the tool's
  // output, which is the summary line.
  std::fflush(stdout);
  const int saved_stdout = dup(STDOUT_FILENO);
  if (saved_stdout >= 0) {
    const int sink = opt.verbose ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY);
    if (sink >= 0) {
      dup2(sink, STDOUT_FILENO);
      close(sink);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  status = QX_Run(handle.get(), nullptr, frame_ptrs, n, opt.scrap ? nullptr : &out_record, 0, ProgressCallback, 0);
  const auto end = std::chrono::steady_clock::now();
  std::fflush(stdout);
  if (saved_stdout >= 0) {
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
  }
  ClearBar();
  report.milliseconds = std::chrono::duration<double, std::milli>(end - start).count();
  report.cores = g_si_CorePreference;  // the library may force quad core
  report.status = status;

  // A capture whose exposures are not distinct is copied, not fused: the
  // library then reports no progress between ordering (5) and the end.
  report.copied = status == QX_STATUS_OK && !g_progress_worked;

  // The result in layout O: out_bytes, frames[0] in scrap mode, or the ae
  // copy; the frames no longer needed are let go before the writing.
  std::vector<uint8_t> result;
  if (status == QX_STATUS_NULLPTR && opt.mode == QX_MODE_2FRAME) {
    // Two-frame mode registers the frames but builds no fused frame; the
    // auto exposure stands in for it.
    report.fused = false;
    result = L == O ? std::move(ae_copy) : Convert(ae_copy.data(), W, H, L, O);
  } else if (status != QX_STATUS_OK) {
    throw CliError("the capture failed: " + StatusText(status));
  } else if (opt.scrap) {
    result.assign(frames[0].begin(), frames[0].begin() + FrameBytes(O, W, H));
  } else {
    result = std::move(out_bytes);
  }
  for (Buffer &f : frames) Buffer().swap(f);
  std::vector<uint8_t>().swap(out_bytes);
  result.resize(FrameBytes(O, W, H));

  // ae's EXIF (for the result's size, without its thumbnail) and profile;
  // the orientation stays a tag, the pixels are not turned.
  ImageMetadata out_metadata;
  out_metadata.exif = ExifForResult(in[1].metadata.exif, IW, IH);
  out_metadata.icc = in[1].metadata.icc;
  out_metadata.orientation = in[1].metadata.orientation;
  // PNG and JPEG writers take the result's rows converted as they go (on
  // their threads); the whole RGB picture only where it is needed.
  RgbImage result_rgb;
  if (out_kind == FileKind::kTiff || sheet) result_rgb = FrameToRgb(result.data(), W, H, O, IW, IH, opt.cores);
  RgbSource result_rows;
  result_rows.width = IW;
  result_rows.height = IH;
  result_rows.fill = [&](int y0, int rows, uint8_t *rgb) { FrameRowsToRgb(result.data(), W, H, O, y0, rows, IW, rgb); };
  // Both files are written under reserved names and renamed into place
  // only when both were written: a failing contact sheet leaves no result.
  StagedFile staged_output(opt.output);
  std::unique_ptr<StagedFile> staged_sheet;
  if (sheet) staged_sheet.reset(new StagedFile(opt.contact_sheet));
  WriteStaged(staged_output, [&](const std::string &path) {
    switch (out_kind) {
      case FileKind::kPng: WritePng(path, result_rows, &out_metadata, opt.cores); break;
      case FileKind::kJpeg: WriteJpeg(path, result_rows, opt.quality, &out_metadata, opt.cores); break;
      case FileKind::kTiff: WriteTiff(path, result_rgb, &out_metadata); break;
      case FileKind::kRaw:
        WriteRaw(path, padded.padded ? Pack(CropPlanes(Unpack(result.data(), W, H, O), IW, IH), O) : result);
        break;
    }
  });
  if (staged_sheet) {
    // The sheet shows every frame upright, each by its own orientation.
    for (int i = 0; i < n; ++i) view[i] = Upright(view[i], OrientationOf(in[i].metadata));
    const RgbImage result_view = Upright(result_rgb, OrientationOf(in[1].metadata));
    const char *result_label = report.fused ? "RESULT" : "AE (NO FUSION)";
    const std::vector<Panel> panels =
        n == 3 ? std::vector<Panel>{{"SE", &view[0]}, {"AE", &view[1]}, {"LE", &view[2]}, {result_label, &result_view}}
               : std::vector<Panel>{{"FRAME 1", &view[0]}, {"FRAME 2", &view[1]}, {result_label, &result_view}};
    const std::string caption = std::string("TARVEX ") + QX_VERSION_TEXT + "  MODE " + ModeName(opt.mode) + "  " +
                                SizeText(IW, IH) + " " + LayoutName(L) + "  REGISTRATION " +
                                (opt.registration ? "ON" : "OFF");
    const RgbImage sheet_image = MakeContactSheet(panels, 320, caption);
    WriteStaged(*staged_sheet, [&](const std::string &path) { WritePng(path, sheet_image, nullptr, opt.cores); });
  }
  staged_output.Publish();
  if (staged_sheet) {
    try {
      staged_sheet->Publish();
    } catch (const CliError &e) {
      // A rename within a directory just written to is all that is left.
      throw CliError(std::string(e.what()) + " (the result " + Quoted(opt.output) + " was written)");
    }
  }
  if (opt.verbose) {
    auto ms = [](std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::fprintf(stderr, "tarvex: read and convert %.1f ms, capture %.1f ms, convert and write %.1f ms\n",
                 ms(read_end - run_start), ms(end - start), ms(std::chrono::steady_clock::now() - end));
  }
  return report;
}

std::string Summary(const FuseOptions &opt, const FuseReport &r) {
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.1f", r.milliseconds);
  std::string s = std::string(r.copied ? "copied " : r.fused ? "fused " : "ran ") + SizeText(r.width, r.height) + " " +
                  LayoutName(r.layout);
  if (r.padded_width != r.width || r.padded_height != r.height)
    s += " (padded to " + SizeText(r.padded_width, r.padded_height) + ")";
  if (r.out_layout != r.layout) s += std::string(" -> ") + LayoutName(r.out_layout);
  s += std::string(", mode ") + ModeName(opt.mode) + " (" + std::to_string(opt.mode) + "), registration " +
       (opt.registration ? "on" : "off") + ", " + std::to_string(r.cores) + " cores" +
       (opt.scrap ? ", scrap memory" : "") + ": " + opt.output + " in " + ms + " ms";
  if (!r.fused) s += " (two-frame mode builds no fused frame: the output holds ae)";
  if (r.copied) s += " (exposures not distinct: the library copied a frame instead of fusing)";
  return s;
}

}  // namespace tarvex_cli
