// Runs the zz-make-dmg program and attaches what it builds.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/DiskImageReader.h"
#include "platform/HdiutilCommand.h"
#include "platform/ToolRunner.h"
#include "platform/tests/support/ScratchRoot.h"
#include "testbed/TestPaths.h"

namespace {

using namespace zzplatform;
using zzplatform::testing::ScratchRoot;
namespace fs = std::filesystem;

// Runs zz-make-dmg on a small source folder and reads the result back in two ways: DiskImageReader
// for the embedded property list, and an hdiutil attach for the files, the link and the
// permissions. A second test passes bad arguments, checks that no image is left behind, and ends
// with a good call on the same folder. Both tests get the program's path from here and work inside
// a ScratchRoot of their own.
std::string builder() {
  return zztestbed::BinaryDir() + "/testbed/zz-make-dmg";
}

TEST(MakeDiskImageTest, BuildsAnImageThatAttachesWithTheFolderAndPlist) {
  ScratchRoot root;
  fs::create_directories(root / "src/Install.app/Contents/MacOS");
  ScratchRoot::WriteText(root / "src/Install.app/Contents/MacOS/Install", "run me");
  fs::permissions(root / "src/Install.app/Contents/MacOS/Install", fs::perms::owner_all);
  // The target is relative, so the link resolves in the source folder and again in the attached
  // volume.
  ASSERT_EQ(::symlink("Install.app/Contents/MacOS/Install", (root / "src/Install").c_str()), 0);
  const std::string plist =
      "<?xml version=\"1.0\"?>\n<plist "
      "version=\"1.0\"><dict><key>VolumeName</key><string>Installer</string>"
      "<key>ProductDetails</key><string>eyJhIjoxfQ==</string></dict></plist>\n";
  ScratchRoot::WriteText(root / "details.plist", plist);

  ToolResult r;
  ASSERT_EQ(RunTool({builder(), root / "src", root / "details.plist", root / "out.dmg"}, &r),
            kToolRunOk);
  ASSERT_EQ(r.exitStatus, 0) << r.errors;

  DiskImageReader reader;
  ASSERT_EQ(reader.open(root / "out.dmg"), kDiskImageOk);
  std::string xml;
  ASSERT_EQ(reader.readPropertyList(&xml), kDiskImageOk);
  // The list must come back byte for byte, line breaks included.
  EXPECT_EQ(xml, plist);

  std::string out, err;
  ASSERT_EQ(RunHdiutilCommand({"attach", root / "out.dmg", "-quiet"}, &out, &err), 0) << err;
  // The last part of the mount path is the VolumeName given in the property list.
  const std::string mp = root / "Volumes/Installer";
  EXPECT_EQ(ScratchRoot::ReadText(mp + "/Install.app/Contents/MacOS/Install"), "run me");
  EXPECT_EQ(ScratchRoot::ReadText(mp + "/Install"), "run me");
  // Reading through the link would also succeed on a plain copy, so the link itself is checked.
  EXPECT_TRUE(fs::is_symlink(mp + "/Install"));
  // The source file had all owner rights (0700); in the attached volume the write right is gone
  // and 0500 remains.
  EXPECT_EQ(fs::status(mp + "/Install.app/Contents/MacOS/Install").permissions(),
            fs::perms::owner_read | fs::perms::owner_exec);
}

TEST(MakeDiskImageTest, RefusesBadInput) {
  ScratchRoot root;
  fs::create_directories(root / "src");
  ScratchRoot::WriteText(root / "bad.plist", "<plist><dict><key>x</key></dict>");
  ToolResult r;
  // In turn: no arguments, a property list with unclosed elements, a missing property list, a
  // missing source folder.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{builder()},
        {builder(), root / "src", root / "bad.plist", root / "o.dmg"},
        {builder(), root / "src", root / "missing.plist", root / "o.dmg"},
        {builder(), root / "missing", "-", root / "o.dmg"}}) {
    ASSERT_EQ(RunTool(args, &r), kToolRunOk);
    EXPECT_NE(r.exitStatus, 0);
  }
  EXPECT_FALSE(fs::exists(root / "o.dmg"));
  // With "-" in place of a property list the same source folder builds, so the earlier refusals
  // came from the bad arguments.
  ASSERT_EQ(RunTool({builder(), root / "src", "-", root / "o.dmg"}, &r), kToolRunOk);
  EXPECT_EQ(r.exitStatus, 0) << r.errors;
}

}  // namespace
