#include "platform/FileTree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/tests/support/TempRoot.h"

namespace {

using zzplatform::CopyTree;
using zzplatform::RemoveTree;
using zzplatform::TreeCopyMode;
using zztest::TempRoot;

mode_t modeOf(const std::string& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(FileTreeTest, CopyKeepsLinksModesAndRefusesExistingDestination) {
  TempRoot tmp(false);
  tmp.write("src/bin/tool", "#!/bin/sh\n");
  chmod((tmp / "src/bin/tool").c_str(), 0751);
  ASSERT_EQ(symlink("bin/tool", (tmp / "src/link").c_str()), 0);
  tmp.mkdirs("src/empty", 0700);

  ASSERT_EQ(CopyTree(tmp / "src", tmp / "dst", TreeCopyMode::kNew), 0);
  EXPECT_EQ(TempRoot::read(tmp / "dst/bin/tool"), "#!/bin/sh\n");
  EXPECT_EQ(modeOf(tmp / "dst/bin/tool"), 0751u);
  EXPECT_EQ(modeOf(tmp / "dst/empty"), 0700u);
  char target[64] = {};
  ASSERT_GT(readlink((tmp / "dst/link").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "bin/tool");

  EXPECT_EQ(CopyTree(tmp / "src", tmp / "dst", TreeCopyMode::kNew), EEXIST);
  EXPECT_EQ(CopyTree(tmp / "src", tmp / "src/inside", TreeCopyMode::kNew), EINVAL);
  EXPECT_EQ(CopyTree(tmp / "missing", tmp / "x", TreeCopyMode::kNew), ENOENT);
}

TEST(FileTreeTest, MergeReplacesFilesAndLinksWithoutWritingThroughThem) {
  TempRoot tmp(false);
  tmp.write("src/a.txt", "new");
  tmp.write("src/sub/b.txt", "b");
  tmp.write("dst/keep.txt", "kept");
  std::string victim = tmp.write("victim.txt", "victim");
  tmp.mkdirs("dst");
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
  EXPECT_EQ(RemoveTree("/"), EINVAL);
  EXPECT_EQ(RemoveTree("//"), EINVAL);
  EXPECT_EQ(RemoveTree(tmp / "."), EINVAL);
}

}  // namespace
