/*
 * Translates one section, key and value per call into a field of the tuning record, a process-wide
 * setting, or both; a repeated key simply overwrites the earlier value.
 */
#include "api/tuning.h"

#include <strings.h>

#include <cstdlib>

#include "core/log.h"
#include "tarvex.h"

namespace tarvex {

// The user pointer must be a QX_Tuning or null; with null, only the process-wide settings change.
// Section and key names match without regard to case, and unknown ones change no setting.
int32_t TuningKeyHandler(void *user, const char *section, const char *key,
                         const char *value) {
  auto *tuning = static_cast<QX_Tuning *>(user);
  if (section == nullptr || key == nullptr || value == nullptr) return 0;
  if (strcasecmp(section, "HDR") != 0) return 0;
  // atoi yields 0 for text without a leading number, so such a value passes the range check and is
  // stored as 0.
  const int v = std::atoi(value);
  // Every key but TimeDelay is stored in 8 bits: a value outside 0..255
  // would wrap into another setting (300 into 44, -1 into 255), so it
  // leaves the setting as it was and says so.
  if (strcasecmp(key, "TimeDelay") != 0 && (v < 0 || v > 255)) {
    QX_LOG("%s=%d out of range 0..255, setting kept\n", key, v);
    return 0;
  }
  if (strcasecmp(key, "ColorSaturation") == 0) {
    g_si_satrange = v & 255;
    if (tuning != nullptr) tuning->ui_colorSaturation = static_cast<uint8_t>(v & 255);
  } else if (strcasecmp(key, "Brightness") == 0) {
    if (tuning != nullptr) tuning->ui_brightness = static_cast<uint8_t>(v);
  } else if (strcasecmp(key, "DetailEnhance") == 0) {
    if (tuning != nullptr) tuning->ui_detailEnhance = static_cast<uint8_t>(v);
  } else if (strcasecmp(key, "DumpYUYV") == 0) {
    ui_dumpYUYV = static_cast<uint8_t>(v & 255);
    QX_LOG("ui_dumpYUYV=%d\n", ui_dumpYUYV);
  } else if (strcasecmp(key, "SimUYVYM0") == 0) {
    ui_simUYVYM0 = static_cast<uint8_t>(v & 255);
    QX_LOG("SimUYVYM0=%d\n", ui_simUYVYM0);
  } else if (strcasecmp(key, "DumpNV16") == 0) {
    ui_dumpNV16 = static_cast<uint8_t>(v & 255);
    QX_LOG("ui_dumpNV16=%d\n", ui_dumpNV16);
  } else if (strcasecmp(key, "TimeDelay") == 0) {
    // This key bypasses the range check, so negative values and values above 255 get here too.
    si_timeDelay = v;
    QX_LOG("si_timeDelay=%d\n", si_timeDelay);
  }
  return 0;
}

}  // namespace tarvex
