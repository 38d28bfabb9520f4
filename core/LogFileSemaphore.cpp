#include "core/LogFileSemaphore.h"

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <cstdint>

#include "core/RunLeftovers.h"
#include "core/SysVSemaphore.h"

namespace zevozo {

namespace {
constexpr int kLogFileSemaphores = 2;
}

LogFileSemaphore::~LogFileSemaphore() { close(); }

bool LogFileSemaphore::open(const std::string& filePath) {
  return openBy(filePath, sysv::LockOperationDeadline());
}

bool LogFileSemaphore::openBy(const std::string& filePath, const sysv::LockDeadline& deadline) {
  if (semId_ != -1) return true;
  // A set attached to after the process's leftovers went would stay.
  if (RunLeftoversEnding()) return false;
  key_t key = sysv::KeyFor(filePath, kProjectId);
  if (key == -1) return false;
  // A set that its last user removed between the look-up and the attach is
  // looked up again (and made anew when nobody has yet), until the deadline.
  for (;;) {
    int id = sysv::OpenOrCreateSet(key, kLogFileSemaphores, kLockIndex, 1, deadline, &refusal_);
    if (id == -1) return false;
    if (sysv::Operate(id, kCountIndex, 1, false)) {
      semId_ = id;
      path_ = filePath;
      registered_ = RegisterRunLeftoverCountedSet(semId_, kCountIndex, kLockIndex, 1);
      return true;
    }
    if (errno != EIDRM && errno != EINVAL) return false;
  }
}

void LogFileSemaphore::forgetRemovedSet() {
  if (registered_) ForgetRunLeftoverCountedSet(semId_, kCountIndex);
  registered_ = false;
  semId_ = -1;
}

bool LogFileSemaphore::take(int waitMs) {
  if (semId_ == -1) return false;
  struct timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  // Every start-over follows a removal of the set: other processes that keep
  // making and removing it end the take at the deadline (the line is dropped).
  const sysv::LockDeadline deadline = sysv::LockOperationDeadline();
  while (!sysv::DeadlinePassed(deadline)) {
    struct timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t spent = (static_cast<int64_t>(now.tv_sec) - start.tv_sec) * 1000 +
                          (now.tv_nsec - start.tv_nsec) / 1000000;
    const int left = static_cast<int>(std::max<int64_t>(0, waitMs - spent));
    if (semId_ == -1 && !openBy(path_, deadline)) return false;
    sysv::PassSeam(sysv::SeamPoint::kBeforeTake, semId_);
    if (sysv::OperateTimed(semId_, kLockIndex, -1, left)) {
      // After the take: the removal by a signal never counts a hold not made.
      if (registered_) NoteRunLeftoverCountedHold(semId_, kCountIndex, true);
      return true;
    }
    if (errno == EIDRM || errno == EINVAL) {
      // The set went while this holder was attached: it attached as the last
      // user removed it. Attach to the next one.
      forgetRemovedSet();
      continue;
    }
    if (errno != EAGAIN) return false;
    // Taken until the time ran out: by a holder, or by the user removing the
    // set right now, which holds it only until the set is gone.
    switch (sysv::AwaitRemoval(semId_, kCountIndex)) {
      case sysv::RemovalWait::kNoRemoval:
        return false;
      case sysv::RemovalWait::kRemoved:
        forgetRemovedSet();
        break;
      case sysv::RemovalWait::kEnded:
        break;
    }
  }
  return false;
}

bool LogFileSemaphore::release() {
  if (semId_ == -1) return false;
  // Before the release: the removal by a signal never counts a hold given back.
  if (registered_) NoteRunLeftoverCountedHold(semId_, kCountIndex, false);
  return sysv::Operate(semId_, kLockIndex, 1, false);
}

bool LogFileSemaphore::close() {
  if (semId_ == -1) return true;
  int id = semId_;
  semId_ = -1;
  const bool registered = registered_;
  registered_ = false;
  // Closed while no thread of this process holds the lock. A set already
  // gone leaves nothing to detach from.
  return DetachRunLeftoverCountedSet(id, kCountIndex, kLockIndex, 1, 0, registered) !=
         sysv::CountedDetach::kFailed;
}

}  // namespace zevozo
