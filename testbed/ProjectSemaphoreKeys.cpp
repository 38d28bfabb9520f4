#include "testbed/ProjectSemaphoreKeys.h"

#include "app/InstallerLocks.h"
#include "core/LogFileSemaphore.h"

namespace zztestbed {

namespace {

// The lock of the run-leftover tests (core/tests/RunLeftovers_threads_test.cpp):
// a SystemSemaphoreLock with its lock first.
constexpr int kRunLeftoversTestLockId = 0x5a;

}  // namespace

const std::vector<ProjectSemaphoreKind>& ProjectSemaphoreKinds() {
  static const std::vector<ProjectSemaphoreKind>* kinds = [] {
    const zzapp::InstallerLocks::KeyIds locks;
    // A SystemSemaphoreLock with its lock first (lock index 0) counts its
    // users in semaphore 1; a log file's set counts them in semaphore 0.
    constexpr int kMutex = -1;
    return new std::vector<ProjectSemaphoreKind>{
        {zevozo::LogFileSemaphore::kProjectId & 0xff, 2, zevozo::LogFileSemaphore::kCountIndex},
        {locks.bootstrapper & 0xff, 1, kMutex},
        {locks.vuvaInstaller & 0xff, 1, kMutex},
        {locks.zxInstaller & 0xff, 1, kMutex},
        {locks.zov & 0xff, 2, 1},
        {locks.vud & 0xff, 2, 1},
        {locks.ruvInstallation & 0xff, 2, 1},
        {kRunLeftoversTestLockId, 2, 1},
    };
  }();
  return *kinds;
}

std::optional<ProjectSemaphoreKind> ProjectSemaphoreKindOf(int key) {
  const int projectId = static_cast<int>((static_cast<unsigned>(key) >> 24) & 0xff);
  for (const ProjectSemaphoreKind& kind : ProjectSemaphoreKinds()) {
    if (kind.projectId == projectId) return kind;
  }
  return std::nullopt;
}

}  // namespace zztestbed
