/*
 * Wraps the pthread calls so that a nonzero return code ends the process, which is why lock and
 * unlock return nothing to check.
 */
#include "download/DLEMutex.h"

#include <unistd.h>

#include "download/EngineLog.h"

namespace zevado {

namespace {

// An exit status is one byte, hence the mask: -21 & 0xff gives 235.
[[noreturn]] void fail(const char* what, int error, int exitCode) {
  engineLogger().error("DLEMutex", "%s (%d)", what, error);
  ::_exit(exitCode & 0xff);
}

}  // namespace

DLEMutex::~DLEMutex() {
  // The flag is set by init alone and cleared by destroy, so an explicit destroy is not repeated
  // here.
  if (initialised_) destroy();
}

void DLEMutex::init() {
  int rc = ::pthread_mutex_init(&mutex_, nullptr);
  if (rc != 0) fail("Error initializing mutex", rc, kMutexInitExit);
  initialised_ = true;
}

void DLEMutex::lock() {
  int rc = ::pthread_mutex_lock(&mutex_);
  if (rc != 0) fail("Error acquiring mutex", rc, kMutexLockExit);
}

void DLEMutex::unlock() {
  int rc = ::pthread_mutex_unlock(&mutex_);
  if (rc != 0) fail("Error releasing mutex", rc, kMutexUnlockExit);
}

void DLEMutex::destroy() {
  int rc = ::pthread_mutex_destroy(&mutex_);
  if (rc != 0) fail("Error deleting mutex", rc, kMutexDestroyExit);
  initialised_ = false;
}

}  // namespace zevado
