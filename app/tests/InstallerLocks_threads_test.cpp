// The installer locks against a second process (the core lock-holder helper),
// as another installer of the maker would hold them.

#include "app/InstallerLocks.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/tests/support/InstallerLocksTestRoot.h"
#include "core/SysVSemaphore.h"
#include "core/tests/support/HelperProcess.h"
#include "core/tests/support/SetPlanter.h"

using ZevozoUtils::IsSystemLevelMutexHeld;
using zevozo::IsSystemSemaphoreLockInUse;
using zevozo::testing::HelperProcess;
using zzapp::InstallerLocks;

namespace {

using Strings = std::vector<std::string>;

// Lets a helper program hold a lock from outside. It prints "locked" or "busy" once it has tried
// the lock, and afterwards answers "unlock" and "trylock" on request.
class InstallerLocksProcessTest : public zzapp::testing::InstallerLocksTestRoot {
 protected:
  static std::string program() { return HelperProcess::binaryPath("core/zz_core_lock_holder"); }

  // A helper process holding the mutex of `id`.
  void holdMutex(HelperProcess& holder, int id) {
    ASSERT_TRUE(holder.start(program(), {"mutex", std::to_string(id)}));
    // Waiting for this answer makes sure that the lock is held before the test goes on; without it
    // the installer could get there first.
    ASSERT_EQ(holder.readLine(), "locked");
  }
  // A helper process holding the "/tmp" semaphore lock of `id`.
  void holdSemLock(HelperProcess& holder, int id, int initialValue) {
    // The initial value has to match the one the installer uses for that key: the tests pass 1 for
    // the ZOV lock and 255 for the VUD lock.
    ASSERT_TRUE(holder.start(program(), {"semlock", std::to_string(id),
                                         std::to_string(initialValue), "0", "-", "0"}));
    ASSERT_EQ(holder.readLine(), "locked");
  }
};

TEST_F(InstallerLocksProcessTest, SecondInstallerTriesFourTimesThenEightAfterTheRetry) {
  HelperProcess first;
  holdMutex(first, keys.bootstrapper);

  InstallerLocks locks(settings(), &errors);
  EXPECT_FALSE(locks.acquireLocks());
  EXPECT_EQ(locks.lockConflictKind(), zzapp::kLockConflictBootstrapperHeld);
  // The pauses lie between the tries and none follows the last, so four tries give three pauses of
  // 300 ms.
  EXPECT_EQ(pauses, repeated(3, 300));
  EXPECT_EQ(logCount("Failed to acquire Bootstrapper Lock"), 4);
  EXPECT_TRUE(errors.calls.empty()) << "the state decides what a held lock raises";
  EXPECT_FALSE(locks.holdsBootstrapperLock());
  EXPECT_FALSE(zovInUse()) << "the ZOV lock is not tried without the bootstrapper lock";

  // The user's retry of ACQUIRE_LOCKS.
  locks.setQuickRetry(false);
  // The retry switches to the slow series and forgets the earlier conflict. The held lock then
  // puts the same kind back.
  locks.setLockConflictKind(zzapp::kLockConflictNone);
  pauses.clear();
  EXPECT_FALSE(locks.acquireLocks());
  EXPECT_EQ(locks.lockConflictKind(), zzapp::kLockConflictBootstrapperHeld);
  // Eight tries give seven pauses, now of 1000 ms. The list was emptied before, so the first three
  // are not in it.
  EXPECT_EQ(pauses, repeated(7, 1000));
  // The log was not emptied, so the four failures of the first round count along with the eight
  // new ones, twelve in all.
  EXPECT_EQ(logCount("Failed to acquire Bootstrapper Lock"), 4 + 8);
  EXPECT_TRUE(IsSystemLevelMutexHeld(keys.bootstrapper));
}

TEST_F(InstallerLocksProcessTest, TakesTheLockOnceTheFirstInstallerLetsGoDuringTheRetries) {
  HelperProcess first;
  holdMutex(first, keys.bootstrapper);
  // Runs inside the installer's own pauses. The first two tries fail, the helper lets go in the
  // second pause and the third try succeeds, hence two pauses and two failure lines.
  onPause = [&](size_t n) {
    if (n == 2) {
      EXPECT_EQ(first.ask("unlock"), "unlocked");
    }
  };

  InstallerLocks locks(settings(), &errors);
  EXPECT_TRUE(locks.acquireLocks());
  EXPECT_EQ(locks.lockConflictKind(), zzapp::kLockConflictAllTaken);
  EXPECT_EQ(pauses, repeated(2, 300));
  EXPECT_EQ(logCount("Failed to acquire Bootstrapper Lock"), 2);
  // Asked from the other process, the lock is now busy, so it really changed hands.
  EXPECT_EQ(first.ask("trylock"), "busy");
}

TEST_F(InstallerLocksProcessTest, ZovLockOfAnotherProcessStopsWindowedRunsOnly) {
  HelperProcess other;
  holdSemLock(other, keys.zov, 1);

  InstallerLocks windowed(settings(), &errors);
  EXPECT_FALSE(windowed.acquireLocks());
  EXPECT_EQ(windowed.lockConflictKind(), zzapp::kLockConflictZovNotTaken);
  EXPECT_EQ(errors.calls, (Strings{"details:ZOVLockAcquireFailed", "error:81:false"}));
  EXPECT_FALSE(windowed.holdsBootstrapperLock());
  EXPECT_FALSE(windowed.holdsZovLock());
  EXPECT_FALSE(bootstrapperHeld());
  EXPECT_TRUE(zovInUse()) << "the holder keeps its lock";
  EXPECT_EQ(other.ask("unlock"), "unlocked");
  // The holder can let go and lock again, so the refused installer left the semaphore set in
  // working order. The lock is held again from here on, and the silent run below has to succeed in
  // spite of it.
  EXPECT_EQ(other.ask("trylock"), "locked");

  InstallerLocks silent(settings(/*silent=*/true), nullptr);
  EXPECT_TRUE(silent.acquireLocks());
}

TEST_F(InstallerLocksProcessTest, VuvaAndZxInstallersAtWorkInOtherProcesses) {
  HelperProcess vuva, zx;
  holdMutex(vuva, keys.vuvaInstaller);
  holdMutex(zx, keys.zxInstaller);

  InstallerLocks locks(settings(), &errors);
  EXPECT_FALSE(locks.acquireLocks());
  EXPECT_EQ(locks.lockConflictKind(), zzapp::kLockConflictZxInstaller);
  EXPECT_EQ(errors.calls, (Strings{"details:DepWorkflowVUVAZX", "error:81:false"}));
  expectNothingHeld(locks);

  // The sink is shared by both installers, so the first one's calls are removed before the second
  // one adds its own.
  errors.calls.clear();
  // The same two locks are still held, but in VUZ mode the details and the kind name only VUVA.
  InstallerLocks vuz(settings(/*silent=*/true, /*vuz=*/true), &errors);
  EXPECT_FALSE(vuz.acquireLocks());
  EXPECT_EQ(vuz.lockConflictKind(), zzapp::kLockConflictVuvaInstaller);
  EXPECT_EQ(errors.calls, (Strings{"details:DepWorkflowVUVA", "error:81:false"}));

  EXPECT_EQ(vuva.ask("unlock"), "unlocked");
  // The helper for ZX still holds its lock here; only VUVA has let go.
  EXPECT_TRUE(vuz.acquireLocks()) << "VUZ runs do not look at the ZX installer";
}

TEST_F(InstallerLocksProcessTest, VudInUseIsRetryableAndTheRetrySucceedsOnceItEnds) {
  HelperProcess manager;
  holdSemLock(manager, keys.vud, 255);

  InstallerLocks locks(settings(), &errors);
  EXPECT_FALSE(locks.acquireLocks());
  EXPECT_EQ(locks.lockConflictKind(), zzapp::kLockConflictVudInUse);
  EXPECT_EQ(errors.calls, (Strings{"error:82:true"}));
  expectNothingHeld(locks);

  // The end of its input makes the helper finish. Waiting for its exit comes before the retry, as
  // the lock might otherwise still be in use.
  manager.closeInput();
  manager.wait();
  locks.setLockConflictKind(zzapp::kLockConflictNone);
  EXPECT_TRUE(locks.acquireLocks());
  EXPECT_EQ(locks.lockConflictKind(), zzapp::kLockConflictAllTaken);
}

TEST_F(InstallerLocksProcessTest, LocksOfAKilledHolderAreFree) {
  // The name for the trace and the helper's arguments. Between them the rows cover both kinds of
  // lock.
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"bootstrapper", {"mutex", std::to_string(keys.bootstrapper)}},
      {"zov", {"semlock", std::to_string(keys.zov), "1", "0", "-", "0"}},
      {"vuva", {"mutex", std::to_string(keys.vuvaInstaller)}},
      {"vud", {"semlock", std::to_string(keys.vud), "255", "0", "-", "0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HelperProcess holder;
    ASSERT_TRUE(holder.start(program(), c.args));
    ASSERT_EQ(holder.readLine(), "locked");
    InstallerLocks locks(settings(), nullptr);
    // The refusal shows that the lock is in force before the kill, so the later success is due to
    // the holder's death. The same installer object is used for both tries.
    EXPECT_FALSE(locks.acquireLocks());

    // SIGKILL cannot be caught, so the holder gets no chance to unlock by itself. The wait makes
    // sure that it has ended before the next try.
    holder.kill(SIGKILL);
    holder.wait();
    EXPECT_TRUE(locks.acquireLocks());
    EXPECT_EQ(locks.lockConflictKind(), zzapp::kLockConflictAllTaken);
  }
}

TEST_F(InstallerLocksProcessTest, InstallationLockIsExclusiveAcrossProcesses) {
  InstallerLocks locks(settings(), &errors);
  ASSERT_TRUE(locks.acquireRuvInstallationLock());
  HelperProcess other;
  ASSERT_TRUE(other.start(program(), {"semlock", std::to_string(keys.ruvInstallation), "1", "0",
                                      "-", "0"}));
  // The helper tries the lock once when it starts and reports busy instead of waiting for it.
  EXPECT_EQ(other.readLine(), "busy");
  locks.releaseLocks(true);
  EXPECT_EQ(other.ask("trylock"), "busy") << "kept across releaseLocks(true)";
  locks.releaseLocks(false);
  EXPECT_EQ(other.ask("trylock"), "locked");
  // The other way round: now the helper holds the lock and this process is refused.
  EXPECT_FALSE(locks.acquireRuvInstallationLock());
}

}  // namespace

