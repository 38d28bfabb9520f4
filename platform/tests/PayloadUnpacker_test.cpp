/*
 * Checks that unpacking a disk image's entries never writes outside the mount point, and that one
 * bad entry refuses the whole image. The rules for link targets and entry names are tested
 * directly. The other tests build an image with the writer, attach it through the command function
 * and look at the file system afterwards. The attach records are shared state too: after a refusal
 * they must be empty.
 */
#include "platform/PayloadUnpacker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/AttachRecordStore.h"
#include "platform/DiskImageWriter.h"
#include "platform/HdiutilCommand.h"
#include "platform/tests/support/ScratchRoot.h"

namespace {

using namespace zzplatform;
using zzplatform::testing::ScratchRoot;
namespace fs = std::filesystem;

// The depth is the number of folders between the link and the top. "../a" is fine at depth 1 and
// refused at depth 0. A ".." is accepted only at the front: "a/../b" is refused even at depth 5,
// because a could itself be a link and change where ".." leads.
TEST(PayloadUnpackerTest, LinkTargetRule) {
  struct Case {
    const char* target;
    size_t depth;
    bool inside;
  };
  for (const Case& c : std::vector<Case>{{"a", 0, true},
                                         {"a/b/", 0, true},
                                         {"../a", 1, true},
                                         {"./../a", 1, true},
                                         {"..", 1, true},
                                         {"../a", 0, false},
                                         {"../../a", 1, false},
                                         {"a/../b", 5, false},
                                         {"/etc/passwd", 5, false},
                                         {"", 1, false}}) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(PayloadUnpacker::LinkTargetStaysInside(c.target, c.depth), c.inside);
  }
  std::vector<std::string> parts;
  EXPECT_TRUE(PayloadUnpacker::SplitEntryName("a/b c/d", &parts));
  EXPECT_EQ(parts, (std::vector<std::string>{"a", "b c", "d"}));
}

// Every hostile image is refused as a whole: attach fails, the mount point it
// created is gone, nothing lands outside it and nothing is recorded.
TEST(PayloadUnpackerTest, HostileImagesAreRefused) {
  ScratchRoot root;
  const std::string mp = root / "mnt";
  // This is where the escaping entries aim: the mount point is root/mnt, so "../escaped" from its
  // top is exactly this path.
  const std::string outside = root / "escaped";
  struct Case {
    const char* name;
    std::function<void(DiskImageWriter&)> fill;
  };
  const std::vector<Case> cases = {
      {"absolute name", [&](DiskImageWriter& w) { w.addFile(outside, "x"); }},
      {"parent name", [](DiskImageWriter& w) { w.addFile("../escaped", "x"); }},
      {"parent inside a name", [](DiskImageWriter& w) { w.addFile("a/../../escaped", "x"); }},
      {"dot part", [](DiskImageWriter& w) { w.addFile("a/./b", "x"); }},
      {"empty part", [](DiskImageWriter& w) { w.addFile("a//b", "x"); }},
      {"empty name", [](DiskImageWriter& w) { w.addFile("", "x"); }},
      {"NUL in a name", [](DiskImageWriter& w) { w.addFile(std::string("a\0b", 3), "x"); }},
      {"link to an absolute path",
       [&](DiskImageWriter& w) {
         // The link leads to the folder above the mount point, so a write through it would land on
         // the watched path.
         w.addSymlink("l", root.path());
         w.addFile("l/escaped", "x");
       }},
      {"link climbing from the top", [](DiskImageWriter& w) { w.addSymlink("l", ".."); }},
      {"link climbing too far", [](DiskImageWriter& w) { w.addSymlink("a/l", "../../escaped"); }},
      {"link climbing after descending",
       [](DiskImageWriter& w) {
         // From folder a, the target goes down into b and then up three times, past a and past the
         // mount point, so it would end at the watched path. Counting only the leading ".." parts
         // would miss it.
         w.addDirectory("a/b");
         w.addSymlink("a/l", "b/../../../escaped");
       }},
      {"writing through an inside link",
       [](DiskImageWriter& w) {
         // This link stays inside and would be allowed alone; it is the file written through it
         // that is refused.
         w.addDirectory("a");
         w.addSymlink("l", "a");
         w.addFile("l/escaped", "x");
       }},
      {"file over a link",
       [](DiskImageWriter& w) {
         // A writer that followed the link would create a instead of l.
         w.addSymlink("l", "a");
         w.addFile("l", "x");
       }},
      {"repeated file",
       [](DiskImageWriter& w) {
         // A second entry of the same name is refused; neither the first nor the last one wins.
         w.addFile("f", "1");
         w.addFile("f", "2");
       }},
      {"folder through a file",
       [](DiskImageWriter& w) {
         // Here f would have to be both a file and a folder.
         w.addFile("f", "1");
         w.addFile("f/g", "2");
       }},
      {"folder over a file",
       [](DiskImageWriter& w) {
         w.addFile("f", "1");
         w.addDirectory("f");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiskImageWriter w;
    // A valid entry comes first, so the refusal has to leave no trace of files that were fine by
    // themselves.
    w.addFile("first", "written before the bad entry");
    c.fill(w);
    w.setPropertyList("<plist version=\"1.0\"><dict/></plist>");
    const std::string image = root / "hostile.dmg";
    ASSERT_TRUE(w.writeTo(image));
    std::string out, err;
    EXPECT_EQ(RunHdiutilCommand({"attach", image, "-mountpoint", mp}, &out, &err), 1);
    EXPECT_NE(err.find("attach failed"), std::string::npos);
    // symlink_status does not follow links, so a leftover link with a missing target would still
    // count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(mp)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
    EXPECT_FALSE(fs::exists(root / "a"));
    // A record left here would list an image as attached although its mount point is gone.
    std::vector<AttachedImage> list;
    EXPECT_EQ(ListAttachedImages(&list), kDiskImageOk);
    EXPECT_TRUE(list.empty());
  }
}

TEST(PayloadUnpackerTest, FoldersNamedOnlyByTheirContentsAreCreated) {
  ScratchRoot root;
  DiskImageWriter w;
  // Neither deep nor er has an entry before this file, so both have to be made from its path.
  w.addFile("deep/er/file", "x", 0644);
  w.addDirectory("deep", 0700);  // mode given after the fact still applies
  w.setPropertyList("<plist version=\"1.0\"><dict/></plist>");
  ASSERT_TRUE(w.writeTo(root / "i.dmg"));
  std::string out, err;
  ASSERT_EQ(RunHdiutilCommand({"attach", root / "i.dmg", "-mountpoint", root / "m"}, &out, &err), 0)
      << err;
  EXPECT_EQ(ScratchRoot::ReadText(root / "m/deep/er/file"), "x");
  // The mode 0700 given to the folder arrives as 0500: the write bit is taken away in the attached
  // tree.
  EXPECT_EQ(fs::status(root / "m/deep").permissions(),
            fs::perms::owner_read | fs::perms::owner_exec);
  // No entry ever names er, so it gets a default mode: read and search for everyone, 0555, again
  // without write bits.
  EXPECT_EQ(fs::status(root / "m/deep/er").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace
