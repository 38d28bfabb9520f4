/*
 * Takes the locks that keep installers from working at the same time, and looks at other
 * installers' locks without taking them. acquireLocks gets the bootstrapper lock with retries,
 * then the ZOV lock unless the run is silent, then probes the rest; on a conflict it records a
 * conflict kind and lets go of what it took. The ruv installation lock has a path of its own: it
 * is taken separately, and releaseLocks can leave it held.
 */
#include "app/InstallerLocks.h"

#include <string>
#include <thread>
#include <utility>

#include "app/ports/WorkflowErrorSinkPort.h"
#include "core/LogLevel.h"
#include "core/ZevozoLog.h"

namespace zzapp {

namespace {

constexpr const char* kInstallerLocksComponent = "WorkflowManager";

// The semaphore locks all live in "/tmp" (location 0, no name) with the lock
// semaphore first.
constexpr int kLocationTmp = 0;
constexpr uint16_t kLockIndex = 0;
constexpr int kZovInitialValue = 1;
constexpr int kVudInitialValue = 255;
constexpr int kRuvInstallationInitialValue = 1;

// The attempts include the first one, which has no pause before it. Quick: 4 attempts, 3 pauses of
// 300 ms, 900 ms of waiting. Patient: 8 attempts, 7 pauses of 1000 ms, 7 s.
constexpr int kQuickAttempts = 4;
constexpr std::chrono::milliseconds kQuickPause{300};
constexpr int kPatientAttempts = 8;
constexpr std::chrono::milliseconds kPatientPause{1000};

}  // namespace

InstallerLocks::InstallerLocks(Settings settings, WorkflowErrorSink* errors)
    : settings_(std::move(settings)), errors_(errors) {}

// Also drops a ruv installation lock that releaseLocks(true) kept, so this object must live as
// long as that lock is needed.
InstallerLocks::~InstallerLocks() = default;

// One attempt with a new lock object. A lock already held here would be dropped by the assignment
// before the new attempt, so call this only when none is held.
bool InstallerLocks::tryBootstrapperLock() {
  bootstrapperLock_ =
      std::make_unique<ZevozoUtils::SystemLevelMutex>(settings_.keyIds.bootstrapper);
  // The set exists only while an installer works: the last one to release
  // it (or stopped by a signal while holding it) takes it away.
  bootstrapperLock_->setRemoveWhenReleased(true);
  if (bootstrapperLock_->tryLock()) {
    AppLog(zevozo::kLogInfo, kInstallerLocksComponent, "Bootstrapper Lock acquired");
    return true;
  }
  AppLog(zevozo::kLogError, kInstallerLocksComponent, "Failed to acquire Bootstrapper Lock");
  logRefusal(bootstrapperLock_->refusal());
  if (bootstrapperLock_->timedOut()) logRemade("Bootstrapper Lock");
  // Comes last because refusal() and timedOut() are read from the lock object.
  bootstrapperLock_.reset();
  return false;
}

bool InstallerLocks::acquireBootstrapperLock() {
  if (tryBootstrapperLock()) return true;
  const bool quick = quickRetry();
  const int attempts = quick ? kQuickAttempts : kPatientAttempts;
  const auto gap = quick ? kQuickPause : kPatientPause;
  for (int attempt = 1; attempt < attempts; ++attempt) {
    pause(gap);
    if (tryBootstrapperLock()) return true;
  }
  // Set once the last attempt has failed. Unlike the conflicts in acquireLocks, this one does not
  // reach the error sink; the kind and the log are all that tell of it.
  setLockConflictKind(kLockConflictBootstrapperHeld);
  return false;
}

bool InstallerLocks::acquireLocks() {
  if (!acquireBootstrapperLock()) return false;

  // In silent runs zovLock_ stays null, which the release methods and holdsZovLock allow for.
  if (!settings_.isSilentMode) {
    zovLock_ = std::make_unique<zevozo::SystemSemaphoreLock>(
        settings_.keyIds.zov, kZovInitialValue, kLocationTmp, std::string(), kLockIndex);
    if (!zovLock_->tryLock()) {
      AppLog(zevozo::kLogError, kInstallerLocksComponent, "Failed to acquire ZOV Lock");
      logRefusal(zovLock_->refusal());
      if (zovLock_->timedOut()) logRemade("ZOV Lock");
      // The details go in before raise, so the sink has them when handleError runs.
      setErrorDetails("ZOVLockAcquireFailed");
      raise(kErrorLockFailed, false);
      setLockConflictKind(kLockConflictZovNotTaken);
      releaseAfterFailure();
      return false;
    }
    AppLog(zevozo::kLogInfo, kInstallerLocksComponent, "ZOV Lock acquired");
  }

  // Only look at the other installers' locks: taking one would block them.
  bool vuvaTimedOut = false;
  bool zxTimedOut = false;
  bool vudTimedOut = false;
  const bool vuva =
      ZevozoUtils::IsSystemLevelMutexHeld(settings_.keyIds.vuvaInstaller, &vuvaTimedOut);
  // In Vuz mode the ZX lock is not probed and zxTimedOut stays false. All probes run before any
  // result is judged, so each remade set is logged even if another lock is the conflict.
  const bool zx = !settings_.isVuzMode &&
                  ZevozoUtils::IsSystemLevelMutexHeld(settings_.keyIds.zxInstaller, &zxTimedOut);
  const bool vud =
      zevozo::IsSystemSemaphoreLockInUse(settings_.keyIds.vud, kVudInitialValue, kLocationTmp,
                                         std::string(), kLockIndex, &vudTimedOut);
  if (vuvaTimedOut) logRemade("VUVA installer lock");
  if (zxTimedOut) logRemade("ZX installer lock");
  if (vudTimedOut) logRemade("VUD lock");

  if (vuva || zx) {
    AppLog(zevozo::kLogError, kInstallerLocksComponent, "Dep workflow is going on");
    // Both held gives "DepWorkflowVUVAZX", with the ZX kind set last; ZX alone gives
    // "DepWorkflowZX". A VUD lock in use at the same time is not reported, as this branch returns
    // first.
    std::string details = "DepWorkflow";
    if (vuva) {
      details += "VUVA";
      setLockConflictKind(kLockConflictVuvaInstaller);
    }
    if (zx) {
      details += "ZX";
      setLockConflictKind(kLockConflictZxInstaller);
    }
    setErrorDetails(details.c_str());
    raise(kErrorLockFailed, false);
    releaseAfterFailure();
    return false;
  }
  if (vud) {
    AppLog(zevozo::kLogError, kInstallerLocksComponent, "VUD workflow is going on");
    // The one conflict raised as retryable; it sets no details text.
    raise(kErrorVudWorkflow, true);
    setLockConflictKind(kLockConflictVudInUse);
    releaseAfterFailure();
    return false;
  }
  setLockConflictKind(kLockConflictAllTaken);
  return true;
}

// Locks that are not there are skipped, so a repeated call is harmless. A failed unlock is logged,
// the object is dropped all the same and the result stays true.
bool InstallerLocks::releaseLocks(bool keepInstallationLocks) {
  if (bootstrapperLock_) {
    if (!bootstrapperLock_->unlock()) {
      AppLog(zevozo::kLogError, kInstallerLocksComponent, "Failed to release bootstrapper lock");
    }
    bootstrapperLock_.reset();
  }
  if (zovLock_) {
    if (!zovLock_->unlock())
      AppLog(zevozo::kLogError, kInstallerLocksComponent, "Failed to release zov lock");
    zovLock_.reset();
  }
  if (!keepInstallationLocks && ruvInstallationLock_) {
    if (!ruvInstallationLock_->unlock()) {
      AppLog(zevozo::kLogError, kInstallerLocksComponent, "Failed to release ruvInstallation lock");
    }
    ruvInstallationLock_.reset();
  }
  setLockConflictKind(kLockConflictReleased);
  return true;
}

// A single attempt, with no error raised and no conflict kind set: the caller acts on the result.
// After a failure the lock object stays, unlike the bootstrapper's.
bool InstallerLocks::acquireRuvInstallationLock() {
  ruvInstallationLock_ = std::make_unique<zevozo::SystemSemaphoreLock>(
      settings_.keyIds.ruvInstallation, kRuvInstallationInitialValue, kLocationTmp, std::string(),
      kLockIndex);
  if (ruvInstallationLock_->tryLock()) return true;
  AppLog(zevozo::kLogError, kInstallerLocksComponent, "Failed to Acquire ruv installation lock.");
  logRefusal(ruvInstallationLock_->refusal());
  if (ruvInstallationLock_->timedOut()) logRemade("ruv installation lock");
  return false;
}

bool InstallerLocks::holdsBootstrapperLock() const {
  return bootstrapperLock_ && bootstrapperLock_->isHeld();
}

bool InstallerLocks::holdsZovLock() const { return zovLock_ && zovLock_->isHeld(); }

bool InstallerLocks::holdsRuvInstallationLock() const {
  // The pointer alone proves nothing, since a failed attempt leaves an object that holds no lock.
  return ruvInstallationLock_ && ruvInstallationLock_->isHeld();
}

void InstallerLocks::raise(int code, bool retryable) {
  // Without a sink, a conflict shows only in the log, the conflict kind and the false result.
  if (errors_) errors_->handleError(code, retryable);
}

void InstallerLocks::logRefusal(const std::string& refusal) {
  // A set that someone else made on a lock's key blocks every install until it
  // is removed: the log says whose it is.
  if (!refusal.empty()) AppLog(zevozo::kLogError, kInstallerLocksComponent, "%s", refusal.c_str());
}

void InstallerLocks::logRemade(const char* lock) {
  // Nothing below this class logs: a key that someone keeps planting new sets
  // on would otherwise cost the lock step its time in silence.
  AppLog(zevozo::kLogError, kInstallerLocksComponent,
         "Gave up on the %s: the semaphore set on its key kept being remade", lock);
}

void InstallerLocks::setErrorDetails(const char* text) {
  if (errors_) errors_->setErrorDetails(text);
}

// Leaves the conflict kind alone, so the reason for the failure stays readable; releaseLocks would
// set it to released. The ruv installation lock is not touched either.
void InstallerLocks::releaseAfterFailure() {
  // The destructors unlock (and detach the semaphore lock).
  bootstrapperLock_.reset();
  zovLock_.reset();
}

void InstallerLocks::pause(std::chrono::milliseconds duration) {
  // A sleep function from the settings replaces the real wait, so the length of the retries is
  // then up to that function.
  if (settings_.sleep) {
    settings_.sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

}  // namespace zzapp
