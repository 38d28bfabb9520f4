/*
 * Binds an object to one thread under a mutex; the first check on an unbound checker claims it for
 * its caller.
 */
#include "core/ThreadChecker.h"

#include <cstdio>
#include <cstdlib>

namespace zevozo {

ThreadChecker::ThreadChecker(Binding binding) {
  if (binding == Binding::kConstructingThread) owner_ = std::this_thread::get_id();
}

bool ThreadChecker::calledOnValidThread() const {
  std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(mutex_);
  // A default id matches no running thread. Testing and claiming under one lock lets just one of
  // two racing threads become owner.
  if (owner_ == std::thread::id()) owner_ = self;
  return owner_ == self;
}

void ThreadChecker::detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  owner_ = std::thread::id();
}

void ThreadCheckFailed(const char* file, int line) {
  fprintf(stderr, "%s:%d: called on a thread that does not own the object\n", file, line);
  fflush(stderr);
  abort();
}

}  // namespace zevozo
