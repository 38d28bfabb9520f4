/*
 * Checks how InstallerLocks takes, refuses and gives back its System V semaphore locks, with the
 * competing holders living in the same process. The fixture supplies the settings, the key ids, an
 * error sink and the list of pauses. Most tests take a competing lock, call acquireLocks and then
 * compare its result, the conflict kind, the raised errors and what is held. What the object says
 * it holds and what the system shows are checked separately, since one could be wrong without the
 * other. One test uses the default key ids instead of the fixture's.
 */
#include "app/InstallerLocks.h"

#include <sys/sem.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/tests/support/InstallerLocksTestRoot.h"

using ZevozoUtils::IsSystemLevelMutexHeld;
using ZevozoUtils::SystemLevelMutex;
using zevozo::IsSystemSemaphoreLockInUse;
using zevozo::SystemSemaphoreLock;
using zzapp::InstallerLocks;

namespace {

using Strings = std::vector<std::string>;

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class InstallerLocksTest : public zzapp::testing::InstallerLocksTestRoot {};

TEST_F(InstallerLocksTest, TakesTheBootstrapperAndZovLocksAndReleasesThem) {
  InstallerLocks locks(settings(), &errors);
  // A new object starts with the quick retry on and no conflict recorded.
  EXPECT_TRUE(locks.quickRetry());
  EXPECT_EQ(locks.lockConflictKind(), zzapp::kLockConflictNone);

  ASSERT_TRUE(locks.acquireLocks());
  EXPECT_EQ(locks.lockConflictKind(), zzapp::kLockConflictAllTaken);
  EXPECT_TRUE(locks.holdsBootstrapperLock());
  EXPECT_TRUE(locks.holdsZovLock());
  EXPECT_TRUE(bootstrapperHeld());
  EXPECT_TRUE(zovInUse());
  // Free locks are taken at the first try, so no error is raised and no pause is asked for.
  EXPECT_TRUE(errors.calls.empty());
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(logCount("Bootstrapper Lock acquired"), 1);
  EXPECT_EQ(logCount("ZOV Lock acquired"), 1);

  // A second installer meanwhile gets nowhere.
  {
    // This installer has no error sink, which is allowed. The conflict kind alone tells why it was
    // refused.
    InstallerLocks second(settings(), nullptr);
    EXPECT_FALSE(second.acquireLocks());
    EXPECT_EQ(second.lockConflictKind(), zzapp::kLockConflictBootstrapperHeld);
  }

  EXPECT_TRUE(locks.releaseLocks(false));
  EXPECT_EQ(locks.lockConflictKind(), zzapp::kLockConflictReleased);
  expectNothingHeld(locks);

  // Set back to none first, because the release above already left the kind at released and the
  // next check would otherwise prove nothing.
  locks.setLockConflictKind(zzapp::kLockConflictNone);
  EXPECT_TRUE(locks.releaseLocks(false)) << "nothing held: only the kind changes";
  EXPECT_EQ(locks.lockConflictKind(), zzapp::kLockConflictReleased);
  EXPECT_EQ(logCount("Failed to release bootstrapper lock"), 0);

  // The first object still exists here, so its locks must be free through the release and not
  // through its destruction.
  InstallerLocks next(settings(), &errors);
  EXPECT_TRUE(next.acquireLocks()) << "released locks are free for the next installer";
}

TEST_F(InstallerLocksTest, SilentRunsNeverTakeTheZovLock) {
  InstallerLocks locks(settings(/*silent=*/true), &errors);
  // A silent run reports all locks taken although it took only the bootstrapper lock, so that kind
  // does not imply the ZOV lock.
  ASSERT_TRUE(locks.acquireLocks());
  EXPECT_EQ(locks.lockConflictKind(), zzapp::kLockConflictAllTaken);
  EXPECT_TRUE(bootstrapperHeld());
  EXPECT_FALSE(locks.holdsZovLock());
  EXPECT_FALSE(zovInUse());
  EXPECT_EQ(logCount("ZOV Lock acquired"), 0);

  // A windowed installer may hold the ZOV lock meanwhile: a silent run does not care.
  locks.releaseLocks(false);
  SystemSemaphoreLock zov(keys.zov, 1, 0, "", 0);
  // The lock is held by a separate object with the same key. The silent run, which has released
  // its own locks, can acquire again beside it.
  ASSERT_TRUE(zov.tryLock());
  EXPECT_TRUE(locks.acquireLocks());
}

TEST_F(InstallerLocksTest, ZovLockHeldElsewhereRaises81AndLeavesNothingHeld) {
  SystemSemaphoreLock zov(keys.zov, 1, 0, "", 0);
  ASSERT_TRUE(zov.tryLock());
  InstallerLocks locks(settings(), &errors);
  // The bootstrapper lock is free, so only the ZOV lock can be the reason for this refusal.
  EXPECT_FALSE(locks.acquireLocks());
  EXPECT_EQ(locks.lockConflictKind(), zzapp::kLockConflictZovNotTaken);
  EXPECT_EQ(errors.calls, (Strings{"details:ZOVLockAcquireFailed", "error:81:false"}));
  EXPECT_EQ(logCount("Failed to acquire ZOV Lock"), 1);
  EXPECT_FALSE(locks.holdsBootstrapperLock());
  EXPECT_FALSE(locks.holdsZovLock());
  // The bootstrapper lock must not stay behind after the ZOV failure, or this refused installer
  // would block every later one.
  EXPECT_FALSE(bootstrapperHeld());
  EXPECT_TRUE(zov.isHeld());
  EXPECT_TRUE(zovInUse()) << "dropping our ZOV object leaves the holder's lock alone";
}

// One row of the table. vuva, zx and vud say which locks the test holds beforehand and vuz goes
// into the settings; the rest is what must come out. A null logLine means that the log is not
// looked at.
struct OtherInstallersCase {
  const char* name;
  bool vuva, zx, vud, vuz;
  bool acquired;
  int32_t kind;
  Strings errorCalls;
  const char* logLine;
};

// GoogleTest finds this function by its argument type and prints the name of a failing case
// instead of the raw bytes of the struct.
void PrintTo(const OtherInstallersCase& c, std::ostream* os) { *os << c.name; }

class OtherInstallersTest : public zzapp::testing::InstallerLocksTestRoot,
                            public ::testing::WithParamInterface<OtherInstallersCase> {};

// Holds the locks a row asks for, runs one installer and then makes sure that looking at those
// locks neither took nor released them.
TEST_P(OtherInstallersTest, LooksAtTheOtherInstallersLocksWithoutTakingThem) {
  const auto& c = GetParam();
  // All three objects are made for every row but only the marked ones are locked. The checks
  // further down show that an unlocked one does not count as held.
  SystemLevelMutex vuva(keys.vuvaInstaller), zx(keys.zxInstaller);
  SystemSemaphoreLock vud(keys.vud, 255, 0, "", 0);
  if (c.vuva) {
    ASSERT_TRUE(vuva.tryLock());
  }
  if (c.zx) {
    ASSERT_TRUE(zx.tryLock());
  }
  if (c.vud) {
    ASSERT_TRUE(vud.tryLock());
  }

  InstallerLocks locks(settings(/*silent=*/false, c.vuz), &errors);
  EXPECT_EQ(locks.acquireLocks(), c.acquired);
  EXPECT_EQ(locks.lockConflictKind(), c.kind);
  EXPECT_EQ(errors.calls, c.errorCalls);
  if (c.logLine) {
    // Exactly one line is wanted, also when both the VUVA and the ZX installer are at work.
    EXPECT_EQ(logCount(c.logLine), 1);
  }
  if (c.acquired) {
    EXPECT_TRUE(locks.holdsBootstrapperLock());
    EXPECT_TRUE(locks.holdsZovLock());
    locks.releaseLocks(false);
  } else {
    // Whichever lock caused the refusal, nothing that was taken before it may be kept.
    expectNothingHeld(locks);
  }

  // The other installers' locks are as they were, and free once they let go.
  EXPECT_EQ(IsSystemLevelMutexHeld(keys.vuvaInstaller), c.vuva);
  EXPECT_EQ(IsSystemLevelMutexHeld(keys.zxInstaller), c.zx);
  EXPECT_EQ(IsSystemSemaphoreLockInUse(keys.vud, 255, 0, "", 0), c.vud);
  // All three are unlocked without asking which were held, and the results are not looked at. What
  // counts is that the system shows none of them held afterwards.
  vuva.unlock();
  zx.unlock();
  vud.unlock();
  EXPECT_FALSE(IsSystemLevelMutexHeld(keys.vuvaInstaller));
  EXPECT_FALSE(IsSystemLevelMutexHeld(keys.zxInstaller));
  EXPECT_FALSE(IsSystemSemaphoreLockInUse(keys.vud, 255, 0, "", 0));
}

const char* kDep = "Dep workflow is going on";
const char* kVud = "VUD workflow is going on";

// The rows also fix which conflict wins. VUVA and ZX together give one error with the joined
// details and the ZX kind, but in VUZ mode ZX is not looked at and the same two give VUVA. VUVA
// comes before VUD, whose error is 82 and has no details. The function at the end uses the row's
// name in the test name, so names must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, OtherInstallersTest,
    ::testing::Values(
        OtherInstallersCase{"nobody", false, false, false, false, true,
                            zzapp::kLockConflictAllTaken, {}, nullptr},
        OtherInstallersCase{"vuva", true, false, false, false, false,
                            zzapp::kLockConflictVuvaInstaller,
                            {"details:DepWorkflowVUVA", "error:81:false"}, kDep},
        OtherInstallersCase{"zx", false, true, false, false, false,
                            zzapp::kLockConflictZxInstaller,
                            {"details:DepWorkflowZX", "error:81:false"}, kDep},
        OtherInstallersCase{"vuvaAndZx", true, true, false, false, false,
                            zzapp::kLockConflictZxInstaller,
                            {"details:DepWorkflowVUVAZX", "error:81:false"}, kDep},
        OtherInstallersCase{"zxInVuzMode", false, true, false, true, true,
                            zzapp::kLockConflictAllTaken, {}, nullptr},
        OtherInstallersCase{"vuvaAndZxInVuzMode", true, true, false, true, false,
                            zzapp::kLockConflictVuvaInstaller,
                            {"details:DepWorkflowVUVA", "error:81:false"}, kDep},
        OtherInstallersCase{"vud", false, false, true, false, false,
                            zzapp::kLockConflictVudInUse, {"error:82:true"}, kVud},
        OtherInstallersCase{"vuvaWinsOverVud", true, false, true, false, false,
                            zzapp::kLockConflictVuvaInstaller,
                            {"details:DepWorkflowVUVA", "error:81:false"}, kDep},
        OtherInstallersCase{"vudWithZxInVuzMode", false, true, true, true, false,
                            zzapp::kLockConflictVudInUse, {"error:82:true"}, kVud}),
    [](const ::testing::TestParamInfo<OtherInstallersCase>& info) { return info.param.name; });

