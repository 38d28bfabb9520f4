// The window's X server goes under a running windowed install (here: the
// test's own Xvfb, stopped by the test, as when a session ends or the server
// crashes): the run ends as a failed run, says why in its log and leaves
// nothing of its own behind.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tests/support/TempRoot.h"
#include "testbed/Eventually.h"
#include "testbed/RootLeftovers.h"
#include "testbed/TestFiles.h"
#include "testbed/TestPaths.h"
#include "ui/DisplayLoss.h"
#include "ui/tests/support/WindowedInstallDriver.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zzui::testing::AccountDisplayEnvironment;
using zzui::testing::InstallLogs;
using zzui::testing::PageDriver;
using zzui::testing::ProgramAsUser;
using zzui::testing::TextTail;

// An X server of the test's own on a display number it picks itself
// (-displayfd), local connections only; stopped and reaped at the end.
class OwnXServer {
 public:
  ~OwnXServer() { stop(); }
  bool start() {
    int numbers[2];
    if (::pipe(numbers) != 0) return false;
    const std::string fd = std::to_string(numbers[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp", "-ac"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, numbers[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(numbers[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(numbers[0]);
      return false;
    }
    // The number is written once the server accepts connections.
    std::string number;
    char c = 0;
    while (::read(numbers[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(numbers[0]);
    if (number.empty()) return false;
    display_ = ":" + number;
    return true;
  }
  const std::string& display() const { return display_; }
  // The wait status of the server.
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST(DisplayLossGuiTest, TheDisplayGoingEndsTheRunAsAFailureAndLeavesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "drops to an unprivileged account, which needs root";
  struct passwd* account = ::getpwnam("nobody");
  if (!account) GTEST_SKIP() << "no unprivileged account";
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  const std::string accountHome = account->pw_dir;
  OwnXServer server;
  ASSERT_TRUE(server.start()) << "Xvfb did not start";
  zztest::TempRoot root(false);
  const time_t started = std::time(nullptr);

  // A test run (the test product code, which loads the hook library) of a
  // copy of the installer the account can run; the configuration names a
  // user signed in on the web and a browser the machine has, so that the
  // welcome screen comes up.
  const std::string bundle = root / "Install.app";
  std::error_code ec;
  fs::copy(zztestbed::BinaryDir() + "/Install.app", bundle, fs::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string configPath = bundle + "/Contents/Resources/config.xml";
  std::string config = zztestbed::readFile(configPath);
  const size_t code = config.find("<prodCode>");
  const size_t end = config.find("</config>");
  ASSERT_TRUE(code != std::string::npos && end != std::string::npos && code < end);
  config.insert(end, "\t<userGuid>5A1B2C3D@ZaruzID</userGuid>\n\t<browser>firefox</browser>\n");
  config.replace(code, config.find("</prodCode>") - code, "<prodCode>TEST");
  std::ofstream(configPath, std::ios::binary | std::ios::trunc) << config;
  root.write("usr/share/applications/firefox.desktop",
             "[Desktop Entry]\nType=Application\nName=Firefox\nExec=firefox %u\n");
  const std::string hookFolder = root.mkdirs("Library/Application Support/Zaruz");
  fs::copy_file(zztestbed::BinaryDir() + "/ui/tests/helpers/HTMLViewTester.so",
                hookFolder + "/HTMLViewTester.so", ec);
  ASSERT_FALSE(ec) << ec.message();
  ::chmod((hookFolder + "/HTMLViewTester.so").c_str(), 0644);
  root.mkdirs("tmp", 01777);
  ASSERT_EQ(::chown(root.mkdirs(accountHome.substr(1)).c_str(), uid, gid), 0);
  root.mkdirs("driver");
  PageDriver driver(root / "driver/page.sock");
  ASSERT_TRUE(driver.listening());
  ASSERT_EQ(::chown((root / "driver/page.sock").c_str(), uid, gid), 0);

  std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",
      "DISPLAY=" + server.display(),
      "HOME=" + (root / accountHome.substr(1)),
      "ZADARIZIZO_ROOT=" + root.path(),
      "ZADARIZIZO_CONSOLE_USER=nobody",
      "ZADARIZIZO_OS_VERSION=10.15.7",
      "ZADARIZIZO_TOOL_PKEXEC=" + (root / "no-pkexec"),
      "ZZ_HTML_VIEW_TESTER_SOCKET=" + (root / "driver/page.sock"),
  };
  for (const char* service : {"IDENTITY", "DELEGATION", "RUVODI_WORKFLOW", "RUVODI_LOG_COLLECTION", "RUVODI_INGEST"}) {
    for (const char* kind : {"PROD", "STAGE"}) {
      env.push_back(std::string("ZADARIZIZO_") + service + "_URL_" + kind + "=http://127.0.0.1:9");
    }
  }
  std::string envError;
  ASSERT_TRUE(AccountDisplayEnvironment(root.path(), uid, gid, &env, &envError)) << envError;

  ProgramAsUser install;
  ASSERT_TRUE(install.start({bundle + "/Contents/MacOS/Install"}, env, root / "output.txt", uid,
                            gid));
  const auto diagnostics = [&] {
    return "log:\n" + TextTail(InstallLogs(root.path())) + "\noutput:\n" +
           TextTail(zztestbed::readFile(root / "output.txt"));
  };
  ASSERT_TRUE(driver.accept()) << diagnostics();
  ASSERT_TRUE(zztestbed::eventually([&] { return driver.screen() == "welcome"; },
                                    std::chrono::seconds(120)))
      << diagnostics();
  // The run is there to lose its display.
  const zztestbed::RootLeftovers during = zztestbed::FindRootLeftovers(root.path(), started);
  EXPECT_FALSE(during.processes.empty()) << during.describe();

  server.stop();
  const int status = install.waitForEnd(std::chrono::seconds(60));
  ASSERT_NE(status, -1) << "the run went on without its display\n" << diagnostics();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == zzui::kDisplayLostExitStatus)
      << status << "\n" << diagnostics();
  EXPECT_NE(InstallLogs(root.path()).find("The connection to the display was lost"),
            std::string::npos)
      << diagnostics();
  const zztestbed::RootLeftovers left = zztestbed::FindRootLeftovers(root.path(), started);
  EXPECT_TRUE(left.semaphoreSets.empty() && left.fifos.empty() && left.processes.empty() &&
              left.tempFolders.empty())
      << left.describe() << "\n" << diagnostics();
}

}  // namespace
