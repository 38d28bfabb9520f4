// Programs the installer starts for the desktop user, through each of the
// application's ways of starting them: each runs in a session of its own, with
// /dev/null as standard input, output and error and no other descriptor of the
// installer, whether it is waited for or not. A root installer started from an
// administrator's shell must not hand that terminal to the user's programs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "app/DesktopAppShortcut.h"
#include "app/ProgramRunner.h"
#include "core/OpenURLInDefaultBrowser.h"
#include "core/ProcessUtils.h"
#include "core/tests/support/ProcessTestFolder.h"
#include "platform/ConsoleUser.h"
#include "testbed/ChildReaper.h"

namespace {

using zevozo::testing::ProcessTestFolder;
using zevozo::testing::ReadText;
using zevozo::testing::ScopedEnv;
using zevozo::testing::WaitForFile;

class UserLaunchThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok()) << "probe program missing";
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    probe_ = folder_.copyProbe("probe");
    ASSERT_FALSE(probe_.empty());
    // Root launches for the unprivileged account; others for themselves.
    zzplatform::UserInfo nobody;
    outDir_ = folder_.file("out");
    std::filesystem::create_directory(outDir_);
    if (geteuid() == 0) {
      ASSERT_TRUE(zzplatform::LookupUserByName("nobody", &nobody));
      ASSERT_EQ(chown(outDir_.c_str(), nobody.uid, nobody.gid), 0);
      console_ = "nobody";
    } else {
      console_ = std::to_string(geteuid());
    }
    // What a user launch must not get: standard input from a pipe of ours and
    // a descriptor without close-on-exec.
    savedStdin_ = dup(0);
    ASSERT_EQ(pipe(pipe_), 0);
    ASSERT_EQ(dup2(pipe_[0], 0), 0);
    leaked_ = open("/proc/self/status", O_RDONLY);
    ASSERT_GE(leaked_, 0);
  }
  void TearDown() override {
    if (savedStdin_ >= 0) {
      dup2(savedStdin_, 0);
      close(savedStdin_);
    }
    for (int fd : {pipe_[0], pipe_[1], leaked_})
      if (fd >= 0) close(fd);
    zevozo::SetBrowserOpenerProgram("");
    zevozo::ProcessUtils::KillProcessesByName("", folder_.path() + "/", true, std::nullopt);
    zztestbed::ReapChildrenExceptServerLauncher();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  ProcessTestFolder folder_;
  std::string probe_;
  std::string outDir_;
  std::string console_;
  int savedStdin_ = -1;
  int pipe_[2] = {-1, -1};
  int leaked_ = -1;
  // The probe may run as a user who cannot read the sanitizer settings' files.
  ScopedEnv lsan_{"LSAN_OPTIONS", "detect_leaks=0"};
  ScopedEnv tsan_{"TSAN_OPTIONS", nullptr};
};

TEST_F(UserLaunchThreadsTest, EveryWayOfStartingAUsersProgramCutsItOff) {
  ScopedEnv console("ZADARIZIZO_CONSOLE_USER", console_.c_str());
  zzapp::SystemProgramRunner runner;
  struct Case {
    const char* name;
    std::function<bool(const std::string& out)> launch;
  } cases[] = {
      {"program runner, waited for",
       [&](const std::string& out) {
         int64_t status = -1;
         return runner.runAndWait({probe_, "ids", out}, &status) && status == 0;
       }},
      {"program runner, detached",
       [&](const std::string& out) { return runner.startDetached({probe_, "ids", out}); }},
      {"desktop application",
       [&](const std::string& out) {
         ScopedEnv ids("ZZ_PROBE_IDS", out.c_str());
         return zzapp::DesktopAppShortcut::launchDesktopApplication(probe_, nullptr, nullptr);
       }},
      {"default browser",
       [&](const std::string& out) {
         ScopedEnv ids("ZZ_PROBE_IDS", out.c_str());
         zevozo::SetBrowserOpenerProgram(probe_);
         return zevozo::OpenURLInDefaultBrowser("https://example.com/", false);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = outDir_ + "/ids-" + std::to_string(n++);
    ASSERT_TRUE(c.launch(out));
    ASSERT_TRUE(WaitForFile(out));
    std::string report = ReadText(out);
    for (const char* line :
         {"session=own\n", "stdin=null\n", "stdout=null\n", "stderr=null\n", "fds=\n"})
      EXPECT_NE(report.find(line), std::string::npos) << line << " in\n" << report;
  }
}

}  // namespace
