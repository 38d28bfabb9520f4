/*
 * Checks a system-wide mutex kept in a System V semaphore set, between objects of one process and
 * between processes. The tests take an id from freshId(), work on it through SystemLevelMutex
 * objects and compare their answers with IsSystemLevelMutexHeld or with the set found on the key.
 * The second process is a forked child in one test and a helper in others, which reports "locked"
 * or "busy" at its start and then answers commands. Reading those answers before going on keeps
 * the two processes in step.
 */
#include "core/SystemLevelMutex.h"

#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "core/tests/support/HelperProcess.h"
#include "core/tests/support/SysVTestRoot.h"
#include "testbed/Eventually.h"

using ZevozoUtils::IsSystemLevelMutexHeld;
using ZevozoUtils::SystemLevelMutex;
using zevozo::testing::HelperProcess;

namespace {

class SystemLevelMutexTest : public zevozo::testing::SysVTestRoot {
 protected:
  // Starts a helper process that tries the mutex of `id` at once.
  bool startHolder(HelperProcess& holder, int id) {
    return holder.start(HelperProcess::binaryPath("core/zz_core_lock_holder"),
                        {"mutex", std::to_string(id)});
  }
  // Another id with the same low 8 bits: the same mutex.
  static int alias(int id) { return id ^ 0x00abcd00; }
};

TEST_F(SystemLevelMutexTest, NothingExistsUntilSomeoneTakesIt) {
  int id = freshId();
  EXPECT_FALSE(IsSystemLevelMutexHeld(id));
  SystemLevelMutex mutex(id);
  EXPECT_EQ(mutex.semId(), -1);
  EXPECT_FALSE(mutex.isHeldByAnyProcess());
  // With no set on the key there is nothing to wait for, so the wait succeeds at once; unlocking a
  // mutex that is not held succeeds as well.
  EXPECT_TRUE(mutex.waitUntilReleased());
  EXPECT_TRUE(mutex.unlock());
  EXPECT_EQ(existingSet(id), -1) << "queries must not create the set";
}

// A lock only this installer's processes use goes with its last release; a
// process that waits for it meanwhile is still served (whichever of the two
// releases last takes the set away).
TEST_F(SystemLevelMutexTest, ASetRemovedWhenReleasedGoesAndAWaiterIsStillServed) {
  int id = freshId();
  SystemLevelMutex mutex(id);
  mutex.setRemoveWhenReleased(true);
  ASSERT_TRUE(mutex.tryLock());
  EXPECT_NE(existingSet(id), -1);
  EXPECT_TRUE(mutex.unlock());
  EXPECT_EQ(existingSet(id), -1);

  // Made anew by the next taker.
  ASSERT_TRUE(mutex.tryLock());
  const pid_t waiter = ::fork();
  ASSERT_GE(waiter, 0);
  if (waiter == 0) {
    SystemLevelMutex other(id);
    // The child must end here: returning would destroy its copy of `mutex`, which is marked as
    // held, and run on into the remaining tests. The exit status carries the result of the wait.
    _exit(other.waitUntilReleased() ? 0 : 1);
  }
  const int set = existingSet(id);
  // GETNCNT is the number of processes blocked until the semaphore rises, so 1 shows that the
  // child is really waiting. Without this step the unlock could come before the child looks, and
  // the wait would prove nothing.
  ASSERT_TRUE(zztestbed::eventually([&] { return ::semctl(set, 0, GETNCNT) == 1; }));
  EXPECT_TRUE(mutex.unlock());
  int status = 0;
  ASSERT_EQ(::waitpid(waiter, &status, 0), waiter);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::semctl(set, 0, IPC_RMID);
}

TEST_F(SystemLevelMutexTest, HeldFlagBelongsToTheObject) {
  int id = freshId();
  {
    SystemLevelMutex mutex(id);
    ASSERT_TRUE(mutex.tryLock());
    EXPECT_TRUE(mutex.tryLock()) << "a holding object answers true again";
    EXPECT_TRUE(IsSystemLevelMutexHeld(id));
    // The alias differs only in bits 8 to 23: an id of 0x12 becomes 0x00abcd12, with the same low
    // byte.
    EXPECT_TRUE(IsSystemLevelMutexHeld(alias(id)));

    SystemLevelMutex other(id), aliased(alias(id));
    EXPECT_FALSE(other.tryLock()) << "a second object of this process is refused too";
    EXPECT_FALSE(aliased.tryLock());
    EXPECT_FALSE(mutex.waitUntilReleased()) << "its own holder would wait for ever";

    EXPECT_TRUE(mutex.unlock());
    EXPECT_FALSE(mutex.isHeld());
    EXPECT_EQ(mutex.semId(), -1);
    EXPECT_TRUE(mutex.unlock());
    EXPECT_FALSE(IsSystemLevelMutexHeld(id));
    // Left held here, so that the destructor at the end of the block has to release it.
    EXPECT_TRUE(aliased.tryLock());
  }
  EXPECT_FALSE(IsSystemLevelMutexHeld(id)) << "destruction releases";
  EXPECT_NE(existingSet(id), -1) << "the set stays for the next taker";
}

TEST_F(SystemLevelMutexTest, SecondProcessIsRefusedUntilTheHolderUnlocks) {
  int id = freshId();
  HelperProcess holder;
  ASSERT_TRUE(startHolder(holder, id));
  ASSERT_EQ(holder.readLine(), "locked");

  SystemLevelMutex mutex(id), aliased(alias(id));
  EXPECT_TRUE(IsSystemLevelMutexHeld(id));
  EXPECT_FALSE(mutex.tryLock());
  EXPECT_FALSE(aliased.tryLock());

  EXPECT_EQ(holder.ask("unlock"), "unlocked");
  EXPECT_FALSE(IsSystemLevelMutexHeld(id));
  ASSERT_TRUE(mutex.tryLock());
  EXPECT_EQ(holder.ask("trylock"), "busy");
  EXPECT_TRUE(mutex.unlock());
  EXPECT_EQ(holder.ask("trylock"), "locked");

  // Ending normally releases through the destructor.
  holder.closeInput();
  int status = holder.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(IsSystemLevelMutexHeld(id));
}

TEST_F(SystemLevelMutexTest, SystemReleasesTheMutexOfAKilledHolder) {
  int id = freshId();
  HelperProcess holder;
  ASSERT_TRUE(startHolder(holder, id));
  ASSERT_EQ(holder.readLine(), "locked");
  ASSERT_TRUE(IsSystemLevelMutexHeld(id));

  // SIGKILL runs no destructor, so only the kernel can give the mutex back, as the process ends;
  // hence the wait for that end before the check.
  holder.kill(SIGKILL);
  int status = holder.wait();
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(IsSystemLevelMutexHeld(id));
  SystemLevelMutex mutex(id);
  EXPECT_TRUE(mutex.tryLock());
}

TEST_F(SystemLevelMutexTest, WaitUntilReleasedReturnsOnceTheHolderLetsGo) {
  int id = freshId();
  SystemLevelMutex mutex(id);
  ASSERT_TRUE(mutex.tryLock());

  HelperProcess waiter;
  ASSERT_TRUE(startHolder(waiter, id));
  ASSERT_EQ(waiter.readLine(), "busy");
  // Only written, not asked: the reply comes after the unlock below, so waiting for it here would
  // block both sides.
  ASSERT_TRUE(waiter.writeLine("wait"));
  ASSERT_TRUE(mutex.unlock());
  EXPECT_EQ(waiter.readLine(), "released");
  EXPECT_FALSE(IsSystemLevelMutexHeld(id)) << "the waiter does not keep the mutex";
  EXPECT_TRUE(mutex.tryLock());
}

}  // namespace
