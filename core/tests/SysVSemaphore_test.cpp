// A set that goes between a look-up and what follows it (its last user
// removed it), and a set whose removal is under way when a user comes: the
// look-up is made again and the lock is had in the next set; nobody is told
// that the lock is held or the set refused. A set whose creator a stop ended
// before the set was ready goes with its next user, and the last user of a
// counted set removes it also when the others come and go between its
// semops. The test seam of SysVSemaphore.h acts at the moment in between.
#include "core/SysVSemaphore.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/LogFileSemaphore.h"
#include "core/RunLeftovers.h"
#include "core/SystemLevelMutex.h"
#include "core/SystemSemaphoreLock.h"
#include "core/tests/support/LockKindUser.h"
#include "core/tests/support/SysVTestRoot.h"

using ZevozoUtils::SystemLevelMutex;
using zevozo::IsSystemSemaphoreLockInUse;
using zevozo::LogFileSemaphore;
using zevozo::SystemSemaphoreLock;
namespace sysv = zevozo::sysv;

namespace {

// What the seam did, for the row to check.
int gSeamSet = -1;
int gSeamCalls = 0;

void RemoveAtSeam(sysv::SeamPoint, int semId) {
  gSeamSet = semId;
  ++gSeamCalls;
  ::semctl(semId, 0, IPC_RMID);
}

// The removing user's semop, as sysv::DetachCounted makes it, on a set with
// one user counted: afterwards the set is as its remover leaves it just
// before removing it.
bool BeginRemoval(int semId, unsigned short countIndex, unsigned short lockIndex, int lockValue) {
  struct sembuf ops[4] = {};
  ops[0] = {countIndex, -1, IPC_NOWAIT};
  ops[1] = {countIndex, 0, IPC_NOWAIT};
  ops[2] = {lockIndex, static_cast<short>(-lockValue), IPC_NOWAIT};
  ops[3] = {countIndex, static_cast<short>(sysv::kRemovalMark), IPC_NOWAIT};
  return ::semop(semId, ops, 4) == 0;
}

// The removal's end, as its remover makes it.
void FinishRemovalAtSeam(sysv::SeamPoint, int semId) {
  gSeamSet = semId;
  ++gSeamCalls;
  ::semctl(semId, 0, IPC_RMID);
}

// The removal given up as the system's undo does when the remover dies before
// it removed the set: the set is as it was, with the newcomers in its count.
unsigned short gUndoCount = 1;
unsigned short gUndoLock = 0;
int gUndoValue = 1;
void UndoRemovalAtSeam(sysv::SeamPoint, int semId) {
  gSeamSet = semId;
  ++gSeamCalls;
  struct sembuf ops[2] = {};
  ops[0] = {gUndoCount, static_cast<short>(-sysv::kRemovalMark), IPC_NOWAIT};
  ops[1] = {gUndoLock, static_cast<short>(gUndoValue), IPC_NOWAIT};
  ::semop(semId, ops, 2);
}

// A newcomer that comes while the last user removes a counted set (at the
// seam between the removal semop and the removal), and what it was told.
enum class Newcomer { kTryLock, kInUse, kTake };
Newcomer gNewcomer = Newcomer::kTryLock;
int gNewcomerLockId = 0;
std::string gNewcomerLogPath;
bool gNewcomerToldHeld = true;
int gNewcomerSet = -1;

void ComeDuringRemoval(sysv::SeamPoint, int semId) {
  gSeamSet = semId;
  ++gSeamCalls;
  // The remover goes on once the newcomer waits for it.
  sysv::SetSeamForTesting(sysv::SeamPoint::kRemovalUnderWay, FinishRemovalAtSeam);
  switch (gNewcomer) {
    case Newcomer::kTryLock: {
      SystemSemaphoreLock lock(gNewcomerLockId, 1, 0, "", 0);
      gNewcomerToldHeld = !lock.tryLock();
      gNewcomerSet = lock.semId();
      break;
    }
    case Newcomer::kInUse:
      gNewcomerToldHeld = IsSystemSemaphoreLockInUse(gNewcomerLockId, 1, 0, "", 0);
      break;
    case Newcomer::kTake: {
      LogFileSemaphore semaphore;
      gNewcomerToldHeld = !semaphore.open(gNewcomerLogPath) || !semaphore.take(0);
      gNewcomerSet = semaphore.id();
      if (!gNewcomerToldHeld) semaphore.release();
      break;
    }
  }
}

class SysVSemaphoreSeamTest : public zevozo::testing::SysVTestRoot {
 protected:
  void SetUp() override {
    SysVTestRoot::SetUp();
    gSeamSet = -1;
    gSeamCalls = 0;
  }
  void TearDown() override {
    for (int point = 0; point < sysv::kSeamPoints; ++point) {
      sysv::SetSeamForTesting(static_cast<sysv::SeamPoint>(point), nullptr);
    }
    sysv::SetUnmadeSetAgeForTesting(0);
    SysVTestRoot::TearDown();
  }

