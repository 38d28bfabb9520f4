// mountDMG / unmountDMG with the hdiutil stand-in's command, through a
// recording fake command that either forwards to it or gives canned answers.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "core/DiskImageUtils.h"
#include "core/FileUtils.h"
#include "core/Logger.h"
#include "core/tests/support/LogCapture.h"
#include "platform/DiskImageWriter.h"
#include "platform/HdiutilCommand.h"
#include "platform/tests/support/ScratchRoot.h"

namespace {

using zevozo::DiskImageUtils;
using zevozo::testing::LogCapture;
using zzplatform::testing::ScratchRoot;
namespace fs = std::filesystem;

using Argv = std::vector<std::string>;

class DiskImageUtilsTest : public ::testing::Test {
 protected:
  // A fixed answer for one verb: the exit status and the text for standard output. Nothing is
  // written to the error text.
  struct Canned {
    int status;
    std::string out;
  };

  void SetUp() override {
    // The command is process-wide and the lambda holds `this`, so TearDown() must take it out
    // before the fixture object is destroyed.
    DiskImageUtils::setToolCommand([this](const Argv& args, std::string* out, std::string* err) {
      calls_.push_back(args);
      // args[0] is the verb, such as "attach". An empty argument list must not be indexed, so it
      // counts as having no canned answer and is forwarded.
      auto it = args.empty() ? canned_.end() : canned_.find(args[0]);
      if (it != canned_.end()) {
        *out = it->second.out;
        return it->second.status;
      }
      return zzplatform::RunHdiutilCommand(args, out, err);
    });
  }
  // A null command restores the default one.
  void TearDown() override { DiskImageUtils::setToolCommand(nullptr); }

  void canned(const std::string& verb, int status, const std::string& out = "") {
    // Assigning replaces an earlier answer for the same verb, which lets a loop change the "info"
    // output from case to case.
    canned_[verb] = {status, out};
  }
  const std::vector<Argv>& calls() const { return calls_; }
  std::string image(const std::string& name) {
    zzplatform::DiskImageWriter w;
    // The content names the image, so reading it back through a mount point shows which image is
    // mounted there.
    w.addFile("Package/payload.bin", "payload of " + name);
    w.setPropertyList("<plist version=\"1.0\"><dict/></plist>");
    const std::string path = root_ / name;
    EXPECT_TRUE(w.writeTo(path));
    return path;
  }
  // Calls are compared as whole lists, so the order of the options counts as well, with the mount
  // point last.
  static Argv attachArgs(const std::string& img, const std::string& mp) {
    return {"attach",      img,         "-noverify", "-noautoopen", "-nobrowse",
            "-noautofsck", "-readonly", "-quiet",    "-mountpoint", mp};
  }

