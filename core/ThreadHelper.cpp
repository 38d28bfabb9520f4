/*
 * Starts POSIX threads through a heap record that carries the function and its data across
 * pthread_create's single argument. The record belongs to the new thread once creation succeeds
 * and is freed by createThread when it fails. One handle is remembered, and a successful join
 * clears it, so a second join returns false instead of reusing it.
 */
#include "core/ThreadHelper.h"

#include <cerrno>
#include <new>

namespace zevozo {

namespace {
void* RunThread(void* arg) {
  auto* record = static_cast<ThreadStartRecord*>(arg);
  record->function(record->data);
  delete record;
  return nullptr;
}
}  // namespace

ThreadHelper::ThreadHelper(bool detached) : detached_(detached) {}

ThreadHelper::~ThreadHelper() { hasThread_ = false; }

bool ThreadHelper::createThread(ThreadFunction function, void* data, pthread_t* handleOut) {
  if (!function) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, detached_ ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  // Without an exception on exhausted memory, control still reaches the destruction of attr below.
  auto* record = new (std::nothrow) ThreadStartRecord{function, data};
  bool started = false;
  pthread_t thread{};
  if (record) {
    started = pthread_create(&thread, &attr, &RunThread, record) == 0;
    if (!started) delete record;
  }
  pthread_attr_destroy(&attr);
  // The members are untouched on failure, so a thread started earlier can still be joined.
  if (!started) return false;
  threadHandle_ = thread;
  hasThread_ = true;
  if (handleOut) *handleOut = thread;
  return true;
}

bool ThreadHelper::joinThread(int* errorOut, bool /*cancel*/) {
  if (!hasThread_) return false;
  // A detached thread's handle may already be gone: never hand it to pthread_join.
  int rc = detached_ ? EINVAL : pthread_join(threadHandle_, nullptr);
  if (errorOut) *errorOut = rc;
  if (rc != 0) return false;
  threadHandle_ = pthread_t{};
  hasThread_ = false;
  return true;
}

pthread_t ThreadHelper::getThreadHandle() const { return hasThread_ ? threadHandle_ : pthread_t{}; }

}  // namespace zevozo
