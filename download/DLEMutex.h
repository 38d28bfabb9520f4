#pragma once
// The engine's mutex: one process-local POSIX mutex with default attributes.
// A failing mutex operation means the engine's state can no longer be
// trusted: it is logged at error level with the error number and the process
// ends at once (_exit) with status 235 (init), 234 (lock), 233 (unlock) or
// 232 (destroy), i.e. -21 .. -24.
//
// init() and destroy() set the mutex up and tear it down; the destructor tears
// down a mutex that is still set up. lock()/unlock() make it usable with
// std::lock_guard.

#include <pthread.h>

namespace zevado {

constexpr int kMutexInitExit = -21;
constexpr int kMutexLockExit = -22;
constexpr int kMutexUnlockExit = -23;
constexpr int kMutexDestroyExit = -24;

class DLEMutex {
 public:
  DLEMutex() = default;
  ~DLEMutex();
  DLEMutex(const DLEMutex&) = delete;
  DLEMutex& operator=(const DLEMutex&) = delete;

  void init();
  void lock();
  void unlock();
  void destroy();

 private:
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  bool initialised_ = false;
};

}  // namespace zevado
