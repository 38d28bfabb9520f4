/*
 * Checks the file helpers against real temporary directories: creating, resizing, deleting,
 * renaming and atomically writing files, handling folders, parsing decimals, judging free space
 * and finding the console user's home. Most helpers return a bool and give the reason for a
 * failure through a separate code, either an errno or one of the engine's own numbers. Fakes
 * supply quota, volume and login state, so those cases do not depend on the machine. Several tests
 * place symbolic links to prove that a helper acts on the link and leaves its target alone.
 */
#include "download/LocalFileAccess.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "download/DLEErrorCode.h"
#include "download/DownloadError.h"
#include "download/tests/support/EngineLogCapture.h"
#include "download/tests/support/FakeConsoleUser.h"
#include "download/tests/support/FakeQuotaProvider.h"
#include "download/tests/support/TempDir.h"

namespace zevado {
namespace {

using testing::EngineLogCapture;
using testing::FakeConsoleUser;
using testing::FakeQuotaProvider;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(LocalFileAccessTest, CreateReplacesWithoutFollowingLinks) {
  TempDir dir;
  std::string victim = dir.file("victim");
  TempDir::write(victim, "keep me");
  std::string path = dir.file("out.vpxdownload");
  // The link sits where the new file should go. Opening that path in the ordinary way would follow
  // it and empty the victim.
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);

  // Starts at -1 so that the 0 below shows a successful call resets the code.
  int error = -1;
  ASSERT_TRUE(createLocalFile(path, error));
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(TempDir::read(victim), "keep me");

  TempDir::write(path, "old contents");
  ASSERT_TRUE(createLocalFile(path, error));
  EXPECT_EQ(fs::file_size(path), 0u);
  // Two entries, the victim and the new file, mean that no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);

