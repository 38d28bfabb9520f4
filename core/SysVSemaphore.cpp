#include "core/SysVSemaphore.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sched.h>
#include <time.h>
#include <climits>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/StopSignalBlock.h"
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
// How often a detach tries to remove the set or leave it to the others
// before its last resort (count out, then try the removal as nobody's user).
constexpr int kDetachRounds = 4;
// How long a user waits for a removal under way: a remover holds the lock
// only between two system calls.
constexpr int64_t kRemovalWaitNs = 5'000'000'000;

// How often a user looks again at a peer's set in the making, while it waits.
constexpr long kMakingPollNs = 2'000'000;

std::atomic<Seam> gSysVSeams[kSeamPoints];
std::atomic<int> gUnmadeSetAge{kUnmadeSetAgeSeconds};
std::atomic<WallClock> gWallClock{nullptr};

time_t WallNow() {
  const WallClock clock = gWallClock.load(std::memory_order_relaxed);
  return clock ? clock() : ::time(nullptr);
}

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
// *gone: the set was removed since it was looked up. *size: its semaphores.
std::string CheckSet(int semId, key_t key, bool* gone, unsigned long* size) {
  struct semid_ds ds{};
  SemArg arg{};
  arg.buf = &ds;
  *gone = false;
  *size = 0;
  if (::semctl(semId, 0, IPC_STAT, arg) == -1) {
    *gone = errno == EIDRM || errno == EINVAL;
    return Refusal(semId, key, std::strerror(errno));
  }
  *size = ds.sem_nsems;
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
// service and the password database).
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

int UnmadeSetAge() { return gUnmadeSetAge.load(std::memory_order_relaxed); }

enum class Making {
  kReady,     // given its value or operated on: usable
  kInMaking,  // made less than the age ago and not ready yet
  kLeft,      // made longer ago and never made ready: its creator was stopped
  kGone,      // removed since it was looked up
  kTimedOut,  // the lock operation's deadline passed while it was waited for
};

// For a peer's set only: this project's sets carry the made mark instead.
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
  // Whole seconds on both sides: a set exactly the age old may still be given
  // its value within that second.
  const time_t age = WallNow() - ds.sem_ctime;
  return age > UnmadeSetAge() ? Making::kLeft : Making::kInMaking;
}

