/*
 * Exercises how a bridge is opened and what it refuses, with no peer process on the other side. A
 * good opening therefore gets past the path checks and ends in 4 for want of a reader, while a
 * refused path gives -4 and bad arguments give -7. The fixture supplies the folder and a base
 * name, and the tests look at the FIFOs on disk, the log and the bridge's state after each
 * attempt. Cases that need to change a file's owner run only as root.
 */
#include "core/CommBridge.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/support/LogCapture.h"
#include "core/tests/support/PipeTestRoot.h"

using zevozo::CBPacket;
using zevozo::CommBridge;
using zevozo::testing::LogCapture;
using zevozo::testing::ScopedEnv;

namespace {

class CommBridgeTest : public zevozo::testing::PipeTestRoot {};

// Counts the messages that begin with the prefix; rfind from position 0 does not look further into
// the text.
int CountMessages(const LogCapture& log, const std::string& prefix) {
  int n = 0;
  for (const auto& line : log.lines())
    if (line.message.rfind(prefix, 0) == 0) ++n;
  return n;
}

// lstat reports a symbolic link itself and not its target. A missing path gives 0, which no file
// type test accepts.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST_F(CommBridgeTest, UnopenedChannelRefusesReadsAndWrites) {
  CommBridge bridge;
  CBPacket packet;
  // A marker value: it must survive the refused read.
  packet.type = 77;
  EXPECT_EQ(bridge.ReadPacket(packet), -4);
  EXPECT_EQ(packet.type, 77) << "nothing is handed out";
  EXPECT_EQ(bridge.WritePacket(packet), -4);
  // Closing a channel that was never opened counts as success.
  EXPECT_EQ(bridge.closeBridge(), 0);
  EXPECT_EQ(bridge.pipePath(), "");

  CommBridge other;
  const std::string prefix = "edt.CB.PipeDataTransfer";
  EXPECT_EQ(bridge.lockName().rfind(prefix, 0), 0u);
  // 36 characters follow the fixed prefix, and they differ between two bridges in the same
  // process.
  EXPECT_EQ(bridge.lockName().size(), prefix.size() + 36);
  EXPECT_NE(bridge.lockName(), other.lockName());
}

