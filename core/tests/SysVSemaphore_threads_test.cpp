#include "core/SysVSemaphore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/LogFileSemaphore.h"
#include "core/SystemLevelMutex.h"
#include "core/SystemSemaphoreLock.h"
#include "core/tests/support/HelperProcess.h"
#include "core/tests/support/SysVTestRoot.h"
#include "testbed/Eventually.h"
#include "testbed/ScopedEnv.h"

using ZevozoUtils::IsSystemLevelMutexHeld;
using ZevozoUtils::SystemLevelMutex;
using zevozo::IsSystemSemaphoreLockInUse;
using zevozo::LogFileSemaphore;
using zevozo::SystemSemaphoreLock;
using zevozo::testing::HelperProcess;
using zztestbed::ScopedEnv;

namespace {

// The locks' keys are predictable: whose set stands on a key decides whether
// the installer may use it. These tests change users, so they need root and a
// "nobody" account.
class SysVSemaphoreOwnerTest : public zevozo::testing::SysVTestRoot {
 protected:
  void SetUp() override {
    SysVTestRoot::SetUp();
    nobody_ = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody_) GTEST_SKIP() << "needs root and a 'nobody' account";
    // Another user's process must reach the key folder under the test root.
    ASSERT_EQ(::chmod(root_.c_str(), 0711), 0);
  }

  // A lock holder running as `uid`, with the arguments after the user.
  bool startAs(HelperProcess& holder, uid_t uid, const std::vector<std::string>& args) {
    std::vector<std::string> all{"--uid", std::to_string(uid)};
    all.insert(all.end(), args.begin(), args.end());
    return holder.start(HelperProcess::binaryPath("core/zz_core_lock_holder"), all);
  }

  struct semid_ds stat(int semId) {
    struct semid_ds ds{};
    EXPECT_EQ(::semctl(semId, 0, IPC_STAT, &ds), 0);
    return ds;
  }

  struct passwd* nobody_ = nullptr;
};

// A set that another user made first is neither taken nor read, even once that
// user lets go: its maker could release it at will under the installer.
TEST_F(SysVSemaphoreOwnerTest, SetsMadeFirstByAnotherUserAreRefused) {
  ScopedEnv console("ZADARIZIZO_CONSOLE_USER", "-");
  const std::string maker = "created by uid " + std::to_string(nobody_->pw_uid);

  int mutexId = freshId();
  HelperProcess other;
  ASSERT_TRUE(startAs(other, nobody_->pw_uid, {"mutex", std::to_string(mutexId)}));
  ASSERT_EQ(other.readLine(), "locked");
  ASSERT_EQ(other.ask("unlock"), "unlocked");
  SystemLevelMutex mutex(mutexId);
  EXPECT_FALSE(mutex.tryLock());
  EXPECT_NE(mutex.refusal().find(maker), std::string::npos) << mutex.refusal();
  EXPECT_FALSE(mutex.waitUntilReleased());
  EXPECT_FALSE(IsSystemLevelMutexHeld(mutexId));

  int lockId = freshId();
  HelperProcess another;
  ASSERT_TRUE(startAs(another, nobody_->pw_uid, {"semlock", std::to_string(lockId), "1", "0", "-", "0"}));
  ASSERT_EQ(another.readLine(), "locked");
  ASSERT_EQ(another.ask("unlock"), "unlocked");
  SystemSemaphoreLock lock(lockId, 1, 0, "", 0);
  EXPECT_FALSE(lock.tryLock());
  EXPECT_NE(lock.refusal().find(maker), std::string::npos) << lock.refusal();
  EXPECT_TRUE(IsSystemSemaphoreLockInUse(lockId, 1, 0, "", 0)) << "a lock that cannot be checked";
}