// Waits while a peer's set is in the making. kReady: use it; kGone: look the
// key up again (a set left half-made was removed here, or went otherwise);
// kLeft: a set left half-made that this user may not remove.
Making AwaitMade(int semId, const LockDeadline& deadline) {
  // A clock set back would keep a left set young: the wait has its own bound.
  const int64_t bound = MonotonicNs() + (static_cast<int64_t>(UnmadeSetAge()) + 1) * 1000000000;
  for (int round = 0;; ++round) {
    Making state = MakingOf(semId);
    if (state == Making::kInMaking && MonotonicNs() > bound) state = Making::kLeft;
    switch (state) {
      case Making::kReady:
      case Making::kGone:
      case Making::kTimedOut:
        return state;
      case Making::kLeft:
        if (::semctl(semId, 0, IPC_RMID) == 0 || SetGone()) return Making::kGone;
        return Making::kLeft;
      case Making::kInMaking:
        break;
    }
    if (DeadlinePassed(deadline)) return Making::kTimedOut;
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
// is refused, -1 with errno ENOENT when there is none, ETIMEDOUT when the
// deadline passed. *made: false for this project's set in the making. A set
// that went while it was checked is looked up again: the key then names the
// next one, or none.
int OpenChecked(key_t key, int nsems, const LockDeadline& deadline, std::string* refusal,
                bool* made) {
  for (;;) {
    // What an earlier look-up found out about a set that has gone since.
    refusal->clear();
    *made = true;
    if (DeadlinePassed(deadline)) {
      errno = ETIMEDOUT;
      return -1;
    }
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
    unsigned long size = 0;
    *refusal = CheckSet(id, key, &gone, &size);
    if (gone) continue;
    if (!refusal->empty()) {
      errno = EACCES;
      return -1;
    }
    if (size == static_cast<unsigned long>(nsems) + 1) {
      const int mark = ::semctl(id, nsems, GETVAL);
      if (mark == -1) {
        if (SetGone()) continue;
        return -1;
      }
      *made = mark != 0;
      return id;
    }
    if (size != static_cast<unsigned long>(nsems)) {
      char why[120];
      std::snprintf(why, sizeof why, "it has %lu semaphores, the lock %d or %d", size, nsems,
                    nsems + 1);
      *refusal = Refusal(id, key, why);
      errno = EACCES;
      return -1;
    }
    switch (AwaitMade(id, deadline)) {
      case Making::kReady:
      case Making::kInMaking:
        return id;
      case Making::kGone:
        continue;
      case Making::kTimedOut:
        errno = ETIMEDOUT;
        return -1;
      case Making::kLeft:
        *refusal = Refusal(id, key, "left half-made by a stopped creator and not removable");
        errno = EACCES;
        return -1;
    }
    return id;
  }
}

enum class Given {
  kByThis,   // this call made the set
  kByOther,  // made already: use it as it is
  kGone,     // removed meanwhile: look the key up again
  kFailed,   // errno says why
};

// The made mark's semop: mark waits for 0, mark plus 1, the lock's value. No
// undo: the value stays when its giver ends.
Given GiveValue(int semId, int nsems, unsigned short index, int value) {
  if (value < 0 || value > SHRT_MAX) {
    errno = ERANGE;
    return Given::kFailed;
  }
  PassSeam(SeamPoint::kGivingValue, semId);
  struct sembuf ops[3]{};
  const auto mark = static_cast<unsigned short>(nsems);
  ops[0] = {mark, 0, IPC_NOWAIT};
  ops[1] = {mark, 1, IPC_NOWAIT};
  size_t n = 2;
  // A value of 0 would wait for 0; the lock is at 0 anyway.
  if (value > 0) ops[n++] = {index, static_cast<short>(value), IPC_NOWAIT};
  int rc;
  do {
    rc = ::semop(semId, ops, n);
  } while (rc == -1 && errno == EINTR);
  if (rc == 0) return Given::kByThis;
  if (errno == EAGAIN) return Given::kByOther;
  return SetGone() ? Given::kGone : Given::kFailed;
}

// The sets this process is making, for the removal at a stop. A slot is
// claimed (kMakingClaimed) and filled before the set is created; it carries
// the set's id from its creation (kMakingSet) until its value semop.
constexpr int kMakingSlots = 8;
constexpr int kMakingFree = 0;
constexpr int kMakingClaimed = 1;
constexpr int kMakingSet = 2;
constexpr int kMakingRemoving = 3;

struct MakingSlot {
  std::atomic<int> state{kMakingFree};
  std::atomic<int> semId{-1};
  pid_t owner = 0;
  unsigned short mark = 0;
  // A set with a user count: its removal is marked there too (kRemovalMark).
  bool counted = false;
  unsigned short countIndex = 0;
};

MakingSlot gMaking[kMakingSlots];

// A slot for a set about to be made, filled; null when the table is full
// (the set is then made all the same).
MakingSlot* ClaimMakingSlot(int nsems, unsigned short index) {
  for (MakingSlot& slot : gMaking) {
    int expected = kMakingFree;
    if (!slot.state.compare_exchange_strong(expected, kMakingClaimed)) continue;
    slot.owner = ::getpid();
    slot.mark = static_cast<unsigned short>(nsems);
    // Two semaphores: a lock and its user count.
    slot.counted = nsems == 2;
    slot.countIndex = static_cast<unsigned short>(index == 0 ? 1 : 0);
    slot.semId.store(-1);
    return &slot;
  }
  return nullptr;
}

void ReleaseMakingSlot(MakingSlot* slot) {
  if (!slot) return;
  // A removal at exit() that holds the slot gives it back first.
  for (;;) {
    int expected = slot->state.load();
    if (expected == kMakingRemoving) {
      ::sched_yield();
      continue;
    }
    if (slot->state.compare_exchange_strong(expected, kMakingFree)) return;
  }
}

void SleepNs(long ns) {
  struct timespec pause{0, ns};
  ::nanosleep(&pause, nullptr);
}

// Made by this process, no longer in the making by anyone else's hand: the
// set is claimed as made and held by its remover (with undo, so that a
// remover that dies first leaves it in the making again), its count marked as
// under removal, and then removed. A next user that made it first keeps it.
void RemoveUnmadeSet(const MakingSlot& slot, int semId) {
  struct sembuf ops[3]{};
  ops[0] = {slot.mark, 0, static_cast<short>(SEM_UNDO | IPC_NOWAIT)};
  ops[1] = {slot.mark, 1, static_cast<short>(SEM_UNDO | IPC_NOWAIT)};
  size_t n = 2;
  if (slot.counted) {
    ops[n++] = {slot.countIndex, static_cast<short>(kRemovalMark),
                static_cast<short>(SEM_UNDO | IPC_NOWAIT)};
  }
  if (::semop(semId, ops, n) == 0) ::semctl(semId, 0, IPC_RMID);
}
enum class Creation {
  kMade,       // by this call, or by a next user meanwhile
  kStartOver,  // the key had a set meanwhile, or the new set was removed
  kFailed,     // errno says why
};

Creation CreateSetIn(MakingSlot* slot, key_t key, int nsems, unsigned short index,
                     int initialValue, const HandOver& to, int* id) {
  *id = ::semget(key, nsems + 1, IPC_CREAT | IPC_EXCL | kSetMode);
  if (*id == -1) {
    // Another process created it between the two calls: look it up again.
    return errno == EEXIST ? Creation::kStartOver : Creation::kFailed;
  }
  if (slot) {
    slot->semId.store(*id);
    slot->state.store(kMakingSet);
  }
  PassSeam(SeamPoint::kCreated, *id);
  // Before the value: once made, the set is within reach of both processes.
  if (!HandToConsoleUser(*id, to)) return Creation::kStartOver;
  switch (GiveValue(*id, nsems, index, initialValue)) {
    case Given::kByThis:
    case Given::kByOther:
      // Made by a next user meanwhile: used as it is, its lock perhaps taken.
      return Creation::kMade;
    case Given::kGone:
      return Creation::kStartOver;
    case Given::kFailed:
      break;
  }
  const int saved = errno;
  RemoveSet(*id);
  errno = saved;
  return Creation::kFailed;
}

// Creates a set and gives it its value with the stop signals held back in
// this thread, registered for the removal at a stop that another thread takes.
Creation CreateSet(key_t key, int nsems, unsigned short index, int initialValue,
                   const HandOver& to, int* id) {
  StopSignalBlock stops;
  MakingSlot* slot = ClaimMakingSlot(nsems, index);
  const Creation creation = CreateSetIn(slot, key, nsems, index, initialValue, to, id);
  ReleaseMakingSlot(slot);
  return creation;
}
}  // namespace

LockDeadline LockOperationDeadline() {
  LockDeadline deadline;
  deadline.monotonicNs =
      MonotonicNs() +
      (static_cast<int64_t>(UnmadeSetAge()) + kLockDeadlineMarginSeconds) * 1000000000;
  return deadline;
}

bool DeadlinePassed(const LockDeadline& deadline) { return MonotonicNs() > deadline.monotonicNs; }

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

int OpenExistingSet(key_t key, int nsems, const LockDeadline& deadline, bool* made,
                    std::string* refusal) {
  std::string why;
  if (!refusal) refusal = &why;
  refusal->clear();
  *made = true;
  if (key == -1) return -1;
  return OpenChecked(key, nsems, deadline, refusal, made);
}

int OpenOrCreateSet(key_t key, int nsems, unsigned short index, int initialValue,
                    std::string* refusal) {
  return OpenOrCreateSet(key, nsems, index, initialValue, LockOperationDeadline(), refusal);
}

int OpenOrCreateSet(key_t key, int nsems, unsigned short index, int initialValue,
                    const LockDeadline& deadline, std::string* refusal) {
  std::string why;
  if (!refusal) refusal = &why;
  refusal->clear();
  if (key == -1) return -1;
  const HandOver to = HandOverFor();
  for (;;) {
    bool made = true;
    int id = OpenChecked(key, nsems, deadline, refusal, &made);
    if (id != -1) {
      if (made) return id;
      // In the making: its creator was stopped, or is about to give the value
      // too. Handed over as its creator would have, before it is usable.
      if (!HandToConsoleUser(id, to)) continue;
      switch (GiveValue(id, nsems, index, initialValue)) {
        case Given::kByThis:
        case Given::kByOther:
          return id;
        case Given::kGone:
          continue;
        case Given::kFailed:
          return -1;
      }
      return -1;
    }
    if (errno != ENOENT) return -1;
    switch (CreateSet(key, nsems, index, initialValue, to, &id)) {
      case Creation::kMade:
        return id;
      case Creation::kStartOver:
        continue;
      case Creation::kFailed:
        return -1;
    }
    return -1;
  }
}

void SetUnmadeSetAgeForTesting(int seconds) {
  gUnmadeSetAge.store(seconds > 0 ? seconds : kUnmadeSetAgeSeconds);
}

void SetWallClockForTesting(WallClock clock) { gWallClock.store(clock); }

void RemoveUnmadeSets() {
  const pid_t self = ::getpid();
  for (MakingSlot& slot : gMaking) {
    // A creator in another thread is at most a few system calls from having
    // made its set, or from knowing its id.
    for (int waited = 0; waited < 100; ++waited) {
      const int state = slot.state.load();
      if (state != kMakingClaimed) break;
      SleepNs(1'000'000);
    }
    int expected = kMakingSet;
    if (!slot.state.compare_exchange_strong(expected, kMakingRemoving)) continue;
    if (slot.owner == self) RemoveUnmadeSet(slot, slot.semId.load());
    slot.state.store(kMakingSet);
  }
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
