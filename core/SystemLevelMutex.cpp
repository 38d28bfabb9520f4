#include "core/SystemLevelMutex.h"

#include <errno.h>

#include "core/RunLeftovers.h"
#include "core/SysVSemaphore.h"

namespace ZevozoUtils {

namespace sysv = zevozo::sysv;

namespace {
constexpr int kMutexSemaphores = 1;
}  // namespace

SystemLevelMutex::SystemLevelMutex(int keyId) : keyId_(keyId) {}

SystemLevelMutex::~SystemLevelMutex() { unlock(); }

bool SystemLevelMutex::tryLock() {
  if (held_) return true;
  timedOut_ = false;
  key_t key = sysv::KeyFor(sysv::LockKeyFolder(true), keyId_);
  // A set removed by its holder between the open and the operation was
  // released with its removal: the key is looked up again, and made anew when
  // nobody has yet, until the operation's deadline.
  const sysv::LockDeadline deadline = sysv::LockOperationDeadline();
  for (;;) {
    semId_ = sysv::OpenOrCreateSet(key, kMutexSemaphores, 0, 1, deadline, &refusal_);
    if (semId_ == -1) {
      timedOut_ = errno == ETIMEDOUT;
      return false;
    }
    sysv::PassSeam(sysv::SeamPoint::kBeforeTake, semId_);
    if (sysv::Operate(semId_, 0, -1, false)) {
      held_ = true;
      if (removeWhenReleased_) zevozo::RegisterRunLeftoverSemaphoreSet(semId_, 0);
      return true;
    }
    if (errno != EIDRM && errno != EINVAL) break;
  }
  semId_ = -1;
  return false;
}

bool SystemLevelMutex::unlock() {
  if (!held_) return true;
  if (semId_ == -1) return false;
  // The set goes while this object still holds the mutex: a taker that comes
  // now finds it taken or removed, never free in a set about to go. Given back
  // first and removed afterwards, a taker could take it in between and hold
  // it in a removed set while the next one made a new set and took that too.
  // A process that waits for the release keeps the set (it is served by it).
  if (removeWhenReleased_ && zevozo::RemoveRunLeftoverSemaphoreSet(semId_, 0)) {
    semId_ = -1;
    held_ = false;
    return true;
  }
  // A set removed under the holder (nobody else removes one while it is
  // held) is a failed release, for the caller to log.
  if (!sysv::Operate(semId_, 0, 1, false)) return false;
  semId_ = -1;
  held_ = false;
  return true;
}

bool SystemLevelMutex::isHeldByAnyProcess() {
  timedOut_ = false;
  key_t key = sysv::KeyFor(sysv::LockKeyFolder(false), keyId_);
  bool made = true;
  int id = sysv::OpenExistingSet(key, kMutexSemaphores, sysv::LockOperationDeadline(), &made,
                                 &refusal_);
  if (id == -1) {
    timedOut_ = errno == ETIMEDOUT;
    return false;
  }
  // A set in the making has never been taken.
  return made && sysv::Value(id, 0) == 0;
}

bool SystemLevelMutex::waitUntilReleased() {
  if (held_) return false;
  timedOut_ = false;
  key_t key = sysv::KeyFor(sysv::LockKeyFolder(false), keyId_);
  bool made = true;
  semId_ = sysv::OpenExistingSet(key, kMutexSemaphores, sysv::LockOperationDeadline(), &made,
                                 &refusal_);
  if (semId_ == -1) {
    timedOut_ = errno == ETIMEDOUT;
    return refusal_.empty();
  }
  // Nobody holds a set in the making.
  if (!made) return true;
  // A set removed by its last user while this one waited was released.
  if (!sysv::Operate(semId_, 0, -1, true)) return errno == EIDRM || errno == EINVAL;
  return sysv::Operate(semId_, 0, 1, false);
}

bool IsSystemLevelMutexHeld(int keyId, bool* timedOut) {
  SystemLevelMutex probe(keyId);
  const bool held = probe.isHeldByAnyProcess();
  if (timedOut) *timedOut = probe.timedOut();
  return held;
}

}  // namespace ZevozoUtils
