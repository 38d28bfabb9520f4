// The ending installer's side of the unmount helper: its arguments, the copy
// of the bundle and the start of the copy.

#include "app/UnmountRelaunch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/ApplicationContext.h"
#include "app/tests/support/ContextTestBed.h"
#include "core/tests/support/LogCapture.h"
#include "platform/tests/support/TempRoot.h"

namespace {

using zzapp::UnmountRelaunch;
namespace fs = std::filesystem;

TEST(UnmountRelaunchTest, BuildUnmountArguments) {
  struct Row {
    const char* volume;
    const char* image;
    int installMode;
    pid_t pid;
    bool result;
    std::vector<std::string> arguments;
  };
  const Row rows[] = {
      {"/Volumes/Zz", "/Users/u/Downloads/z.dmg", 0, 321, true,
       {"--volumeName=/Volumes/Zz", "--parentPID=321", "--deleteDmgPath=/Users/u/Downloads/z.dmg"}},
      {"/Volumes/Zz", "", 0, 321, true, {"--volumeName=/Volumes/Zz", "--parentPID=321"}},
      {"/Volumes/Zz", "/z.dmg", 1, 321, true, {"--volumeName=/Volumes/Zz", "--parentPID=321"}},
      {"/Volumes/Zz", "/z.dmg", 5, 321, true, {"--volumeName=/Volumes/Zz", "--parentPID=321"}},
      {"", "/z.dmg", 0, 321, false, {}},
      {"/Volumes/Zz", "/z.dmg", 0, -1, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.volume) + " mode " + std::to_string(row.installMode));
    zevozo::testing::LogCapture log;
    std::vector<std::string> arguments{"--keep"};
    EXPECT_EQ(UnmountRelaunch::buildUnmountArguments(row.volume, row.image, row.installMode,
                                                     row.pid, arguments),
              row.result);
    std::vector<std::string> expected{"--keep"};
    expected.insert(expected.end(), row.arguments.begin(), row.arguments.end());
    EXPECT_EQ(arguments, expected);
    for (const auto& line : log.lines()) EXPECT_EQ(line.component, "WorkflowManager");
  }
}

TEST(UnmountRelaunchTest, CopiesTheBundleAndStartsTheCopy) {
  zzapp::testing::ContextTestBed bed;
  bed.root.write("Media/Install.app/Contents/MacOS/Install", "#!/bin/sh\n");
  chmod((bed.bundle + "/Contents/MacOS/Install").c_str(), 0755);
  bed.root.write("Media/Install.app/Contents/Resources/config.xml", "<config/>");
  fs::create_symlink("Resources/config.xml", bed.bundle + "/Contents/link.xml");
  bed.mountWithProductDetails("{}");
  // The bundle now lies on the volume; give it the same contents there.
  fs::copy(bed.root / "Media/Install.app", bed.bundle,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // A read-only image shows its folders as 0555.
  const std::vector<std::string> folders = {bed.bundle + "/Contents/Resources",
                                            bed.bundle + "/Contents/MacOS", bed.bundle + "/Contents",
                                            bed.bundle};
  for (const std::string& folder : folders) ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  zzapp::ApplicationContext* context = bed.makeContext();
  const char* argv[] = {"Install"};
  ASSERT_TRUE(context->preInitialize(1, argv));

  std::string launched;
  std::vector<std::string> launchedWith;
  // Whatever the umask.
  const mode_t savedUmask = umask(0);
  const bool relaunched = UnmountRelaunch::relaunchForUnmount(
      *context, [&](const std::string& exe, const std::vector<std::string>& args) {
        launched = exe;
        launchedWith = args;
        return true;
      });
  umask(savedUmask);
  ASSERT_TRUE(relaunched);
  const std::string tmp = bed.root / "tmp/";
  ASSERT_EQ(launched.rfind(tmp, 0), 0u);
  const std::string uuid = launched.substr(tmp.size(), 36);
  EXPECT_EQ(launched, tmp + uuid + "/Install.app/Contents/MacOS/Install");
  struct stat st;
  ASSERT_EQ(stat(launched.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(fs::is_symlink(tmp + uuid + "/Install.app/Contents/link.xml"));
  // The folder holding the copy that will run is no one else's to change.
  ASSERT_EQ(lstat((tmp + uuid).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The copy's own folders are its owner's to empty: the copy removes itself
  // at the end.
  for (const char* folder : {"/Install.app", "/Install.app/Contents", "/Install.app/Contents/MacOS",
                             "/Install.app/Contents/Resources"}) {
    ASSERT_EQ(lstat((tmp + uuid + folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0755u) << folder;
  }
  for (const std::string& folder : folders) chmod(folder.c_str(), 0755);
  EXPECT_EQ(launchedWith,
            (std::vector<std::string>{"--volumeName=" + context->mountedVolumePath(),
                                      "--parentPID=" + std::to_string(getpid()),
                                      "--deleteDmgPath=" + context->dmgPath()}));
}

TEST(UnmountRelaunchTest, CopyFailuresReturnNothing) {
  zztest::TempRoot root;
  zevozo::testing::LogCapture log;
  // No temporary folder to make the copy folder in.
  EXPECT_EQ(UnmountRelaunch::copyAppToTemp(root / "Media/Install.app"), "");
  EXPECT_TRUE(log.contains("failed to crate Temp Location for copying app"));
  // A bundle that is not there: the half-made folder does not stay behind.
  root.mkdirs("tmp", 01777);
  EXPECT_EQ(UnmountRelaunch::copyAppToTemp(root / "Media/Missing.app"), "");
  EXPECT_TRUE(log.contains("Error while copying app at temp location"));
  EXPECT_TRUE(fs::is_empty(root / "tmp"));
}

}  // namespace
