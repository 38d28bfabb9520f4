/*
 * Exercises copying, merging, removing and creating folder trees on real files in a temporary
 * root. The calls under test return 0 or an errno value directly, so results are compared with
 * codes such as EEXIST and the global errno is not read. Each test builds its own tree, runs the
 * call, then looks at content, modes and link targets. Tests whose expected modes could depend on
 * the umask set it for a scope.
 */
#include "platform/FileTree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/tests/support/TempRoot.h"
#include "testbed/TestFiles.h"

namespace {

using zzplatform::CopyTree;
using zzplatform::RemoveTree;
using zzplatform::TreeCopyMode;
using zztest::TempRoot;

using zztestbed::permissionsOf;

TEST(FileTreeTest, CopyKeepsLinksModesAndRefusesExistingDestination) {
  TempRoot tmp(false);
  tmp.write("src/bin/tool", "#!/bin/sh\n");
  // An unusual mode, so a copy that fell back to a default such as 0644 or 0755 would fail the
  // check.
  chmod((tmp / "src/bin/tool").c_str(), 0751);
  ASSERT_EQ(symlink("bin/tool", (tmp / "src/link").c_str()), 0);
  tmp.mkdirs("src/empty", 0700);

  ASSERT_EQ(CopyTree(tmp / "src", tmp / "dst", TreeCopyMode::kNew), 0);
  EXPECT_EQ(TempRoot::read(tmp / "dst/bin/tool"), "#!/bin/sh\n");
  EXPECT_EQ(permissionsOf(tmp / "dst/bin/tool"), 0751u);
  EXPECT_EQ(permissionsOf(tmp / "dst/empty"), 0700u);
  char target[64] = {};
  // readlink() adds no terminator; the zeroed buffer and the size less one keep target a valid
  // string. The link text has to stay relative, as a rewritten absolute path would tie the copy to
  // the source.
  ASSERT_GT(readlink((tmp / "dst/link").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "bin/tool");

  // kNew refuses a destination that exists, even one made from the same source.
  EXPECT_EQ(CopyTree(tmp / "src", tmp / "dst", TreeCopyMode::kNew), EEXIST);
  // A copy into its own source would keep meeting the files it has just made, so it is refused up
  // front.
  EXPECT_EQ(CopyTree(tmp / "src", tmp / "src/inside", TreeCopyMode::kNew), EINVAL);
  EXPECT_EQ(CopyTree(tmp / "missing", tmp / "x", TreeCopyMode::kNew), ENOENT);
}

// Sets the umask for a scope.
class ScopedUmask {
 public:
  // umask() sets the new mask and returns the old one, which is the only way to learn it. The mask
  // belongs to the whole process, so the destructor must put it back even when an ASSERT leaves
  // the test early.
  explicit ScopedUmask(mode_t mask) : saved_(umask(mask)) {}
  ~ScopedUmask() { umask(saved_); }

 private:
  mode_t saved_;
};

// Copies must end with the source's permission bits whatever the umask is, but without
// set-user-id, set-group-id or sticky bits.
TEST(FileTreeTest, CopiesGetExactModesWithoutSetIdBits) {
  // With 0077 a file created as 0644 would end up 0600 unless its mode is set afterwards. The same
  // values are expected under both masks.
  for (mode_t mask : {0000, 0077}) {
    SCOPED_TRACE(mask);
    TempRoot tmp(false);
    ScopedUmask scoped(mask);
    tmp.write("src/bin/setuid", "#!/bin/sh\n");
    tmp.write("src/bin/plain", "data");
    // 06755 is 0755 plus both set-id bits, so 0755 is expected. The folder's 03775 is 0775 plus
    // set-group-id and sticky, which gives 0775.
    ASSERT_EQ(chmod((tmp / "src/bin/setuid").c_str(), 06755), 0);
    ASSERT_EQ(chmod((tmp / "src/bin/plain").c_str(), 0644), 0);
    ASSERT_EQ(chmod((tmp / "src/bin").c_str(), 03775), 0);
    // Neither destination exists yet, so this also shows that kMerge creates its top folder.
    for (TreeCopyMode mode : {TreeCopyMode::kNew, TreeCopyMode::kMerge}) {
      std::string dst = tmp / (mode == TreeCopyMode::kNew ? "new" : "merged");
      ASSERT_EQ(CopyTree(tmp / "src", dst, mode), 0);
      EXPECT_EQ(permissionsOf(dst + "/bin/setuid"), 0755u);
      EXPECT_EQ(permissionsOf(dst + "/bin/plain"), 0644u);
      EXPECT_EQ(permissionsOf(dst + "/bin"), 0775u);
      // The source's top folder was made under the current mask, so its mode is read back, not
      // written as a constant.
      EXPECT_EQ(permissionsOf(dst), permissionsOf(tmp / "src") & 0777);
    }
  }
}

TEST(FileTreeTest, MergeReplacesFilesAndLinksWithoutWritingThroughThem) {
  TempRoot tmp(false);
  tmp.write("src/a.txt", "new");
  tmp.write("src/sub/b.txt", "b");
  tmp.write("dst/keep.txt", "kept");
  std::string victim = tmp.write("victim.txt", "victim");
  tmp.mkdirs("dst");
  // dst/a.txt now points at the victim. Opening it for writing would overwrite the victim, so a
  // merge has to replace the link itself.
  ASSERT_EQ(symlink(victim.c_str(), (tmp / "dst/a.txt").c_str()), 0);

  ASSERT_EQ(CopyTree(tmp / "src", tmp / "dst", TreeCopyMode::kMerge), 0);
  EXPECT_EQ(TempRoot::read(tmp / "dst/a.txt"), "new");
  EXPECT_EQ(TempRoot::read(tmp / "dst/sub/b.txt"), "b");
  EXPECT_EQ(TempRoot::read(tmp / "dst/keep.txt"), "kept");
  EXPECT_EQ(TempRoot::read(victim), "victim");

  // A destination folder that is a link is not entered.
  std::string elsewhere = tmp.mkdirs("elsewhere");
  ASSERT_EQ(symlink(elsewhere.c_str(), (tmp / "linkdst").c_str()), 0);
  EXPECT_EQ(CopyTree(tmp / "src", tmp / "linkdst", TreeCopyMode::kMerge), ENOTDIR);
  EXPECT_NE(access((elsewhere + "/a.txt").c_str(), F_OK), 0);
}

// Removal deletes links as entries and leaves what they point to. One link sits deep in the tree
// and another is the path passed in.
TEST(FileTreeTest, RemoveNeverFollowsLinks) {
  TempRoot tmp(false);
  std::string keep = tmp.write("outside/keep.txt", "keep");
  tmp.write("tree/a/b/c.txt", "c");
  ASSERT_EQ(symlink((tmp / "outside").c_str(), (tmp / "tree/a/out").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "outside").c_str(), (tmp / "toplink").c_str()), 0);

  ASSERT_EQ(RemoveTree(tmp / "tree"), 0);
  EXPECT_NE(access((tmp / "tree").c_str(), F_OK), 0);
  EXPECT_EQ(TempRoot::read(keep), "keep");

  ASSERT_EQ(RemoveTree(tmp / "toplink"), 0);
  EXPECT_EQ(TempRoot::read(keep), "keep");
  EXPECT_EQ(RemoveTree(tmp / "missing"), ENOENT);
  // The root in either spelling and a path ending in "." are refused before anything is deleted.
  EXPECT_EQ(RemoveTree("/"), EINVAL);
  EXPECT_EQ(RemoveTree("//"), EINVAL);
  EXPECT_EQ(RemoveTree(tmp / "."), EINVAL);
}

TEST(FileTreeTest, MakeFoldersWalksThePathAndReportsEachNewFolder) {
  TempRoot tmp(false);
  ScopedUmask mask(022);
  tmp.write("file", "x");
  tmp.mkdirs("have", 0700);
  std::vector<std::string> made;
  // Called for each folder made; returning 0 lets the walk go on.
  auto record = [&](const std::string& folder) {
    made.push_back(folder);
    return 0;
  };
  // The doubled slash and "." are skipped as steps but kept in the reported paths, and the
  // trailing slash is dropped. The existing "have" is not reported. 0777 under umask 022 gives
  // 0755.
  ASSERT_EQ(zzplatform::MakeFolders(tmp / "have//./a/b/", 0777, record), 0);
  EXPECT_EQ(made, (std::vector<std::string>{tmp / "have//./a", tmp / "have//./a/b"}));
  EXPECT_EQ(permissionsOf(tmp / "have/a/b"), 0755u);
  EXPECT_EQ(permissionsOf(tmp / "have"), 0700u);  // existing folders are left as they are
  EXPECT_EQ(zzplatform::MakeFolders(tmp / "have/a/b", 0777, record), 0);
  EXPECT_EQ(made.size(), 2u);

  // A file in the middle of the path and one at its end give the same error.
  EXPECT_EQ(zzplatform::MakeFolders(tmp / "file/x", 0777), ENOTDIR);
  EXPECT_EQ(zzplatform::MakeFolders(tmp / "file", 0777), ENOTDIR);
  // The callback's error ends the walk at the first new folder.
  EXPECT_EQ(zzplatform::MakeFolders(tmp / "c/d", 0777, [](const std::string&) { return EPERM; }),
            EPERM);
  // The folder is made before its callback runs, so c stays behind after the error and c/d is
  // never reached.
  EXPECT_EQ(access((tmp / "c").c_str(), F_OK), 0);
  EXPECT_NE(access((tmp / "c/d").c_str(), F_OK), 0);
}

// MakeFolders lets the umask narrow the mode, but this call does not: 0755 under mask 077 would
// otherwise become 0700.
TEST(FileTreeTest, FreshFolderIsNewAndGetsItsExactMode) {
  TempRoot tmp(false);
  ScopedUmask mask(077);
  ASSERT_EQ(zzplatform::MakeFreshFolder(tmp / "fresh", 0755), 0);
  EXPECT_EQ(permissionsOf(tmp / "fresh"), 0755u);
  // A refused call must not touch the existing folder, so its mode stays 0755.
  EXPECT_EQ(zzplatform::MakeFreshFolder(tmp / "fresh", 0700), EEXIST);
  EXPECT_EQ(permissionsOf(tmp / "fresh"), 0755u);
  // A link to a folder counts as something already there, and is not accepted in place of a new
  // folder.
  ASSERT_EQ(symlink((tmp / "fresh").c_str(), (tmp / "link").c_str()), 0);
  EXPECT_EQ(zzplatform::MakeFreshFolder(tmp / "link", 0700), EEXIST);
  // Missing parents are not created, unlike with MakeFolders.
  EXPECT_EQ(zzplatform::MakeFreshFolder(tmp / "missing/x", 0700), ENOENT);
  EXPECT_EQ(zzplatform::MakeFreshFolder("", 0700), EINVAL);
}

}  // namespace
