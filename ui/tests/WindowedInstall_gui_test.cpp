// The built Install program in a windowed run on a real display (run under
// Xvfb), in a private root: its window loads the installer's own page, whose
// "documentReady" starts the workflow, and the page keeps the run going (the
// program is ended by the test, as a user would need to answer the page).
// A test run (product code "TEST") as an unprivileged user is driven through
// its page by the test hook library, and leaves a picture of each screen in
// screens/ for people to look at.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/WorkflowState.h"
#include "core/tests/support/HelperProcess.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/Eventually.h"
#include "testbed/TestFiles.h"
#include "testbed/TestPaths.h"

namespace {

namespace fs = std::filesystem;

std::string windowedInstallLog(const std::string& root) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == "ROZ.log") return zztestbed::readFile(it->path().string());
  }
  return "";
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
        return windowedInstallLog(root.path()).find("Performing operations for state: ACQUIRE_LOCKS") !=
               std::string::npos;
      },
      std::chrono::seconds(180));
  const std::string log = windowedInstallLog(root.path());
  EXPECT_TRUE(started) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  EXPECT_NE(log.find("Workflow started"), std::string::npos);
  EXPECT_EQ(log.find("No display could be opened"), std::string::npos);
  install.kill(SIGTERM);
  install.wait();
  unsetenv("ZADARIZIZO_CONSOLE_USER");
}

// The hook library's end of the conversation: one request line, one answer
// line, each waited for at most a minute.
class WindowedInstallPageDriver {
 public:
  explicit WindowedInstallPageDriver(const std::string& path) : path_(path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    listening_ = listener_ >= 0 && path.size() < sizeof(address.sun_path) &&
                 ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_, 1) == 0;
  }
  ~WindowedInstallPageDriver() {
    if (peer_ >= 0) ::close(peer_);
    if (listener_ >= 0) ::close(listener_);
  }
  WindowedInstallPageDriver(const WindowedInstallPageDriver&) = delete;
  WindowedInstallPageDriver& operator=(const WindowedInstallPageDriver&) = delete;

  bool listening() const { return listening_; }
  // The program loads the library while it sets up its window.
  bool accept() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 120000) != 1) return false;
    peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
  }
  std::string ask(const std::string& request) {
    const std::string line = request + "\n";
    if (peer_ < 0 || ::send(peer_, line.data(), line.size(), MSG_NOSIGNAL) !=
                         static_cast<ssize_t>(line.size())) {
      return "<no answer>";
    }
    while (true) {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        const std::string answer = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return answer;
      }
      pollfd p{peer_, POLLIN, 0};
      char buffer[4096];
      if (::poll(&p, 1, 60000) != 1) return "<no answer>";
      const ssize_t n = ::recv(peer_, buffer, sizeof buffer, 0);
      if (n <= 0) return "<no answer>";
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }
  std::string script(const std::string& js) { return ask("eval " + js); }
  std::string screen() { return script("document.body.getAttribute('data-current')"); }

 private:
  std::string path_;
  int listener_ = -1;
  int peer_ = -1;
  bool listening_ = false;
  std::string pending_;
};

// The Install program started through setpriv as another account, with only
// the environment given; killed and reaped if still running at the end.
class WindowedInstallAsUser {
 public:
  ~WindowedInstallAsUser() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& outputPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> args = argv;
    std::vector<std::string> vars = env;
    std::vector<char*> a, e;
    for (auto& s : args) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : vars) e.push_back(s.data());
    e.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }
  // The wait status once the program ended within `within`; -1 otherwise.
  int waitForEnd(std::chrono::seconds within) {
    int status = -1;
    const bool ended = zztestbed::eventually(
        [&] {
          if (::waitpid(pid_, &status, WNOHANG) == pid_) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return false;
        },
        within);
    if (!ended) return -1;
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

std::string windowedInstallTail(const std::string& text) {
  return text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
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
  WindowedInstallPageDriver driver(root / "driver/page.sock");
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
  // The display's cookie, readable by the account.
  if (const char* auth = std::getenv("XAUTHORITY")) {
    fs::copy_file(auth, root / "xauthority", ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_EQ(::chown((root / "xauthority").c_str(), uid, gid), 0);
    env.push_back("XAUTHORITY=" + (root / "xauthority"));
  }
  // The sanitizers' settings, their suppression files copied where the
  // account can read them (the source tree may lie in root's home).
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    std::string options = value;
    const std::string key = "suppressions=";
    const size_t at = options.find(key);
    if (at != std::string::npos) {
      const size_t from = at + key.size();
      const size_t to = std::min(options.find(':', from), options.size());
      const std::string copy = root / (std::string(name) + ".supp");
      fs::copy_file(options.substr(from, to - from), copy, ec);
      ASSERT_FALSE(ec) << ec.message();
      ::chmod(copy.c_str(), 0644);
      options.replace(from, to - from, copy);
    }
    env.push_back(std::string(name) + "=" + options);
  }

  WindowedInstallAsUser install;
  const std::string id = std::to_string(uid);
  ASSERT_TRUE(install.start({"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + std::to_string(gid),
                             "--clear-groups", "--", bundle + "/Contents/MacOS/Install"},
                            env, root / "output.txt"));
  const auto diagnostics = [&] {
    return "log:\n" + windowedInstallTail(windowedInstallLog(root.path())) + "\noutput:\n" +
           windowedInstallTail(zztestbed::readFile(root / "output.txt"));
  };
  ASSERT_TRUE(driver.accept()) << diagnostics();
  fs::create_directories("screens");
  const auto screenshot = [&](const std::string& name) {
    // The web process paints on its own time: the picture waits a moment
    // (pictures are for people to look at, not checked).
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string shot = root / ("shots/" + name + ".png");
    if (driver.ask("shot " + shot) != "ok") return;
    fs::copy_file(shot, "screens/windowed-install-" + name + ".png",
                  fs::copy_options::overwrite_existing, ec);
  };

  // The page loaded and sent "documentReady", which started the workflow; it
  // shows the welcome screen with the note on the browser sign-in.
  const bool welcome = zztestbed::eventually(
      [&] { return driver.screen() == "welcome"; }, std::chrono::seconds(120));
  ASSERT_TRUE(welcome) << diagnostics();
  EXPECT_NE(windowedInstallLog(root.path()).find("Workflow started"), std::string::npos);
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
        return windowedInstallLog(root.path())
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
  EXPECT_NE(windowedInstallLog(root.path()).find("Performing operations for state: TERMINATE_ZOV"),
            std::string::npos);
}

}  // namespace
