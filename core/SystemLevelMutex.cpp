#include "core/SystemLevelMutex.h"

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
  semId_ = sysv::OpenOrCreateSet(key, kMutexSemaphores, 0, 1, &refusal_);
  if (semId_ == -1) return false;
  if (!sysv::Operate(semId_, 0, -1, false)) return false;
  held_ = true;
  return true;
}

bool SystemLevelMutex::unlock() {
  if (!held_) return true;
  if (semId_ == -1) return false;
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
  if (!sysv::Operate(semId_, 0, -1, true)) return false;
  return sysv::Operate(semId_, 0, 1, false);
}

bool IsSystemLevelMutexHeld(int keyId) {
  SystemLevelMutex probe(keyId);
  return probe.isHeldByAnyProcess();
}

}  // namespace ZevozoUtils
