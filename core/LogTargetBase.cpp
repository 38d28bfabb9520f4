#include "core/LogTargetBase.h"

namespace zevozo {

LogTargetBase::LogTargetBase() = default;
LogTargetBase::~LogTargetBase() = default;

void LogTargetBase::incrementRegistrationCount() {
  std::lock_guard<std::mutex> lock(registrationMutex_);
  ++registrationCount_;
}

void LogTargetBase::decrementRegistrationCount() {
  std::lock_guard<std::mutex> lock(registrationMutex_);
  --registrationCount_;
}

int LogTargetBase::getRegistrationCount() const {
  std::lock_guard<std::mutex> lock(registrationMutex_);
  return registrationCount_;
}

}  // namespace zevozo