  ScratchRoot root_;
  LogCapture log_;
  std::map<std::string, Canned> canned_;
  std::vector<Argv> calls_;
};

TEST_F(DiskImageUtilsTest, AttachThenDetach) {
  const std::string img = image("pkg.dmg"), mp = root_ / "mnt/pkg";
  // A value left from before must be overwritten, whether mounting succeeds or fails.
  std::string mounted = "stale";
  bool byThisCall = false;
  ASSERT_TRUE(DiskImageUtils::mountDMG(img, mp, mounted, 0, byThisCall, nullptr));
  EXPECT_EQ(mounted, mp);
  EXPECT_TRUE(byThisCall);
  EXPECT_EQ(ScratchRoot::ReadText(mp + "/Package/payload.bin"), "payload of pkg.dmg");

  // Goes through FileUtils, yet the recorded calls show the same tool command being used, with
  // "detach", the mount point and "-quiet".
  ASSERT_TRUE(FileUtils::unmountDMG(mp));
  // Unmounting removes the mount point's directory itself, not only what was visible in it.
  EXPECT_FALSE(fs::exists(mp));
  EXPECT_EQ(calls(), (std::vector<Argv>{attachArgs(img, mp), {"detach", mp, "-quiet"}}));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(DiskImageUtilsTest, AttachedElsewhereGivesTheExistingMountPoint) {
  const std::string img = image("pkg.dmg"), first = root_ / "mnt/first",
                    second = root_ / "mnt/second";
  std::string mounted;
  bool byThisCall = false;
  ASSERT_TRUE(DiskImageUtils::mountDMG(img, first, mounted, 0, byThisCall, nullptr));

  // Named through a link and with "." and ".." parts: the same image after standardising.
  fs::create_directories(root_ / "other");
  ASSERT_EQ(::symlink(img.c_str(), (root_ / "other/alias.dmg").c_str()), 0);
  // Resolves to other/alias.dmg and, through the link, to pkg.dmg. The listing names the image by
  // its own path, so a plain text comparison would miss it.
  const std::string alias = root_.path() + "/other/./../other/alias.dmg";
  zevozo::Logger logger("zz.test.capture");
  ASSERT_TRUE(DiskImageUtils::mountDMG(alias, second, mounted, 0, byThisCall, &logger));
  EXPECT_EQ(mounted, first);
  // Tells the caller that the mount was there before this call; the requested mount point is not
  // left behind either.
  EXPECT_FALSE(byThisCall);
  EXPECT_FALSE(fs::exists(second));
  auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message,
            "NOTE Failed to mount the package dmg. checking if already mounted...");
  EXPECT_EQ(lines[0].level, 50);
  EXPECT_EQ(lines[0].subTag, "FileUtils");

  auto c = calls();
  // The first mount needs one call; the second adds a failed "attach" and the "info" that finds
  // the image. The alias is passed to "attach" as given, and the size is checked before c[1] and
  // c[2] are read.
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[1], attachArgs(alias, second));
  EXPECT_EQ(c[2], (Argv{"info", "-plist"}));
}

TEST_F(DiskImageUtilsTest, NotAttachableAndNotListed) {
  const std::string img = root_ / "broken.dmg";
  ScratchRoot::WriteText(img, "not a disk image");
  std::string mounted = "stale";
  bool byThisCall = true;
  EXPECT_FALSE(DiskImageUtils::mountDMG(img, root_ / "mnt", mounted, 0, byThisCall, nullptr));
  EXPECT_EQ(mounted, "");
  // A listing that could be read but lacks the image adds no second message; compare ToolFailures,
  // where "info" itself fails.
  EXPECT_EQ(log_.target().messages(),
            (std::vector<std::string>{
                "NOTE Failed to mount the package dmg. checking if already mounted..."}));
  EXPECT_EQ(calls(), (std::vector<Argv>{attachArgs(img, root_ / "mnt"), {"info", "-plist"}}));
}

std::string listing(const std::string& images) {
  return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>images</key><array>" + images +
         "</array></dict></plist>";
}
// `entities` goes in as raw XML, so a case can put a text or an empty array where the list of
// entities belongs.
std::string entry(const std::string& path, const std::string& entities) {
  return "<dict><key>image-path</key><string>" + path + "</string><key>system-entities</key>" +
         entities + "</dict>";
}

// Canned "info -plist" answers after a failed attach.
TEST_F(DiskImageUtilsTest, ReadingTheAttachedImagesListing) {
  const std::string img = root_ / "x.dmg";
  // Two entities, the first without a mount point: the search has to go on to the second to find
  // "/V/X".
  const std::string mountEntity =
      "<array><dict><key>dev-entry</key><string>/dev/disk3</string></dict>"
      "<dict><key>dev-entry</key><string>/dev/disk3s1</string><key>mount-point</key><string>/V/X</"
      "string></dict></array>";
  struct Case {
    const char* name;
    std::string output;
    std::string want;  // "" = not found
  };
  // The first image with a matching path settles the answer. With an empty entity list in it, a
  // second entry for the same path that does have "/V/X" is not consulted. Wrong types and
  // unreadable text count as not found.
  const std::vector<Case> cases = {
      {"first entity with a mount point",
       listing(entry("/other.dmg", mountEntity) + entry(img, mountEntity)), "/V/X"},
      {"non-dict images are skipped", listing("<string>x</string>" + entry(img, mountEntity)),
       "/V/X"},
      {"first matching image ends the search",
       listing(entry(img, "<array/>") + entry(img, mountEntity)), ""},
      {"system-entities not an array", listing(entry(img, "<string>/V/X</string>")), ""},
      {"image-path not a text",
       listing("<dict><key>image-path</key><integer>1</integer><key>system-entities</key>" +
               mountEntity + "</dict>"),
       ""},
      {"not listed", listing(entry("/other.dmg", mountEntity)), ""},
      {"images not an array",
       "<plist version=\"1.0\"><dict><key>images</key><dict/></dict></plist>", ""},
      {"not a property list", "garbage", ""},
  };
  // Every attach fails, so each case must take its answer from the listing.
  canned("attach", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    canned("info", 0, c.output);
    std::string mounted = "stale";
    // Starts as true, so the false expected after a match proves that the call wrote it.
    bool byThisCall = true;
    EXPECT_EQ(DiskImageUtils::mountDMG(img, root_ / "m", mounted, 0, byThisCall, nullptr),
              !c.want.empty());
    EXPECT_EQ(mounted, c.want);
    if (!c.want.empty()) {
      EXPECT_FALSE(byThisCall);
    }
  }
}