  // A set of two semaphores for the key with one user (the remover) that has
  // made its removal semop and not removed the set yet; its id.
  int beginRemoval(key_t key, unsigned short countIndex, unsigned short lockIndex, int lockValue) {
    const int set = sysv::OpenOrCreateSet(key, 2, lockIndex, lockValue);
    EXPECT_NE(set, -1);
    track(set);
    struct sembuf attach = {countIndex, 1, IPC_NOWAIT};
    EXPECT_EQ(::semop(set, &attach, 1), 0);
    EXPECT_TRUE(BeginRemoval(set, countIndex, lockIndex, lockValue));
    gUndoCount = countIndex;
    gUndoLock = lockIndex;
    gUndoValue = lockValue;
    return set;
  }

  // A log file whose key names no set yet.
  std::string freshLogFile() {
    for (int i = 0; i < 64; ++i) {
      std::string path = root_ + "/seam" + std::to_string(i) + ".log";
      std::ofstream(path) << "";
      const key_t key = sysv::KeyFor(path, LogFileSemaphore::kProjectId);
      if (key != -1 && ::semget(key, 0, 0) == -1 && errno == ENOENT) return path;
    }
    ADD_FAILURE() << "no log file with a free key";
    return "";
  }
};

// A set removed by its last user between a look-up and the check or take
// that follows: the key is looked up again and the next set is had.
TEST_F(SysVSemaphoreSeamTest, ASetRemovedAfterItsLookUpIsFollowedByTheNextSet) {
  struct Row {
    const char* what;
    std::function<void()> run;
  };
  const Row rows[] = {
      {"OpenOrCreateSet, between the look-up and the owner check",
       [this]() {
         const key_t key = sysv::KeyFor(keyFolder_, freshId());
         const int first = sysv::OpenOrCreateSet(key, 1, 0, 1);
         ASSERT_NE(first, -1);
         sysv::SetSeamForTesting(sysv::SeamPoint::kLookedUp, RemoveAtSeam);
         std::string refusal = "stale";
         const int next = sysv::OpenOrCreateSet(key, 1, 0, 1, &refusal);
         track(next);
         EXPECT_EQ(gSeamSet, first);
         EXPECT_NE(next, -1);
         EXPECT_NE(next, first);
         EXPECT_EQ(refusal, "") << "nothing refused a set that went";
         EXPECT_EQ(sysv::Value(next, 0), 1) << "a new set, made ready";
       }},
      {"SystemLevelMutex::tryLock, between the look-up and the take",
       [this]() {
         const int id = freshId();
         {
           SystemLevelMutex before(id);
           ASSERT_TRUE(before.tryLock());
         }
         const int first = existingSet(id);
         ASSERT_NE(first, -1);
         sysv::SetSeamForTesting(sysv::SeamPoint::kBeforeTake, RemoveAtSeam);
         SystemLevelMutex mutex(id);
         EXPECT_TRUE(mutex.tryLock());
         EXPECT_EQ(gSeamSet, first);
         EXPECT_NE(mutex.semId(), first);
         EXPECT_EQ(mutex.semId(), existingSet(id));
         EXPECT_EQ(mutex.refusal(), "");
         EXPECT_TRUE(mutex.isHeldByAnyProcess());
       }},
      {"SystemSemaphoreLock::tryLock, between the attach and the take",
       [this]() {
         const int id = freshId();
         SystemSemaphoreLock lock(id, 1, 0, "", 0);
         const int first = lock.semId();
         ASSERT_NE(first, -1);
         sysv::SetSeamForTesting(sysv::SeamPoint::kBeforeTake, RemoveAtSeam);
         EXPECT_TRUE(lock.tryLock());
         EXPECT_EQ(gSeamSet, first);
         EXPECT_NE(lock.semId(), first);
         EXPECT_EQ(lock.semId(), existingSet(id));
         EXPECT_EQ(sysv::Value(lock.semId(), lock.countIndex()), 1) << "attached to the next set";
         EXPECT_EQ(sysv::Value(lock.semId(), lock.lockIndex()), 0);
       }},
      {"SystemSemaphoreLock::isInUse, between the attach and the check",
       [this]() {
         const int id = freshId();
         SystemSemaphoreLock lock(id, 1, 0, "", 0);
         const int first = lock.semId();
         ASSERT_NE(first, -1);
         sysv::SetSeamForTesting(sysv::SeamPoint::kBeforeTake, RemoveAtSeam);
         EXPECT_FALSE(lock.isInUse());
         EXPECT_EQ(gSeamSet, first);
         EXPECT_NE(lock.semId(), -1);
         EXPECT_EQ(lock.semId(), existingSet(id)) << "attached to the next set";
       }},
      {"LogFileSemaphore::take, between the attach and the take",
       [this]() {
         const std::string path = freshLogFile();
         LogFileSemaphore semaphore;
         ASSERT_TRUE(semaphore.open(path));
         const int first = semaphore.id();
         sysv::SetSeamForTesting(sysv::SeamPoint::kBeforeTake, RemoveAtSeam);
         EXPECT_TRUE(semaphore.take(0));
         EXPECT_EQ(gSeamSet, first);
         EXPECT_NE(semaphore.id(), first);
         EXPECT_TRUE(semaphore.release());
         const int next = semaphore.id();
         EXPECT_TRUE(semaphore.close());
         EXPECT_EQ(::semget(sysv::KeyFor(path, LogFileSemaphore::kProjectId), 0, 0), -1);
         track(next);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    gSeamSet = -1;
    gSeamCalls = 0;
    row.run();
    EXPECT_EQ(gSeamCalls, 1) << "the seam acted once";
  }
}

// A user that comes while the set's last user removes it (between its
// removal semop and the removal itself) finds the lock taken by the remover,
// which holds it only until the set is gone: it is not told that the lock is
// held, whether the removal ends with the set gone (the user goes on in the
// next set) or the remover dies before (the system's undo then gives the set
// back as it was, and the user goes on in it).
TEST_F(SysVSemaphoreSeamTest, AUserComingDuringARemovalIsNotToldTheLockIsHeld) {
  struct Ending {
    const char* what;
    sysv::Seam seam;
    bool setGone;
  };
  const Ending endings[] = {
      {"the set removed", FinishRemovalAtSeam, true},
      {"the remover died first", UndoRemovalAtSeam, false},
  };
  struct Answer {
    bool toldHeld;
    int setUsed;  // the set the user answered from; -2 when it cannot be seen
  };
  struct Row {
    const char* what;
    // Begins the removal on a set with one user (the remover) and records
    // that set; then comes as a new user.
    std::function<Answer(int* removedSet)> run;
  };
  const Row rows[] = {
      {"SystemSemaphoreLock::tryLock",
       [this](int* set) {
         const int id = freshId();
         *set = beginRemoval(sysv::KeyFor(keyFolder_, id), 1, 0, 1);
         SystemSemaphoreLock lock(id, 1, 0, "", 0);
         const bool taken = lock.tryLock();
         return Answer{!taken, lock.semId()};
       }},
      {"SystemSemaphoreLock::isInUse of a counting lock",
       [this](int* set) {
         const int id = freshId();
         *set = beginRemoval(sysv::KeyFor(keyFolder_, id), 1, 0, 255);
         SystemSemaphoreLock lock(id, 255, 0, "", 0);
         const bool inUse = lock.isInUse();
         return Answer{inUse, lock.semId()};
       }},
      {"IsSystemSemaphoreLockInUse",
       [this](int* set) {
         const int id = freshId();
         *set = beginRemoval(sysv::KeyFor(keyFolder_, id), 1, 0, 1);
         return Answer{IsSystemSemaphoreLockInUse(id, 1, 0, "", 0), -2};
       }},
      {"LogFileSemaphore::take without waiting",
       [this](int* set) {
         const std::string path = freshLogFile();
         *set = beginRemoval(sysv::KeyFor(path, LogFileSemaphore::kProjectId),
                               LogFileSemaphore::kCountIndex, LogFileSemaphore::kLockIndex, 1);
         LogFileSemaphore semaphore;
         EXPECT_TRUE(semaphore.open(path));
         const bool taken = semaphore.take(0);
         const int used = semaphore.id();
         if (taken) {
           EXPECT_TRUE(semaphore.release());
         }
         return Answer{!taken, used};
       }},
  };
  for (const Ending& ending : endings) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + ", " + ending.what);
      gSeamSet = -1;
      gSeamCalls = 0;
      sysv::SetSeamForTesting(sysv::SeamPoint::kRemovalUnderWay, ending.seam);
      int removed = -1;
      const Answer answer = row.run(&removed);
      track(removed);
      if (answer.setUsed >= 0) track(answer.setUsed);
      EXPECT_FALSE(answer.toldHeld) << "told the lock is held";
      EXPECT_EQ(gSeamCalls, 1) << "the user found the removal under way";
      EXPECT_EQ(gSeamSet, removed);
      if (answer.setUsed != -2) {
        EXPECT_NE(answer.setUsed, -1);
        EXPECT_EQ(answer.setUsed == removed, !ending.setGone) << "the set the user went on in";
      }
      sysv::SetSeamForTesting(sysv::SeamPoint::kRemovalUnderWay, nullptr);
    }
  }
}

