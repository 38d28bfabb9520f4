/*
 * Exercises a file handle against real files in a temporary folder: what it agrees to open, how it
 * reads and writes at offsets, and how it turns failures into error records. Calls return a bool,
 * and getLastError() then holds the type, code and message. The code depends on the fake quota
 * provider as well as on the system's own error, so one failure can be reported as "no space" or
 * "other". The last test covers the mutex, whose misuse ends the process.
 */
#include "download/DLEFileHandle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "download/DLEMutex.h"
#include "download/RetryPolicy.h"
#include "download/tests/support/EngineLogCapture.h"
#include "download/tests/support/FakeClock.h"
#include "download/tests/support/FakeQuotaProvider.h"
#include "download/tests/support/TempDir.h"

namespace zevado {
namespace {

using testing::EngineLogCapture;
using testing::FakeClock;
using testing::FakeQuotaProvider;
using testing::TempDir;

TEST(DLEFileHandleTest, OpenMissingFileRetriesOnceThenClassifies) {
  TempDir dir;
  FakeClock clock;
  FakeQuotaProvider quota;
  EngineLogCapture log;
  DLEFileHandle handle(clock, quota);
  std::string path = dir.file("missing");
  EXPECT_FALSE(handle.open(path));
  // Two attempts with one pause between them. The fake clock records the 500 ms instead of waiting
  // for it.
  ASSERT_EQ(clock.sleeps().size(), 1u);
  EXPECT_EQ(clock.sleeps()[0], std::chrono::milliseconds(500));
  DownloadError error = handle.getLastError();
  EXPECT_EQ(error.type, ERROR_FILE_SYSTEM);
  EXPECT_EQ(error.code, kFileErrorOther);
  EXPECT_TRUE(log.contains("File handle for " + path + " couldn't be initialised. Retrying now."));
  EXPECT_TRUE(log.contains("Retry count: 2 reached, but File handle for " + path +
                           " couldn't be initialised."));
  EXPECT_FALSE(handle.isOpen());

  // The file is still just missing, but with no free bytes on the volume the same failure is now
  // classed as lack of space.
  quota.freeBytesValue = 0;  // a full volume
  EXPECT_FALSE(handle.open(path));
  EXPECT_EQ(handle.getLastError().code, kFileErrorNoSpace);
}

TEST(DLEFileHandleTest, OnlyARegularFileIsOpenedNeverALinkOrAFifo) {
  TempDir dir;
  FakeClock clock;
  FakeQuotaProvider quota;
  std::string target = dir.file("target");
  TempDir::write(target, "keep");
  std::string link = dir.file("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::mkdir(dir.file("folder").c_str(), 0700);
  // The link is refused although it points to a regular file. The FIFO has no process at its other
  // end, so an open that waited for one would hang the test.
  for (const std::string& path : {link, fifo, dir.file("folder")}) {
    SCOPED_TRACE(path);
    EngineLogCapture log;
    DLEFileHandle handle(clock, quota);
    EXPECT_FALSE(handle.open(path));
    EXPECT_FALSE(handle.isOpen());
    EXPECT_EQ(handle.getLastError().type, ERROR_FILE_SYSTEM);
  }
  EXPECT_TRUE(clock.sleeps().empty()) << "refused at once, not tried again";
  EXPECT_EQ(TempDir::read(target), "keep");

  DLEFileHandle handle(clock, quota);
  ASSERT_TRUE(handle.open(target));
  uint64_t length = 0;
  ASSERT_TRUE(handle.size(length));
  // Opening must not truncate: the four bytes of "keep" are still there.
  EXPECT_EQ(length, 4u);
}

TEST(DLEFileHandleTest, WriteAndReadAtOffsets) {
  TempDir dir;
  std::string path = dir.file("f");
  TempDir::write(path, "");
  DLEFileHandle handle;
  ASSERT_TRUE(handle.open(path));
  // Writing past the end leaves a gap that reads as zeros: 5 bytes of "hello", 5 zeros and 5 of
  // "world" make 15.
  ASSERT_TRUE(handle.writeAt(10, "world", 5));
  ASSERT_TRUE(handle.writeAt(0, "hello", 5));
  EXPECT_EQ(TempDir::read(path), std::string("hello\0\0\0\0\0world", 15));

  char buffer[8] = {};
  uint32_t got = 0;
  ASSERT_TRUE(handle.readAt(10, buffer, 5, &got));
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(std::string(buffer, 5), "world");
  // The filler shows how far a read goes. From offset 13 of 15 only "ld" arrives, so the third
  // byte must still be x.
  std::memset(buffer, 'x', sizeof buffer);
  ASSERT_TRUE(handle.readAt(13, buffer, 8, &got));  // short read at the end
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(std::string(buffer, 3), "ldx");

  std::vector<char> all;
  uint64_t length = 99;
  // 15 - 5 leaves 10 bytes, but the buffer gets 11: a zero byte always follows the data and is not
  // counted in length. Thus even an empty result has size 1.
  ASSERT_TRUE(handle.readToEnd(5, all, length));
  EXPECT_EQ(length, 10u);
  ASSERT_EQ(all.size(), 11u);
  EXPECT_EQ(std::string(all.data() + 5, 5), "world");
  EXPECT_EQ(all[10], '\0');
  ASSERT_TRUE(handle.readToEnd(15, all, length));
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], '\0');
  // Starting beyond the end succeeds with length 0, just like starting exactly at it.
  ASSERT_TRUE(handle.readToEnd(100, all, length));
  EXPECT_EQ(length, 0u);

