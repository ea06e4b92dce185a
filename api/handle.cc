// Handle lifecycle: create, initialise (settings and tuning file), release;
// and the settings each handle carries from one of its captures to the next.
#include <cstdlib>

#include "api/capture.h"
#include "api/tuning.h"
#include "core/guarded.h"
#include "core/log.h"
#include "core/process_lock.h"
#include "tarvex.h"

namespace tarvex {
namespace {

// The process-wide settings a handle's QX_Init chose and its captures left
// behind (core preference, scrap memory, saturation, debug switches). Two
// handles used in turn (two cameras) each run with their own: QX_Run puts
// the handle's into the process-wide variables and takes them back at its
// end, so one handle alone behaves exactly as with the process-wide
// variables only. A handle the caller made itself, or one past the slots,
// is not listed and uses the process-wide variables as they stand. Read
// and written under the process lock.
struct HandleSettings {
  const QX_Handle *handle = nullptr;
  bool initialised = false;
  int32_t corePreference = 4;
  uint8_t *scrap = nullptr;
  int32_t satrange = -1;
  uint8_t dumpYUYV = 0, dumpNV16 = 0, simUYVYM0 = 0;
  int32_t timeDelay = 0;
};

constexpr int kHandleSlots = 64;
HandleSettings g_handles[kHandleSlots];

HandleSettings *Find(const QX_Handle *h) {
  if (h == nullptr) return nullptr;
  for (HandleSettings &s : g_handles)
    if (s.handle == h) return &s;
  return nullptr;
}

void Forget(const QX_Handle *h) {
  if (HandleSettings *s = Find(h)) *s = HandleSettings{};
}

void Remember(const QX_Handle *h) {
  Forget(h);  // a record freed without QX_Release may come back at its address
  for (HandleSettings &s : g_handles) {
    if (s.handle == nullptr) {
      s = HandleSettings{};
      s.handle = h;
      return;
    }
  }
}

void Save(HandleSettings *s) {
  s->corePreference = g_si_CorePreference;
  s->scrap = g_pub_MemoryBlock;
  s->satrange = g_si_satrange;
  s->dumpYUYV = ui_dumpYUYV;
  s->dumpNV16 = ui_dumpNV16;
  s->simUYVYM0 = ui_simUYVYM0;
  s->timeDelay = si_timeDelay;
}

}  // namespace

bool IsInitialisedHandle(const QX_Handle *h) {
  const HandleSettings *s = Find(h);
  return s == nullptr || s->initialised;
}

void LoadHandleSettings(const QX_Handle *h) {
  const HandleSettings *s = Find(h);
  if (s == nullptr || !s->initialised) return;
  g_si_CorePreference = s->corePreference;
  g_pub_MemoryBlock = s->scrap;
  g_si_satrange = s->satrange;
  ui_dumpYUYV = s->dumpYUYV;
  ui_dumpNV16 = s->dumpNV16;
  ui_simUYVYM0 = s->simUYVYM0;
  si_timeDelay = s->timeDelay;
}

void StoreHandleSettings(const QX_Handle *h) {
  HandleSettings *s = Find(h);
  if (s != nullptr && s->initialised) Save(s);
}

namespace {

int32_t InitHandle(QX_Handle *handle, const QX_InitParams *params, const char *tuningPath) {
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

}  // namespace
}  // namespace tarvex

extern "C" {

QX_API int32_t QX_Create(QX_Handle **handle) {
  if (handle == nullptr) return QX_STATUS_NULLPTR;
  const tarvex::ProcessLock lock;
  *handle = static_cast<QX_Handle *>(std::calloc(1, sizeof(QX_Handle)));
  if (*handle == nullptr) return QX_STATUS_NOMEM;
  tarvex::Remember(*handle);
  g_si_CorePreference = 4;
  return QX_STATUS_OK;
}

QX_API int32_t QX_Init(QX_Handle *handle, const QX_InitParams *params,
                       const char *tuningPath) {
  if (handle == nullptr || params == nullptr) return QX_STATUS_NULLPTR;
  const tarvex::ProcessLock lock;
  const int32_t r = tarvex::Guarded(
      QX_STATUS_NOMEM, [&] { return tarvex::InitHandle(handle, params, tuningPath); });
  if (tarvex::HandleSettings *s = tarvex::Find(handle)) {
    s->initialised = true;
    tarvex::Save(s);
  }
  return r;
}

QX_API int32_t QX_Release(QX_Handle *handle) {
  const tarvex::ProcessLock lock;
  tarvex::Forget(handle);
  std::free(handle);
  return QX_STATUS_OK;
}

}  // extern "C"
