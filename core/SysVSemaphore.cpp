#include "core/SysVSemaphore.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sched.h>
#include <time.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/ConsoleUser.h"
#include "platform/RootPrefix.h"

namespace zevozo::sysv {

namespace {
// Linux leaves the definition of semctl's fourth argument to the caller.
union SemArg {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};

constexpr int kSetMode = 0600;
// How often a key is looked up again after its set went while it was checked.
constexpr int kLookups = 64;
// How often a detach tries to remove the set or leave it to the others
// before its last resort (count out, then try the removal as nobody's user).
constexpr int kDetachRounds = 4;
// How long a user waits for a removal under way: a remover holds the lock
// only between two system calls.
constexpr int64_t kRemovalWaitNs = 5'000'000'000;

// How often a user looks again at a set in the making, while it waits.
constexpr long kMakingPollNs = 2'000'000;

std::atomic<Seam> gSysVSeams[kSeamPoints];
std::atomic<int> gUnmadeSetAge{kUnmadeSetAgeSeconds};

// The users a set may belong to: this process's, root and the console user.
bool IsExpectedSemaphoreOwner(uid_t uid) {
  if (uid == ::geteuid() || uid == 0) return true;
  zzplatform::UserInfo user;
  return zzplatform::GetConsoleUser(&user) && user.uid == uid;
}

std::string Refusal(int semId, key_t key, const char* why) {
  char text[320];
  std::snprintf(text, sizeof text,
                "System V semaphore set %d (key 0x%08x) refused for uid %u: %s", semId,
                static_cast<unsigned>(key), static_cast<unsigned>(::geteuid()), why);
  return text;
}

// Empty when the existing set may be used; otherwise why not. A set of the
// expected owners that is open to others is narrowed when this process may.
// *gone: the set was removed since it was looked up.
std::string CheckSet(int semId, key_t key, bool* gone) {
  struct semid_ds ds{};
  SemArg arg{};
  arg.buf = &ds;
  *gone = false;
  if (::semctl(semId, 0, IPC_STAT, arg) == -1) {
    *gone = errno == EIDRM || errno == EINVAL;
    return Refusal(semId, key, std::strerror(errno));
  }
  if (!IsExpectedSemaphoreOwner(ds.sem_perm.cuid) || !IsExpectedSemaphoreOwner(ds.sem_perm.uid)) {
    char why[200];
    std::snprintf(why, sizeof why,
                  "created by uid %u and owned by uid %u; only this user, the console user "
                  "and root may make or own it",
                  static_cast<unsigned>(ds.sem_perm.cuid), static_cast<unsigned>(ds.sem_perm.uid));
    return Refusal(semId, key, why);
  }
  const unsigned mode = ds.sem_perm.mode & 0777u;
  if ((mode & 077) != 0) {
    if (::geteuid() == 0 || ds.sem_perm.uid == ::geteuid()) {
      ds.sem_perm.mode = static_cast<decltype(ds.sem_perm.mode)>(kSetMode);
      if (::semctl(semId, 0, IPC_SET, arg) == 0) return "";
    }
    char why[120];
    std::snprintf(why, sizeof why, "open to other users (mode %04o)", mode);
    return Refusal(semId, key, why);
  }
  return "";
}

// Whom a set that this process creates goes to: the console user when this
// process is root, so that the user's process of the same install reaches it
// too. Looked up before the set is made (the look-up reads the seat, the name
// service and the password database), so that a creator's set is ready two
// system calls after it was made.
struct HandOver {
  bool wanted = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

HandOver HandOverFor() {
  HandOver to;
  zzplatform::UserInfo user;
  if (::geteuid() != 0 || !zzplatform::GetConsoleUser(&user) || user.uid == 0) return to;
  to.wanted = true;
  to.uid = user.uid;
  to.gid = user.gid;
  return to;
}

bool SetGone() { return errno == EIDRM || errno == EINVAL; }

// IPC_SET reads the owner, group and mode only. False when the set went.
bool HandToConsoleUser(int semId, const HandOver& to) {
  if (!to.wanted) return true;
  struct semid_ds ds{};
  SemArg arg{};
  arg.buf = &ds;
  ds.sem_perm.uid = to.uid;
  ds.sem_perm.gid = to.gid;
  ds.sem_perm.mode = static_cast<decltype(ds.sem_perm.mode)>(kSetMode);
  return ::semctl(semId, 0, IPC_SET, arg) == 0 || !SetGone();
}

int64_t MonotonicNs() {
  struct timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

enum class Making {
  kReady,     // given its value or operated on: usable
  kInMaking,  // made less than the age ago and not ready yet
  kLeft,      // made longer ago and never made ready: its creator was stopped
  kGone,      // removed since it was looked up
};

Making MakingOf(int semId) {
  struct semid_ds ds{};
  SemArg arg{};
  arg.buf = &ds;
  if (::semctl(semId, 0, IPC_STAT, arg) == -1) return SetGone() ? Making::kGone : Making::kReady;
  if (ds.sem_otime != 0) return Making::kReady;
  // A creator that died after giving the value left a usable set.
  unsigned short values[8] = {};
  if (ds.sem_nsems == 0 || ds.sem_nsems > 8) return Making::kReady;
  arg.array = values;
  if (::semctl(semId, 0, GETALL, arg) == -1) return SetGone() ? Making::kGone : Making::kReady;
  for (unsigned long i = 0; i < ds.sem_nsems; ++i) {
    if (values[i] != 0) return Making::kReady;
  }
  // Whole seconds on both sides: "more than the age" is at least the age.
  const time_t age = ::time(nullptr) - ds.sem_ctime;
  return age > gUnmadeSetAge.load(std::memory_order_relaxed) ? Making::kLeft : Making::kInMaking;
}

// Waits while the set is in the making. kReady: use it; kGone: look the key
// up again (a set left half-made was removed here, or went otherwise); kLeft:
// a set left half-made that this user may not remove.
Making AwaitMade(int semId) {
  // A clock set back would keep a left set young: the wait has its own bound.
  const int64_t bound =
      MonotonicNs() + (static_cast<int64_t>(gUnmadeSetAge.load(std::memory_order_relaxed)) + 2) *
                          1000000000;
  for (int round = 0;; ++round) {
    Making state = MakingOf(semId);
    if (state == Making::kInMaking && MonotonicNs() > bound) state = Making::kLeft;
    switch (state) {
      case Making::kReady:
      case Making::kGone:
        return state;
      case Making::kLeft:
        if (::semctl(semId, 0, IPC_RMID) == 0 || SetGone()) return Making::kGone;
        return Making::kLeft;
      case Making::kInMaking:
        break;
    }
    // Its creator is two system calls from done, unless it waits for this core.
    if (round < 16) {
      ::sched_yield();
    } else {
      struct timespec pause{0, kMakingPollNs};
      ::nanosleep(&pause, nullptr);
    }
  }
}

// The existing set for the key after the checks: -1 with *refusal set when it
// is refused, -1 with errno ENOENT when there is none. A set that its last
// user removed while it was checked is looked up again: the key then names
// the next one, or none.
int OpenChecked(key_t key, int nsems, std::string* refusal) {
  for (int lookups = 0;; ++lookups) {
    // What an earlier look-up found out about a set that has gone since.
    refusal->clear();
    int id = ::semget(key, nsems, 0);
    if (id == -1) {
      if (errno == EACCES) {
        *refusal = Refusal(-1, key, "the set exists but is not open to this user");
        errno = EACCES;
      }
      return -1;
    }
    PassSeam(SeamPoint::kLookedUp, id);
    bool gone = false;
    *refusal = CheckSet(id, key, &gone);
    if (gone && lookups < kLookups) continue;
    if (!refusal->empty()) {
      errno = EACCES;
      return -1;
    }
    switch (AwaitMade(id)) {
      case Making::kReady:
      case Making::kInMaking:
        return id;
      case Making::kGone:
        if (lookups < kLookups) continue;
        errno = ENOENT;
        return -1;
      case Making::kLeft:
        *refusal = Refusal(id, key, "left half-made by a stopped creator and not removable");
        errno = EACCES;
        return -1;
    }
    return id;
  }
}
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

int OpenExistingSet(key_t key, int nsems, std::string* refusal) {
  std::string why;
  if (!refusal) refusal = &why;
  refusal->clear();
  if (key == -1) return -1;
  return OpenChecked(key, nsems, refusal);
}

int OpenOrCreateSet(key_t key, int nsems, unsigned short index, int initialValue,
                    std::string* refusal) {
  std::string why;
  if (!refusal) refusal = &why;
  refusal->clear();
  if (key == -1) return -1;
  const HandOver to = HandOverFor();
  for (int attempt = 0; attempt < kLookups; ++attempt) {
    int id = OpenChecked(key, nsems, refusal);
    if (id != -1 || errno != ENOENT) return id;
    id = ::semget(key, nsems, IPC_CREAT | IPC_EXCL | kSetMode);
    if (id == -1) {
      // Another process created it between the two calls: take its set as it is.
      if (errno == EEXIST) continue;
      return -1;
    }
    PassSeam(SeamPoint::kCreated, id);
    // Before the value is set: once ready, the set is within reach of both
    // processes. A set that went meanwhile was taken for one left half-made.
    if (!HandToConsoleUser(id, to)) continue;
    SemArg arg{};
    arg.val = initialValue;
    if (::semctl(id, index, SETVAL, arg) == -1) {
      if (SetGone()) continue;
      // A set left at 0 would read as taken for ever.
      RemoveSet(id);
      return -1;
    }
    return id;
  }
  return -1;
}

void SetUnmadeSetAgeForTesting(int seconds) {
  gUnmadeSetAge.store(seconds > 0 ? seconds : kUnmadeSetAgeSeconds);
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

namespace {
// semop without waiting, every change registered for undo; true on success.
bool CountedOps(int semId, struct sembuf* ops, int count) {
  for (int i = 0; i < count; ++i) ops[i].sem_flg = static_cast<short>(SEM_UNDO | IPC_NOWAIT);
  int rc;
  do {
    rc = ::semop(semId, ops, static_cast<size_t>(count));
  } while (rc == -1 && errno == EINTR);
  return rc == 0;
}
}  // namespace

namespace {
// The removal as one semop: `users` out of the count (none when they are out
// already), the count then at 0, all of the lock that nobody but these users
// holds (`rest`) taken, the mark set; then the set removed. A user that
// attached or took the lock since makes the semop fail and keeps the set.
// kFailed when the semop was refused (errno says why).
CountedDetach TryRemoval(int semId, unsigned short countIndex, int users,
                         unsigned short lockIndex, int rest) {
  struct sembuf removal[4]{};
  int n = 0;
  if (users > 0) {
    removal[n].sem_num = countIndex;
    removal[n++].sem_op = static_cast<short>(-users);
  }
  removal[n].sem_num = countIndex;
  removal[n++].sem_op = 0;
  if (rest > 0) {
    removal[n].sem_num = lockIndex;
    removal[n++].sem_op = static_cast<short>(-rest);
  }
  removal[n].sem_num = countIndex;
  removal[n++].sem_op = static_cast<short>(kRemovalMark);
  if (!CountedOps(semId, removal, n)) return SetGone() ? CountedDetach::kGone : CountedDetach::kFailed;
  PassSeam(SeamPoint::kRemoving, semId);
  if (::semctl(semId, 0, IPC_RMID) == 0) return CountedDetach::kRemoved;
  if (SetGone()) return CountedDetach::kGone;
  // Not this user's to remove: give the set back as it was, less these users.
  struct sembuf back[2]{};
  back[0].sem_num = countIndex;
  back[0].sem_op = static_cast<short>(-kRemovalMark);
  int m = 1;
  if (rest > 0) {
    back[1].sem_num = lockIndex;
    back[1].sem_op = static_cast<short>(rest);
    m = 2;
  }
  CountedOps(semId, back, m);
  return CountedDetach::kDetached;
}
}  // namespace

CountedDetach DetachCounted(int semId, unsigned short countIndex, int users,
                            unsigned short lockIndex, int lockValue, int ownHolds) {
  if (semId == -1 || users <= 0 || users >= kRemovalMark) return CountedDetach::kFailed;
  const int saved = errno;
  // What nobody but these users holds: all of the lock.
  const int rest = lockValue - (ownHolds > 0 ? ownHolds : 0);
  CountedDetach result = CountedDetach::kFailed;
  for (int round = 0; round < kDetachRounds; ++round) {
    if (round > 0) PassSeam(SeamPoint::kNextRound, semId);
    result = TryRemoval(semId, countIndex, users, lockIndex, rest);
    if (result != CountedDetach::kFailed) break;
    PassSeam(SeamPoint::kLeaving, semId);
    // Others are counted: out of the count, as long as one of them stays in it
    // (the last one to leave removes the set).
    struct sembuf leave[2]{};
    leave[0].sem_num = countIndex;
    leave[0].sem_op = static_cast<short>(-(users + 1));
    leave[1].sem_num = countIndex;
    leave[1].sem_op = 1;
    if (CountedOps(semId, leave, 2)) {
      result = CountedDetach::kDetached;
      break;
    }
    if (SetGone()) {
      result = CountedDetach::kGone;
      break;
    }
    // Otherwise the others left in between (the removal may now succeed), or
    // only these users are counted while a process that is not holds the lock.
  }
  if (result == CountedDetach::kFailed) {
    // Out of the count plainly, then the removal once more as nobody's user:
    // it fails only when someone attached meanwhile (the set is theirs to
    // remove) or someone not counted holds the lock (the set stays as it is).
    // Counted out without that second try, these users could leave the set
    // with nobody in it and its lock free, for ever.
    struct sembuf out[1]{};
    out[0].sem_num = countIndex;
    out[0].sem_op = static_cast<short>(-users);
    if (CountedOps(semId, out, 1)) {
      result = TryRemoval(semId, countIndex, 0, lockIndex, rest);
      if (result == CountedDetach::kFailed) result = CountedDetach::kDetached;
    } else if (SetGone()) {
      result = CountedDetach::kGone;
    }
  }
  errno = saved;
  return result;
}

RemovalWait AwaitRemoval(int semId, unsigned short countIndex) {
  int count = ::semctl(semId, countIndex, GETVAL);
  if (count == -1) return SetGone() ? RemovalWait::kRemoved : RemovalWait::kNoRemoval;
  if (count < kRemovalMark) return RemovalWait::kNoRemoval;
  PassSeam(SeamPoint::kRemovalUnderWay, semId);
  struct timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (int round = 0;; ++round) {
    count = ::semctl(semId, countIndex, GETVAL);
    if (count == -1) return SetGone() ? RemovalWait::kRemoved : RemovalWait::kNoRemoval;
    if (count < kRemovalMark) return RemovalWait::kEnded;
    struct timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t waited = (static_cast<int64_t>(now.tv_sec) - start.tv_sec) * 1000000000 +
                           (now.tv_nsec - start.tv_nsec);
    if (waited > kRemovalWaitNs) return RemovalWait::kNoRemoval;
    // The remover may be waiting for this very core.
    if (round < 16) {
      ::sched_yield();
    } else {
      struct timespec pause{0, 100000};
      ::nanosleep(&pause, nullptr);
    }
  }
}

void SetSeamForTesting(SeamPoint point, Seam seam) {
  gSysVSeams[static_cast<int>(point)].store(seam);
}

void PassSeam(SeamPoint point, int semId) {
  std::atomic<Seam>& slot = gSysVSeams[static_cast<int>(point)];
  if (slot.load(std::memory_order_relaxed) == nullptr) return;
  if (Seam seam = slot.exchange(nullptr)) seam(point, semId);
}

}  // namespace zevozo::sysv
