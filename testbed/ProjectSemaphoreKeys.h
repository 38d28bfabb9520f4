#pragma once
// The System V semaphore sets the project's programs and tests make, by the
// project id of their keys (ftok keeps only its low 8 bits): a log file's set
// (LogFileSemaphore), the installer's locks on the root's "/tmp"
// (InstallerLocks: SystemLevelMutex, SystemSemaphoreLock) and the lock the
// run-leftover tests take there. Clean-ups that match sets by the key of a
// path match whole keys, these project ids only: the 24 bits of a path a key
// holds besides its project id are shared by sets of anybody.

#include <optional>
#include <vector>

namespace zztestbed {

struct ProjectSemaphoreKind {
  int projectId;    // the low 8 bits of the key id
  int semaphores;   // the set's size as its owner makes it (without a made mark)
  int countIndex;   // the semaphore that counts the users; -1 for a mutex
};

const std::vector<ProjectSemaphoreKind>& ProjectSemaphoreKinds();

// The kind of the project id of `key`; none for a key no set of the project has.
std::optional<ProjectSemaphoreKind> ProjectSemaphoreKindOf(int key);

}  // namespace zztestbed
