// The built Install program in a windowed run on a real display (run under
// Xvfb), in a private root: its window loads the installer's own page, whose
// "documentReady" starts the workflow, and the page keeps the run going (the
// program is ended by the test, as a user would need to answer the page).
// A test run (product code "TEST") as an unprivileged user is driven through
// its page by the test hook library, and leaves a picture of each screen in
// screens/ for people to look at.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/workflow/WorkflowState.h"
#include "core/tests/support/HelperProcess.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/Eventually.h"
#include "testbed/TestFiles.h"
#include "testbed/TestPaths.h"
#include "ui/tests/support/WindowedInstallDriver.h"

namespace {

namespace fs = std::filesystem;
using zzui::testing::AccountDisplayEnvironment;
using zzui::testing::InstallLogs;
using zzui::testing::PageDriver;
using zzui::testing::ProgramAsUser;
using zzui::testing::TextTail;

// The log's warnings, errors and workflow lines without the analytics
// traffic, which has no service in this test and fills the log's tail.
std::string NotableLines(const std::string& log) {
  std::string out = "-- notable lines --\n";
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    const bool notable = line.find("[ERROR]") != std::string::npos ||
                         line.find("[WARN") != std::string::npos ||
                         line.find("Workflow") != std::string::npos ||
                         line.find("== ") == 0;
    if (notable && line.find("HTTPConnector") == std::string::npos &&
        line.find("SendEvent") == std::string::npos)
      out += line + "\n";
    start = end + 1;
  }
  return TextTail(out, 8000) + "-- log tail --\n";
}

TEST(WindowedInstallGuiTest, ThePageStartsTheWorkflow) {
  zztest::TempRoot root;
  setenv("ZADARIZIZO_CONSOLE_USER", zztest::TempRoot::selfName().c_str(), 1);
  const std::string program = zztestbed::BinaryDir() + "/Install.app/Contents/MacOS/Install";
  ASSERT_TRUE(fs::is_regular_file(program));
  ASSERT_TRUE(fs::is_regular_file(zztestbed::BinaryDir() +
                                  "/Install.app/Contents/Resources/resources/index.html"));
  zevozo::testing::HelperProcess install;
  ASSERT_TRUE(install.start(program, {}));
  install.closeInput();
  // The workflow of a windowed run starts only when the page is ready.
  const bool started = zztestbed::eventually(
      [&] {
        return InstallLogs(root.path()).find("Performing operations for state: ACQUIRE_LOCKS") !=
               std::string::npos;
      },
      std::chrono::seconds(180));
  const std::string log = InstallLogs(root.path());
  EXPECT_TRUE(started) << NotableLines(log) << TextTail(log, 4000);
  EXPECT_NE(log.find("Workflow started"), std::string::npos);
  EXPECT_EQ(log.find("No display could be opened"), std::string::npos);
  install.kill(SIGTERM);
  install.wait();
  unsetenv("ZADARIZIZO_CONSOLE_USER");
}