TEST_F(InstallerLocksTest, VudLockThatCannotBeOpenedCountsAsInUse) {
  // A one-semaphore set under the VUD key cannot be opened as a two-semaphore lock.
  SystemLevelMutex squatter(keys.vud);
  ASSERT_TRUE(squatter.tryLock());
  // The semaphore set stays on the key after the unlock. Nobody holds it, so the refusal below
  // comes from the size of the set and not from a holder.
  squatter.unlock();
  InstallerLocks locks(settings(), &errors);
  EXPECT_FALSE(locks.acquireLocks());
  EXPECT_EQ(locks.lockConflictKind(), zzapp::kLockConflictVudInUse);
  EXPECT_EQ(errors.calls, (Strings{"error:82:true"}));
  expectNothingHeld(locks);
}

TEST_F(InstallerLocksTest, InstallationLockOutlivesTheOtherLocksWhenKept) {
  InstallerLocks locks(settings(), &errors);
  ASSERT_TRUE(locks.acquireLocks());
  // The installation lock is not held yet at this point, so keeping it changes nothing; the
  // bootstrapper and ZOV locks go. It can then be taken without them.
  EXPECT_TRUE(locks.releaseLocks(/*keepInstallationLocks=*/true));
  ASSERT_TRUE(locks.acquireRuvInstallationLock());
  EXPECT_TRUE(ruvInstallationInUse());
  EXPECT_FALSE(bootstrapperHeld());
  EXPECT_FALSE(zovInUse());

  // Now the installation lock is held, and releasing with keep set must leave it both in the
  // object and in the system.
  EXPECT_TRUE(locks.releaseLocks(true));
  EXPECT_TRUE(locks.holdsRuvInstallationLock());
  EXPECT_TRUE(ruvInstallationInUse());

  // Only a release without keep gives up the installation lock.
  EXPECT_TRUE(locks.releaseLocks(false));
  EXPECT_FALSE(locks.holdsRuvInstallationLock());
  EXPECT_FALSE(ruvInstallationInUse());
  EXPECT_EQ(locks.lockConflictKind(), zzapp::kLockConflictReleased);
}

