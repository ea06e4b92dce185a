// Handle lifecycle: create, initialise (settings and tuning file), release.
#include <cstdlib>

#include "api/tuning.h"
#include "core/guarded.h"
#include "core/log.h"
#include "tarvex.h"

extern "C" {

QX_API int32_t QX_Create(QX_Handle **handle) {
  if (handle == nullptr) return QX_STATUS_NULLPTR;
  *handle = static_cast<QX_Handle *>(std::calloc(1, sizeof(QX_Handle)));
  if (*handle == nullptr) return QX_STATUS_NOMEM;
  g_si_CorePreference = 4;
  return QX_STATUS_OK;
}

static int32_t InitUnguarded(QX_Handle *handle, const QX_InitParams *params,
                             const char *tuningPath) {
  if (handle == nullptr || params == nullptr) return QX_STATUS_NULLPTR;

  g_si_CorePreference = params->si_corePreference == 2 ? 2 : 4;

  handle->si_height = params->si_height;
  handle->si_width = params->si_width;
  handle->ui_registration = params->ui_registration;
  handle->si_mode = params->si_mode;

  g_pub_MemoryBlock = params->pub_scrapMemory;
  if (g_pub_MemoryBlock == nullptr) {
    QX_LOG("Scrap Memory is NULL");
    handle->si_outFormat = 0;
  } else {
    handle->si_outFormat = params->si_outFormat;
  }

  g_si_satrange = -1;
  ui_dumpYUYV = 0;
  si_timeDelay = 0;
  ui_dumpNV16 = 0;
  ui_simUYVYM0 = 0;
  QX_Tuning tuning = {0, 0, 0};

  if (tuningPath == nullptr) return QX_STATUS_OK;
  const int32_t r = si_BasicINIParse(tuningPath, tarvex::TuningKeyHandler, &tuning);
  return r < 0 ? QX_STATUS_BADPARAM : QX_STATUS_OK;
}

QX_API int32_t QX_Init(QX_Handle *handle, const QX_InitParams *params, const char *tuningPath) {
  return tarvex::Guarded(QX_STATUS_NOMEM,
                         [&] { return InitUnguarded(handle, params, tuningPath); });
}

QX_API int32_t QX_Release(QX_Handle *handle) {
  std::free(handle);
  return QX_STATUS_OK;
}

}  // extern "C"
