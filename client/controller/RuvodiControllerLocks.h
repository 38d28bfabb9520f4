#pragma once
// The controller's process-wide request mutex (one for every controller of
// the process, never recursive) and the guard that takes it. The guard also
// marks its thread for its length, so that an operation that would take the
// mutex a second time on the same thread (a callback of a continuation
// applied at once that issues or continues a request) is caught instead of
// waiting for ever.

#include <mutex>

namespace zaruz::ruvodicontroller {

std::mutex& ControllerRequestMutex();

class ControllerRequestLock {
 public:
  ControllerRequestLock();
  ~ControllerRequestLock();
  ControllerRequestLock(const ControllerRequestLock&) = delete;
  ControllerRequestLock& operator=(const ControllerRequestLock&) = delete;

  void unlock();
  static bool HeldByThisThread();

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace zaruz::ruvodicontroller
