/*
 * Checks folder and file operations that act on behalf of one owner and report errno values. Paths
 * are walked from folder to folder: missing ones can be made with an exact mode, while a link or a
 * folder of a third user on the way stops the walk. File operations then work by bare name inside
 * an opened folder, or read a whole file up to a limit. The tests build real files, links and
 * FIFOs in a temporary folder and check both the result and that nothing appeared elsewhere. The
 * ownership test needs root and is skipped without it.
 */
#include "platform/OwnedPath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ConsoleUser.h"
#include "platform/FdGuard.h"
#include "platform/tests/support/TempRoot.h"

namespace {

using zzplatform::PathOwner;

// With the process's own ids as the owner, the tests that use it need no root rights.
PathOwner self() { return {geteuid(), getegid()}; }

// lstat describes a link itself rather than its target, so a link left in place of a folder would
// show up.
struct stat statOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st;
}

TEST(OwnedPathTest, MakesMissingFoldersWithTheExactMode) {
  zztest::TempRoot tmp(false);
  std::string target = tmp / "home/u/Library/Logs";
  // None of home, u, Library and Logs exists yet, and the trailing slash must not count as one
  // more, empty name.
  ASSERT_EQ(zzplatform::MakeOwnedFolders(target + "/", self(), 0700), 0);
  // The mode applies to the folders made on the way as well as to the last one. The mask 07777
  // drops the file type bits that st_mode also carries.
  EXPECT_EQ(statOf(tmp / "home").st_mode & 07777, 0700u);
  EXPECT_EQ(statOf(target).st_mode & 07777, 0700u);
  // An existing folder is accepted and left as it is.
  chmod(target.c_str(), 0750);
  // 0700 is asked for, but the folder keeps its 0750: the mode is only for folders the call makes
  // itself.
  ASSERT_EQ(zzplatform::MakeOwnedFolders(target, self(), 0700), 0);
  EXPECT_EQ(statOf(target).st_mode & 07777, 0750u);

  int fd = -1;
  // With the create flag off, a missing folder is reported and not made. A relative path is
  // refused even with the flag on.
  EXPECT_EQ(zzplatform::OpenOwnedFolder(tmp / "home/u/none", self(), false, 0, &fd), ENOENT);
  EXPECT_EQ(zzplatform::OpenOwnedFolder("relative/path", self(), true, 0700, &fd), EINVAL);
  tmp.write("home/u/file", "x");
  // A regular file in the middle of the path ends the walk.
  EXPECT_EQ(zzplatform::MakeOwnedFolders(tmp / "home/u/file/sub", self(), 0700), ENOTDIR);
}

TEST(OwnedPathTest, NeverFollowsALink) {
  zztest::TempRoot tmp(false);
  std::string outside = tmp.mkdirs("outside");
  tmp.mkdirs("home/u");
  ASSERT_EQ(symlink(outside.c_str(), (tmp / "home/u/Library").c_str()), 0);

  // The link stands in the middle of the path. Besides the error, the link's target must not have
  // gained a Logs folder.
  EXPECT_EQ(zzplatform::MakeOwnedFolders(tmp / "home/u/Library/Logs", self(), 0700), ELOOP);
  EXPECT_NE(access((outside + "/Logs").c_str(), F_OK), 0);

  // A file is created only where nothing is: a link at the name is not followed.
  int dir = -1, fd = -1;
  ASSERT_EQ(zzplatform::OpenOwnedFolder(tmp / "home/u", self(), false, 0, &dir), 0);
  // The link's target does not exist, so a create that followed the link would make a new file
  // outside the folder.
  ASSERT_EQ(symlink((outside + "/target").c_str(), (tmp / "home/u/new").c_str()), 0);
  EXPECT_EQ(zzplatform::CreateOwnedFile(dir, "new", nullptr, 0600, &fd), EEXIST);
  EXPECT_NE(access((outside + "/target").c_str(), F_OK), 0);
  // The name has to be a single component, otherwise it could lead out of the opened folder.
  EXPECT_EQ(zzplatform::CreateOwnedFile(dir, "../escape", nullptr, 0600, &fd), EINVAL);
  ASSERT_EQ(zzplatform::CreateOwnedFile(dir, "fresh", nullptr, 0640, &fd), 0);
  EXPECT_EQ(statOf(tmp / "home/u/fresh").st_mode & 07777, 0640u);
  close(fd);
  close(dir);
}

