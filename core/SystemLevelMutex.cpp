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
  key_t key = sysv::KeyFor(sysv::LockKeyFolder(true), keyId_);
  // A set that its last user removed between the open and the operation is
  // made anew once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    semId_ = sysv::OpenOrCreateSet(key, kMutexSemaphores, 0, 1, &refusal_);
    if (semId_ == -1) return false;
    if (sysv::Operate(semId_, 0, -1, false)) {
      held_ = true;
      if (removeWhenReleased_) zevozo::RegisterRunLeftoverSemaphoreSet(semId_, 0);
      return true;
    }
    if (errno != EIDRM && errno != EINVAL) return false;
  }
  return false;
}

bool SystemLevelMutex::unlock() {
  if (!held_) return true;
  if (semId_ == -1) return false;
  if (!sysv::Operate(semId_, 0, 1, false)) return false;
  if (removeWhenReleased_) zevozo::RemoveRunLeftoverSemaphoreSet(semId_, 1);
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
