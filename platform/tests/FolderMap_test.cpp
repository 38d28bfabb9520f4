/*
 * Checks how standard folders map to paths under a test root, and how a program's path maps to its
 * app bundle. A lookup also creates the folder it returns, so the tests look at the disk as well
 * as the string. The root is not passed in, so a TempRoot has to be alive before folders are
 * looked up. The console user comes from an environment variable that each user test sets after
 * making its root.
 */
#include "platform/FolderMap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/tests/support/TempRoot.h"

namespace {

using zzplatform::FolderDomain;
using zzplatform::FolderMap;
using zzplatform::StandardFolder;

TEST(FolderMapTest, LocalFoldersLiveUnderTheRootAndAreMade) {
  zztest::TempRoot root;
  std::string p;
  ASSERT_EQ(FolderMap::Lookup(StandardFolder::kApplicationSupport, FolderDomain::kLocal, &p), 0);
  EXPECT_EQ(p, root / "Library/Application Support");
  EXPECT_EQ(access(p.c_str(), F_OK), 0);
  ASSERT_EQ(FolderMap::Lookup(StandardFolder::kUsers, FolderDomain::kLocal, &p), 0);
  EXPECT_EQ(p, root / "Users");
  // Not each folder exists in both domains: Documents has no local form and Users no per-user
  // form, and such a pair gives EINVAL.
  EXPECT_EQ(FolderMap::Lookup(StandardFolder::kDocuments, FolderDomain::kLocal, &p), EINVAL);
  EXPECT_EQ(FolderMap::Lookup(StandardFolder::kUsers, FolderDomain::kUser, &p), EINVAL);
  EXPECT_EQ(FolderMap::TempFolder(), root / "tmp");
}

TEST(FolderMapTest, UserFoldersAreInTheConsoleUsersHomeUnderTheRoot) {
  zztest::TempRoot root;
  zzplatform::UserInfo self;
  // Uses the account running the test, so no root rights are needed to create its folders.
  ASSERT_TRUE(zzplatform::LookupUserByUid(geteuid(), &self));
  setenv("ZADARIZIZO_CONSOLE_USER", self.name.c_str(), 1);

  std::string p;
  ASSERT_EQ(FolderMap::Lookup(StandardFolder::kApplicationSupport, FolderDomain::kUser, &p), 0);
  EXPECT_EQ(p, root.path() + self.homeInDb + "/Library/Application Support");
  struct stat st;
  ASSERT_EQ(stat((root.path() + self.homeInDb + "/Library").c_str(), &st), 0);
  // Folders made on the way get their own modes: Library is private at 0700, Application Support
  // inside it 0755. The mask 07777 would also show stray set-id or sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // No console user: the home of this process's own user.
  setenv("ZADARIZIZO_CONSOLE_USER", "-", 1);
  zzplatform::UserInfo home;
  ASSERT_TRUE(FolderMap::HomeUser(&home));
  EXPECT_EQ(home.uid, geteuid());
}

TEST(FolderMapTest, RootHandsUserFoldersToTheConsoleUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make folders for another user";
  zztest::TempRoot root;
  zzplatform::UserInfo nobody;
  if (!zzplatform::LookupUserByName("nobody", &nobody)) GTEST_SKIP() << "no user 'nobody'";
  setenv("ZADARIZIZO_CONSOLE_USER", "nobody", 1);
  std::string p;
  ASSERT_EQ(FolderMap::Lookup(StandardFolder::kDocuments, FolderDomain::kUser, &p), 0);
  EXPECT_EQ(p, nobody.home + "/Documents");
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  // The folder is made by root with mode 0700, so unless it is handed over its user could not open
  // it.
  EXPECT_EQ(st.st_uid, nobody.uid);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// The bundle is found from the path text alone, as these files need not exist. The path must have
// the form X.app/Contents/MacOS/program after ".." is folded, and a bare ".app" without a name
// does not count. Otherwise the result is empty.
TEST(FolderMapTest, BundleOfAnExecutable) {
  struct Case {
    const char* exe;
    const char* bundle;
  } cases[] = {
      {"/Volumes/I/Install.app/Contents/MacOS/Install", "/Volumes/I/Install.app"},
      {"/a/X.app/Contents/MacOS/../MacOS/x", "/a/X.app"},
      {"/usr/bin/true", ""},
      {"/a/X.app/Contents/x", ""},
      {"/.app/Contents/MacOS/x", ""},
      {"x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FolderMap::BundleOfExecutable(c.exe), c.bundle) << c.exe;

  std::string running;
  ASSERT_EQ(FolderMap::RunningProgram(&running), 0);
  // Depends on the test binary's name; renaming that build target means changing this string.
  EXPECT_NE(running.find("zz_platform_tests"), std::string::npos);
}

}  // namespace
