/*
 * Holds one process-wide recursive mutex for the lifetime of a scoped object, locking in the
 * constructor and unlocking in the destructor.
 */
#include "core/process_lock.h"

#include <pthread.h>

namespace tarvex {
namespace {

// Plain pthreads: nothing here allocates or throws.
pthread_once_t g_once = PTHREAD_ONCE_INIT;
pthread_mutex_t g_mutex;

void InitMutex() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&g_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

}  // namespace

ProcessLock::ProcessLock() {
  // Must precede the lock: the mutex is unusable until InitMutex has run.
  pthread_once(&g_once, InitMutex);
  pthread_mutex_lock(&g_mutex);
}

ProcessLock::~ProcessLock() { pthread_mutex_unlock(&g_mutex); }

}  // namespace tarvex
