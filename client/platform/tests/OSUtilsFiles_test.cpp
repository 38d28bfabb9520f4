/*
 * Covers the file helpers, the environment lookup, the time texts and the descriptor holder. File
 * tests work in a temporary root and pay most attention to what must be refused, such as links,
 * special files and files others can write. Outputs are preset so that a failed call can be seen
 * to leave them alone. The time tests install a manual clock and a fixed time zone, which have to
 * be undone in order afterwards.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/platform/FileDescriptorHolder.h"
#include "client/platform/LibraryClock.h"
#include "client/platform/OSUtils.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/TimeTexts.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/ScopedEnv.h"

namespace {

using namespace zaruz::ruvodi::internal;

TEST(OSUtilsFilesTest, ReadFileAppendsWholeFilesAtChunkBoundaries) {
  zztest::TempRoot root;
  // The sizes lie around multiples of 4096: empty, one byte short, exact, one over and three full
  // chunks. A loop that stops early or reads past the end would show at one of them.
  for (size_t size : {size_t{0}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{3 * 4096}}) {
    std::string content(size, 'x');
    // The letters repeat after 26 bytes, and 4096 is not a multiple of 26 (157 * 26 + 14), so a
    // chunk read twice or out of order changes the text.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
    std::string path = root.write("f" + std::to_string(size), content);
    std::string text = "head:";
    ASSERT_TRUE(OSUtils::ReadFile(path, text)) << size;
    EXPECT_EQ(text, "head:" + content) << size;
  }
  std::string text = "kept";
  EXPECT_FALSE(OSUtils::ReadFile(root / "missing", text));
  EXPECT_EQ(text, "kept");
}

// The library's files lie in the user's home: neither a FIFO (which would hold
// the reader) nor a device (which would never end) planted there is read.
TEST(OSUtilsFilesTest, ReadFileTakesOnlyRegularFiles) {
  zztest::TempRoot root;
  const std::string fifo = root / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The folder is the third case. No one writes to the FIFO, so a blocking open for reading would
  // hang the test rather than fail it.
  for (const std::string& path : {fifo, std::string("/dev/zero"), root.path()}) {
    std::string text = "kept";
    EXPECT_FALSE(OSUtils::ReadFile(path, text)) << path;
    EXPECT_EQ(text, "kept") << path;
  }
}

TEST(OSUtilsFilesTest, WriteFileMakesPrivateFilesAndFailsWithoutItsFolder) {
  zztest::TempRoot root;
  std::string path = root / "out.txt";
  ASSERT_TRUE(OSUtils::WriteFile(path, "one two"));
  EXPECT_EQ(zztest::TempRoot::read(path), "one two");
  EXPECT_EQ(zztest::ModeOf(path), 0600u);
  // Writing again replaces the content; had "one two" not been cut off, its tail would remain
  // behind the "x".
  ASSERT_TRUE(OSUtils::WriteFile(path, "x"));
  EXPECT_EQ(zztest::TempRoot::read(path), "x");
  EXPECT_FALSE(OSUtils::WriteFile(root / "no/such/folder/f", "x"));
  // The link points to an existing, writable file, so the refusal is due to the link itself, and
  // the content must still be "x".
  ASSERT_EQ(symlink(path.c_str(), (root / "link").c_str()), 0);
  EXPECT_FALSE(OSUtils::WriteFile(root / "link", "through the link"));
  EXPECT_EQ(zztest::TempRoot::read(path), "x");
}

TEST(OSUtilsFilesTest, CopyFileCopiesAndReportsAShortWrite) {
  zztest::TempRoot root;
  std::string content(10000, 'q');
  std::string src = root.write("src", content);
  ASSERT_TRUE(OSUtils::CopyFile(src, root / "dst"));
  EXPECT_EQ(zztest::TempRoot::read(root / "dst"), content);
  EXPECT_EQ(zztest::ModeOf(root / "dst"), 0600u);
  EXPECT_FALSE(OSUtils::CopyFile(root / "missing", root / "dst2"));
  // Every write to /dev/full fails: the copy must not pass for done.
  EXPECT_FALSE(OSUtils::CopyFile(src, "/dev/full"));
}

TEST(OSUtilsFilesTest, ExistenceSizeTimeAndListing) {
  zztest::TempRoot root;
  std::string file = root.write("d/a.txt", "12345");
  root.write("d/b.log", "");
  root.mkdirs("d/sub");
  ASSERT_EQ(symlink(file.c_str(), (root / "d/link").c_str()), 0);
  EXPECT_TRUE(OSUtils::FileExists(file));
  EXPECT_FALSE(OSUtils::FileExists(root / "d"));
  EXPECT_TRUE(OSUtils::DirectoryExists(root / "d"));
  // The Check variants return 0 for yes and 1 for no, the reverse of what the bool versions
  // suggest when used in a condition.
  EXPECT_EQ(OSUtils::CheckFileExists(file), 0);
  EXPECT_EQ(OSUtils::CheckDirectoryExists(file), 1);
  uint64_t size = 0;
  ASSERT_TRUE(OSUtils::GetFileSize(file, size));
  EXPECT_EQ(size, 5u);
  int64_t mtime = 0;
  ASSERT_TRUE(OSUtils::GetFileModificationTime(file, mtime));
  // The time is in seconds since 1970, and the bound lies in September 2020, so a value left at 0
  // would fail.
  EXPECT_GT(mtime, 1600000000);

  std::vector<std::string> names{"earlier"};
  EXPECT_TRUE(OSUtils::ListFilesInDirectory(root / "d", names));
  // The sort leaves the first entry out, so "earlier" still in front proves that names are
  // appended. The subfolder and the link are not listed, and a missing folder counts as success
  // with nothing added.
  std::sort(names.begin() + 1, names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"earlier", "a.txt", "b.log"}));
  EXPECT_TRUE(OSUtils::ListFilesInDirectory(root / "missing", names));
  EXPECT_EQ(names.size(), 3u);

  EXPECT_TRUE(OSUtils::RemoveFile(file));
  EXPECT_FALSE(OSUtils::RemoveFile(file));
  // Missing parents are created on the way, but a folder that already exists gives false, so false
  // alone does not mean the folder is absent.
  EXPECT_TRUE(OSUtils::CreateDirectory(root / "x/y/z"));
  EXPECT_FALSE(OSUtils::CreateDirectory(root / "x/y/z"));
}

TEST(OSUtilsFilesTest, FirstLineOfATempFileComesFromThePrivateTempFolderOnly) {
  zztest::TempRoot root;
  zztestbed::ScopedEnv user("ZADARIZIZO_CONSOLE_USER", zztest::TempRoot::selfName().c_str());
  std::string folder;
  ASSERT_EQ(OSUtils::GetTempFolder(folder), 0);
  std::string line = "old";
  // The temporary stream is closed at the end of its statement, so the text is on disk before
  // anyone reads it. The mode is set afterwards with chmod because the umask affects the mode at
  // creation.
  auto put = [&](const std::string& name, const std::string& text, mode_t mode) {
    std::string p = folder + name;
    std::ofstream(p) << text;
    chmod(p.c_str(), mode);
  };
  put("two", "first\nsecond\n", 0600);
  put("empty", "", 0600);
  put("shared", "STAGE\n", 0666);
  ASSERT_TRUE(OSUtils::ReadFirstLineFromTmpFile("two", line));
  EXPECT_EQ(line, "first");
  // An empty file is a success with an empty line, unlike the refusals below, which keep the old
  // value.
  ASSERT_TRUE(OSUtils::ReadFirstLineFromTmpFile("empty", line));
  EXPECT_EQ(line, "");
  line = "kept";
  EXPECT_FALSE(OSUtils::ReadFirstLineFromTmpFile("shared", line));  // anyone could have written it
  ASSERT_EQ(symlink((folder + "two").c_str(), (folder + "link").c_str()), 0);
  EXPECT_FALSE(OSUtils::ReadFirstLineFromTmpFile("link", line));
  // The argument must be a plain name; one with folder parts is refused.
  EXPECT_FALSE(OSUtils::ReadFirstLineFromTmpFile("../Caches/TemporaryItems/two", line));
  EXPECT_FALSE(OSUtils::ReadFirstLineFromTmpFile("missing", line));
  EXPECT_EQ(line, "kept");
  // The shared /tmp of the root is never read.
  root.write("tmp/two", "from the shared folder\n");
  // With the private file gone, the file of the same name in tmp is the one left, and it must not
  // be used as a substitute.
  std::remove((folder + "two").c_str());
  EXPECT_FALSE(OSUtils::ReadFirstLineFromTmpFile("two", line));
}

TEST(OSUtilsFilesTest, EnvironmentVariables) {
  zztestbed::ScopedEnv set("ZZ_CLIENT_TEST_VAR", "value");
  // A null value makes sure the variable is not set, even if the surrounding environment has it.
  zztestbed::ScopedEnv unset("ZZ_CLIENT_TEST_UNSET", nullptr);
  std::string v = "kept";
  EXPECT_FALSE(OSUtils::GetEnvVariable("ZZ_CLIENT_TEST_UNSET", v));
  EXPECT_EQ(v, "kept");
  EXPECT_TRUE(OSUtils::GetEnvVariable("ZZ_CLIENT_TEST_VAR", v));
  EXPECT_EQ(v, "value");
}

class TimeTextsTest : public ::testing::Test {
 protected:
  // tz_ is a member and has set TZ before SetUp runs; tzset makes the C library take it over.
  void SetUp() override {
    LibraryClock::Install(&clock_);
    tzset();
  }
  // The clock is taken out before clock_ is destroyed, so the library is not left with a dangling
  // pointer. tz_ must be reset before tzset, otherwise the C library would keep the test's zone
  // for later tests.
  void TearDown() override {
    LibraryClock::Install(nullptr);
    tz_.reset();
    tzset();
  }
  // 2026-12-13 10:05:48.123 UTC
  ManualClock clock_{1797156348123};
  // POSIX counts the offset westwards, so "CET-1" means one hour east of UTC and gives the +0100
  // in the texts.
  std::unique_ptr<zztestbed::ScopedEnv> tz_ = std::make_unique<zztestbed::ScopedEnv>("TZ", "CET-1");
};

TEST_F(TimeTextsTest, LocalTimeTextsComeFromTheLibraryClock) {
  EXPECT_EQ(GetCurrentLocalTimeString(), "2026-12-13T11:05:48.123+0100");
  std::string name;
  EXPECT_TRUE(OSUtils::GetTimeStampForFileName(name));
  EXPECT_EQ(name, "2026-12-13 11-05-48-123");
  // 7 milliseconds must be padded to "007" in the text and come back as 7 * 1000 = 7000
  // microseconds.
  clock_.SetWall(1797156348007);
  EXPECT_EQ(GetCurrentLocalTimeString(), "2026-12-13T11:05:48.007+0100");
  int64_t s = 0, us = 0;
  EXPECT_EQ(OSUtils::GetTimeOfDay(s, us), 0);
  EXPECT_EQ(s, 1797156348);
  EXPECT_EQ(us, 7000);
}

TEST_F(TimeTextsTest, MillisecondsWithAFloorAndAsSeconds) {
  EXPECT_EQ(GetCurrentTimeMillis(0), 1797156348123);
  // The argument is a lower bound: one ahead of the clock is returned in its place, while 0 lets
  // the clock's own time through.
  EXPECT_EQ(GetCurrentTimeMillis(1897156348123), 1897156348123);
  struct {
    int64_t ms;
    const char* text;
  } cases[] = {{1999, "1"}, {-1500, "-1"}, {0, "0"}, {999, "0"}, {-999, "0"}, {60000, "60"}};
  for (const auto& c : cases) EXPECT_EQ(MillisecondsToSecondsString(c.ms), c.text) << c.ms;
}

TEST(FileDescriptorHolderTest, ClosesOnceAndKeepsADescriptorItCannotClose) {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FileDescriptorHolder holder(fd);
  EXPECT_TRUE(holder.Close());
  EXPECT_EQ(holder.Get(), -1);
  // F_GETFD fails on a descriptor that is not open, which proves the close without relying on the
  // holder's own report.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // really closed
  EXPECT_TRUE(holder.Close());        // nothing to close
  {
    FileDescriptorHolder scoped(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    fd = scoped.Get();
  }
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the destructor closed it
  FileDescriptorHolder bad(1000000);  // no such descriptor: close fails
  EXPECT_FALSE(bad.Close());
  EXPECT_EQ(bad.Get(), 1000000);
  // The failed close left the number in the holder; resetting it leaves bad with no descriptor
  // when it is destroyed.
  bad.Reset(-1);
}

}  // namespace
