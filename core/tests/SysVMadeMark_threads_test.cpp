// Whether a set was made is decided by its made mark, in the one semop that
// gives its value: a creator paused at any moment never shares the lock, a
// next user never waits for it, and a set the lock's peers make (without the
// mark) still goes by its age. Every lock operation ends by its deadline,
// whatever is made and removed on the key meanwhile. The test seam of
// SysVSemaphore.h holds a creator at the moment in question.
#include "core/SysVSemaphore.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "core/tests/support/LockKindUser.h"
#include "core/tests/support/SetPlanter.h"
#include "core/tests/support/SysVTestRoot.h"
#include "testbed/Eventually.h"

namespace sysv = zevozo::sysv;
using zevozo::testing::LockKind;
using zevozo::testing::LockKindUser;

namespace {

struct KindRow {
  const char* what;
  LockKind kind;
};
const KindRow kKinds[] = {
    {"SystemSemaphoreLock", LockKind::kCounted},
    {"SystemLevelMutex", LockKind::kMutex},
    {"LogFileSemaphore", LockKind::kLog},
};

// A creator held at a seam until the test lets it go.
std::mutex gGateMutex;
std::condition_variable gGateChanged;
int gArrived = 0;    // parties that reached the gate
bool gOpen = false;  // the test let the creator go
int gHeldSet = -1;

void HoldAtGate(sysv::SeamPoint, int semId) {
  std::unique_lock<std::mutex> lock(gGateMutex);
  gHeldSet = semId;
  ++gArrived;
  gGateChanged.notify_all();
  gGateChanged.wait(lock, [] { return gOpen; });
}

// Two parties released together at the value semop: the first waits for the
// second.
void MeetAtValue(sysv::SeamPoint point, int) {
  std::unique_lock<std::mutex> lock(gGateMutex);
  if (++gArrived == 1) sysv::SetSeamForTesting(point, MeetAtValue);
  gGateChanged.notify_all();
  gGateChanged.wait(lock, [] { return gArrived >= 2; });
}

// The wall clock the age rule reads, when a test holds it.
std::atomic<time_t> gWallNow{0};
time_t HeldWallClock() { return gWallNow.load(); }

std::atomic<int> gMadeMarkLookedUp{-1};
void NoteMadeMarkLookUp(sysv::SeamPoint, int semId) { gMadeMarkLookedUp.store(semId); }

class MadeMarkTest : public zevozo::testing::SysVTestRoot {
 protected:
  void SetUp() override {
    SysVTestRoot::SetUp();
    resetGate();
  }
  void TearDown() override {
    openGate();
    for (int point = 0; point < sysv::kSeamPoints; ++point) {
      sysv::SetSeamForTesting(static_cast<sysv::SeamPoint>(point), nullptr);
    }
    sysv::SetUnmadeSetAgeForTesting(0);
    sysv::SetWallClockForTesting(nullptr);
    SysVTestRoot::TearDown();
  }

  static void resetGate() {
    std::lock_guard<std::mutex> lock(gGateMutex);
    gArrived = 0;
    gOpen = false;
    gHeldSet = -1;
  }
  static void openGate() {
    std::lock_guard<std::mutex> lock(gGateMutex);
    gOpen = true;
    gGateChanged.notify_all();
  }
  static bool arrived(int parties) {
    std::unique_lock<std::mutex> lock(gGateMutex);
    return gGateChanged.wait_for(lock, std::chrono::seconds(20),
                                 [parties] { return gArrived >= parties; });
  }

  // A key id and a log file whose keys name no set yet.
  void freshKeys(LockKind kind) {
    id_ = freshId();
    logPath_.clear();
    if (kind != LockKind::kLog) return;
    for (int i = 0; i < 64; ++i) {
      std::string path = root_ + "/made" + std::to_string(serial_++) + ".log";
      std::ofstream(path) << "";
      const key_t key = sysv::KeyFor(path, zevozo::LogFileSemaphore::kProjectId);
      if (key != -1 && ::semget(key, 0, 0) == -1) {
        logPath_ = path;
        return;
      }
    }
    ADD_FAILURE() << "no log file with a free key";
  }
  key_t key(LockKind kind) const { return LockKindUser::key(kind, keyFolder_, id_, logPath_); }

  // A set of the peers' size on the key, made by hand and never given a value.
  int peerSetInTheMaking(LockKind kind) {
    const int set = ::semget(key(kind), LockKindUser::semaphores(kind), IPC_CREAT | IPC_EXCL | 0600);
    EXPECT_NE(set, -1);
    track(set);
    return set;
  }
  static time_t madeAt(int set) {
    struct semid_ds ds{};
    EXPECT_EQ(::semctl(set, 0, IPC_STAT, &ds), 0);
    return ds.sem_ctime;
  }