TEST_F(InstallerLocksTest, InstallationLockHeldElsewhereIsReportedAndKeepsTheKind) {
  SystemSemaphoreLock other(keys.ruvInstallation, 1, 0, "", 0);
  ASSERT_TRUE(other.tryLock());
  InstallerLocks locks(settings(), &errors);
  // The kind is set to something other than its starting value, so finding it again after the
  // refusal proves that the installation lock does not touch it.
  locks.setLockConflictKind(zzapp::kLockConflictReleased);
  EXPECT_FALSE(locks.acquireRuvInstallationLock());
  EXPECT_EQ(logCount("Failed to Acquire ruv installation lock."), 1);
  EXPECT_EQ(locks.lockConflictKind(), zzapp::kLockConflictReleased);
  // Unlike a refused ZOV lock, a refused installation lock raises no error. The caller learns of
  // it from the result and the log.
  EXPECT_TRUE(errors.calls.empty());

  EXPECT_TRUE(locks.releaseLocks(false));
  // A lock that was refused does not count as held, so the release does not try to give it back
  // and logs no failure.
  EXPECT_EQ(logCount("Failed to release ruvInstallation lock"), 0);
  EXPECT_TRUE(other.isHeld());
  EXPECT_TRUE(ruvInstallationInUse()) << "dropping the refused lock leaves the holder's alone";
}