TEST(OwnedPathTest, ReadsOnlyRegularFilesWithinTheLimit) {
  zztest::TempRoot tmp(false);
  std::string secret = tmp.write("outside/secret", "root only");
  tmp.write("home/u/plain", "0123456789");
  ASSERT_EQ(symlink(secret.c_str(), (tmp / "home/u/link").c_str()), 0);
  ASSERT_EQ(mkfifo((tmp / "home/u/fifo").c_str(), 0600), 0);
  tmp.mkdirs("home/u/folder");
  ASSERT_EQ(symlink(tmp.mkdirs("outside/dir").c_str(), (tmp / "home/u/linked").c_str()), 0);
  // Has the same name as the plain file in home/u, but other content, so a read that went through
  // the linked folder would show.
  tmp.write("outside/dir/plain", "elsewhere");

  // The limit is inclusive: the plain file has 10 bytes, so 10 reads it and 9 gives EFBIG rather
  // than a shortened text. A link is refused both as the file itself and as a folder on the way.
  struct Case {
    const char* relative;
    size_t limit;
    int result;
  } cases[] = {
      {"home/u/plain", 10, 0},       {"home/u/plain", 9, EFBIG},
      {"home/u/link", 100, ELOOP},   {"home/u/fifo", 100, EINVAL},  // a FIFO never blocks
      {"home/u/folder", 100, EINVAL}, {"home/u/linked/plain", 100, ELOOP},
      {"home/u/missing", 100, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    std::string content = "unchanged";
    EXPECT_EQ(zzplatform::ReadOwnedFile(tmp / c.relative, self(), c.limit, &content), c.result);
    // On failure the caller's string keeps its old content, with no partial text in it.
    EXPECT_EQ(content, c.result == 0 ? "0123456789" : "unchanged");
  }
}

TEST(OwnedPathTest, DeletesOnlyTheSameRegularFile) {
  zztest::TempRoot tmp(false);
  std::string image = tmp.write("home/u/image.dmg", "image");
  // The device and inode numbers taken here identify the file from now on, whatever its name is.
  struct stat recorded = statOf(image);
  int raw = -1;
  ASSERT_EQ(zzplatform::OpenOwnedFolder(tmp / "home/u", self(), false, 0, &raw), 0);
  zzplatform::FdGuard dir(raw);

  // Replaced by another file, or by a link to the very file: kept.
  std::string kept = tmp.write("outside/image.dmg", "other");
  // A rename keeps the inode, so the link made next leads to the recorded file itself. It is still
  // refused, because the entry under the name is a link and not a regular file.
  ASSERT_EQ(rename(image.c_str(), (tmp / "outside/moved").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "outside/moved").c_str(), image.c_str()), 0);
  EXPECT_EQ(zzplatform::DeleteFileAtIfSame(dir.get(), "image.dmg", recorded.st_dev,
                                           recorded.st_ino),
            EINVAL);
  ASSERT_EQ(unlink(image.c_str()), 0);
  // A hard link puts a regular file with another inode under the name: the type is right but the
  // identity is not, hence ESTALE instead of EINVAL.
  ASSERT_EQ(link(kept.c_str(), image.c_str()), 0);
  EXPECT_EQ(zzplatform::DeleteFileAtIfSame(dir.get(), "image.dmg", recorded.st_dev,
                                           recorded.st_ino),
            ESTALE);
  EXPECT_EQ(access(image.c_str(), F_OK), 0);

  // The recorded file returns to its name with its old inode, so the same call now deletes it.
  ASSERT_EQ(rename((tmp / "outside/moved").c_str(), image.c_str()), 0);
  EXPECT_EQ(zzplatform::DeleteFileAtIfSame(dir.get(), "image.dmg", recorded.st_dev,
                                           recorded.st_ino),
            0);
  EXPECT_NE(access(image.c_str(), F_OK), 0);
  EXPECT_EQ(zzplatform::DeleteFileAtIfSame(dir.get(), "../x", 0, 0), EINVAL);
}

TEST(OwnedPathTest, RootHandsNewItemsToTheOwnerAndRefusesStrangers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand items to another user";
  zzplatform::UserInfo nobody;
  if (!zzplatform::LookupUserByName("nobody", &nobody)) GTEST_SKIP() << "no user 'nobody'";
  zztest::TempRoot tmp(false);
  PathOwner owner{nobody.uid, nobody.gid};

  // Run as root, so without the hand-over the new folders would belong to root.
  ASSERT_EQ(zzplatform::MakeOwnedFolders(tmp / "home/nobody/Library", owner, 0700), 0);
  struct stat st = statOf(tmp / "home/nobody/Library");
  EXPECT_EQ(st.st_uid, nobody.uid);
  EXPECT_EQ(st.st_gid, nobody.gid);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  int dir = -1, fd = -1;
  ASSERT_EQ(zzplatform::OpenOwnedFolder(tmp / "home/nobody/Library", owner, false, 0, &dir), 0);
  // Passing an owner gives the new file to that account; the link test above passes null and gets
  // no hand-over.
  ASSERT_EQ(zzplatform::CreateOwnedFile(dir, "f", &owner, zzplatform::kDefaultMode, &fd), 0);
  close(fd);
  close(dir);
  EXPECT_EQ(statOf(tmp / "home/nobody/Library/f").st_uid, nobody.uid);

  // A folder of a third user on the way is refused, and nothing is made below it.
  std::string foreign = tmp.mkdirs("home/nobody/foreign");
  // This uid is neither root's nor the owner's, which makes the folder a stranger's.
  ASSERT_EQ(chown(foreign.c_str(), nobody.uid + 1000, nobody.gid), 0);
  EXPECT_EQ(zzplatform::MakeOwnedFolders(foreign + "/x", owner, 0700), EPERM);
  EXPECT_NE(access((foreign + "/x").c_str(), F_OK), 0);

  // The root prefix is where the walk starts: its own owner is not questioned,
  // what lies below it is.
  setenv("ZADARIZIZO_ROOT", foreign.c_str(), 1);
  // The same call gave EPERM above; only the prefix has changed, so that the walk now begins at
  // this folder.
  EXPECT_EQ(zzplatform::MakeOwnedFolders(foreign + "/x", owner, 0700), 0);
  std::string sub = tmp.mkdirs("home/nobody/foreign/sub");
  // One level below the prefix the owner check applies again.
  ASSERT_EQ(chown(sub.c_str(), nobody.uid + 1000, nobody.gid), 0);
  EXPECT_EQ(zzplatform::MakeOwnedFolders(sub + "/y", owner, 0700), EPERM);
  unsetenv("ZADARIZIZO_ROOT");
}

TEST(OwnedPathTest, UmaskIsReadWithoutChangingIt) {
  // umask can only be read by setting it. This call sets a known value and keeps the old one; the
  // last call puts the old one back and at the same time returns what the function under test left
  // behind.
  mode_t before = umask(027);
  EXPECT_EQ(zzplatform::ProcessUmask(), 027u);
  EXPECT_EQ(umask(before), 027u);
}

}  // namespace
