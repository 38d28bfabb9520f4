#pragma once
// Fixture for the installer-lock tests: a private root (so the lock key folder is
// this test's own), fresh key ids for all six locks, an error sink that records
// what was raised, a sleep that records the pauses instead of waiting, and a log
// capture.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/InstallerLocks.h"
#include "app/tests/support/RecordingErrorSink.h"
#include "core/SystemLevelMutex.h"
#include "core/SystemSemaphoreLock.h"
#include "core/tests/support/LogCapture.h"
#include "core/tests/support/SysVTestRoot.h"

namespace zzapp::testing {

class InstallerLocksTestRoot : public zevozo::testing::SysVTestRoot {
 protected:
  void SetUp() override {
    SysVTestRoot::SetUp();
    keys.bootstrapper = freshId();
    keys.zov = freshId();
    keys.vuvaInstaller = freshId();
    keys.zxInstaller = freshId();
    keys.vud = freshId();
    keys.ruvInstallation = freshId();
  }

  InstallerLocks::Settings settings(bool silent = false, bool vuz = false) {
    InstallerLocks::Settings s;
    s.isSilentMode = silent;
    s.isVuzMode = vuz;
    s.keyIds = keys;
    s.sleep = [this](std::chrono::milliseconds d) {
      pauses.push_back(d);
      if (onPause) onPause(pauses.size());
    };
    return s;
  }

  // What another process sees of the bootstrapper and ZOV locks.
  bool bootstrapperHeld() const { return ZevozoUtils::IsSystemLevelMutexHeld(keys.bootstrapper); }
  bool zovInUse() const { return zevozo::IsSystemSemaphoreLockInUse(keys.zov, 1, 0, "", 0); }
  bool ruvInstallationInUse() const {
    return zevozo::IsSystemSemaphoreLockInUse(keys.ruvInstallation, 1, 0, "", 0);
  }

  // Nothing of `locks` held, as the object and as the semaphores tell.
  void expectNothingHeld(const InstallerLocks& locks) {
    EXPECT_FALSE(locks.holdsBootstrapperLock());
    EXPECT_FALSE(locks.holdsZovLock());
    EXPECT_FALSE(locks.holdsRuvInstallationLock());
    EXPECT_FALSE(bootstrapperHeld());
    EXPECT_FALSE(zovInUse());
  }

  int logCount(const std::string& message) const {
    int n = 0;
    for (const auto& line : log.lines()) n += line.message == message ? 1 : 0;
    return n;
  }

  static std::vector<std::chrono::milliseconds> repeated(int count, int ms) {
    return std::vector<std::chrono::milliseconds>(count, std::chrono::milliseconds(ms));
  }

  InstallerLocks::KeyIds keys;
  RecordingErrorSink errors;
  std::vector<std::chrono::milliseconds> pauses;
  // Called after each recorded pause with the number of pauses so far.
  std::function<void(size_t)> onPause;
  zevozo::testing::LogCapture log;
};

}  // namespace zzapp::testing