TEST_F(InstallerLocksTest, FailedReleasesAreLoggedAndTheLocksDroppedAnyway) {
  InstallerLocks locks(settings(), &errors);
  ASSERT_TRUE(locks.acquireLocks());
  ASSERT_TRUE(locks.acquireRuvInstallationLock());
  // Sets removed under the holder: every release fails.
  for (int id : {keys.bootstrapper, keys.zov, keys.ruvInstallation}) {
    // The result is checked against -1 first, since removing a set needs the id of one that
    // exists.
    int semId = existingSet(id);
    ASSERT_NE(semId, -1);
    // IPC_RMID removes the set at once, whoever holds it, and ignores the semaphore number. Later
    // operations with the old id fail, which is how all three releases are made to go wrong.
    ASSERT_EQ(::semctl(semId, 0, IPC_RMID), 0);
  }
  // Still true: failed releases only show in the log, and the object forgets its locks all the
  // same. Otherwise it would go on claiming locks that no longer exist.
  EXPECT_TRUE(locks.releaseLocks(false));
  EXPECT_EQ(logCount("Failed to release bootstrapper lock"), 1);
  EXPECT_EQ(logCount("Failed to release zov lock"), 1);
  EXPECT_EQ(logCount("Failed to release ruvInstallation lock"), 1);
  EXPECT_EQ(locks.lockConflictKind(), zzapp::kLockConflictReleased);
  EXPECT_FALSE(locks.holdsBootstrapperLock());
  EXPECT_FALSE(locks.holdsZovLock());
  EXPECT_FALSE(locks.holdsRuvInstallationLock());
  EXPECT_TRUE(errors.calls.empty());
}

