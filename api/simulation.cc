// Entry points that run the library on frames stored in a file instead of
// frames from the camera, for test applications.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/frame.h"
#include "core/guarded.h"
#include "core/log.h"
#include "core/progress.h"
#include "core/process_lock.h"
#include "tarvex.h"

namespace tarvex {
namespace {

// Both simulated entries below share these values only through QX_Simulate16MB; QX_Run_YUYVSim
// takes its sizes from the caller's records.
constexpr int32_t kSimW = QX_SIM16_WIDTH;
constexpr int32_t kSimH = QX_SIM16_HEIGHT;
constexpr size_t kSimFrameBytes = 2u * kSimW * kSimH;  // 31850496

// Closes the input on every early return of the simulation. A null f means there is nothing to
// close, either because the open failed or because the file was already closed by hand.
struct FileCloser {
  FILE *f;
  ~FileCloser() {
    if (f != nullptr) std::fclose(f);
  }
};

}  // namespace
}  // namespace tarvex

// Fills the caller's buffers from the file, then hands everything to QX_Run, whose status is the
// only one returned. Frames lie back to back: with height 3456 and stride 9216, the second starts
// at byte 31850496. If path is null or cannot be opened, the run uses the buffers as they stand.
extern "C" QX_API int32_t QX_Run_YUYVSim(QX_Handle *handle,
                                         const QX_Tuning *tuning,
                                         QX_ImageBuffer **frames,
                                         int32_t count, QX_ImageBuffer *out,
                                         int32_t ignored, const char *path,
                                         QX_ProgressCallback callback,
                                         int32_t appdata) {
  const tarvex::ProcessLock lock;
  FILE *f = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (f != nullptr) {
    // Frames that are missing, or whose size makes no sense, are left for
    // QX_Run to reject; a short file simply loads less.
    for (int32_t i = 0; frames != nullptr && i < count; ++i) {
      QX_ImageBuffer *fr = frames[i];
      // A skipped record consumes no file bytes, so the next usable one reads from the same
      // position.
      if (fr == nullptr || fr->pub_data == nullptr || fr->si_height <= 0 ||
          fr->si_stride <= 0)
        continue;
      // Both factors are widened first, so the product is not formed in 32-bit signed arithmetic.
      // pub_data must have room for n bytes.
      const size_t n = static_cast<size_t>(fr->si_height) *
                       static_cast<size_t>(fr->si_stride);
      if (std::fread(fr->pub_data, 1, n, f) != n) break;
    }
    std::fclose(f);
  }
  return QX_Run(handle, tuning, frames, count, out, ignored, callback,
                appdata);
}