  EngineLogCapture log;
  // A missing parent folder is not created; the call fails with ENOENT, the 2 in the log line.
  EXPECT_FALSE(createLocalFile(dir.file("missing/x"), error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_TRUE(log.contains("Error creating local file. Error code: 2 - message: "));
}

TEST(LocalFileAccessTest, TruncateReportsFailures) {
  TempDir dir;
  std::string path = dir.file("f");
  TempDir::write(path, "abc");
  EXPECT_TRUE(truncateFile(path, 10));
  // Growing a file fills it with zero bytes. The explicit length 10 is needed because a string
  // built from the literal alone would end at the first zero byte.
  EXPECT_EQ(TempDir::read(path), std::string("abc\0\0\0\0\0\0\0", 10));
  EXPECT_TRUE(truncateFile(path, 1));
  EXPECT_EQ(TempDir::read(path), "a");

  int error = 0;
  EXPECT_FALSE(truncateFile(dir.file("missing"), 5, &error));
  EXPECT_EQ(error, ENOENT);
  // errno itself must still hold the reason when the function returns, for callers that pass no
  // error pointer.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(fs::exists(dir.file("missing")));
  EXPECT_FALSE(truncateFile(dir.path(), 5, &error));
  EXPECT_EQ(error, EISDIR);
}

TEST(LocalFileAccessTest, DeleteFile) {
  TempDir dir;
  EngineLogCapture log;
  int code = 0;
  // A file that is already gone counts as deleted, so deleting twice is no error.
  EXPECT_TRUE(deleteFile(dir.file("missing"), code));
  EXPECT_TRUE(log.contains("File does not exist!"));

  EXPECT_FALSE(deleteFile("", code));
  EXPECT_EQ(code, ERROR_BAD_PATH_NAME);
  EXPECT_TRUE(log.contains("deleteFile : invalid filePath to delete"));

  std::string target = dir.file("target");
  TempDir::write(target, "x");
  std::string link = dir.file("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_TRUE(deleteFile(link, code));
  // symlink_status looks at the link itself, where a plain exists would follow it to the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(deleteFile(target, code));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(log.contains("deleteFile : going to delete filePath - " + target));
}

TEST(LocalFileAccessTest, RenameNeverReplaces) {
  TempDir dir;
  std::string from = dir.file("a.vpxdownload");
  std::string to = dir.file("a");
  TempDir::write(from, "new");
  TempDir::write(to, "existing");
  EngineLogCapture log;
  int code = 0;
  // The destination comes first and the source second. An existing destination is refused with
  // EEXIST, the 17 in the log line, and both files stay as they were.
  EXPECT_FALSE(renameFile(to, from, code));
  EXPECT_EQ(code, EEXIST);
  EXPECT_EQ(TempDir::read(to), "existing");
  EXPECT_TRUE(log.contains("Failed to rename the file from " + from + " to " + to +
                           ". Error is 17 and error domain is POSIX"));

  ASSERT_TRUE(fs::remove(to));
  EXPECT_TRUE(renameFile(to, from, code));
  EXPECT_EQ(TempDir::read(to), "new");
  EXPECT_FALSE(fs::exists(from));

  EXPECT_FALSE(renameFile("", from, code));
  EXPECT_FALSE(renameFile(to, "", code));
  EXPECT_TRUE(log.contains("invalid params for renameFile"));
}

TEST(LocalFileAccessTest, FoldersAndExistence) {
  TempDir dir;
  EngineLogCapture log;
  int code = 0;
  std::string nested = dir.file("a/b/c");
  EXPECT_FALSE(directoryExists(nested));
  EXPECT_TRUE(log.contains("Unable to detect directory existence for " + nested));
  EXPECT_TRUE(createDirectory(nested, code));
  EXPECT_TRUE(directoryExists(nested));
  // Creating a folder that already exists succeeds, unlike the call below, where a regular file
  // occupies the path.
  EXPECT_TRUE(createDirectory(nested, code));

  std::string file = dir.file("a/file");
  TempDir::write(file, "x");
  EXPECT_TRUE(fileExists(file));
  EXPECT_FALSE(fileExists(dir.file("nope")));
  EXPECT_TRUE(log.contains("File does not exist at " + dir.file("nope")));
  EXPECT_FALSE(createDirectory(file, code));
  EXPECT_NE(code, 0);

  // Removes the folder with everything in it, here a nested tree and a file.
  EXPECT_TRUE(removeDirectory(dir.file("a"), code));
  EXPECT_FALSE(fs::exists(dir.file("a")));
  EXPECT_FALSE(removeDirectory("", code));
  EXPECT_EQ(code, ERROR_BAD_PATH_NAME);
  EXPECT_FALSE(createDirectory("", code));
}

TEST(LocalFileAccessTest, RemoveDirectoryDoesNotFollowLinks) {
  TempDir dir;
  TempDir outside;
  TempDir::write(outside.file("precious"), "x");
  int code = 0;
  ASSERT_TRUE(createDirectory(dir.file("tree"), code));
  // Following this link during the removal would delete files outside the tree. Only the link
  // itself may go.
  ASSERT_EQ(::symlink(outside.path().c_str(), dir.file("tree/link").c_str()), 0);
  EXPECT_TRUE(removeDirectory(dir.file("tree"), code));
  EXPECT_TRUE(fs::exists(outside.file("precious")));
}

TEST(LocalFileAccessTest, WriteDataToFileIsAtomic) {
  TempDir dir;
  std::string path = dir.file("data.bin");
  // The zero byte in the middle shows that the given size, not a terminator, decides how much is
  // written.
  const char bytes[] = {'a', '\0', 'b'};
  EXPECT_TRUE(writeDataToFile(path, bytes, sizeof bytes));
  EXPECT_EQ(TempDir::read(path), std::string(bytes, 3));
  EXPECT_TRUE(writeDataToFile(path, "z", 1));
  EXPECT_EQ(TempDir::read(path), "z");
  // One entry after replacing the file means that no temporary copy remains; the same count is
  // checked again after the failed writes.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(writeDataToFile("", "z", 1));
  EXPECT_FALSE(writeDataToFile(dir.file("missing/x"), "z", 1));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(LocalFileAccessTest, ParseAndFormatDecimal) {
  struct Case {
    std::string text;
    bool ok;
    uint64_t value;
  };
  // Empty text is accepted as 0, but blanks, signs and trailing letters are refused. The largest
  // 64-bit value passes, and the next number up is refused rather than wrapped round to 0.
  const Case cases[] = {
      {"", true, 0},
      {"0", true, 0},
      {"2097152", true, 2097152},
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"1 2", false, 0},
      {" 12", false, 0},
      {"12a", false, 0},
      {"-1", false, 0},
  };
  for (const auto& c : cases) {
    // Starts at 99 so that a refused text must also set the value to 0, not leave it untouched.
    uint64_t value = 99;
    EXPECT_EQ(parseDecimal(c.text.data(), c.text.size(), value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  std::string text;
  EXPECT_TRUE(formatUnsigned(0, text));
  EXPECT_EQ(text, "0");
  EXPECT_TRUE(formatUnsigned(UINT64_MAX, text));
  EXPECT_EQ(text, "18446744073709551615");
}

TEST(LocalFileAccessTest, SpaceDecisions) {
  struct Case {
    // 0 means that no quota applies and only the free bytes count, 1 means that quotaAvailable
    // limits as well, and -1 means that the quota could not be read.
    int quotaResult;
    uint64_t quotaAvailable, freeBytes;
    bool volumeReadable;
    uint64_t needed;
    bool enough;
  };
  // The space must be strictly greater than the need: with no quota, 100 free bytes serve 50 but
  // not 100, and under a quota 60 available serve 50 but 50 do not. A quota error or an unreadable
  // volume is answered with false even when 0 bytes are needed.
  const Case cases[] = {
      {0, 0, 100, true, 50, true},  {0, 0, 100, true, 100, false}, {0, 0, 0, true, 0, false},
      {1, 60, 100, true, 50, true}, {1, 50, 100, true, 50, false}, {1, 0, 100, true, 0, false},
      {-1, 0, 100, true, 0, false}, {0, 0, 100, false, 0, false},
  };
  for (const auto& c : cases) {
    FakeQuotaProvider quota;
    quota.quotaResult = c.quotaResult;
    quota.quotaAvailable = c.quotaAvailable;
    quota.freeBytesValue = c.freeBytes;
    quota.volumeReadable = c.volumeReadable;
    EXPECT_EQ(hasEnoughSpace("/any", c.needed, quota), c.enough)
        << c.quotaResult << " " << c.quotaAvailable << " " << c.freeBytes << " " << c.needed;
  }

  EngineLogCapture log;
  FakeQuotaProvider quota;
  EXPECT_EQ(diagnoseFileError("/any", quota), kFileErrorOther);
  EXPECT_TRUE(log.contains("some exception has come"));
  quota.freeBytesValue = 0;
  EXPECT_EQ(diagnoseFileError("/any", quota), kFileErrorNoSpace);
  quota.freeBytesValue = 1000;
  // A quota that cannot be read is reported as no space although 1000 bytes are free, in line with
  // the -1 row above.
  quota.quotaResult = -1;
  EXPECT_EQ(diagnoseFileError("/any", quota), kFileErrorNoSpace);
  EXPECT_TRUE(log.contains("Error util_GetQuotaSize got error."));
}

TEST(LocalFileAccessTest, ConsoleUserHomeComesFromThePasswordDatabaseUnderTheRoot) {
  TempDir root;
  const char* previous = std::getenv("ZADARIZIZO_ROOT");
  // Copied at once, because the setenv call that follows may invalidate the pointer returned by
  // getenv.
  std::string saved = previous ? previous : "";
  ::setenv("ZADARIZIZO_ROOT", root.path().c_str(), 1);
  FakeConsoleUser nobodyLoggedIn;
  std::string home;
  ASSERT_TRUE(getConsoleUserHomeDirectory(nobodyLoggedIn, home));
  // rfind starting at position 0 can match only at the beginning, so this tests for a prefix.
  EXPECT_EQ(home.rfind(root.path() + "/", 0), 0u) << home;

  FakeConsoleUser user;
  user.loggedIn = true;
  user.userId = 65534;  // nobody
  // Systems without an entry for this user id skip the check instead of failing it.
  if (::getpwuid(65534) != nullptr) {
    ASSERT_TRUE(getConsoleUserHomeDirectory(user, home));
    EXPECT_EQ(home, root.path() + ::getpwuid(65534)->pw_dir);
  }
  EXPECT_EQ(::geteuid(), ::getuid());  // nothing switched users
  user.userId = 4000000000u;           // no such entry
  EXPECT_FALSE(getConsoleUserHomeDirectory(user, home));
  ::setenv("ZADARIZIZO_ROOT", saved.c_str(), 1);
}

}  // namespace
}  // namespace zevado
