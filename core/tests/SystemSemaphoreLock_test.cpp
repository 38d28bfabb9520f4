/*
 * Checks a lock that lives in a two-semaphore set: one semaphore holds the free places, the other
 * counts the objects using the set. Objects join the count when they are made and leave it when
 * destroyed, and the last one takes the set away. The tests read both semaphores directly to
 * confirm what the objects report. The set's key comes from a path chosen by location and name, so
 * the later tests cover where that path lies, what becomes of key files and what is answered when
 * no key can be had.
 */
#include "core/SystemSemaphoreLock.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/SysVSemaphore.h"
#include "core/tests/support/SysVTestRoot.h"
#include "platform/RootPrefix.h"

using zevozo::IsSystemSemaphoreLockInUse;
using zevozo::SystemSemaphoreLock;
namespace sysv = zevozo::sysv;
namespace fs = std::filesystem;

namespace {

using SystemSemaphoreLockTest = zevozo::testing::SysVTestRoot;

// lstat looks at the link itself, so a dangling link counts as existing.
bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

TEST_F(SystemSemaphoreLockTest, TwoObjectsShareOneLockAndTheLastRemovesTheSet) {
  int id = freshId();
  auto a = std::make_unique<SystemSemaphoreLock>(id, 1, 0, "", 0);
  auto b = std::make_unique<SystemSemaphoreLock>(id, 1, 0, "", 0);
  ASSERT_NE(a->semId(), -1);
  EXPECT_EQ(a->semId(), b->semId());
  EXPECT_EQ(sysv::Value(a->semId(), 1), 2) << "user count";
  EXPECT_FALSE(a->isInUse());

  ASSERT_TRUE(a->tryLock());
  EXPECT_TRUE(a->tryLock()) << "a holding object answers true and takes nothing more";
  // The lock semaphore started at 1; the first take brought it to 0 and the repeated call left it
  // there.
  EXPECT_EQ(sysv::Value(a->semId(), 0), 0);
  EXPECT_FALSE(b->tryLock());
  EXPECT_TRUE(b->isInUse());
  EXPECT_TRUE(IsSystemSemaphoreLockInUse(id, 1, 0, "", 0));
  EXPECT_TRUE(b->unlock()) << "unlocking a lock one does not hold is a no-op";
  // Still 0: had b's unlock added a place, a third object could take the lock while a holds it.
  EXPECT_EQ(sysv::Value(a->semId(), 0), 0);

  EXPECT_TRUE(a->unlock());
  EXPECT_FALSE(a->isHeld());
  ASSERT_TRUE(b->tryLock());
  a.reset();
  EXPECT_NE(existingSet(id), -1) << "b still uses the set";
  EXPECT_TRUE(b->isInUse());
  b.reset();
  EXPECT_EQ(existingSet(id), -1);
}

TEST_F(SystemSemaphoreLockTest, LockIndexOnePutsTheCountFirst) {
  int id = freshId();
  SystemSemaphoreLock lock(id, 3, 0, "", 1);
  ASSERT_NE(lock.semId(), -1);
  EXPECT_EQ(lock.lockIndex(), 1);
  EXPECT_EQ(lock.countIndex(), 0);
  EXPECT_EQ(sysv::Value(lock.semId(), 1), 3);
  EXPECT_EQ(sysv::Value(lock.semId(), 0), 1);
  ASSERT_TRUE(lock.tryLock());
  EXPECT_EQ(sysv::Value(lock.semId(), 1), 2);
  // One taken place is enough to count as in use, though 2 of the 3 are still free.
  EXPECT_TRUE(lock.isInUse());
}

TEST_F(SystemSemaphoreLockTest, KeyPathByLocation) {
  // The home folder of location 1 comes from the password database, under the root.
  struct passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  std::string home = zzplatform::UnderRoot(pw->pw_dir);
  fs::create_directories(home);
  std::string own = root_ + "/own-key";

  struct Case {
    int location;
    std::string name;
    std::string keyPath;
  };
  // An empty name makes the folder itself the key path. Locations 2 and 7 both take the name as
  // the whole path.
  const Case cases[] = {
      {0, "", keyFolder_},
      {0, "zz.lock", keyFolder_ + "/zz.lock"},
      {1, "", home},
      {1, "zz.lock", home + "/zz.lock"},
      {2, own, own},
      {7, own, own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.location) + " '" + c.name + "'");
    SystemSemaphoreLock lock(freshId(), 1, c.location, c.name, 0);
    track(lock.semId());
    EXPECT_EQ(lock.keyPath(), c.keyPath);
    EXPECT_NE(lock.semId(), -1);
    EXPECT_TRUE(lock.tryLock());
    if (!c.name.empty()) {
      // The lock is still alive and held at this point, so the key file is gone well before the
      // destructor runs.
      EXPECT_FALSE(Exists(c.keyPath)) << "a key file made here is removed";
    }
  }
  EXPECT_TRUE(fs::is_directory(keyFolder_));
  EXPECT_TRUE(fs::is_directory(home));

  // An existing key file is used and kept.
  std::ofstream(own).put('x');
  {
    SystemSemaphoreLock lock(freshId(), 1, 2, own, 0);
    track(lock.semId());
    EXPECT_NE(lock.semId(), -1);
  }
  EXPECT_TRUE(Exists(own));
}

TEST_F(SystemSemaphoreLockTest, UnusableKeyPathCountsAsInUse) {
  // Location 2 needs a name; a dangling link is not followed to create its target.
  std::string target = root_ + "/link-target";
  std::string link = root_ + "/dangling";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  std::string missingFolder = root_ + "/no/such/folder/key";

  // Three ways to have no key: no name, a link without a target, and a file whose parent folder is
  // missing.
  for (const std::string& name : {std::string(), link, missingFolder}) {
    SCOPED_TRACE(name);
    int id = freshId();
    SystemSemaphoreLock lock(id, 1, 2, name, 0);
    EXPECT_EQ(lock.semId(), -1);
    EXPECT_FALSE(lock.open());
    EXPECT_FALSE(lock.tryLock());
    EXPECT_TRUE(lock.unlock());
    EXPECT_TRUE(IsSystemSemaphoreLockInUse(id, 1, 2, name, 0));
  }
  EXPECT_FALSE(Exists(target));
  EXPECT_TRUE(Exists(link));
}

}  // namespace