// Borrows out's geometry for the full-size run, then scales the result into the caller's own
// buffer. Failures before the record is changed return directly; later ones must reach the
// restoring code at the end.
static int32_t QX_Simulate16MBUnguarded(const char *path, QX_ImageBuffer *out) {
  using namespace tarvex;
  if (out == nullptr || path == nullptr) return QX_STATUS_NULLPTR;
  const ProcessLock lock;
  FileCloser in{std::fopen(path, "rb")};
  // Without an input there is nothing to simulate: leave out as it is.
  if (in.f == nullptr) return QX_STATUS_NULLPTR;

  const int32_t savedW = out->si_width;
  const int32_t savedH = out->si_height;
  uint8_t *const savedData = out->pub_data;
  // Allocated before out is touched, so running out of memory here leaves the record unchanged.
  uint8_t *result = static_cast<uint8_t *>(std::calloc(kSimFrameBytes, 1));
  if (result == nullptr) return QX_STATUS_NOMEM;
  out->si_width = kSimW;
  out->si_height = kSimH;
  out->si_stride = 2 * kSimW;
  out->pub_data = result;

  QX_ImageBuffer rec[3];
  QX_ImageBuffer *frames[3] = {&rec[0], &rec[1], &rec[2]};
  int32_t status = QX_STATUS_OK;
  for (auto &r : rec) {
    r = QX_ImageBuffer{kSimW, kSimH, 0, 2 * kSimW, QX_FMT_YUYV, nullptr};
    r.pub_data = static_cast<uint8_t *>(std::malloc(kSimFrameBytes));
    // The loop goes on after a failure so that each record gets a defined pointer, which the frees
    // at the end rely on.
    if (r.pub_data == nullptr) status = QX_STATUS_NOMEM;
  }
  for (int i = 0; status == QX_STATUS_OK && i < 3; ++i) {
    if (std::fread(rec[i].pub_data, 1, kSimFrameBytes, in.f) != kSimFrameBytes)
      status = QX_STATUS_BADPARAM;  // fewer than three frames in the file
  }

  if (status == QX_STATUS_OK) {
    DerivePlaneOffsets(QX_FMT_YUYV, kSimW, kSimH);
    QX_LOG("HDR 16MP Start");
    QX_LOG("Frame Rearrange Start");
    QX_ImageBuffer *ordered[3] = {nullptr, nullptr, nullptr};
    const int32_t r = RearrangeExpBracketedYUVBuffer(frames, 3, ordered);
    QX_LOG("Frame Rearrange End");
    ProgressStep(5);
    QX_ImageBuffer *le = ordered[0], *ae = ordered[1], *se = ordered[2];
    if (r != 0 || le == nullptr || ae == nullptr || se == nullptr) {
      // The ordering could not run: keep the auto frame as the result.
      std::memcpy(result, rec[1].pub_data, kSimFrameBytes);
    } else {
      const int32_t mle = g_asi_average[0], mae = g_asi_average[1],
                    mse = g_asi_average[2];
      // Fusion needs nonzero second and third averages and a first above the second. Averages 180,
      // 100, 40 are fused; 120, 120, 40 give a plain copy of ae.
      if (mae == 0 || mse == 0 || mae >= mle) {
        uint8_t *dst = g_pub_MemoryBlock != nullptr ? rec[0].pub_data : result;
        // memcpy must not be given overlapping ranges, so a frame already in place is not copied
        // onto itself.
        if (dst != ae->pub_data) std::memcpy(dst, ae->pub_data, kSimFrameBytes);
      } else {
        QX_LOG("Registration - Start\n");
        si_ImregRun3(result, se->pub_data, ae->pub_data, le->pub_data, kSimH,
                     kSimW, le->si_format);
        QX_LOG("Registration Ends\n");
        QX_LOG("Process Start\n");
        QX_LOG("se=%x ae=%x le=%x out=%x\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(se->pub_data)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(ae->pub_data)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(le->pub_data)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(result)));
        // A failed fusion falls back to the ae frame, and status stays QX_STATUS_OK.
        if (QXFUS_HDR_Run(result, se->pub_data, ae->pub_data, le->pub_data,
                          kSimH, kSimW, le->si_format, out->si_format) != 0)
          std::memcpy(result, ae->pub_data, kSimFrameBytes);
        QX_LOG("Process Ends\n");
        QX_LOG("HDR 16MP End");
      }
    }
    std::fclose(in.f);
    // Cleared so that the FileCloser does not close the same file again.
    in.f = nullptr;
    if (FILE *dump = std::fopen("/data/16MP_out.yuv", "wb")) {
      std::fwrite(result, 1, kSimFrameBytes, dump);
      std::fclose(dump);
    }
    // Widths are passed in bytes, two per pixel. For a 1152 x 864 output the scaler gets 2304 and
    // 9216, a step of 4 in both directions. The caller's buffer must hold 2 * savedW * savedH
    // bytes.
    if (savedData != nullptr)
      v_ScaleBilinear(savedData, result, 2 * savedW, savedH, 2 * kSimW, kSimH);
  }

  out->si_width = savedW;
  out->si_height = savedH;
  // The scaler writes rows without padding, so the stride becomes 2 * savedW, whatever it was on
  // entry.
  out->si_stride = 2 * savedW;
  out->pub_data = savedData;
  std::free(result);
  for (auto &r : rec) std::free(r.pub_data);
  return status;
}

extern "C" QX_API int32_t QX_Simulate16MB(const char *path, QX_ImageBuffer *out) {
  return tarvex::Guarded(QX_STATUS_NOMEM, [&] { return QX_Simulate16MBUnguarded(path, out); });
}