// The last user's removal marks the set in the same semop that takes it: a
// newcomer that attaches before the set is gone is not told the lock is
// held, and goes on in the next set, which its own end removes again.
TEST_F(SysVSemaphoreSeamTest, ANewcomerDuringTheLastUsersRemovalGoesOnInTheNextSet) {
  struct Row {
    const char* what;
    Newcomer newcomer;
  };
  const Row rows[] = {
      {"a SystemSemaphoreLock destroyed, the newcomer's tryLock", Newcomer::kTryLock},
      {"a SystemSemaphoreLock destroyed, IsSystemSemaphoreLockInUse", Newcomer::kInUse},
      {"a LogFileSemaphore closed, the newcomer's take", Newcomer::kTake},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    gSeamSet = -1;
    gSeamCalls = 0;
    gNewcomer = row.newcomer;
    gNewcomerToldHeld = true;
    gNewcomerSet = -1;
    int removed = -1;
    key_t key = -1;
    sysv::SetSeamForTesting(sysv::SeamPoint::kRemoving, ComeDuringRemoval);
    if (row.newcomer == Newcomer::kTake) {
      gNewcomerLogPath = freshLogFile();
      key = sysv::KeyFor(gNewcomerLogPath, LogFileSemaphore::kProjectId);
      LogFileSemaphore last;
      ASSERT_TRUE(last.open(gNewcomerLogPath));
      removed = last.id();
      EXPECT_TRUE(last.close());
    } else {
      gNewcomerLockId = freshId();
      key = sysv::KeyFor(keyFolder_, gNewcomerLockId);
      SystemSemaphoreLock last(gNewcomerLockId, 1, 0, "", 0);
      removed = last.semId();
      ASSERT_NE(removed, -1);
    }
    track(removed);
    if (gNewcomerSet >= 0) track(gNewcomerSet);
    EXPECT_EQ(gSeamSet, removed);
    EXPECT_EQ(gSeamCalls, 2) << "the newcomer found the removal under way";
    EXPECT_FALSE(gNewcomerToldHeld) << "told the lock is held";
    if (row.newcomer != Newcomer::kInUse) {
      EXPECT_NE(gNewcomerSet, -1);
      EXPECT_NE(gNewcomerSet, removed) << "the newcomer went on in the next set";
    }
    EXPECT_EQ(::semget(key, 0, 0), -1) << "no set left on the key";
  }
}

