/*
 * Checks where the engine log is written, which levels reach it, who owns its folders, and how it
 * behaves after a close or when symbolic links stand in its path. The log is shared by the whole
 * process and opens by itself on the first message, so the fixture closes it around each test and
 * redirects the root and console user through environment variables. Tests then log, directly or
 * through the library's initialize and close calls, and read the resulting file back.
 */
#include "download/EngineLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "download/DLELibrary.h"
#include "download/tests/support/TempDir.h"
#include "platform/ConsoleUser.h"

namespace zevado {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Each test runs the log under a root and console user of its own.
class EngineLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A log still open from earlier would keep its old file; closing it makes the next message
    // open one under the new root.
    closeEngineLog();
    const char* root = std::getenv("ZADARIZIZO_ROOT");
    // The value is copied before setenv replaces the variable, as the pointer from getenv may not
    // stay valid after that.
    savedRoot_ = root ? root : "";
    ::setenv("ZADARIZIZO_ROOT", root_.path().c_str(), 1);
    ::setenv("ZADARIZIZO_CONSOLE_USER", "-", 1);
  }
  void TearDown() override {
    closeEngineLog();
    ::unsetenv("ZADARIZIZO_CONSOLE_USER");
    ::setenv("ZADARIZIZO_ROOT", savedRoot_.c_str(), 1);
  }

  // The home depends on the root set in SetUp, so call this from within a test. EXPECT is used
  // because ASSERT cannot return from a function that yields a string.
  static std::string homeOf(uid_t uid) {
    zzplatform::UserInfo user;
    EXPECT_TRUE(zzplatform::LookupUserByUid(uid, &user));
    return user.home;
  }
  std::string logFileFor(uid_t uid) { return engineLogFolder(homeOf(uid)) + "/ZAV.log"; }

  TempDir root_;
  std::string savedRoot_;
};

TEST_F(EngineLogTest, WithoutConsoleUserTheLogLivesInTheOwnHomeAsMade) {
  // The first message creates the folders, so the mask has to be in place before it: 0777 without
  // 077 leaves 0700. It applies to the whole process and is put back at once.
  mode_t previous = ::umask(077);
  engineLogger().info("first engine line");
  ::umask(previous);
  std::string file = logFileFor(::geteuid());
  // With a start position of 0, rfind returns 0 exactly when the path begins with the root.
  EXPECT_EQ(file.rfind(root_.path() + "/", 0), 0u) << file;
  EXPECT_NE(TempDir::read(file).find("first engine line"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(engineLogFolder(homeOf(::geteuid())).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);  // the umask's, not changed afterwards
  EXPECT_EQ(info.st_uid, ::geteuid());
}

TEST_F(EngineLogTest, LevelIsInfo) {
  engineLogger().trace("trace line");
  engineLogger().info("info line");
  engineLogger().warn("EngineLogTest", "warning line");
  // The log is still open here, so its lines must reach the file without waiting for a close.
  std::string text = TempDir::read(logFileFor(::geteuid()));
  EXPECT_EQ(text.find("trace line"), std::string::npos);
  EXPECT_NE(text.find("info line"), std::string::npos);
  EXPECT_NE(text.find("warning line"), std::string::npos);
}

TEST_F(EngineLogTest, MessagesAfterTheLibraryClosedReopenAndAppend) {
  engineLogger().info("before the library");
  DLELibRef* ref = nullptr;
  ASSERT_EQ(initializeLibRef(&ref), 0);
  ASSERT_EQ(closeLibRef(&ref), 0);
  EXPECT_FALSE(isEngineLogOpen());
  engineLogger().info("after the library");
  EXPECT_TRUE(isEngineLogOpen());
  std::string text = TempDir::read(logFileFor(::geteuid()));
  size_t before = text.find("before the library");
  size_t start = text.find("*******************start of Download****************");
  size_t end = text.find("*******************End****************");
  size_t after = text.find("after the library");
  // Checking this one position is enough: npos is the largest size_t, so a missing earlier marker
  // would fail one of the comparisons below.
  ASSERT_NE(after, std::string::npos);
  EXPECT_LT(before, start);
  EXPECT_LT(start, end);
  EXPECT_LT(end, after);
}

TEST_F(EngineLogTest, FoldersGoToTheConsoleUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing folders to another user needs root";
  zzplatform::UserInfo nobody;
  if (!zzplatform::LookupUserByUid(65534, &nobody)) GTEST_SKIP() << "no user 65534";
  ::setenv("ZADARIZIZO_CONSOLE_USER", "65534", 1);
  std::string logs = nobody.home + "/Library/Logs";
  // An existing folder of root's is handed over as well.
  ASSERT_TRUE(fs::create_directories(logs + "/Zadarizizo"));
  ::chmod((logs + "/Zadarizizo").c_str(), 0700);

  DLELibRef* ref = nullptr;
  ASSERT_EQ(initializeLibRef(&ref), 0);
  // The first folder existed with mode 0700 and the other two are new; all must end up with the
  // console user's ids and mode 0755. lstat examines the entry itself, not the target of a link.
  for (const char* part : {"/Zadarizizo", "/Zadarizizo/RUV", "/Zadarizizo/RUV/ZaruzDownload"}) {
    struct stat info {};
    ASSERT_EQ(::lstat((logs + part).c_str(), &info), 0) << part;
    EXPECT_EQ(info.st_uid, 65534u) << part;
    EXPECT_EQ(info.st_gid, nobody.gid) << part;
    EXPECT_EQ(info.st_mode & 07777, 0755u) << part;
  }
  std::string file = engineLogFolder(nobody.home) + "/ZAV.log";
  EXPECT_NE(TempDir::read(file).find("Zevado Version is 5.4.0.13"), std::string::npos);
  ASSERT_EQ(closeLibRef(&ref), 0);
}

TEST_F(EngineLogTest, PlantedLinksAreNeverFollowed) {
  TempDir outside;
  std::string victim = outside.file("victim");
  TempDir::write(victim, "untouched");
  std::string folder = engineLogFolder(homeOf(::geteuid()));
  ASSERT_TRUE(fs::create_directories(folder));
  ASSERT_EQ(::symlink(victim.c_str(), (folder + "/ZAV.log").c_str()), 0);
  engineLogger().info("line one");
  // The link must have been replaced by a file of the log's own, leaving its target as it was.
  EXPECT_EQ(TempDir::read(victim), "untouched");
  EXPECT_FALSE(fs::is_symlink(folder + "/ZAV.log"));
  // Without this close the logger would go on using its open file and not meet the linked folder
  // set up next.
  closeEngineLog();

  // A linked log folder: nothing is written through it.
  fs::remove_all(folder);
  ASSERT_EQ(::symlink(outside.path().c_str(), folder.c_str()), 0);
  engineLogger().info("line two");
  // This is where the log would have appeared had the folder link been followed.
  EXPECT_FALSE(fs::exists(outside.file("ZAV.log")));
  EXPECT_EQ(TempDir::read(victim), "untouched");
}

}  // namespace
}  // namespace zevado
