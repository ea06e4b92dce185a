// Tuning files as a device might carry them: truncated, binary, with long
// lines, odd separators and huge numbers. The bytes go to a temporary file
// read by si_BasicINIParse (with a checking handler) and by QX_Init (with
// the library's own key handler); the text helpers get the same bytes.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tarvex.h"

namespace {

const std::string &TempPath() {
  static const std::string path =
      std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
      "/tarvex_fuzz_ini_" + std::to_string(getpid()) + ".ini";
  return path;
}

// The parser promises NUL-terminated texts that fit its 256-byte buffers.
int32_t CheckingHandler(void *user, const char *section, const char *key,
                        const char *value) {
  if (section == nullptr || key == nullptr || value == nullptr) __builtin_trap();
  if (std::strlen(section) > 255 || std::strlen(key) > 255 || std::strlen(value) > 255)
    __builtin_trap();
  int *calls = static_cast<int *>(user);
  ++*calls;
  return (*calls & 1) ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = TempPath();
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size != 0 && std::fwrite(data, 1, size, f) != size) {
    std::fclose(f);
    return 0;
  }
  std::fclose(f);

  int calls = 0;
  const int32_t r = si_BasicINIParse(path.c_str(), &CheckingHandler, &calls);
  if (r != QX_INI_OK && r != QX_INI_LINE_REJECTED) __builtin_trap();
  // No handler at all: every key line is rejected, nothing else changes.
  const int32_t r0 = si_BasicINIParse(path.c_str(), nullptr, nullptr);
  if (r0 != QX_INI_OK && r0 != QX_INI_LINE_REJECTED) __builtin_trap();

  QX_Handle handle = {};
  QX_InitParams params = {128, 128, 1, QX_MODE_HDR, 4, QX_FMT_YUYV, nullptr};
  if (QX_Init(&handle, &params, path.c_str()) != QX_STATUS_OK) __builtin_trap();
  // Settings the key handler keeps within their ranges.
  if (g_si_satrange < -1 || g_si_satrange > 255) __builtin_trap();
  if (g_si_CorePreference != 4) __builtin_trap();

  // The helpers on the raw bytes as one NUL-terminated text.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  char *start = psb_trimStartWhitespace(psb_trimEndWhitespace(text.data()));
  if (start < text.data() || start > text.data() + size) __builtin_trap();
  FuzzedDataProvider fdp(data, size);
  const char wanted = fdp.ConsumeIntegral<char>();
  char *e = psb_evalComment(start, wanted);
  if (e < start || e > text.data() + size) __builtin_trap();
  char small[16];
  bufferNCopy(small, text.data(), sizeof small);
  if (std::strlen(small) >= sizeof small) __builtin_trap();
  return 0;
}