// A set left in the making by a stop. One of this project's (made mark 0),
// whose creator was killed between making it and giving its value, is given
// its value by its next user, which has the lock in it at once; a SIGTERM
// lets its creator's removal of leftovers take it away first, even while the
// creator's own thread holds the signal back. A peer's set (no mark) left
// that way goes with its next user once it is older than the age, and the
// lock is had in a new set.
using zevozo::testing::LockKind;

int gMadeFd = -1;

// In the forked creator: tells the test the set is made, then waits for the stop.
void StopAfterMaking(sysv::SeamPoint, int semId) {
  const ssize_t ignored = ::write(gMadeFd, &semId, sizeof semId);
  (void)ignored;
  for (;;) ::pause();
}

void CreateOnce(LockKind kind, int id, const std::string& logPath) {
  switch (kind) {
    case LockKind::kCounted: {
      SystemSemaphoreLock lock(id, 1, 0, "", 0);
      break;
    }
    case LockKind::kMutex: {
      SystemLevelMutex mutex(id);
      mutex.tryLock();
      break;
    }
    case LockKind::kLog: {
      LogFileSemaphore semaphore;
      semaphore.open(logPath);
      break;
    }
  }
}

TEST_F(SysVSemaphoreSeamTest, ASetLeftInTheMakingByAStopIsUsedOrGoes) {
  // This project's sets are decided by the made mark, never by their age: the
  // age is long here, so that a next user that waited it out shows against a
  // bound far above the few system calls of a look-up, however busy the
  // machine. A peer's set is removed only once older than the age: short,
  // since its rows wait it out.
  constexpr int kOwnAge = 20;
  constexpr int kPeersAge = 1;
  enum class Left { kKilled, kTerminated, kPeers };
  struct Row {
    const char* what;
    LockKind kind;
    Left left;
  };
  const Row rows[] = {
      {"SystemSemaphoreLock, creator killed", LockKind::kCounted, Left::kKilled},
      {"SystemLevelMutex, creator killed", LockKind::kMutex, Left::kKilled},
      {"LogFileSemaphore, creator killed", LockKind::kLog, Left::kKilled},
      {"SystemSemaphoreLock, creator terminated", LockKind::kCounted, Left::kTerminated},
      {"SystemLevelMutex, creator terminated", LockKind::kMutex, Left::kTerminated},
      {"LogFileSemaphore, creator terminated", LockKind::kLog, Left::kTerminated},
      {"SystemSemaphoreLock, a peer's set", LockKind::kCounted, Left::kPeers},
      {"SystemLevelMutex, a peer's set", LockKind::kMutex, Left::kPeers},
      {"LogFileSemaphore, a peer's set", LockKind::kLog, Left::kPeers},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const int id = freshId();
    const std::string logPath = row.kind == LockKind::kLog ? freshLogFile() : "";
    const key_t key = row.kind == LockKind::kLog ? sysv::KeyFor(logPath, LogFileSemaphore::kProjectId)
                                                 : sysv::KeyFor(keyFolder_, id);
    sysv::SetUnmadeSetAgeForTesting(row.left == Left::kPeers ? kPeersAge : kOwnAge);
    int left = -1;
    // A peer's set is waited for from its making; a set of this project's
    // from after its creator ended (the fork, the making and the stop are not
    // the next user's).
    auto lookedUp = std::chrono::steady_clock::now();
    if (row.left == Left::kPeers) {
      left = ::semget(key, row.kind == LockKind::kMutex ? 1 : 2, IPC_CREAT | IPC_EXCL | 0600);
      ASSERT_NE(left, -1);
      track(left);
    } else {
      int made[2];
      ASSERT_EQ(::pipe(made), 0);
      const pid_t creator = ::fork();
      ASSERT_NE(creator, -1);
      if (creator == 0) {
        ::close(made[0]);
        gMadeFd = made[1];
        sysv::SetSeamForTesting(sysv::SeamPoint::kCreated, StopAfterMaking);
        if (row.left == Left::kKilled) {
          CreateOnce(row.kind, id, logPath);
        } else {
          // The stop reaches the main thread while another one makes the set.
          zevozo::InstallRunLeftoverSignalHandlers();
          std::thread making([&] { CreateOnce(row.kind, id, logPath); });
          for (;;) ::pause();
        }
        ::_exit(3);  // the seam never returns
      }
      ::close(made[1]);
      struct pollfd ready = {made[0], POLLIN, 0};
      const bool told = ::poll(&ready, 1, 20000) == 1 &&
                        ::read(made[0], &left, sizeof left) == static_cast<ssize_t>(sizeof left);
      ::close(made[0]);
      const int signal = row.left == Left::kKilled ? SIGKILL : SIGTERM;
      ::kill(creator, signal);
      int status = 0;
      ASSERT_EQ(::waitpid(creator, &status, 0), creator);
      ASSERT_TRUE(told) << "the creator never made its set";
      track(left);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
      if (row.left == Left::kTerminated) {
        EXPECT_EQ(::semget(key, 0, 0), -1) << "the stop left its set in the making";
      } else {
        ASSERT_EQ(::semget(key, 0, 0), left) << "the kill took the set away";
      }
      lookedUp = std::chrono::steady_clock::now();
    }

    bool had = false;
    int next = -1;
    switch (row.kind) {
      case LockKind::kCounted: {
        SystemSemaphoreLock lock(id, 1, 0, "", 0);
        had = lock.tryLock();
        next = lock.semId();
        track(next);
        break;
      }
      case LockKind::kMutex: {
        SystemLevelMutex mutex(id);
        had = mutex.tryLock();
        next = mutex.semId();
        track(next);
        EXPECT_TRUE(mutex.unlock());
        break;
      }
      case LockKind::kLog: {
        LogFileSemaphore semaphore;
        had = semaphore.open(logPath) && semaphore.take(0);
        next = semaphore.id();
        track(next);
        if (had) {
          EXPECT_TRUE(semaphore.release());
        }
        EXPECT_TRUE(semaphore.close());
        break;
      }
    }
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - lookedUp).count();
    // Had at all means within the lock operation's deadline (the age plus its
    // margin): that is the upper bound, the product's own.
    EXPECT_TRUE(had) << "the next user did not get the lock";
    switch (row.left) {
      case Left::kKilled:
        EXPECT_EQ(next, left) << "the lock was had in another set";
        // Waiting the age out takes at least kOwnAge less the making and the
        // stop; half of it leaves those any length a busy machine gives them.
        EXPECT_LT(waited, kOwnAge / 2) << "the next user waited for the set";
        break;
      case Left::kTerminated:
        EXPECT_LT(waited, kOwnAge / 2) << "the next user waited for the set";
        break;
      case Left::kPeers:
        EXPECT_NE(next, left) << "the lock was had in a new set";
        // Not removed while still young: a creator paused that long may yet
        // give it its value. A lower bound, which no load can miss.
        EXPECT_GE(waited, kPeersAge) << "the set in the making was not waited for";
        EXPECT_EQ(::semctl(left, 0, IPC_STAT, nullptr) == -1 ? 0 : 1, 0) << "the left set is gone";
        break;
    }
    if (row.kind == LockKind::kMutex) {
      EXPECT_EQ(sysv::Value(::semget(key, 0, 0), 0), 1) << "the set is free";
    } else {
      EXPECT_EQ(::semget(key, 0, 0), -1) << "no set left on the key";
    }
  }
}

