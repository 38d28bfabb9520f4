#include "core/LogFileSemaphore.h"

#include <errno.h>

#include "core/RunLeftovers.h"
#include "core/SysVSemaphore.h"

namespace zevozo {

namespace {
constexpr int kLogFileSemaphores = 2;
}

LogFileSemaphore::~LogFileSemaphore() { close(); }

bool LogFileSemaphore::open(const std::string& filePath) {
  if (semId_ != -1) return true;
  // A set attached to after the process's leftovers went would stay.
  if (RunLeftoversEnding()) return false;
  key_t key = sysv::KeyFor(filePath, kProjectId);
  if (key == -1) return false;
  // A set that its last user removed between the look-up and the attach is
  // made anew once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int id = sysv::OpenOrCreateSet(key, kLogFileSemaphores, kLockIndex, 1, &refusal_);
    if (id == -1) return false;
    if (sysv::Operate(id, kCountIndex, 1, false)) {
      semId_ = id;
      path_ = filePath;
      registered_ = RegisterRunLeftoverCountedSet(semId_, kCountIndex);
      return true;
    }
    if (errno != EIDRM && errno != EINVAL) return false;
  }
  return false;
}

bool LogFileSemaphore::take(int waitMs) {
  if (semId_ == -1) return false;
  if (sysv::OperateTimed(semId_, kLockIndex, -1, waitMs)) return true;
  if (errno != EIDRM && errno != EINVAL) return false;
  // The set went while this holder was attached: a user that believed itself
  // the last one removed it as this holder attached. Attach anew, once.
  if (registered_) ForgetRunLeftoverCountedSet(semId_, kCountIndex);
  registered_ = false;
  semId_ = -1;
  return open(path_) && sysv::OperateTimed(semId_, kLockIndex, -1, waitMs);
}

bool LogFileSemaphore::release() {
  return semId_ != -1 && sysv::Operate(semId_, kLockIndex, 1, false);
}

bool LogFileSemaphore::close() {
  if (semId_ == -1) return true;
  int id = semId_;
  semId_ = -1;
  const bool registered = registered_;
  registered_ = false;
  // Detached already by the removal at exit().
  if (registered && !ForgetRunLeftoverCountedSet(id, kCountIndex)) return true;
  if (!sysv::Operate(id, kCountIndex, -1, false)) return false;
  if (sysv::Value(id, kCountIndex) == 0) return sysv::RemoveSet(id);
  return true;
}

}  // namespace zevozo
