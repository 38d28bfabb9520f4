#pragma once
// A lock of this process only. Unnamed: a plain (non-recursive) POSIX mutex that
// the holder must not take again. Named: a recursive lock that its holder may
// take again (each lock needs its unlock); the name is only a label, so two
// objects with the same name are two independent locks.

#include <pthread.h>

#include <mutex>
#include <string>

namespace zevozo {

class CriticalSection {
 public:
  explicit CriticalSection(const std::string& name = "");
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // Blocks until the calling thread holds the lock. True once held.
  bool lock();
  // Releases one hold of the calling thread. False when the lock reports an error.
  bool unlock();
  // Takes the lock only when that needs no waiting. An unnamed lock is refused
  // to its own holder as well; a named one is granted to it again.
  bool tryLock();

  const std::string& name() const { return name_; }
  bool isProcessLocal() const { return processLocal_; }

 private:
  std::string name_;
  std::recursive_mutex recursiveLock_;
  bool processLocal_;
  pthread_mutex_t mutex_;
};

}  // namespace zevozo