  int id_ = 0;
  std::string logPath_;
  int serial_ = 0;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The creator, held between making its set and giving it its value: its next
// user gives the value itself and has the lock at once, in that very set; the
// creator, let go, finds the set made and the lock taken. "At once" is far
// below the age of a set in the making, made a minute here, so that a user
// that waited for the set's age stands out however busy the machine.
TEST_F(MadeMarkTest, ANextUserOfASetInTheMakingHasTheLockAtOnceInThatSet) {
  constexpr int kAge = 60;
  sysv::SetUnmadeSetAgeForTesting(kAge);
  for (const KindRow& row : kKinds) {
    SCOPED_TRACE(row.what);
    resetGate();
    freshKeys(row.kind);
    sysv::SetSeamForTesting(sysv::SeamPoint::kCreated, HoldAtGate);
    LockKindUser creator(row.kind, id_, logPath_);
    std::thread creating([&creator] { creator.take(); });
    ASSERT_TRUE(arrived(1));
    const int made = gHeldSet;
    track(made);

    const auto start = std::chrono::steady_clock::now();
    LockKindUser next(row.kind, id_, logPath_);
    EXPECT_TRUE(next.take()) << "the next user was told the lock is taken";
    EXPECT_LT(SecondsSince(start), kAge / 2) << "the next user waited for the set";
    EXPECT_EQ(next.set(), made) << "the next user had the lock in another set";

    openGate();
    creating.join();
    EXPECT_FALSE(creator.held()) << "two holders";
    // A mutex not taken forgets its set.
    if (row.kind != LockKind::kMutex) {
      EXPECT_EQ(creator.set(), made);
    }
    creator.release();
    next.release();
    if (row.kind == LockKind::kLog) track(::semget(key(row.kind), 0, 0));
  }
}

// The creator and a next user reach the value semop together: exactly one of
// them gives the value, and exactly one holds the lock.
TEST_F(MadeMarkTest, ACreatorAndANextUserGivingTheValueTogetherMakeOneHolder) {
  for (const KindRow& row : kKinds) {
    SCOPED_TRACE(row.what);
    resetGate();
    freshKeys(row.kind);
    sysv::SetSeamForTesting(sysv::SeamPoint::kCreated, HoldAtGate);
    LockKindUser creator(row.kind, id_, logPath_);
    std::thread creating([&creator] { creator.take(); });
    ASSERT_TRUE(arrived(1));
    const int made = gHeldSet;
    track(made);
    {
      std::lock_guard<std::mutex> lock(gGateMutex);
      gArrived = 0;
    }
    sysv::SetSeamForTesting(sysv::SeamPoint::kGivingValue, MeetAtValue);
    LockKindUser next(row.kind, id_, logPath_);
    std::thread following([&next] { next.take(); });
    ASSERT_TRUE(arrived(1)) << "the next user never reached the value semop";
    openGate();
    creating.join();
    following.join();
    EXPECT_EQ((creator.held() ? 1 : 0) + (next.held() ? 1 : 0), 1) << "holders";
    if (row.kind != LockKind::kMutex) {
      EXPECT_EQ(creator.set(), made);
      EXPECT_EQ(next.set(), made);
    }
    EXPECT_EQ(sysv::Value(made, LockKindUser::lockIndex(row.kind)), 0) << "the value given twice";
    creator.release();
    next.release();
    if (row.kind == LockKind::kLog) track(::semget(key(row.kind), 0, 0));
  }
}

// A creator that ends right after giving the value leaves the value in place
// (the system undoes at a process's end only what was given with undo): the
// next user has the lock. The end is _exit(0): a forked copy of this program
// cannot run its exit handlers, which wait for threads only the parent has.
void ExitAtSeam(sysv::SeamPoint, int) { ::_exit(0); }

TEST_F(MadeMarkTest, TheValueOutlivesACreatorThatEndsRightAfterGivingIt) {
  for (const KindRow& row : kKinds) {
    SCOPED_TRACE(row.what);
    freshKeys(row.kind);
    const pid_t creator = ::fork();
    ASSERT_NE(creator, -1);
    if (creator == 0) {
      sysv::SetSeamForTesting(sysv::SeamPoint::kBeforeTake, ExitAtSeam);
      LockKindUser user(row.kind, id_, logPath_);
      user.take();
      ::_exit(3);  // the seam ended the process first
    }
    int status = 0;
    ASSERT_EQ(::waitpid(creator, &status, 0), creator);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const int made = ::semget(key(row.kind), 0, 0);
    track(made);
    LockKindUser next(row.kind, id_, logPath_);
    EXPECT_TRUE(next.take()) << "the lock reads as taken by a creator that is gone";
    if (made != -1) {
      EXPECT_EQ(next.set(), made);
    }
    next.release();
    if (row.kind == LockKind::kLog) track(::semget(key(row.kind), 0, 0));
  }
}

// A peer's set exactly the age old when the look-up begins is still in the
// making: given its value within the wait (the age plus one second on the
// monotonic clock, as the wall clock is held), it is used. The age is long
// so that the test's answer comes within the wait on a loaded machine.
TEST_F(MadeMarkTest, APeersSetExactlyTheAgeOldIsStillWaitedFor) {
  constexpr int kAge = 30;
  sysv::SetUnmadeSetAgeForTesting(kAge);
  for (const KindRow& row : kKinds) {
    SCOPED_TRACE(row.what);
    freshKeys(row.kind);
    const int set = peerSetInTheMaking(row.kind);
    gWallNow.store(madeAt(set) + kAge);
    sysv::SetWallClockForTesting(HeldWallClock);
    gMadeMarkLookedUp.store(-1);
    sysv::SetSeamForTesting(sysv::SeamPoint::kLookedUp, NoteMadeMarkLookUp);
    LockKindUser user(row.kind, id_, logPath_);
    std::thread using_([&user] { user.take(); });
    ASSERT_TRUE(zztestbed::eventually([] { return gMadeMarkLookedUp.load() != -1; }));
    EXPECT_EQ(::semctl(set, LockKindUser::lockIndex(row.kind), SETVAL, 1), 0)
        << "the set was removed at the age itself";
    using_.join();
    EXPECT_TRUE(user.held());
    EXPECT_EQ(user.set(), set) << "the lock was had in another set";
    user.release();
    sysv::SetWallClockForTesting(nullptr);
  }
}

// A wall clock held back keeps a peer's set young for ever: the look-up still
// ends within the age plus one second (monotonic), takes it for one a stop
// left and has the lock in a new set. A look-up that waited on ends at the
// lock operation's deadline without the lock, which take() tells; the time
// bound is a loaded machine's, for one that never ends.
TEST_F(MadeMarkTest, AWallClockHeldBackDoesNotKeepAPeersSetInTheMakingForEver) {
  constexpr int kAge = 1;
  sysv::SetUnmadeSetAgeForTesting(kAge);
  for (const KindRow& row : kKinds) {
    SCOPED_TRACE(row.what);
    freshKeys(row.kind);
    const int set = peerSetInTheMaking(row.kind);
    gWallNow.store(madeAt(set));
    sysv::SetWallClockForTesting(HeldWallClock);
    const auto start = std::chrono::steady_clock::now();
    LockKindUser user(row.kind, id_, logPath_);
    EXPECT_TRUE(user.take());
    EXPECT_LT(SecondsSince(start), kAge + sysv::kLockDeadlineMarginSeconds + 30.0);
    EXPECT_NE(user.set(), set);
    track(user.set());
    user.release();
    sysv::SetWallClockForTesting(nullptr);
  }
}

// A planter that makes a peer's set anew each time the key is free: the lock
// operation ends by its deadline, failing (the log's line would be dropped),
// instead of waiting set after set. The time bound leaves a loaded machine
// half a minute past the deadline; an operation that waits set after set
// never ends.
TEST_F(MadeMarkTest, ALockOperationEndsByItsDeadlineWhileSetsKeepBeingPlanted) {
  constexpr int kAge = 1;
  sysv::SetUnmadeSetAgeForTesting(kAge);
  for (const KindRow& row : kKinds) {
    SCOPED_TRACE(row.what);
    freshKeys(row.kind);
    zevozo::testing::SetPlanter planter(key(row.kind), LockKindUser::semaphores(row.kind));
    ASSERT_EQ(planter.count(), 1);
    const auto start = std::chrono::steady_clock::now();
    LockKindUser user(row.kind, id_, logPath_);
    EXPECT_FALSE(user.take());
    const double took = SecondsSince(start);
    EXPECT_LT(took, kAge + sysv::kLockDeadlineMarginSeconds + 30.0);
    if (row.kind != LockKind::kLog) {
      EXPECT_TRUE(user.timedOut());
    }
    EXPECT_GT(planter.count(), 1) << "the sets were not taken for left ones";
  }
}

}  // namespace
