/*
 * Checks process lookup, opening applications and launching programs mostly through calls that
 * must fail; the one lookup expected to succeed is that of the test's own path. A failure shows in
 * the return value, in an output string that must come back empty, or in the captured log lines.
 */
#include "core/ProcessUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/tests/support/LogCapture.h"
#include "core/tests/support/ProcessTestFolder.h"
#include "platform/PlistReader.h"

namespace {

namespace PU = zevozo::ProcessUtils;
using zevozo::testing::LogCapture;
using zevozo::testing::ProcessTestFolder;

TEST(ProcessUtilsTest, ProcessPathsOfThisAndOfNoProcess) {
  // The old text exposes a failed lookup that returns false but leaves its output as it was.
  std::string path = "stale";
  ASSERT_TRUE(PU::getProcessPath(getpid(), &path));
  EXPECT_EQ(path, std::filesystem::read_symlink("/proc/self/exe").string());
  // Not an application: the test program does not live in a bundle.
  EXPECT_FALSE(PU::getBundleExecutableForPid(getpid(), &path));
  // 0 and -1 name no single process, and 0x7ffffff0 lies above the highest process id Linux gives
  // out (4194304).
  for (pid_t pid : {0, -1, 0x7ffffff0}) {
    path = "stale";
    EXPECT_FALSE(PU::getProcessPath(pid, &path));
    EXPECT_EQ(path, "");
  }
  EXPECT_FALSE(PU::getProcessPath(getpid(), nullptr));
  EXPECT_FALSE(PU::GetRunningProcesses(nullptr));
  // By path with an empty path: nothing is selected, nothing read.
  EXPECT_EQ(PU::KillProcessesByName("anything", "", true, std::nullopt), 0);
}

TEST(ProcessUtilsTest, ApplicationWithoutUsableExecutableIsNotOpened) {
  ProcessTestFolder folder;
  std::string app = folder.file("Bad.app");
  std::filesystem::create_directories(app + "/Contents/MacOS");
  LogCapture capture;
  EXPECT_FALSE(PU::OpenApplication(app, {}, nullptr));  // no Info.plist
  EXPECT_FALSE(PU::OpenApplication("", {}, nullptr));

  // The executable named by the bundle must be inside its own MacOS folder.
  for (const char* name : {"", "..", "../../../../bin/true", "/bin/true"}) {
    zzplatform::PlistValue info;
    info.kind = zzplatform::PlistValue::kDict;
    // Seen from Contents/MacOS, the four steps up in the third name pass Contents, Bad.app and the
    // test folder, so it ends outside the bundle.
    info.dict["CFBundleExecutable"].text = name;
    // The temporary stream truncates the previous round's file and closes at the end of this
    // statement, so the next line reads a complete plist.
    std::ofstream(app + "/Contents/Info.plist") << zzplatform::WritePlist(info);
    EXPECT_FALSE(PU::OpenApplication(app, {"x"}, nullptr)) << name;
  }
  EXPECT_TRUE(capture.contains("No executable found in application " + app));
}

TEST(ProcessUtilsTest, LaunchMessagesGoToTheGivenLogger) {
  zevozo::testing::CapturingLogTarget target("zz.test.procs");
  ASSERT_TRUE(zevozo::LogTargetRegistry::getInstance()->addTarget(&target));
  zevozo::Logger logger("zz.test.procs");
  zevozo::ProcessLaunchStatus status = 0;
  EXPECT_FALSE(
      PU::LaunchProcess("/no/such/program", {}, &status, true, nullptr, false, false, &logger));
  // The registry was given the address of a local, so it comes out before the ASSERT below, which
  // can leave the test early.
  zevozo::LogTargetRegistry::getInstance()->removeTarget(&target);
  auto lines = target.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 50);
  EXPECT_EQ(lines[0].subTag, "ProcessUtils");
  EXPECT_EQ(lines[0].errorId, "");
  EXPECT_EQ(lines[0].message, "Inside LaunchProcess. Process does not exists at: /no/such/program");
}

}  // namespace