  EXPECT_TRUE(handle.close());
  // Closing a closed handle succeeds too, so callers need not track whether it is open.
  EXPECT_TRUE(handle.close());
  ASSERT_TRUE(handle.open(path));  // usable again after a close
  EXPECT_TRUE(handle.readAt(0, buffer, 5));
}

TEST(DLEFileHandleTest, OperationsWithoutAnOpenFileFail) {
  EngineLogCapture log;
  DLEFileHandle handle;
  EXPECT_FALSE(handle.writeAt(0, "x", 1));
  EXPECT_EQ(handle.getLastError().message,
            "Failed to write the segment in the file which is to be downloaded");
  char c;
  EXPECT_FALSE(handle.readAt(0, &c, 1));
  std::vector<char> all;
  uint64_t length = 0;
  EXPECT_FALSE(handle.readToEnd(0, all, length));
  // One line from each of the three refused calls: writeAt, readAt and readToEnd.
  EXPECT_EQ(log.count("file handler not initialized"), 3);
}

TEST(DLEFileHandleTest, WriteFailureIsATypeOneError) {
  TempDir dir;
  std::string path = dir.file("f");
  TempDir::write(path, "");
  FakeQuotaProvider quota;
  DLEFileHandle handle(Clock::system(), quota);
  ASSERT_TRUE(handle.open(path));
  // Beyond the largest offset a file may have.
  EXPECT_FALSE(handle.writeAt(UINT64_MAX - 1, "x", 1));
  DownloadError error = handle.getLastError();
  EXPECT_EQ(error.type, ERROR_FILE_SYSTEM);
  EXPECT_EQ(error.code, kFileErrorOther);
  EXPECT_EQ(error.message, "Failed to write the segment in the file which is to be downloaded");
  quota.quotaResult = 1;  // quota used up
  quota.quotaAvailable = 0;
  // The same impossible write again; only the provider's answer has changed, and with it the code.
  EXPECT_FALSE(handle.writeAt(UINT64_MAX - 1, "x", 1));
  EXPECT_EQ(handle.getLastError().code, kFileErrorNoSpace);
}

TEST(DLEFileHandleTest, NoSpaceFromTheSystemIsADiskFull) {
  // /dev/full answers every write with ENOSPC while its volume shows free space.
  FakeQuotaProvider roomy;
  // The provider reports room here, so the no-space code can only come from the ENOSPC of the
  // write itself.
  DLEFileHandle handle(Clock::system(), roomy);
  // /dev/full is a character device, not a regular file, so this kind has to be asked for.
  ASSERT_TRUE(handle.open("/dev/full", DLEFileHandle::Kind::kRegularFileOrDevice));
  EXPECT_FALSE(handle.writeAt(0, "x", 1));
  DownloadError error = handle.getLastError();
  EXPECT_EQ(error.type, ERROR_FILE_SYSTEM);
  EXPECT_EQ(error.code, kFileErrorNoSpace);
  DLEErrorInfo info;
  // The handle's file code is internal; this mapping turns it into the disk-full type found in
  // DLEErrorInfo.
  RetryPolicy::mapFileSystemError(error.code, "", info);
  EXPECT_EQ(info.errorType, ERROR_OUTPUT_DISK_FULL);
}

TEST(DLEMutexDeathTest, FailuresEndTheProcessWithTheirStatus) {
  // In this style the child process runs the test binary afresh instead of continuing from a plain
  // fork, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        DLEMutex mutex;
        mutex.init();
        mutex.lock();
        mutex.destroy();  // busy
      },
      ::testing::ExitedWithCode(232), "");
  // The counterpart: a mutex unlocked before destroy() lets the block reach _exit(7), so status 7
  // proves that none of the calls ended the process.
  EXPECT_EXIT(
      {
        DLEMutex mutex;
        mutex.init();
        mutex.lock();
        mutex.unlock();
        mutex.destroy();
        ::_exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace zevado
