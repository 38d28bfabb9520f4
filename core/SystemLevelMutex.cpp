#include "core/SystemLevelMutex.h"

#include <errno.h>

#include "core/RunLeftovers.h"
#include "core/SysVSemaphore.h"

namespace ZevozoUtils {

namespace sysv = zevozo::sysv;

namespace {
constexpr int kMutexSemaphores = 1;
constexpr int kStartOvers = 64;
}  // namespace

SystemLevelMutex::SystemLevelMutex(int keyId) : keyId_(keyId) {}

SystemLevelMutex::~SystemLevelMutex() { unlock(); }

bool SystemLevelMutex::tryLock() {
  if (held_) return true;
  key_t key = sysv::KeyFor(sysv::LockKeyFolder(true), keyId_);
  // A set removed by its holder between the open and the operation was
  // released with its removal: the key is looked up again, and made anew when
  // nobody has yet. Each start-over follows another process's release, so the
  // bound is never reached unless other processes keep taking and releasing.
  for (int attempt = 0; attempt < kStartOvers; ++attempt) {
    semId_ = sysv::OpenOrCreateSet(key, kMutexSemaphores, 0, 1, &refusal_);
    if (semId_ == -1) return false;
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
  key_t key = sysv::KeyFor(sysv::LockKeyFolder(false), keyId_);
  int id = sysv::OpenExistingSet(key, kMutexSemaphores, &refusal_);
  return id != -1 && sysv::Value(id, 0) == 0;
}

bool SystemLevelMutex::waitUntilReleased() {
  if (held_) return false;
  key_t key = sysv::KeyFor(sysv::LockKeyFolder(false), keyId_);
  semId_ = sysv::OpenExistingSet(key, kMutexSemaphores, &refusal_);
  if (semId_ == -1) return refusal_.empty();
  // A set removed by its last user while this one waited was released.
  if (!sysv::Operate(semId_, 0, -1, true)) return errno == EIDRM || errno == EINVAL;
  return sysv::Operate(semId_, 0, 1, false);
}

bool IsSystemLevelMutexHeld(int keyId) {
  SystemLevelMutex probe(keyId);
  return probe.isHeldByAnyProcess();
}

}  // namespace ZevozoUtils