// A creator whose set is removed before it is made (before the hand-over, or
// at the value semop) starts over and returns a set made with its value.
TEST_F(SysVSemaphoreSeamTest, ACreatorWhoseSetIsRemovedBeforeItIsMadeStartsOver) {
  const sysv::SeamPoint points[] = {sysv::SeamPoint::kCreated, sysv::SeamPoint::kGivingValue};
  for (sysv::SeamPoint point : points) {
    SCOPED_TRACE(point == sysv::SeamPoint::kCreated ? "before the hand-over" : "at the value semop");
    gSeamSet = -1;
    gSeamCalls = 0;
    const key_t key = sysv::KeyFor(keyFolder_, freshId());
    sysv::SetSeamForTesting(point, RemoveAtSeam);
    const int set = sysv::OpenOrCreateSet(key, 2, 1, 7);
    track(set);
    EXPECT_EQ(gSeamCalls, 1);
    EXPECT_NE(set, -1);
    EXPECT_NE(set, gSeamSet);
    EXPECT_EQ(sysv::Value(set, 1), 7) << "the value asked";
    EXPECT_EQ(sysv::Value(set, 2), 1) << "made";
    EXPECT_EQ(sysv::Value(set, 0), 0);
  }
}

// The last user of a counted set, counting itself out, when the removal semop
// and the leave semop of each of its rounds see different users (another user
// attached at each removal and gone at each leave): it ends with the set
// removed. It leaves the set as it is only while a process that is not
// counted holds the lock.
int gChurnLeaves = 0;
unsigned short gChurnCount = 1;

