#include "testbed/SemaphoreSets.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <unordered_set>

namespace zztestbed {

namespace {

namespace fs = std::filesystem;

// glibc's ftok: project id in the top byte, then the device's low byte and the
// inode's low 16 bits; the project id is left out so that any lock matches.
uint32_t KeyWithoutProject(const struct stat& st) {
  return static_cast<uint32_t>(((st.st_dev & 0xff) << 16) | (st.st_ino & 0xffff));
}

std::unordered_set<uint32_t> KeysUnder(const std::string& folder) {
  std::unordered_set<uint32_t> keys;
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return keys;
  keys.insert(KeyWithoutProject(st));
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (::lstat(it->path().c_str(), &st) == 0) keys.insert(KeyWithoutProject(st));
  }
  return keys;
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

// The sets whose key, less its project id, is one of `keys`, made or changed
// since `since`.
std::vector<int> SetsWithKeys(const std::unordered_set<uint32_t>& keys, time_t since) {
  std::vector<int> ids;
  if (keys.empty()) return ids;
  struct seminfo info {};
  // SEM_INFO answers the highest index in use of the kernel's table.
  const int highest = ::semctl(0, 0, SEM_INFO, &info);
  for (int index = 0; index <= highest; ++index) {
    struct semid_ds ds {};
    const int semId = ::semctl(index, 0, SEM_STAT, &ds);
    if (semId < 0) continue;
    const key_t key = ds.sem_perm.__key;
    if (key == IPC_PRIVATE || ds.sem_ctime < since) continue;
    if (!keys.count(static_cast<uint32_t>(key) & 0xffffffu)) continue;
    ids.push_back(semId);
  }
  return ids;
}

}  // namespace

std::vector<int> SemaphoreSetsKeyedUnder(const std::string& folder, time_t since) {
  if (folder.empty()) return {};
  return SetsWithKeys(KeysUnder(folder), since);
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
    struct semid_ds ds {};
    if (::semctl(semId, 0, IPC_STAT, &ds) != 0) continue;
    if (InUseElsewhere(semId, ds.sem_nsems)) continue;
    if (::semctl(semId, 0, IPC_RMID) == 0) ++removed;
  }
  return removed;
}

}  // namespace zztestbed
