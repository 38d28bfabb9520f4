#include "core/SysVSemaphore.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "platform/RootPrefix.h"

namespace zevozo::sysv {

namespace {
// Linux leaves the definition of semctl's fourth argument to the caller.
union SemArg {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};

constexpr int kSetMode = 0666;
}  // namespace

std::string LockKeyFolder(bool create) {
  std::string folder = zzplatform::UnderRoot("/tmp");
  if (create) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
      std::filesystem::create_directories(folder, ec);
      // Several users' processes derive their keys from this folder, as from /tmp.
      if (!ec) ::chmod(folder.c_str(), 01777);
    }
  }
  return folder;
}

key_t KeyFor(const std::string& path, int id) {
  if (path.empty()) return -1;
  return ::ftok(path.c_str(), id);
}

int OpenExistingSet(key_t key, int nsems) {
  if (key == -1) return -1;
  return ::semget(key, nsems, 0);
}

int OpenOrCreateSet(key_t key, int nsems, unsigned short index, int initialValue) {
  if (key == -1) return -1;
  int id = ::semget(key, nsems, 0);
  if (id != -1 || errno != ENOENT) return id;
  id = ::semget(key, nsems, IPC_CREAT | IPC_EXCL | kSetMode);
  if (id == -1) {
    // Another process created it between the two calls: take its set as it is.
    return errno == EEXIST ? ::semget(key, nsems, 0) : -1;
  }
  SemArg arg{};
  arg.val = initialValue;
  if (::semctl(id, index, SETVAL, arg) == -1) {
    // A set left at 0 would read as taken for ever.
    RemoveSet(id);
    return -1;
  }
  return id;
}

bool Operate(int semId, unsigned short index, short delta, bool wait) {
  if (semId == -1) return false;
  struct sembuf op{};
  op.sem_num = index;
  op.sem_op = delta;
  op.sem_flg = static_cast<short>(SEM_UNDO | (wait ? 0 : IPC_NOWAIT));
  int rc;
  do {
    rc = ::semop(semId, &op, 1);
  } while (rc == -1 && errno == EINTR);
  return rc == 0;
}

bool OperateTimed(int semId, unsigned short index, short delta, int timeoutMs) {
  if (semId == -1) return false;
  struct sembuf op{};
  op.sem_num = index;
  op.sem_op = delta;
  op.sem_flg = SEM_UNDO;
  struct timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  int64_t end = static_cast<int64_t>(deadline.tv_sec) * 1000000000 + deadline.tv_nsec +
                static_cast<int64_t>(timeoutMs < 0 ? 0 : timeoutMs) * 1000000;
  for (;;) {
    struct timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t left = end - (static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec);
    if (left < 0) left = 0;
    struct timespec wait{};
    wait.tv_sec = static_cast<time_t>(left / 1000000000);
    wait.tv_nsec = static_cast<long>(left % 1000000000);
    if (::semtimedop(semId, &op, 1, &wait) == 0) return true;
    if (errno != EINTR || left == 0) return false;
  }
}

int Value(int semId, unsigned short index) {
  if (semId == -1) return -1;
  return ::semctl(semId, index, GETVAL);
}

bool RemoveSet(int semId) {
  if (semId == -1) return false;
  return ::semctl(semId, 0, IPC_RMID) == 0;
}

}  // namespace zevozo::sysv
