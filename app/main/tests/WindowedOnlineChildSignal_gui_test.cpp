// The windowed online install whose elevated child is stopped by a signal
// (SIGHUP, SIGTERM, SIGKILL) at one moment of the run: from the welcome page
// just after "Continue" to the product-install library's own install. Whatever
// the moment, the window ends with 215 (a person quits the error dialog it
// shows) within a bound that only a window kept waiting misses, and the run
// leaves nothing behind: no process, semaphore set, FIFO or temporary
// folder, but for what root made for a child killed outright (SIGKILL), which
// nothing of the child removes.
//
// The other way round: the window ended (SIGTERM) while the helper daemon
// starts its child. The child, which watches the window, ends rather than
// wait out its minute for the window's end of the channel, and leaves nothing
// either.
//
// The run is the one of WindowedOnlineInstall_gui_test.cpp (the program on the
// attached image of an online layout, as the account "nobody"; the child as
// root through the helper daemon; every stand-in service), set up by a fixture
// of its own: that file's fixture is private to it.
//
// A few cases run in the regular suite; ZZ_CHILD_SIGNAL_SWEEP=1 runs every
// signal at every moment (24 runs). Each run's figures go to the output and to
// windowed-child-signal/<suite>.<test>/ with the run's logs.
// One process per test: each row starts a window, the helper daemon and a child, which a busy machine stretches to minutes, and a row's bound is its own.

#include <gtest/gtest.h>
#include <json/json.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/InstallerLocks.h"
#include "core/FileUtils.h"
#include "install/tests/support/DesktopServiceStandIns.h"
#include "platform/tests/support/TempRoot.h"
#include "testbed/CodeSigner.h"
#include "testbed/Eventually.h"
#include "testbed/OfflineLayout.h"
#include "testbed/RootLeftovers.h"
#include "testbed/StandInServices.h"
#include "testbed/TestFiles.h"
#include "testbed/TestPaths.h"
#include "testbed/UnixSockets.h"
#include "ui/tests/support/WindowedInstallDriver.h"

