#include "core/CriticalSection.h"

namespace zevozo {

CriticalSection::CriticalSection(const std::string& name)
    : name_(name), processLocal_(name.empty()) {
  // Default attributes: an error-checking or recursive kind would hide a
  // caller that takes the unnamed lock twice.
  pthread_mutex_init(&mutex_, nullptr);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(&mutex_); }

bool CriticalSection::lock() {
  if (!processLocal_) {
    recursiveLock_.lock();
    return true;
  }
  return pthread_mutex_lock(&mutex_) == 0;
}

bool CriticalSection::unlock() {
  if (!processLocal_) {
    recursiveLock_.unlock();
    return true;
  }
  return pthread_mutex_unlock(&mutex_) == 0;
}

bool CriticalSection::tryLock() {
  if (!processLocal_) return recursiveLock_.try_lock();
  return pthread_mutex_trylock(&mutex_) == 0;
}

}  // namespace zevozo