namespace {

// A key on which a set the size the other installers use is planted anew
// each time it is free (and never given a value): the lock step ends by the
// lock operation's deadline with the error the lock's failure raises, and the
// log says why. The time bound leaves a loaded machine half a minute past
// the deadline.
TEST_F(InstallerLocksProcessTest, ALockWhoseSetKeepsBeingRemadeEndsTheStepByItsDeadline) {
  namespace sysv = zevozo::sysv;
  constexpr int kAge = 1;
  // This setting applies to the whole process. A low age keeps the deadline near, and the last
  // line of the test puts it back to 0 for later tests.
  sysv::SetUnmadeSetAgeForTesting(kAge);
  struct Row {
    const char* what;
    // A pointer to a member, so a row can name the key it means; the fixture's own id for it is
    // read as keys.*row.key.
    int InstallerLocks::KeyIds::*key;
    Strings raised;
    int32_t kind;
    const char* line;
  };
  const Row rows[] = {
      {"the ZOV lock", &InstallerLocks::KeyIds::zov, {"details:ZOVLockAcquireFailed", "error:81:false"},
       zzapp::kLockConflictZovNotTaken,
       "Gave up on the ZOV Lock: the semaphore set on its key kept being remade"},
      {"the VUD lock", &InstallerLocks::KeyIds::vud, {"error:82:true"}, zzapp::kLockConflictVudInUse,
       "Gave up on the VUD lock: the semaphore set on its key kept being remade"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    errors.calls.clear();
    // The planter has to be at work before the installer tries the key. It lasts for one row, so
    // the next starts with only its own key disturbed.
    zevozo::testing::SetPlanter planter(zevozo::sysv::KeyFor(keyFolder_, keys.*row.key), 2);
    InstallerLocks locks(settings(), &errors);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(locks.acquireLocks());
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The limit is the age of 1 second, the lock's own margin and the 30 seconds of slack added
    // together.
    EXPECT_LT(took, kAge + sysv::kLockDeadlineMarginSeconds + 30.0);
    // These are the same errors and kind as for a lock that is simply held, so callers need no
    // separate case. Only the log line tells the two apart.
    EXPECT_EQ(errors.calls, row.raised);
    EXPECT_EQ(locks.lockConflictKind(), row.kind);
    EXPECT_EQ(logCount(row.line), 1);
    EXPECT_FALSE(locks.holdsBootstrapperLock());
    EXPECT_FALSE(locks.holdsZovLock());
    EXPECT_FALSE(bootstrapperHeld());
    // More than one planted set proves that the set was remade while the installer was trying, and
    // not just found there once.
    EXPECT_GT(planter.count(), 1);
  }
  sysv::SetUnmadeSetAgeForTesting(0);
}

}  // namespace