TEST(WindowedInstallGuiTest, AnUnprivilegedTestRunShowsTheWelcomeScreenAndContinues) {
  if (::geteuid() != 0) GTEST_SKIP() << "drops to an unprivileged account, which needs root";
  struct passwd* account = ::getpwnam("nobody");
  if (!account) GTEST_SKIP() << "no unprivileged account";
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  const std::string accountHome = account->pw_dir;
  zztest::TempRoot root(false);

  // The installer, copied where the account can run it, as a test run (the
  // test product code), which loads the hook library. A test run counts as
  // root in the workflow, and a root run shows the welcome screen only to a
  // user signed in on the web whose browser is installed: the configuration
  // names the user and the browser, and the machine has the browser's entry.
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
  // The hook library in the machine-wide folder, owned by root.
  const std::string hookFolder = root.mkdirs("Library/Application Support/Zaruz");
  fs::copy_file(zztestbed::BinaryDir() + "/ui/tests/helpers/HTMLViewTester.so",
                hookFolder + "/HTMLViewTester.so", ec);
  ASSERT_FALSE(ec) << ec.message();
  ::chmod((hookFolder + "/HTMLViewTester.so").c_str(), 0644);

  // The account's home and the folders it writes.
  root.mkdirs("tmp", 01777);
  for (const std::string& owned : {accountHome.substr(1), std::string("shots")}) {
    ASSERT_EQ(::chown(root.mkdirs(owned).c_str(), uid, gid), 0) << owned;
  }
  root.mkdirs("driver");
  PageDriver driver(root / "driver/page.sock");
  ASSERT_TRUE(driver.listening());
  ASSERT_EQ(::chown((root / "driver/page.sock").c_str(), uid, gid), 0);

  const char* display = std::getenv("DISPLAY");
  ASSERT_NE(display, nullptr);
  std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",
      std::string("DISPLAY=") + display,
      "HOME=" + (root / accountHome.substr(1)),
      "ZADARIZIZO_ROOT=" + root.path(),
      "ZADARIZIZO_CONSOLE_USER=nobody",
      "ZADARIZIZO_OS_VERSION=10.15.7",
      // No elevation can succeed: neither the helper daemon nor pkexec is there.
      "ZADARIZIZO_TOOL_PKEXEC=" + (root / "no-pkexec"),
      "ZZ_HTML_VIEW_TESTER_SOCKET=" + (root / "driver/page.sock"),
  };
  // The sign-in library's services on a closed loopback port: refused at
  // once, instead of name lookups of hosts this machine cannot reach.
  for (const char* service : {"IDENTITY", "DELEGATION", "RUVODI_WORKFLOW", "RUVODI_LOG_COLLECTION", "RUVODI_INGEST"}) {
    for (const char* kind : {"PROD", "STAGE"}) {
      env.push_back(std::string("ZADARIZIZO_") + service + "_URL_" + kind + "=http://127.0.0.1:9");
    }
  }
  // The display's cookie and the sanitizers' settings, readable by the account.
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
  // In the build tree, wherever the program runs from.
  const std::string screens = zztestbed::BinaryDir() + "/ui/screens";
  fs::create_directories(screens, ec);
  const auto screenshot = [&](const std::string& name) {
    driver.settle();
    const std::string shot = root / ("shots/" + name + ".png");
    if (driver.ask("shot " + shot) != "ok") return;
    fs::copy_file(shot, screens + "/windowed-install-" + name + ".png",
                  fs::copy_options::overwrite_existing, ec);
  };

  // The page loaded and sent "documentReady", which started the workflow; it
  // shows the welcome screen with the note on the browser sign-in.
  const bool welcome = zztestbed::eventually(
      [&] { return driver.screen() == "welcome"; }, std::chrono::seconds(120));
  ASSERT_TRUE(welcome) << diagnostics();
  EXPECT_NE(InstallLogs(root.path()).find("Workflow started"), std::string::npos);
  EXPECT_EQ(driver.script("document.getElementById('appTitle').textContent"), "Zadarizizo");
  EXPECT_EQ(driver.script("document.getElementById('ssoInfo').hidden"), "false");
  EXPECT_EQ(driver.script("document.getElementById('elevationInfo').hidden"), "true");
  EXPECT_EQ(driver.script("document.activeElement.id"), "welcomeContinue");
  screenshot("welcome");

  // "Continue" reaches the workflow, which goes on to the sign-in. Without a
  // sign-in service the network counts as down: the page says so.
  driver.script("document.getElementById('welcomeContinue').click()");
  const bool signIn = zztestbed::eventually(
      [&] {
        return InstallLogs(root.path())
                   .find("Performing operations for state: START_SIGNIN_WORKFLOW") !=
               std::string::npos;
      },
      std::chrono::seconds(120));
  EXPECT_TRUE(signIn) << diagnostics();
  const auto dialogShown = [&](const std::string& id) {
    return zztestbed::eventually(
        [&] {
          return driver.script("document.getElementById('" + id + "').hidden") == "false";
        },
        std::chrono::seconds(120));
  };
  ASSERT_TRUE(dialogShown("errorDialog")) << diagnostics();
  EXPECT_EQ(driver.script("document.getElementById('errorTitle').textContent"),
            "No internet connection");
  EXPECT_EQ(driver.script("document.getElementById('errorCode').textContent"), "Error code: 206");
  screenshot("network-error");

  // The window's close button asks the workflow, which asks the user; once
  // confirmed the program ends by itself.
  EXPECT_EQ(driver.ask("close"), "ok");
  ASSERT_TRUE(dialogShown("quitDialog")) << diagnostics();
  screenshot("quit");
  driver.script("document.getElementById('quitYes').click()");
  const int status = install.waitForEnd(std::chrono::seconds(120));
  ASSERT_NE(status, -1) << diagnostics();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), zzapp::kErrorUserQuit) << diagnostics();
  EXPECT_NE(InstallLogs(root.path()).find("Performing operations for state: TERMINATE_ZOV"),
            std::string::npos);
}

}  // namespace
