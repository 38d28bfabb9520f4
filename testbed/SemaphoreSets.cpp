#include "testbed/SemaphoreSets.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "core/SysVSemaphore.h"
#include "testbed/ProjectSemaphoreKeys.h"

namespace zztestbed {

namespace {

namespace fs = std::filesystem;

// glibc's ftok: the project id in the top byte, then the device's low byte
// and the inode's low 16 bits. These are the path's part of a key.
uint32_t PathPartOfKey(const struct stat& st) {
  return static_cast<uint32_t>(((st.st_dev & 0xff) << 16) | (st.st_ino & 0xffff));
}

std::unordered_set<uint32_t> PathPartsUnder(const std::string& folder) {
  std::unordered_set<uint32_t> parts;
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return parts;
  parts.insert(PathPartOfKey(st));
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (::lstat(it->path().c_str(), &st) == 0) parts.insert(PathPartOfKey(st));
  }
  return parts;
}

bool LiveOtherProcess(pid_t pid) {
  if (pid <= 0 || pid == ::getpid()) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// True when a live process other than this one touched the set last: a test
// still running elsewhere whose path happens to share the key's low bits.
bool InUseElsewhere(int semId, unsigned long count) {
  for (unsigned long i = 0; i < count; ++i) {
    if (LiveOtherProcess(::semctl(semId, static_cast<int>(i), GETPID))) return true;
  }
  return false;
}

// The sets whose key is ftok of one of the paths (`parts`) with a project id
// of the project's sets, made or changed since `since`.
std::vector<int> SetsWithKeys(const std::unordered_set<uint32_t>& parts, time_t since) {
  std::vector<int> ids;
  if (parts.empty()) return ids;
  struct seminfo info {};
  // SEM_INFO answers the highest index in use of the kernel's table.
  const int highest = ::semctl(0, 0, SEM_INFO, &info);
  for (int index = 0; index <= highest; ++index) {
    struct semid_ds ds {};
    const int semId = ::semctl(index, 0, SEM_STAT, &ds);
    if (semId < 0) continue;
    const key_t key = ds.sem_perm.__key;
    if (key == IPC_PRIVATE || ds.sem_ctime < since) continue;
    if (!parts.count(static_cast<uint32_t>(key) & 0xffffffu)) continue;
    if (!ProjectSemaphoreKindOf(key)) continue;
    ids.push_back(semId);
  }
  return ids;
}

// Whether a set may be taken for one a run left behind. Not while somebody
// may still use it: a live process other than this one operated on it last
// (a test still running elsewhere whose path shares the key's low bits); it
// is in the making and younger than the age after which its owners take it
// for one a stopped creator left (its creator, between two calls, is about
// to give it its value, and has left no trace of itself in it yet); or it
// counts its users and somebody is counted (a user's process that has gone
// on working after the last operator ended). A set in the making is one
// never operated on whose semaphores are all 0, or, in a set one semaphore
// larger than its owner makes it, one whose last semaphore (the mark its
// creator sets once the set is ready) is still 0.
bool LeftBehind(int semId) {
  struct semid_ds ds {};
  if (::semctl(semId, 0, IPC_STAT, &ds) != 0) return false;
  const unsigned long count = ds.sem_nsems;
  if (count == 0 || InUseElsewhere(semId, count)) return false;
  std::vector<unsigned short> values(count);
  if (::semctl(semId, 0, GETALL, values.data()) != 0) return false;
  const std::optional<ProjectSemaphoreKind> kind = ProjectSemaphoreKindOf(ds.sem_perm.__key);
  bool allZero = true;
  for (unsigned short value : values) allZero = allZero && value == 0;
  const bool markUnset = kind && count == static_cast<unsigned long>(kind->semaphores) + 1 &&
                         values.back() == 0;
  const bool inTheMaking = (ds.sem_otime == 0 && allZero) || markUnset;
  // Whole seconds, as the owners count them.
  const bool young = ::time(nullptr) - ds.sem_ctime <= zevozo::sysv::kUnmadeSetAgeSeconds;
  if (inTheMaking && young) return false;
  if (kind && kind->countIndex >= 0 && static_cast<unsigned long>(kind->countIndex) < count &&
      values[static_cast<size_t>(kind->countIndex)] > 0) {
    return false;
  }
  return true;
}

}  // namespace

std::vector<int> SemaphoreSetsKeyedUnder(const std::string& folder, time_t since) {
  if (folder.empty()) return {};
  return SetsWithKeys(PathPartsUnder(folder), since);
}

std::vector<int> SemaphoreSetsOfRun(const std::vector<key_t>& keys, const std::set<pid_t>& run,
                                    time_t since) {
  const std::unordered_set<key_t> wanted(keys.begin(), keys.end());
  std::vector<int> ids;
  struct seminfo info {};
  const int highest = ::semctl(0, 0, SEM_INFO, &info);
  for (int index = 0; index <= highest; ++index) {
    struct semid_ds ds {};
    const int semId = ::semctl(index, 0, SEM_STAT, &ds);
    if (semId < 0 || ds.sem_ctime < since) continue;
    bool usedByRun = false;
    bool usedElsewhere = false;
    for (unsigned long i = 0; i < ds.sem_nsems; ++i) {
      const pid_t last = ::semctl(semId, static_cast<int>(i), GETPID);
      if (run.count(last)) {
        usedByRun = true;
      } else if (LiveOtherProcess(last)) {
        usedElsewhere = true;
      }
    }
    const key_t key = ds.sem_perm.__key;
    const bool keyOfRun = key != IPC_PRIVATE && wanted.count(key);
    if (usedByRun || (keyOfRun && !usedElsewhere)) ids.push_back(semId);
  }
  return ids;
}

int RemoveSemaphoreSetsOfEndedProcesses(const std::vector<int>& ids) {
  int removed = 0;
  for (const int semId : ids) {
    struct semid_ds ds {};
    if (::semctl(semId, 0, IPC_STAT, &ds) != 0) continue;
    if (InUseElsewhere(semId, ds.sem_nsems)) continue;
    if (::semctl(semId, 0, IPC_RMID) == 0) ++removed;
  }
  return removed;
}

int RemoveSemaphoreSetsKeyedUnder(const std::string& folder, time_t since) {
  int removed = 0;
  for (const int semId : SemaphoreSetsKeyedUnder(folder, since)) {
    if (LeftBehind(semId) && ::semctl(semId, 0, IPC_RMID) == 0) ++removed;
  }
  return removed;
}

}  // namespace zztestbed