TEST_F(DiskImageUtilsTest, ToolFailures) {
  canned("attach", 1);
  // A non-zero status from "info" gets an error message of its own, on top of the failed attach.
  canned("info", 2);
  canned("detach", 1);
  std::string mounted;
  bool byThisCall = false;
  EXPECT_FALSE(
      DiskImageUtils::mountDMG(root_ / "x.dmg", root_ / "m", mounted, 0, byThisCall, nullptr));
  EXPECT_TRUE(log_.contains("Error Failed to find the already mounted location ...."));
  EXPECT_FALSE(DiskImageUtils::unmountDMG(root_ / "m", nullptr));
  // unmountDMG() reports the failed "detach" both by returning false and as the newest log
  // message.
  EXPECT_EQ(log_.target().messages().back(), "Error Failed to unmount");
}

// Without a fake: the stand-in's own command, in this process; a program
// where a tool setting points is never run.
TEST_F(DiskImageUtilsTest, TheStandInsCommandByDefault) {
  // Takes out the recorder that SetUp() installed, which is why calls() must still be empty at the
  // end.
  DiskImageUtils::setToolCommand(nullptr);
  const std::string marker = root_ / "planted-ran";
  ScratchRoot::WriteText(root_ / "planted", "#!/bin/sh\necho ran > '" + marker + "'\n");
  ASSERT_EQ(::chmod((root_ / "planted").c_str(), 0755), 0);
  ::setenv("ZADARIZIZO_TOOL_HDIUTIL", (root_ / "planted").c_str(), 1);
  const std::string img = image("pkg.dmg"), mp = root_ / "mnt/pkg";
  std::string mounted;
  bool byThisCall = false;
  ASSERT_TRUE(DiskImageUtils::mountDMG(img, mp, mounted, 0, byThisCall, nullptr));
  EXPECT_TRUE(byThisCall);
  EXPECT_EQ(ScratchRoot::ReadText(mp + "/Package/payload.bin"), "payload of pkg.dmg");
  // The second attach of the same image fails in the real command too, and its own listing then
  // leads back to the first mount point.
  ASSERT_TRUE(DiskImageUtils::mountDMG(img, root_ / "mnt/again", mounted, 0, byThisCall, nullptr));
  EXPECT_EQ(mounted, mp);
  EXPECT_FALSE(byThisCall);
  ASSERT_TRUE(DiskImageUtils::unmountDMG(mp, nullptr));
  EXPECT_FALSE(fs::exists(mp));
  // Nothing is attached there any more, so a repeated unmount is a failure and not a silent
  // success.
  EXPECT_FALSE(DiskImageUtils::unmountDMG(mp, nullptr));
  EXPECT_TRUE(calls().empty());
  // The script creates the marker when run, so a missing file shows that the variable did not lead
  // to it.
  EXPECT_FALSE(fs::exists(marker));
  ::unsetenv("ZADARIZIZO_TOOL_HDIUTIL");
}

}  // namespace