// Sets already on the log file's key, by owner and mode.
TEST_F(SysVSemaphoreOwnerTest, ExistingLogFileSetsByOwnerAndMode) {
  // Keys come from the file's inode: other processes' sets may sit on one by
  // chance, so take a log file whose key nothing uses yet.
  std::string logFile;
  key_t key = -1;
  for (int i = 0; i < 64; ++i) {
    logFile = root_ + "/ROZ" + std::to_string(i) + ".log";
    std::ofstream(logFile) << "";
    key = zevozo::sysv::KeyFor(logFile, LogFileSemaphore::kProjectId);
    if (key != -1 && ::semget(key, 0, 0) == -1 && errno == ENOENT) break;
  }
  ASSERT_NE(key, -1);
  const uid_t nobody = nobody_->pw_uid;

  struct Case {
    const char* what;
    const char* console;
    uid_t owner;
    mode_t mode;
    bool used;
    mode_t modeAfter;
  };
  std::string nobodyText = std::to_string(nobody);
  const std::vector<Case> cases = {
      {"handed to a user who is not the console user", "-", 54321, 0600, false, 0600},
      {"handed to the console user", nobodyText.c_str(), nobody, 0600, true, 0600},
      {"root's own, open to everyone (an older installer's)", "-", 0, 0666, true, 0600},
      {"root's own, alterable by its group", "-", 0, 0660, true, 0600},
      {"handed to another user and open to everyone", "-", 54321, 0666, false, 0666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv console("ZADARIZIZO_CONSOLE_USER", c.console);
    int semId = ::semget(key, 2, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_NE(semId, -1);
    track(semId);
    ASSERT_EQ(::semctl(semId, LogFileSemaphore::kLockIndex, SETVAL, 1), 0);
    struct semid_ds ds = stat(semId);
    ds.sem_perm.uid = c.owner;
    ds.sem_perm.mode = static_cast<unsigned short>(c.mode);
    ASSERT_EQ(::semctl(semId, 0, IPC_SET, &ds), 0);

    {
      LogFileSemaphore semaphore;
      EXPECT_EQ(semaphore.open(logFile), c.used);
      EXPECT_EQ(semaphore.refusal().empty(), c.used) << semaphore.refusal();
      if (c.used) {
        EXPECT_EQ(semaphore.id(), semId);
        EXPECT_TRUE(semaphore.take(0));
        EXPECT_TRUE(semaphore.release());
      }
      EXPECT_EQ(stat(semId).sem_perm.mode & 0777, c.modeAfter);
    }
    zevozo::sysv::RemoveSet(semId);
  }
}

// Root's new set goes to the console user, and that user's process shares the
// lock with root.
TEST_F(SysVSemaphoreOwnerTest, RootSharesNewSetsWithTheConsoleUserOnly) {
  ScopedEnv console("ZADARIZIZO_CONSOLE_USER", std::to_string(nobody_->pw_uid).c_str());
  int id = freshId();
  SystemLevelMutex mutex(id);
  ASSERT_TRUE(mutex.tryLock()) << mutex.refusal();
  struct semid_ds ds = stat(mutex.semId());
  EXPECT_EQ(ds.sem_perm.cuid, 0u);
  EXPECT_EQ(ds.sem_perm.uid, nobody_->pw_uid);
  EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);

  HelperProcess user;
  ASSERT_TRUE(startAs(user, nobody_->pw_uid, {"mutex", std::to_string(id)}));
  EXPECT_EQ(user.readLine(), "busy");
  ASSERT_TRUE(mutex.unlock());
  EXPECT_EQ(user.ask("trylock"), "locked");
  EXPECT_FALSE(mutex.tryLock());
  EXPECT_TRUE(mutex.refusal().empty()) << "taken, not refused: " << mutex.refusal();
  EXPECT_EQ(user.ask("unlock"), "unlocked");

  // Any other user is kept out.
  HelperProcess stranger;
  ASSERT_TRUE(startAs(stranger, 54321, {"mutex", std::to_string(id)}));
  EXPECT_EQ(stranger.readLine(), "busy");
  EXPECT_TRUE(mutex.tryLock());
}

// A set whose creator has made it and not yet given it its value is in the
// making, not left: a user that comes then waits for it (it would read as
// taken) instead of removing it, and has the lock in that very set once its
// creator gives the value, well before the age at which a set never made
// ready is taken for one a stop left behind. The age is made a minute, far
// past what the user's start and look-up take on a loaded machine.
std::atomic<int> gLookedUpSet{-1};

void NoteLookUp(zevozo::sysv::SeamPoint, int semId) { gLookedUpSet.store(semId); }

class SetInTheMakingTest : public zevozo::testing::SysVTestRoot {
 protected:
  void SetUp() override {
    SysVTestRoot::SetUp();
    zevozo::sysv::SetUnmadeSetAgeForTesting(kAge);
  }
  void TearDown() override {
    zevozo::sysv::SetSeamForTesting(zevozo::sysv::SeamPoint::kLookedUp, nullptr);
    zevozo::sysv::SetUnmadeSetAgeForTesting(0);
    SysVTestRoot::TearDown();
  }
  static constexpr int kAge = 60;
};

TEST_F(SetInTheMakingTest, AUserWaitsForASetInTheMakingAndHasTheLockInIt) {
  namespace sysv = zevozo::sysv;
  enum class Kind { kCounted, kMutex, kLog };
  struct Row {
    const char* what;
    Kind kind;
  };
  const Row rows[] = {
      {"SystemSemaphoreLock", Kind::kCounted},
      {"SystemLevelMutex", Kind::kMutex},
      {"LogFileSemaphore", Kind::kLog},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const int id = freshId();
    const std::string logPath = root_ + "/making.log";
    std::ofstream(logPath) << "";
    const key_t key = row.kind == Kind::kLog ? sysv::KeyFor(logPath, LogFileSemaphore::kProjectId)
                                             : sysv::KeyFor(keyFolder_, id);
    const int nsems = row.kind == Kind::kMutex ? 1 : 2;
    const unsigned short lockIndex = row.kind == Kind::kLog ? LogFileSemaphore::kLockIndex : 0;
    // The creator, between making the set and giving it its value.
    const int made = ::semget(key, nsems, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_NE(made, -1);
    track(made);
    gLookedUpSet.store(-1);
    sysv::SetSeamForTesting(sysv::SeamPoint::kLookedUp, NoteLookUp);
    std::atomic<bool> had{false};
    std::atomic<int> usedSet{-1};
    const auto start = std::chrono::steady_clock::now();
    std::thread user([&]() {
      switch (row.kind) {
        case Kind::kCounted: {
          SystemSemaphoreLock lock(id, 1, 0, "", 0);
          had.store(lock.tryLock());
          usedSet.store(lock.semId());
          break;
        }
        case Kind::kMutex: {
          SystemLevelMutex mutex(id);
          had.store(mutex.tryLock());
          usedSet.store(mutex.semId());
          mutex.unlock();
          break;
        }
        case Kind::kLog: {
          LogFileSemaphore semaphore;
          had.store(semaphore.open(logPath) && semaphore.take(0));
          usedSet.store(semaphore.id());
          if (had.load()) semaphore.release();
          semaphore.close();
          break;
        }
      }
    });
    // The user has found the set; then the creator gives it its value.
    zztestbed::eventually([] { return gLookedUpSet.load() != -1; });
    EXPECT_EQ(gLookedUpSet.load(), made) << "the user found the set in the making";
    EXPECT_EQ(::semctl(made, lockIndex, SETVAL, 1), 0) << "the set was not removed under its creator";
    user.join();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(had.load()) << "the user was told the lock is taken";
    EXPECT_EQ(usedSet.load(), made) << "the user had the lock in the set its creator made";
    EXPECT_LT(took, kAge) << "the user waited as for a set left behind";
    ::unlink(logPath.c_str());
  }
}

}  // namespace