TEST_F(InstallerLocksTest, DestructionReleasesEverything) {
  {
    // The inner scope ends the object without a release call. Afterwards only the system can be
    // asked, as the object is gone.
    InstallerLocks locks(settings(), &errors);
    ASSERT_TRUE(locks.acquireLocks());
    ASSERT_TRUE(locks.acquireRuvInstallationLock());
  }
  EXPECT_FALSE(bootstrapperHeld());
  EXPECT_FALSE(zovInUse());
  EXPECT_FALSE(ruvInstallationInUse());
}

// The key ids are shared with the maker's other installers: a lock held under the
// literal id must stop this installer at the matching step.
TEST_F(InstallerLocksTest, DefaultKeyIdsAreTheOnesTheOtherInstallersUse) {
  // Written out here instead of taken from the settings, so that a changed default makes this test
  // fail.
  const int bootstrapper = 36875944, zov = 1133816989, vuva = 2097308744, zx = 1724655217,
            vud = 8744545, ruvInstallation = 19791198;
  // The ids are added to the fixture's own set before any lock on them is made.
  for (int id : {bootstrapper, zov, vuva, zx, vud, ruvInstallation}) ids_.insert(id);

  InstallerLocks::Settings real;
  // Only the pause is replaced; the key ids stay at their defaults, which are the thing tested.
  // Without this the retries on the bootstrapper lock would wait in real time.
  real.sleep = [](std::chrono::milliseconds) {};
  // Takes one lock, then expects an installer with the default ids to be refused with the matching
  // kind. The lock itself lives in the caller's block and is let go at its end, so each step
  // starts with the earlier keys free.
  auto check = [&](auto&& take, int32_t kind) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(take());
    InstallerLocks locks(real, nullptr);
    EXPECT_FALSE(locks.acquireLocks());
    EXPECT_EQ(locks.lockConflictKind(), kind);
  };
  {
    SystemLevelMutex m(bootstrapper);
    check([&] { return m.tryLock(); }, zzapp::kLockConflictBootstrapperHeld);
  }
  {
    SystemSemaphoreLock l(zov, 1, 0, "", 0);
    check([&] { return l.tryLock(); }, zzapp::kLockConflictZovNotTaken);
  }
  {
    SystemLevelMutex m(vuva);
    check([&] { return m.tryLock(); }, zzapp::kLockConflictVuvaInstaller);
  }
  {
    SystemLevelMutex m(zx);
    check([&] { return m.tryLock(); }, zzapp::kLockConflictZxInstaller);
  }
  {
    SystemSemaphoreLock l(vud, 255, 0, "", 0);
    check([&] { return l.tryLock(); }, zzapp::kLockConflictVudInUse);
  }
  {
    // This lock is not among those acquireLocks takes, so it needs its own call and has no
    // conflict kind to compare.
    SystemSemaphoreLock l(ruvInstallation, 1, 0, "", 0);
    ASSERT_TRUE(l.tryLock());
    InstallerLocks locks(real, nullptr);
    EXPECT_FALSE(locks.acquireRuvInstallationLock());
  }
  // With every holder gone the same settings succeed, which shows that the refusals above came
  // from the held locks.
  InstallerLocks locks(real, nullptr);
  EXPECT_TRUE(locks.acquireLocks());
  EXPECT_TRUE(locks.acquireRuvInstallationLock());
}

}  // namespace
