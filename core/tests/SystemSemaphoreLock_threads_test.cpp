#include "core/SystemSemaphoreLock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <string>

#include "core/tests/support/HelperProcess.h"
#include "core/tests/support/SysVTestRoot.h"

using zevozo::IsSystemSemaphoreLockInUse;
using zevozo::SystemSemaphoreLock;
using zevozo::testing::HelperProcess;

namespace {

using SystemSemaphoreLockProcessTest = zevozo::testing::SysVTestRoot;

// Initial value 255 allows many holders, yet the lock is in use as soon as one
// process holds it; a killed holder's take and its place in the user count are
// undone by the system, so the last object to leave removes the set.
TEST_F(SystemSemaphoreLockProcessTest, InUseWhileAnotherProcessHoldsItAndFreedWhenItDies) {
  int id = freshId();
  EXPECT_FALSE(IsSystemSemaphoreLockInUse(id, 255, 0, "", 0));
  EXPECT_EQ(existingSet(id), -1) << "the check leaves no set behind";

  HelperProcess holder;
  ASSERT_TRUE(holder.start(HelperProcess::binaryPath("core/zz_core_lock_holder"),
                           {"semlock", std::to_string(id), "255", "0", "-", "0"}));
  ASSERT_EQ(holder.readLine(), "locked");
  EXPECT_TRUE(IsSystemSemaphoreLockInUse(id, 255, 0, "", 0));
  EXPECT_NE(existingSet(id), -1) << "the check keeps a set that others use";

  {
    SystemSemaphoreLock lock(id, 255, 0, "", 0);
    EXPECT_TRUE(lock.isInUse());
    EXPECT_TRUE(lock.tryLock()) << "255 holders may hold it together";

    holder.kill(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(holder.wait()));
    EXPECT_TRUE(lock.isInUse()) << "this object still holds it";
    EXPECT_TRUE(lock.unlock());
    EXPECT_FALSE(lock.isInUse());
    EXPECT_EQ(zevozo::sysv::Value(lock.semId(), lock.countIndex()), 1)
        << "the dead holder's place in the user count is undone";
  }
  EXPECT_EQ(existingSet(id), -1) << "the last user removes the set";
}

TEST_F(SystemSemaphoreLockProcessTest, InitialValueOneAdmitsOneProcess) {
  int id = freshId();
  SystemSemaphoreLock lock(id, 1, 0, "", 0);
  ASSERT_TRUE(lock.tryLock());

  HelperProcess other;
  ASSERT_TRUE(other.start(HelperProcess::binaryPath("core/zz_core_lock_holder"),
                          {"semlock", std::to_string(id), "1", "0", "-", "0"}));
  EXPECT_EQ(other.readLine(), "busy");
  EXPECT_TRUE(lock.unlock());
  EXPECT_EQ(other.ask("trylock"), "locked");
  EXPECT_FALSE(lock.tryLock());
  other.closeInput();
  EXPECT_EQ(other.wait(), 0);
  EXPECT_TRUE(lock.tryLock());
}

}  // namespace
