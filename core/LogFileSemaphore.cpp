#include "core/LogFileSemaphore.h"

#include "core/SysVSemaphore.h"

namespace zevozo {

namespace {
constexpr int kLogFileSemaphores = 2;
}

LogFileSemaphore::~LogFileSemaphore() { close(); }

bool LogFileSemaphore::open(const std::string& filePath) {
  if (semId_ != -1) return true;
  key_t key = sysv::KeyFor(filePath, kProjectId);
  if (key == -1) return false;
  int id = sysv::OpenOrCreateSet(key, kLogFileSemaphores, kLockIndex, 1, &refusal_);
  if (id == -1) return false;
  if (!sysv::Operate(id, kCountIndex, 1, false)) return false;
  semId_ = id;
  return true;
}

bool LogFileSemaphore::take(int waitMs) {
  return semId_ != -1 && sysv::OperateTimed(semId_, kLockIndex, -1, waitMs);
}

bool LogFileSemaphore::release() {
  return semId_ != -1 && sysv::Operate(semId_, kLockIndex, 1, false);
}

bool LogFileSemaphore::close() {
  if (semId_ == -1) return true;
  int id = semId_;
  semId_ = -1;
  if (!sysv::Operate(id, kCountIndex, -1, false)) return false;
  if (sysv::Value(id, kCountIndex) == 0) return sysv::RemoveSet(id);
  return true;
}

}  // namespace zevozo
