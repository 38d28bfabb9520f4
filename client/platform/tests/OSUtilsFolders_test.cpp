/*
 * Checks which folders OSUtils reports for the console user, which of them it makes and with what
 * modes, and how it fails. The fixture builds the expected home from a temporary root and the
 * current account's database entry, and names a console user through an environment variable, so
 * the paths lie under the root. The integer calls are expected to return 0 and write the path, or
 * 1 and leave the argument as it was. The log test uses LogRoot instead and reads the log back
 * afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/platform/OSUtils.h"
#include "client/platform/tests/support/FileFacts.h"
#include "platform/ConsoleUser.h"
#include "client/platform/tests/support/LogRoot.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/ScopedEnv.h"

namespace {

using zaruz::ruvodi::internal::OSUtils;

class OSUtilsFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zzplatform::UserInfo self;
    // A fatal failure here also skips the test body, so no test runs with an empty home_.
    ASSERT_TRUE(zzplatform::LookupUserByUid(geteuid(), &self));
    home_ = root_.path() + self.homeInDb;
  }
  zztest::TempRoot root_;
  zztestbed::ScopedEnv console_{"ZADARIZIZO_CONSOLE_USER", zztest::TempRoot::selfName().c_str()};
  std::string home_;
};

TEST_F(OSUtilsFoldersTest, LibraryFoldersLieInTheHomeUnderTheRootAndArePrivate) {
  std::string f;
  ASSERT_TRUE(OSUtils::GetConsoleUserHomeFolder(f));
  EXPECT_EQ(f, home_);
  ASSERT_EQ(OSUtils::GetUserLogsFolder(f), 0);
  EXPECT_EQ(f, home_ + "/Library/Logs");
  ASSERT_EQ(OSUtils::GetRuvodiLogsFolder(f), 0);
  EXPECT_EQ(f, home_ + "/Library/Logs/Ruvodi");
  EXPECT_EQ(zztest::ModeOf(f), 0700u);
  ASSERT_EQ(OSUtils::GetRuvodiDataFolder(f), 0);
  EXPECT_EQ(f, home_ + "/Library/Ruvodi");
  EXPECT_EQ(zztest::ModeOf(home_ + "/Library"), 0700u);
  ASSERT_EQ(OSUtils::GetUserApplicationSupportFolder(f), 0);
  EXPECT_EQ(f, home_ + "/Library/Application Support");
  EXPECT_FALSE(OSUtils::DirectoryExists(f));  // not made
  ASSERT_EQ(OSUtils::GetLocalSupportFolder(f), 0);
  // This one lies directly under the root rather than in the home, and ends in a slash.
  EXPECT_EQ(f, root_ / "Library/Application Support/Zaruz/");
  ASSERT_EQ(OSUtils::GetSandboxedFlagFilePath(f), 0);
  EXPECT_EQ(f, home_ + "/Library/Group Containers/" ZZ_TEST_APP_GROUP "/licflags/.varnosessionnoticeV2");
  EXPECT_EQ(zztest::ModeOf(home_ + "/Library/Group Containers/" ZZ_TEST_APP_GROUP "/licflags"), 0700u);
}

TEST_F(OSUtilsFoldersTest, ExistingFoldersKeepTheirModes) {
  // mkdirs takes a path relative to the root, so the substr drops the root and one slash: with a
  // root of /tmp/r (6 characters), /tmp/r/home/u gives home/u from index 7.
  root_.mkdirs(home_.substr(root_.path().size() + 1) + "/Library/Ruvodi", 0755);
  std::string f;
  ASSERT_EQ(OSUtils::GetRuvodiDataFolder(f), 0);
  EXPECT_EQ(zztest::ModeOf(f), 0755u);
}

TEST_F(OSUtilsFoldersTest, DataFolderFailsWhenLibraryCannotBeMade) {
  // A plain file in place of Library makes creating a folder below it fail.
  root_.write(home_.substr(root_.path().size() + 1) + "/Library", "a file, not a folder");
  std::string f = "kept";
  EXPECT_EQ(OSUtils::GetRuvodiDataFolder(f), 1);
  EXPECT_EQ(f, "kept");
}

TEST_F(OSUtilsFoldersTest, TempFolderIsPrivateAndCheckedOnEveryUse) {
  std::string f;
  ASSERT_EQ(OSUtils::GetTempFolder(f), 0);
  EXPECT_EQ(f, home_ + "/Library/Caches/TemporaryItems/");
  EXPECT_EQ(zztest::ModeOf(f), 0700u);
  chmod(f.c_str(), 0777);
  std::string again = "kept";
  EXPECT_EQ(OSUtils::GetTempFolder(again), 1);
  EXPECT_EQ(again, "kept");
  EXPECT_EQ(zztest::ModeOf(f), 0777u);  // never silently repaired
  // symlink fails while the name is taken, so the real folder has to go first.
  rmdir(f.c_str());
  // The target has the private mode, so the refusal below is due to the link and not to
  // permissions.
  root_.mkdirs("elsewhere", 0700);
  ASSERT_EQ(symlink((root_ / "elsewhere").c_str(), (home_ + "/Library/Caches/TemporaryItems").c_str()), 0);
  EXPECT_EQ(OSUtils::GetTempFolder(again), 1);
}

TEST_F(OSUtilsFoldersTest, LogsFolderNeedsAConsoleUser) {
  zztestbed::ScopedEnv nobody("ZADARIZIZO_CONSOLE_USER", "-");
  std::string f;
  EXPECT_EQ(OSUtils::GetRuvodiLogsFolder(f), 1);
  EXPECT_EQ(OSUtils::ChownToConsoleUser(root_.path()), 1);
}

TEST_F(OSUtilsFoldersTest, CreateDirectoryWithParentsSetsModesOnlyOnWhatItMakes) {
  std::string existing = root_.mkdirs("a", 0750);
  ASSERT_EQ(OSUtils::CreateDirectoryWithParents(root_ / "a/b/c/d"), 0);
  EXPECT_EQ(zztest::ModeOf(existing), 0750u);
  // b, c and d are new and get exactly 0775; a plain mkdir under a umask of 022 would give 0755.
  EXPECT_EQ(zztest::ModeOf(root_ / "a/b"), 0775u);
  EXPECT_EQ(zztest::ModeOf(root_ / "a/b/c/d"), 0775u);
  ASSERT_EQ(OSUtils::CreateDirectoryWithParents(root_ / "p/q", 0700), 0);
  EXPECT_EQ(zztest::ModeOf(root_ / "p"), 0700u);
  EXPECT_EQ(zztest::ModeOf(root_ / "p/q"), 0700u);
  EXPECT_EQ(OSUtils::CreateDirectoryWithParents(root_ / "a"), 0);
  EXPECT_EQ(zztest::ModeOf(existing), 0750u);
  EXPECT_EQ(OSUtils::CreateDirectoryWithParents(""), 1);
  root_.write("file", "x");
  EXPECT_EQ(OSUtils::CreateDirectoryWithParents(root_ / "file/sub"), 1);
}

}  // namespace

namespace {

TEST(OSUtilsFoldersLogTest, AGroupContainerThatCannotBeMadeIsLogged) {
  zztest::LogRoot root;
  zzplatform::UserInfo self;
  ASSERT_TRUE(zzplatform::LookupUserByUid(geteuid(), &self));
  root.root.write(self.homeInDb.substr(1) + "/Library/Group Containers", "a file");
  std::string f = "kept";
  EXPECT_EQ(OSUtils::GetSandboxedFlagFilePath(f), 1);
  EXPECT_EQ(f, "kept");
  std::string log = zztest::TempRoot::read(root.logs + "/RuvodiClient_default.log");
  EXPECT_NE(log.find("Component=ruvodi-lib_OSUtils Description=\"GetSandboxedFolderPath: Failed in "
                     "creating app group folder in mac\""),
            std::string::npos)
      << log;
}

}  // namespace