namespace {
// Named apart: the test programs are compiled as a few large translation units,
// beside the other windowed tests' own helpers.
namespace child_signal {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zztestbed::StandInServices;
using zzui::testing::InstallLogs;
using zzui::testing::TextTail;

constexpr const char* kVolume = "Zadarizizo Installer";
constexpr const char* kHelperSocket = "run/com.zaruz.ruv.installer.v2.sock";

// The moments of the run at which the child is signalled, in the run's order.
enum class Moment {
  kWelcome,          // "Continue" clicked, the child just started
  kChannelOpen,      // the window's channel open and its first frames sent, the
                     // child's open not yet returned: the child has sent nothing
  kSignInPage,       // the sign-in page shown
  kSignedIn,         // the sign-in's end: the device token stored
  kMainScreen,       // the main screen shown
  kDownload,         // the child asked for the library's package
  kLibraryDownload,  // the library in its download phase
  kLibraryInstall,   // the library in its install phase
};

const char* MomentName(Moment m) {
  switch (m) {
    case Moment::kWelcome: return "welcome";
    case Moment::kChannelOpen: return "channel-open";
    case Moment::kSignInPage: return "sign-in-page";
    case Moment::kSignedIn: return "signed-in";
    case Moment::kMainScreen: return "main-screen";
    case Moment::kDownload: return "download";
    case Moment::kLibraryDownload: return "library-download";
    case Moment::kLibraryInstall: return "library-install";
  }
  return "?";
}

struct Case {
  Moment moment;
  int signal;
};

std::string CaseName(const Case& c) {
  std::string name = std::string(sigabbrev_np(c.signal)) + "_" + MomentName(c.moment);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// The regular suite: each signal once, at the moments where the window's
// waits differ (the child not yet connected; connected but silent during the
// sign-in, before its first frame; the sign-in's end, where the window once
// stayed; the library running); the sweep: every signal at every moment.
std::vector<Case> Cases() {
  const char* sweep = std::getenv("ZZ_CHILD_SIGNAL_SWEEP");
  if (!sweep || std::string(sweep) != "1") {
    return {{Moment::kWelcome, SIGKILL},
            {Moment::kChannelOpen, SIGTERM},
            {Moment::kSignInPage, SIGKILL},
            {Moment::kSignedIn, SIGHUP},
            {Moment::kDownload, SIGTERM},
            {Moment::kLibraryInstall, SIGHUP}};
  }
  std::vector<Case> all;
  for (Moment m : {Moment::kWelcome, Moment::kChannelOpen, Moment::kSignInPage,
                   Moment::kSignedIn, Moment::kMainScreen, Moment::kDownload,
                   Moment::kLibraryDownload, Moment::kLibraryInstall}) {
    for (int s : {SIGHUP, SIGTERM, SIGKILL}) all.push_back({m, s});
  }
  return all;
}

// How long after the signal the window may take to end, the person's Quit
// included. Pinned to a fifth of one core under AddressSanitizer a row takes
// 5 to 8 s: noticing the child's end, the error dialog and its Quit, the
// window's own end (half a second), and the sanitizer's leak check at exit
// (about 3 s). The bounds leave a machine many times busier room; what they
// catch is a window kept waiting: for its channel's minute, a send's 30 s, a
// flush's 20 s. That a child gone before its first frame is noticed through
// its process, not after the channel's grace, is decided by the channel's own
// rows (CommBridge_threads_test.cpp). Later moments keep the wider bound.
std::chrono::seconds WindowBound(Moment m) {
  return m == Moment::kWelcome || m == Moment::kChannelOpen || m == Moment::kSignInPage
             ? std::chrono::seconds(60)
             : std::chrono::seconds(90);
}

// The run's elevated children: its processes (their program under the root)
// started with "--pipename=".
std::vector<pid_t> ElevatedChildren(const std::string& root) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::error_code linkError;
    const std::string program = fs::read_symlink(entry.path() / "exe", linkError).string();
    if (linkError || program.rfind(root + "/", 0) != 0) continue;
    const std::string cmdline = zztestbed::readFile((entry.path() / "cmdline").string());
    for (size_t at = 0; at < cmdline.size(); at = cmdline.find('\0', at) + 1) {
      if (cmdline.compare(at, 11, "--pipename=") == 0) {
        found.push_back(std::stoi(name));
        break;
      }
      if (cmdline.find('\0', at) == std::string::npos) break;
    }
  }
  return found;
}

// Whether the process holds a FIFO of the run's channels open for writing,
// one whose name ends with `suffix` (a path descriptor of it is no writer);
// its path in *path.
bool HoldsChannelWriteEnd(pid_t pid, const std::string& root, const std::string& suffix,
                          std::string* path = nullptr) {
  const std::string folder = root + "/tmp/";
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(proc + "/fd", ec)) {
    std::error_code linkError;
    const std::string target = fs::read_symlink(entry.path(), linkError).string();
    if (linkError || target.rfind(folder, 0) != 0 || target.size() <= suffix.size() ||
        target.compare(target.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string info =
        zztestbed::readFile(proc + "/fdinfo/" + entry.path().filename().string());
    const size_t at = info.find("flags:");
    if (at == std::string::npos) continue;
    const unsigned long flags = std::strtoul(info.c_str() + at + 6, nullptr, 8);
    if ((flags & O_ACCMODE) != O_WRONLY) continue;
    if (path) *path = target;
    return true;
  }
  return false;
}

// Takes `count` frames from the FIFO at `path` in its reader's place (the
// frame: three 32-bit integers, the last the length of the text that
// follows); false when they did not come within the time given. The read
// descriptor stays open in *fdOut (-1 when none was opened).
bool TakeFrames(const std::string& path, int count, std::chrono::seconds within, int* fdOut) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  *fdOut = fd;
  if (fd == -1) return false;
  int taken = 0;
  std::string bytes;
  zztestbed::eventually(
      [&] {
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) bytes.append(buffer, static_cast<size_t>(n));
        while (bytes.size() >= 12) {
          int32_t length = 0;
          std::memcpy(&length, bytes.data() + 8, sizeof length);
          if (length < 0 || bytes.size() < 12 + static_cast<size_t>(length)) break;
          bytes.erase(0, 12 + static_cast<size_t>(length));
          ++taken;
        }
        return taken >= count;
      },
      within);
  return taken >= count;
}

