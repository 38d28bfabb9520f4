#pragma once
// One user of a system-wide lock of any kind, for tables of rows that hold
// for every kind: a counted lock (SystemSemaphoreLock, initial value 1, lock
// first), the bootstrapper's mutex (SystemLevelMutex, removed when released)
// and a log file's write lock (LogFileSemaphore). take() attaches as the kind
// does (or fails to) and tries the lock once without waiting; the lock is
// held until release() or destruction, which also detach.

#include <memory>
#include <string>

#include "core/LogFileSemaphore.h"
#include "core/SysVSemaphore.h"
#include "core/SystemLevelMutex.h"
#include "core/SystemSemaphoreLock.h"

namespace zevozo::testing {

enum class LockKind { kCounted, kMutex, kLog };

class LockKindUser {
 public:
  // keyId names the counted lock and the mutex ("/tmp" under the root
  // prefix); logPath the log file.
  LockKindUser(LockKind kind, int keyId, std::string logPath)
      : kind_(kind), keyId_(keyId), logPath_(std::move(logPath)) {}
  ~LockKindUser() { release(); }
  LockKindUser(const LockKindUser&) = delete;
  LockKindUser& operator=(const LockKindUser&) = delete;

  // True when this user holds the lock afterwards.
  bool take() {
    switch (kind_) {
      case LockKind::kCounted:
        counted_ = std::make_unique<SystemSemaphoreLock>(keyId_, 1, 0, "", 0);
        held_ = counted_->tryLock();
        set_ = counted_->semId();
        timedOut_ = counted_->timedOut();
        break;
      case LockKind::kMutex:
        mutex_ = std::make_unique<ZevozoUtils::SystemLevelMutex>(keyId_);
        mutex_->setRemoveWhenReleased(true);
        held_ = mutex_->tryLock();
        set_ = mutex_->semId();
        timedOut_ = mutex_->timedOut();
        break;
      case LockKind::kLog:
        log_ = std::make_unique<LogFileSemaphore>();
        held_ = log_->open(logPath_) && log_->take(0);
        set_ = log_->id();
        break;
    }
    return held_;
  }

  void release() {
    if (log_ && held_) log_->release();
    held_ = false;
    counted_.reset();
    mutex_.reset();
    log_.reset();
  }

  // The set the last take used (-1: none).
  int set() const { return set_; }
  bool held() const { return held_; }
  // The counted lock's and the mutex's own word on a take that ran out of time.
  bool timedOut() const { return timedOut_; }

  // The kind's semaphores without the made mark, and where its lock is.
  static int semaphores(LockKind kind) { return kind == LockKind::kMutex ? 1 : 2; }
  static unsigned short lockIndex(LockKind kind) {
    return kind == LockKind::kLog ? LogFileSemaphore::kLockIndex : 0;
  }
  static key_t key(LockKind kind, const std::string& keyFolder, int keyId,
                   const std::string& logPath) {
    return kind == LockKind::kLog ? sysv::KeyFor(logPath, LogFileSemaphore::kProjectId)
                                  : sysv::KeyFor(keyFolder, keyId);
  }

 private:
  const LockKind kind_;
  const int keyId_;
  const std::string logPath_;
  std::unique_ptr<SystemSemaphoreLock> counted_;
  std::unique_ptr<ZevozoUtils::SystemLevelMutex> mutex_;
  std::unique_ptr<LogFileSemaphore> log_;
  bool held_ = false;
  int set_ = -1;
  bool timedOut_ = false;
};

}  // namespace zevozo::testing