void OtherComes(sysv::SeamPoint, int semId);

void OtherLeaves(sysv::SeamPoint, int semId) {
  struct sembuf leave = {gChurnCount, -1, IPC_NOWAIT};
  if (::semop(semId, &leave, 1) == 0) ++gChurnLeaves;
  sysv::SetSeamForTesting(sysv::SeamPoint::kNextRound, OtherComes);
}

void OtherComes(sysv::SeamPoint, int semId) {
  struct sembuf attach = {gChurnCount, 1, IPC_NOWAIT};
  ::semop(semId, &attach, 1);
  sysv::SetSeamForTesting(sysv::SeamPoint::kLeaving, OtherLeaves);
}

TEST_F(SysVSemaphoreSeamTest, TheLastUserRemovesTheSetWhateverComesAndGoesBetweenItsSemops) {
  struct Row {
    const char* what;
    bool otherComesAndGoes;
    bool holderNotCounted;
    sysv::CountedDetach expected;
    bool setGone;
  };
  const Row rows[] = {
      {"another user at every removal, gone at every leave", true, false,
       sysv::CountedDetach::kRemoved, true},
      {"a process that is not counted holds the lock", false, true,
       sysv::CountedDetach::kDetached, false},
  };
  constexpr unsigned short kLock = 0;
  constexpr unsigned short kCount = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    gChurnLeaves = 0;
    gChurnCount = kCount;
    const key_t key = sysv::KeyFor(keyFolder_, freshId());
    const int set = sysv::OpenOrCreateSet(key, 2, kLock, 1);
    ASSERT_NE(set, -1);
    track(set);
    ASSERT_TRUE(sysv::Operate(set, kCount, 1, false)) << "this user attached";
    if (row.otherComesAndGoes) {
      // The other user's changes are not this process's to undo.
      struct sembuf attach = {kCount, 1, IPC_NOWAIT};
      ASSERT_EQ(::semop(set, &attach, 1), 0);
      sysv::SetSeamForTesting(sysv::SeamPoint::kLeaving, OtherLeaves);
    }
    if (row.holderNotCounted) {
      struct sembuf take = {kLock, -1, IPC_NOWAIT};
      ASSERT_EQ(::semop(set, &take, 1), 0);
    }
    EXPECT_EQ(sysv::DetachCounted(set, kCount, 1, kLock, 1, 0), row.expected);
    if (row.otherComesAndGoes) {
      EXPECT_EQ(gChurnLeaves, 4) << "four rounds of comings and goings";
    }
    EXPECT_EQ(::semget(key, 0, 0) == -1, row.setGone);
    if (!row.setGone) {
      EXPECT_EQ(sysv::Value(set, kCount), 0) << "this user counted out";
      EXPECT_EQ(sysv::Value(set, kLock), 0) << "the lock still held by its holder";
    }
  }
}

}  // namespace