// Both ends of the window's channel are open, and the child's open has not
// returned: it pauses half a second after it opened its write end ("<name>_IN"
// for the connecting end), so the child has sent nothing yet.
bool ChannelJustOpen(pid_t window, const std::vector<pid_t>& children, const std::string& root) {
  if (!HoldsChannelWriteEnd(window, root, "_OUT")) return false;
  for (pid_t child : children) {
    if (HoldsChannelWriteEnd(child, root, "_IN")) return true;
  }
  return false;
}

// Whether the process runs: it exists and is no zombie left for its parent
// (the helper daemon) to reap.
bool ProcessRuns(pid_t pid) {
  const std::string stat =
      zztestbed::readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
         stat[close + 2] != 'X';
}

bool LockKeysTaken(const std::string& folder) {
  const zzapp::InstallerLocks::KeyIds ids;
  for (int id : {ids.bootstrapper, ids.zov, ids.vuvaInstaller, ids.zxInstaller, ids.vud,
                 ids.ruvInstallation}) {
    const key_t key = ::ftok(folder.c_str(), id);
    if (key != -1 && ::semget(key, 0, 0) != -1) return true;
  }
  return false;
}

class WindowedOnlineChildSignalTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    started_ = std::time(nullptr);
    if (::geteuid() != 0) GTEST_SKIP() << "runs the helper daemon and drops to another account";
    struct passwd* account = ::getpwnam("nobody");
    if (!account) GTEST_SKIP() << "no unprivileged account";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    uid_ = account->pw_uid;
    gid_ = account->pw_gid;
    home_ = std::string(account->pw_dir).substr(1);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '-');
    output_ = (fs::path(zztestbed::BinaryDir()) / "app/main/windowed-child-signal" / name).string();
    std::error_code removeError;
    fs::remove_all(output_, removeError);
    fs::create_directories(output_);

    root_.mkdirs("tmp", 01777);
    // The installers' locks are keyed by this folder's inode: a set another
    // run left on the key of a reused inode would be taken for one of this run.
    for (int i = 0; i < 20 && LockKeysTaken(root_ / "tmp"); ++i) {
      fs::rename(root_ / "tmp", root_ / ("tmp-keys-taken-" + std::to_string(i)));
      root_.mkdirs("tmp", 01777);
    }
    root_.mkdirs("run", 0755);
    root_.mkdirs("driver");
    root_.mkdirs("Applications", 0755);
    ASSERT_EQ(::chown(root_.mkdirs(home_).c_str(), uid_, gid_), 0);
    root_.write("System/Library/CoreServices/SystemVersion.plist",
                "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ProductVersion</key>"
                "<string>10.15.7</string></dict></plist>");
    const std::string hooks = root_.mkdirs("Library/Application Support/Zaruz");
    std::error_code ec;
    fs::copy_file(zztestbed::BinaryDir() + "/ui/tests/helpers/HTMLViewTester.so",
                  hooks + "/HTMLViewTester.so", ec);
    ASSERT_FALSE(ec) << ec.message();
    ::chmod((hooks + "/HTMLViewTester.so").c_str(), 0644);
    const std::string common = root_ / zzinstall::testing::kStandInDesktopCommon;
    zzinstall::testing::placeDesktopServiceStandIns(common);
    zzinstall::testing::placeStandInFile(
        zztestbed::BinaryDir() + "/testbed/installhelper/Zaruz Installer",
        common + "/ElevationManager/Zaruz Installer", 0755);
    std::string signError;
    ASSERT_TRUE(zztestbed::SignCode(common + "/ElevationManager/Zaruz Installer",
                                    zztestbed::MakerSigningIdentity(), &signError))
        << signError;
    // The desktop service never gets to the product here: it waits.
    root_.mkdirs("zud-record", 0777);
    root_.write("zud-scenario.json", "{\"untilDeregister\": true, \"steps\": []}");

    zztestbed::StandInServicesOptions options;
    options.folder = root_.mkdirs("standins");
    options.autoSignIn = true;
    ASSERT_TRUE(services_.start(options)) << services_.error();
    ASSERT_NO_FATAL_FAILURE(attachLayout());
    ASSERT_NO_FATAL_FAILURE(startDaemon());
  }

  void TearDown() override {
    install_.stop();
    daemon_.stop();
    services_.stop();
    keepOutput();
  }

  std::string volume() const { return root_ / (std::string("Volumes/") + kVolume); }

  static std::vector<std::string> sanitizerSettings() {
    std::vector<std::string> env;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    return env;
  }

  // The image of the online layout, attached by the account.
  void attachLayout() {
    zztestbed::OfflineLayoutOptions options;
    options.installerBundle = zztestbed::BinaryDir() + "/Install.app";
    options.volumeName = kVolume;
    options.online = true;
    options.signInstaller = true;
    Json::Value details;
    details["prodcode"] = "PRODX";
    details["version"] = "9.1";
    details["contextParams"]["isInAppInstaller"] = "true";
    details["contextParams"]["productName"] = "Prod X";
    options.productDetailsJson = Json::FastWriter().write(details);
    root_.mkdirs("Downloads");
    std::string error;
    ASSERT_TRUE(zztestbed::OfflineLayout::buildImage(options, root_ / "stage/layout",
                                                     root_ / "Downloads/installer.dmg", &error))
        << error;
    ASSERT_EQ(::chown((root_ / "Downloads").c_str(), uid_, gid_), 0);
    ASSERT_EQ(::chown((root_ / "Downloads/installer.dmg").c_str(), uid_, gid_), 0);
    root_.mkdirs("Volumes", 01777);
    ASSERT_EQ(::chown(root_.mkdirs("private/var/run/zadarizizo", 0755).c_str(), uid_, gid_), 0);
    zzui::testing::ProgramAsUser attach;
    std::vector<std::string> env = {"ZADARIZIZO_ROOT=" + root_.path()};
    for (const std::string& entry : sanitizerSettings()) env.push_back(entry);
    ASSERT_TRUE(attach.start({zztestbed::BinaryDir() + "/platform/zz-hdiutil", "attach",
                              root_ / "Downloads/installer.dmg", "-nobrowse", "-quiet"},
                             env, root_ / "attach.txt", uid_, gid_));
    const int attached = attach.waitForEnd(std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(attached) && WEXITSTATUS(attached) == 0)
        << zztestbed::readFile(root_ / "attach.txt");
  }

  // The library's progress paced so that its download and install phases
  // last a few seconds each (14 records, half a second apart).
  void startDaemon() {
    std::string config = zztestbed::readFile(services_.settingsPath());
    const std::string scenario =
        root_.write("rez-scenario.json", "{\"steps\": 6, \"stepDelayMs\": 500}");
    ::chmod(scenario.c_str(), 0644);
    config += "socket=" + (root_ / kHelperSocket) +
              "\nauthorizer=allow-all\nallowUser=nobody\n" +
              "env=ZADARIZIZO_ROOT=" + root_.path() + "\n" +
              "env=ZADARIZIZO_CONSOLE_USER=nobody\n" +
              "env=ZADARIZIZO_REZ_SCENARIO=" + scenario + "\n";
    for (const std::string& entry : sanitizerSettings()) config += "env=" + entry + "\n";
    const std::string path = root_.write("helper.conf", config);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const std::string program =
        zztestbed::BinaryDir() + "/platform/tools/com.zaruz.ruv.installer.v2";
    ASSERT_TRUE(daemon_.start({program, "--config=" + path, "--listen"}, {},
                              root_ / "helper-daemon.txt"));
    ASSERT_TRUE(zztestbed::eventually(
        [&] { return zztestbed::UnixSocketListens(root_ / kHelperSocket); }))
        << zztestbed::readFile(root_ / "helper-daemon.txt");
  }

  // The program on the attached image, as the account, its page answering
  // to `driver` (made on the socket driver/page.sock).
  void startWindow(zzui::testing::PageDriver& driver) {
    ASSERT_TRUE(driver.listening());
    ASSERT_EQ(::chown((root_ / "driver/page.sock").c_str(), uid_, gid_), 0);
    ASSERT_TRUE(install_.start({volume() + "/Install.app/Contents/MacOS/Install", "--test=pages"},
                               parentEnvironment(), root_ / "output.txt", uid_, gid_));
    ASSERT_TRUE(driver.accept()) << diagnostics();
  }

  std::vector<std::string> parentEnvironment() {
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        std::string("DISPLAY=") + std::getenv("DISPLAY"),
        "HOME=" + (root_ / home_),
        "ZADARIZIZO_ROOT=" + root_.path(),
        "ZADARIZIZO_CONSOLE_USER=nobody",
        "ZADARIZIZO_ZUD_SCENARIO=" + (root_ / "zud-scenario.json"),
        "ZADARIZIZO_ZUD_RECORD=" + (root_ / "zud-record"),
        "ZZ_HTML_VIEW_TESTER_SOCKET=" + (root_ / "driver/page.sock")};
    std::vector<std::string> settings;
    std::string error;
    EXPECT_EQ(zztestbed::ReadStandInSettings(services_.settingsPath(), &settings, &error), 0)
        << error;
    env.insert(env.end(), settings.begin(), settings.end());
    EXPECT_TRUE(zzui::testing::AccountDisplayEnvironment(root_.path(), uid_, gid_, &env, &error))
        << error;
    return env;
  }

  std::string diagnostics() const {
    return "screens: " + screens() + "\ninstaller logs:\n" +
           TextTail(InstallLogs(root_.path()), 12000) + "\ninstaller output:\n" +
           TextTail(zztestbed::readFile(root_ / "output.txt")) + "\nhelper daemon:\n" +
           TextTail(zztestbed::readFile(root_ / "helper-daemon.txt"));
  }

  std::string screens() const {
    std::string text;
    for (const std::string& shown : seen_) text += shown + " | ";
    return text;
  }

  void keepOutput() {
    if (output_.empty()) return;
    std::error_code ec;
    std::ofstream(output_ + "/installer-logs.txt") << InstallLogs(root_.path());
    for (const char* file : {"output.txt", "helper-daemon.txt"})
      fs::copy_file(root_ / file, output_ + "/" + file, fs::copy_options::overwrite_existing, ec);
    std::ofstream(output_ + "/figures.txt") << figures_ << "\n";
  }

  // Whether the run has come to the case's moment.
  bool atMoment(Moment m, const std::string& screen, bool dialog) {
    switch (m) {
      case Moment::kWelcome:
        return continued_;
      case Moment::kChannelOpen:
        return false;  // looked at on its own: it lasts half a second
      case Moment::kSignInPage:
        // The page signs itself in at once: on a loaded machine its screen
        // can come and go between two looks, its request to the identity
        // service stays.
        if (!dialog && screen == "voriro") return true;
        for (const Json::Value& r : services_.requests(StandInServices::kIdentity)) {
          if (r["target"].asString().rfind("/signin", 0) == 0) return true;
        }
        return false;
      case Moment::kSignedIn:
        return InstallLogs(root_.path()).find("Inside _storeDeviceToken success") !=
               std::string::npos;
      case Moment::kMainScreen:
        return !dialog && screen == "progress";
      case Moment::kDownload:
        for (const Json::Value& r : services_.requests(StandInServices::kPackage)) {
          if (r["target"].asString().find("/RADOD.zip") != std::string::npos) return true;
        }
        return false;
      case Moment::kLibraryDownload:
        return childReported("VIVO_BOOTSTRAP_DL_START");
      case Moment::kLibraryInstall:
        return childReported("VIVO_BOOTSTRAP_INSTALL_START");
    }
    return false;
  }

  // Whether the analytics service heard the event (the child reports the
  // library's phases as they start).
  bool childReported(const std::string& event) const {
    for (const Json::Value& post : services_.requests(StandInServices::kZozov)) {
      if (post["zozov"]["fields"]["eventCode"].asString() == event) return true;
    }
    return false;
  }

  // Once the run has ended: none of its processes (they end by themselves,
  // so they are waited for), semaphore sets, FIFOs or temporary folders; the
  // stand-ins are the test's own. A child killed outright (SIGKILL) runs no
  // removal of its own: what root made for it (its download folders, the
  // download log's set) is left out, and only that.
  void expectNothingLeftBehind(bool childKilledOutright) {
    std::set<pid_t> mine;
    for (int i = 0; i < StandInServices::kServiceCount; ++i)
      mine.insert(services_.pid(static_cast<StandInServices::Service>(i)));
    zztestbed::RootLeftovers left;
    zztestbed::eventually(
        [&] {
          left = zztestbed::FindRootLeftovers(root_.path(), started_, mine);
          return left.processes.empty();
        },
        std::chrono::seconds(30));
    left = zztestbed::FindRootLeftovers(root_.path(), started_, mine);
    if (childKilledOutright) {
      std::erase_if(left.semaphoreSets, [](int id) {
        struct semid_ds ds {};
        return ::semctl(id, 0, IPC_STAT, &ds) == 0 && ds.sem_perm.cuid == 0;
      });
      std::erase_if(left.tempFolders, [](const std::string& folder) {
        struct stat st {};
        return ::lstat(folder.c_str(), &st) == 0 && st.st_uid == 0;
      });
    }
    std::string inside;  // what the folders left hold, and whose it is
    for (const std::string& folder : left.tempFolders) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(folder, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        inside += "  " + it->path().string() + " (uid " + std::to_string(st.st_uid) + ")\n";
      }
    }
    EXPECT_TRUE(left.semaphoreSets.empty() && left.fifos.empty() && left.processes.empty() &&
                left.tempFolders.empty())
        << "left behind:\n" << left.describe() << inside << diagnostics();
  }

  std::vector<std::string> seen_;
  bool continued_ = false;
  std::string figures_;
  time_t started_ = 0;
  zztest::TempRoot root_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string home_;
  std::string output_;
  StandInServices services_;
  zzui::testing::ProgramAsUser daemon_;
  zzui::testing::ProgramAsUser install_;
};

