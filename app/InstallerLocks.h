#pragma once
// InstallerLocks: the system-wide locks that keep one installer of the maker at
// work on the machine at a time. WorkflowManager owns one and runs it on the
// workflow thread: ACQUIRE_LOCKS calls acquireLocks, POST_RUV_INSTALL_PARENT
// calls releaseLocks(true) and then acquireRuvInstallationLock, the launch and
// termination states call releaseLocks(false).
//
// The locks are System V semaphores of the framework (ZevozoUtils::SystemLevelMutex,
// zevozo::SystemSemaphoreLock) keyed on "/tmp" under the root prefix
// (ZADARIZIZO_ROOT) and the key ids below, which the maker's other installers use
// too. A process that ends without releasing loses its locks through the
// semaphore undo. A set on one of those keys that belongs to anyone but this
// user, the console user or root is refused (core/SysVSemaphore.h) and the
// refusal is logged with the failure.
//
// Lock objects are touched only by the workflow thread; lockConflictKind and the
// quick-retry flag may be read and set from any thread. Log lines carry the
// component "WorkflowManager", whose step this is.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/SystemLevelMutex.h"
#include "core/SystemSemaphoreLock.h"

namespace zzapp {

class WorkflowErrorSink;

// lockConflictKind values. 0 is "not tried yet" (a retry of ACQUIRE_LOCKS sets it back).
enum LockConflictKind : int32_t {
  kLockConflictNone = 0,
  kLockConflictBootstrapperHeld = 2,  // another installer holds the bootstrapper lock
  kLockConflictZovNotTaken = 3,
  kLockConflictVuvaInstaller = 4,
  kLockConflictZxInstaller = 5,  // wins over 4 when both installers are at work
  kLockConflictVudInUse = 6,
  kLockConflictAllTaken = 7,
  kLockConflictReleased = 8,
};

class InstallerLocks {
 public:
  // The error codes raised here: 81 (a lock or another installer, not retryable)
  // and 82 (the older application manager is at work, retryable).
  static constexpr int kErrorLockFailed = 81;
  static constexpr int kErrorVudWorkflow = 82;

  // Key ids shared with the maker's other installers: never change the defaults.
  struct KeyIds {
    int bootstrapper = 36875944;
    int zov = 1133816989;
    int vuvaInstaller = 2097308744;
    int zxInstaller = 1724655217;
    int vud = 8744545;
    int ruvInstallation = 19791198;
  };

  struct Settings {
    bool isSilentMode = false;  // silent runs never take the ZOV lock
    bool isVuzMode = false;     // VUZ runs do not look at the ZX installer lock
    KeyIds keyIds;
    // The pause between bootstrapper attempts; null sleeps for real.
    std::function<void(std::chrono::milliseconds)> sleep;
  };

  // errors receives the raised errors; it must outlive this object (null: none
  // are reported). The quick-retry flag starts true.
  InstallerLocks(Settings settings, WorkflowErrorSink* errors);
  // Releases whatever is still held.
  ~InstallerLocks();
  InstallerLocks(const InstallerLocks&) = delete;
  InstallerLocks& operator=(const InstallerLocks&) = delete;

  // One attempt at the bootstrapper lock, without waiting. True when held.
  bool tryBootstrapperLock();
  // The attempt with retries: 4 attempts 300 ms apart with the quick-retry flag,
  // else 8 attempts 1 s apart. False sets lockConflictKind 2 and raises nothing.
  bool acquireBootstrapperLock();
  // The whole lock step of ACQUIRE_LOCKS: the bootstrapper lock, the ZOV lock
  // (not in silent runs), then a look at the other installers' locks. True with
  // those locks held and lockConflictKind 7. False with nothing of this object
  // held, after raising 81 or 82 or (kind 2) raising nothing.
  bool acquireLocks();
  // Releases the bootstrapper and ZOV locks, and unless keepInstallationLocks the
  // desktop-application installation lock; a failed release is logged and the
  // object dropped anyway. Sets lockConflictKind 8. Always true.
  bool releaseLocks(bool keepInstallationLocks);
  // Takes the desktop-application installation lock without waiting. A lock not
  // taken stays as the member until releaseLocks.
  bool acquireRuvInstallationLock();

  // The run's modes are known only once the application context is set up,
  // after this object was made: the lock step sets them before acquireLocks
  // (workflow thread only).
  void setModes(bool isSilentMode, bool isVuzMode) {
    settings_.isSilentMode = isSilentMode;
    settings_.isVuzMode = isVuzMode;
  }

  int32_t lockConflictKind() const { return lockConflictKind_.load(); }
  void setLockConflictKind(int32_t kind) { lockConflictKind_.store(kind); }
  bool quickRetry() const { return quickRetry_.load(); }
  void setQuickRetry(bool quick) { quickRetry_.store(quick); }

  // Whether this object holds each lock now (workflow thread only).
  bool holdsBootstrapperLock() const;
  bool holdsZovLock() const;
  bool holdsRuvInstallationLock() const;

  const Settings& settings() const { return settings_; }

 private:
  void raise(int code, bool retryable);
  void setErrorDetails(const char* text);
  void logRefusal(const std::string& refusal);
  // The lock's operation ran out of time (a set on its key kept being remade).
  void logRemade(const char* lock);
  void releaseAfterFailure();
  void pause(std::chrono::milliseconds duration);

  Settings settings_;
  WorkflowErrorSink* errors_;
  std::unique_ptr<ZevozoUtils::SystemLevelMutex> bootstrapperLock_;
  std::unique_ptr<zevozo::SystemSemaphoreLock> zovLock_;
  std::unique_ptr<zevozo::SystemSemaphoreLock> ruvInstallationLock_;
  std::atomic<int32_t> lockConflictKind_{kLockConflictNone};
  std::atomic<bool> quickRetry_{true};
};

}  // namespace zzapp