TEST_F(CommBridgeTest, BadArgumentsAreRefusedAndMakeNoFiles) {
  struct Case {
    int context;
    std::string name;
    const char* log;
  };
  // The contexts 0, 5 and -1 are out of range, while the name cases use valid contexts so that
  // only the name can be at fault. The name with a NUL needs its explicit length, or it would
  // shrink to "a".
  const std::vector<Case> cases = {
      {0, name_, "Pipe context is invalid with value 0"},
      {5, name_, "Pipe context is invalid with value 5"},
      {-1, name_, "Pipe context is invalid with value -1"},
      {1, "", "Pipe name is empty."},
      {3, "", "Pipe name is empty."},
      {1, "../" + name_, "is not a plain file name"},
      {3, std::string("a\0b", 3), "is not a plain file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    LogCapture log;
    CommBridge bridge;
    EXPECT_EQ(bridge.initCommBridge(c.context, c.name, false, 0), -7);
    EXPECT_TRUE(log.contains(c.log));
    EXPECT_FALSE(bridge.isInitialised());
    EXPECT_TRUE(tmpFolderIsEmpty());
  }
  // This is where the name starting with "../" would have put its FIFO, outside the folder checked
  // in the loop.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/" + name_ + "_IN"));
}

TEST_F(CommBridgeTest, WriteOpenAttemptsFollowWaitAndTimeout) {
  LogCapture log;
  CommBridge bridge;
  // Under 500 ms with waiting there is no attempt at all.
  EXPECT_EQ(bridge.initCommBridge(1, name_, true, 499), 4);
  EXPECT_EQ(CountMessages(log, "Opening write pipe returned status"), 0);
  EXPECT_TRUE(log.contains("Opening write pipe failed. Errno couldn't be determined."));
  EXPECT_FALSE(bridge.isInitialised());
  // The path is set even though the opening failed.
  EXPECT_EQ(bridge.pipePath(), tmpFolder() + "/" + name_);

  // Without waiting, exactly one; the FIFOs of the first opening are reused.
  EXPECT_EQ(bridge.initCommBridge(1, name_, false, 100000), 4);
  EXPECT_EQ(CountMessages(log, "Opening write pipe returned status"), 1);
  EXPECT_TRUE(log.contains("Write pipe already exists."));
  EXPECT_TRUE(log.contains("Read pipe already exists."));
  EXPECT_TRUE(S_ISFIFO(ModeOf(fifo("_IN"))));
  EXPECT_TRUE(S_ISFIFO(ModeOf(fifo("_OUT"))));
  CBPacket packet;
  EXPECT_EQ(bridge.ReadPacket(packet), -4) << "a failed opening leaves the channel closed";
}

TEST_F(CommBridgeTest, NewFifosAreMode0600WhateverTheUmask) {
  // A mask of 0 removes nothing and 0277 would cut 0600 down to 0400, so a mode of 0600 under both
  // cannot come from the creating call's mode argument alone.
  for (mode_t mask : {mode_t{0}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    // A name for each mask makes both rounds create new FIFOs and not find the earlier ones.
    std::string name = name_ + "-" + std::to_string(mask);
    // The umask belongs to the whole process, so it is put back right after the opening, before an
    // assertion can leave the test.
    mode_t old = ::umask(mask);
    CommBridge bridge;
    int rc = bridge.initCommBridge(3, name, false, 0);
    ::umask(old);
    EXPECT_EQ(rc, 4);
    for (const char* suffix : {"_IN", "_OUT"}) {
      struct stat st;
      ASSERT_EQ(::lstat((tmpFolder() + "/" + name + suffix).c_str(), &st), 0) << suffix;
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
      // The wide mask also covers the set-id and sticky bits, which must be clear.
      EXPECT_EQ(st.st_mode & 07777, 0600u) << suffix;
      EXPECT_EQ(st.st_uid, ::geteuid());
    }
  }
}

TEST_F(CommBridgeTest, RootHandsNewFifosToTheConsoleUser) {
  struct passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and a 'nobody' account";
  // Names the console user by uid for this test, so the expected owner does not depend on who is
  // logged in.
  ScopedEnv console("ZADARIZIZO_CONSOLE_USER", std::to_string(nobody->pw_uid).c_str());
  CommBridge bridge;
  EXPECT_EQ(bridge.initCommBridge(1, name_, false, 0), 4);
  for (const char* suffix : {"_IN", "_OUT"}) {
    struct stat st;
    ASSERT_EQ(::lstat(fifo(suffix).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid) << suffix;
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  // The console user's FIFOs are the channel's own on the next opening.
  EXPECT_EQ(bridge.initCommBridge(3, name_, false, 0), 4);
}

// Whatever stands at a FIFO path before the channel opens decides whether the
// channel may use it. Context 1 writes _OUT and reads _IN.
TEST_F(CommBridgeTest, ExistingPathsAreUsedOnlyWhenPrivateFifosOfTheExpectedUser) {
  tmpFolder(true);
  const std::string target = root_ + "/target";
  const bool root = ::geteuid() == 0;
  struct passwd* nobody = ::getpwnam("nobody");
  // chown takes plain numbers, so no account with this uid has to exist.
  const uid_t foreign = 54321;

  // make puts something at the path and tells whether that worked; suffix chooses the write or the
  // read side, and the other side is left for the bridge to create.
  struct Case {
    const char* what;
    const char* suffix;
    std::function<bool(const std::string&)> make;
    int expected;
    bool onlyAsRoot;
    const char* console;  // ZADARIZIZO_CONSOLE_USER for the case
  };
  auto fifoWithMode = [](mode_t mode) {
    // mkfifo applies the umask to its mode, so chmod sets the exact bits afterwards; otherwise
    // 0666 could end up stricter than the case needs.
    return [mode](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0 && ::chmod(p.c_str(), mode) == 0; };
  };
  // Kept in a variable of its own because the table stores only a pointer to its text.
  std::string nobodyUid = nobody ? std::to_string(nobody->pw_uid) : "-";
  const std::vector<Case> cases = {
      {"symbolic link at the write FIFO", "_OUT",
       [&](const std::string& p) {
         std::ofstream(target) << "keep";
         return ::symlink(target.c_str(), p.c_str()) == 0;
       },
       -4, false, "-"},
      {"dangling symbolic link at the read FIFO", "_IN",
       [&](const std::string& p) { return ::symlink((root_ + "/nowhere").c_str(), p.c_str()) == 0; },
       -4, false, "-"},
      {"own FIFO open to everyone", "_IN", fifoWithMode(0666), -4, false, "-"},
      {"own FIFO writable by its group", "_OUT", fifoWithMode(0620), -4, false, "-"},
      {"regular file", "_OUT",
       [](const std::string& p) {
         int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
         return fd != -1 && ::close(fd) == 0;
       },
       -4, false, "-"},
      {"FIFO with a second hard link", "_IN",
       [&](const std::string& p) {
         return ::mkfifo(p.c_str(), 0600) == 0 && ::link(p.c_str(), (root_ + "/second").c_str()) == 0;
       },
       -4, false, "-"},
      {"another user's private FIFO", "_OUT",
       [&](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0 && ::chown(p.c_str(), foreign, foreign) == 0; },
       -4, true, "-"},
      {"own private FIFO", "_IN", fifoWithMode(0600), 4, false, "-"},
      {"the console user's private FIFO", "_OUT",
       [&](const std::string& p) {
         return nobody && ::mkfifo(p.c_str(), 0600) == 0 && ::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
       },
       4, true, nobodyUid.c_str()},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // These cases need chown to another user, which takes root, and some need the nobody account;
    // elsewhere they are passed over without failing the test.
    if (c.onlyAsRoot && (!root || !nobody)) continue;
    ScopedEnv console("ZADARIZIZO_CONSOLE_USER", c.console);
    // A name for each case keeps the FIFOs of one from being found by the next.
    std::string name = name_ + "-" + std::to_string(index++);
    std::string path = tmpFolder() + "/" + name + c.suffix;
    ASSERT_TRUE(c.make(path));
    struct stat before;
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);

    CommBridge bridge;
    // No peer: a path that passes the checks ends in 4 (no reader), one that
    // fails them in -4.
    EXPECT_EQ(bridge.initCommBridge(1, name, false, 0), c.expected);
    EXPECT_FALSE(bridge.isInitialised());

    struct stat after;
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << "a refused path is left as it was";
    EXPECT_EQ(after.st_uid, before.st_uid);
    // The same inode shows that the path was not deleted and created anew, which equal mode and
    // owner alone would not prove.
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  // Opening through the dangling link with creation allowed would have made this file.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/nowhere"));
  std::ifstream in(target);
  std::string text;
  in >> text;
  // The first case linked the write FIFO to this file, so unchanged content shows that nothing was
  // written or truncated through the link.
  EXPECT_EQ(text, "keep");
}

}  // namespace