TEST_P(WindowedOnlineChildSignalTest, TheWindowEndsWith215AndLeavesNothing) {
  const Case c = GetParam();
  zzui::testing::PageDriver driver(root_ / "driver/page.sock");
  ASSERT_NO_FATAL_FAILURE(startWindow(driver));

  // The pages answered as a person would until the moment; then the child is
  // signalled, and the person quits at the error the window shows.
  const Clock::time_point begun = Clock::now();
  const std::chrono::seconds bound = WindowBound(c.moment);
  int windowFramesTaker = -1;  // the read end kept in the child's place
  Clock::time_point signalledAt{};
  std::vector<pid_t> children;
  std::string shownAtSignal;
  std::string code;
  int status = -1;
  bool exited = false;  // the window's program ended (its wait status in status)
  zztestbed::eventually(
      [&] {
        if (::waitpid(install_.pid(), &status, WNOHANG) == install_.pid()) {
          exited = true;
          return true;
        }
        if (windowFramesTaker != -1) {
          char discard[65536];
          while (::read(windowFramesTaker, discard, sizeof discard) > 0) {
          }
        }
        if (signalledAt != Clock::time_point{} && Clock::now() - signalledAt > bound)
          return true;
        // The program closed its end: it is ending.
        if (!driver.answering()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return false;
        }
        if (c.moment == Moment::kChannelOpen && continued_ && signalledAt == Clock::time_point{}) {
          // Looked at without the page's pace: the moment lasts half a second.
          zztestbed::eventually(
              [&] {
                children = ElevatedChildren(root_.path());
                return ChannelJustOpen(install_.pid(), children, root_.path());
              },
              std::chrono::seconds(60));
          std::string windowWrites;
          if (ChannelJustOpen(install_.pid(), children, root_.path()) &&
              HoldsChannelWriteEnd(install_.pid(), root_.path(), "_OUT", &windowWrites)) {
            // The child held still before it sends anything; the window's
            // frames on connecting (<init>, the proxy data) are taken in its
            // place, and the FIFO is kept read, so that the window's later
            // sends (its status records) go through as if the child read
            // them: the window can only learn of the child's end by reading.
            for (pid_t child : children) ::kill(child, SIGSTOP);
            const bool taken =
                TakeFrames(windowWrites, 2, std::chrono::seconds(30), &windowFramesTaker);
            for (pid_t child : children) {
              ::kill(child, c.signal);
              ::kill(child, SIGCONT);
            }
            signalledAt = Clock::now();
            shownAtSignal = taken ? "channel open, the window's frames sent"
                                  : "channel open, the window's frames not seen";
          }
        }
        const std::string screen = driver.screen();
        const bool dialog = !driver.hidden("errorDialog");
        const bool quitting = !driver.hidden("quitDialog");
        const std::string title =
            dialog ? driver.script("document.getElementById('errorTitle').textContent") : "";
        const std::string shown = quitting ? "quit" : dialog ? "dialog:" + title : screen;
        if (seen_.empty() || seen_.back() != shown) seen_.push_back(shown);

        if (signalledAt == Clock::time_point{} && atMoment(c.moment, screen, dialog)) {
          children = ElevatedChildren(root_.path());
          if (!children.empty()) {
            for (pid_t child : children) ::kill(child, c.signal);
            signalledAt = Clock::now();
            shownAtSignal = shown;
          }
        }
        const bool signalled = signalledAt != Clock::time_point{};
        if (quitting) {
          driver.script("document.getElementById('quitYes').click()");
        } else if (dialog && title == "Older version available" && !signalled) {
          driver.script("document.getElementById('errorPrimary').click()");
        } else if (dialog) {
          code = driver.script("document.getElementById('errorCode').textContent");
          driver.script("['errorPrimary','errorSecondary'].map(function (id) {"
                        " return document.getElementById(id); }).filter(function (b) {"
                        " return !b.hidden && b.textContent === 'Quit'; }).forEach(function (b) {"
                        " b.click(); })");
        } else if (screen == "welcome" && !continued_) {
          continued_ = true;
          driver.script("document.getElementById('welcomeContinue').click()");
        } else if (screen == "gdpr") {
          driver.script("document.getElementById('gdprContinue').click()");
        }
        driver.awaitChange(std::chrono::milliseconds(250));
        return false;
      },
      std::chrono::seconds(360));
  if (windowFramesTaker != -1) ::close(windowFramesTaker);
  const bool signalled = signalledAt != Clock::time_point{};
  const double afterSignal =
      signalled ? std::chrono::duration<double>(Clock::now() - signalledAt).count() : -1;
  const double signalAt =
      signalled ? std::chrono::duration<double>(signalledAt - begun).count() : -1;
  figures_ = std::string(sigabbrev_np(c.signal)) + " at " + MomentName(c.moment) + " (" +
             std::to_string(signalAt).substr(0, 5) + " s, shown: " + shownAtSignal + "): " +
             (!exited                ? std::string("not ended")
              : WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                  : "signal " + std::to_string(WTERMSIG(status))) + " after " +
             std::to_string(afterSignal).substr(0, 5) + " s; error code " + code;
  std::cout << "[child signal] " << figures_ << std::endl;

  ASSERT_TRUE(signalled) << "the moment never came, or no child ran at it\n" << diagnostics();
  ASSERT_TRUE(exited) << "the window did not end within " << bound.count()
                      << " s of the signal (status " << status << ")\n"
                      << diagnostics();
  install_.forget();
  ASSERT_TRUE(WIFEXITED(status)) << status << diagnostics();
  EXPECT_EQ(WEXITSTATUS(status), 215) << diagnostics();
  expectNothingLeftBehind(c.signal == SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Moments, WindowedOnlineChildSignalTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return CaseName(info.param);
                         });

// The fixture's run without its parameter: the window is what is signalled.
class WindowedOnlineWindowEndTest : public WindowedOnlineChildSignalTest {};

TEST_F(WindowedOnlineWindowEndTest, TheChildOfAWindowEndedWhileItStartsEndsAndLeavesNothing) {
  zzui::testing::PageDriver driver(root_ / "driver/page.sock");
  ASSERT_NO_FATAL_FAILURE(startWindow(driver));

  // "Continue" on the welcome page; the window is ended the moment its child
  // appears, as the helper daemon starts it.
  Clock::time_point signalledAt{};
  std::vector<pid_t> children;
  zztestbed::eventually(
      [&] {
        if (continued_) {
          children = ElevatedChildren(root_.path());
          if (children.empty()) return false;
          ::kill(install_.pid(), SIGTERM);
          signalledAt = Clock::now();
          return true;
        }
        if (!driver.answering()) return false;
        const std::string screen = driver.screen();
        const bool dialog = !driver.hidden("errorDialog");
        const std::string title =
            dialog ? driver.script("document.getElementById('errorTitle').textContent") : "";
        const std::string shown = dialog ? "dialog:" + title : screen;
        if (seen_.empty() || seen_.back() != shown) seen_.push_back(shown);
        if (dialog && title == "Older version available") {
          driver.script("document.getElementById('errorPrimary').click()");
        } else if (!dialog && screen == "welcome") {
          continued_ = true;
          driver.script("document.getElementById('welcomeContinue').click()");
          return false;
        }
        driver.awaitChange(std::chrono::milliseconds(250));
        return false;
      },
      std::chrono::seconds(120));
  ASSERT_NE(signalledAt, Clock::time_point{}) << "no child started\n" << diagnostics();

  // Both end by themselves; the wait outlasts the child's old minute, so that
  // the figures say how long it took.
  int status = -1;
  bool windowEnded = false;
  double windowAfter = -1;
  double childAfter = -1;
  zztestbed::eventually(
      [&] {
        const double now = std::chrono::duration<double>(Clock::now() - signalledAt).count();
        if (!windowEnded && ::waitpid(install_.pid(), &status, WNOHANG) == install_.pid()) {
          windowEnded = true;
          windowAfter = now;
        }
        if (childAfter < 0) {
          bool running = false;
          for (pid_t child : children) running = running || ProcessRuns(child);
          if (!running) childAfter = now;
        }
        return windowEnded && childAfter >= 0;
      },
      std::chrono::seconds(90));
  if (windowEnded) install_.forget();
  const std::string logs = InstallLogs(root_.path());
  const bool checkFailed = logs.find("Parent process validation failed") != std::string::npos;
  figures_ = "window: " +
             (!windowEnded           ? std::string("not ended")
              : WIFEXITED(status)    ? "exit " + std::to_string(WEXITSTATUS(status))
                                     : "signal " + std::to_string(WTERMSIG(status))) +
             " after " + std::to_string(windowAfter).substr(0, 5) + " s; child: " +
             (childAfter < 0 ? std::string("not ended")
                             : "ended after " + std::to_string(childAfter).substr(0, 5) + " s") +
             (checkFailed ? ", its parent check failed" : ", its parent check passed");
  std::cout << "[window end] " << figures_ << std::endl;

  ASSERT_TRUE(windowEnded) << diagnostics();
  ASSERT_GE(childAfter, 0) << "the child did not end\n" << diagnostics();
  // A child that waited out its minute for the window's end of the channel
  // ends no sooner than that minute, however idle the machine; one that
  // watches the window ends in a few seconds, and the bound leaves a machine
  // many times busier room below the minute.
  EXPECT_LT(childAfter, 50.0) << diagnostics();
  expectNothingLeftBehind(false);
}

}  // namespace child_signal
}  // namespace
