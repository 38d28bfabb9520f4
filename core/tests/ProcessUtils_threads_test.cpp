#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ProcessUtils.h"
#include "core/tests/support/LogCapture.h"
#include "core/tests/support/ProcessTestFolder.h"
#include "platform/ConsoleUser.h"
#include "platform/PlistReader.h"
#include "testbed/ChildReaper.h"

namespace {

using zevozo::ProcessEntry;
using zevozo::ProcessLaunchStatus;
using zevozo::testing::LogCapture;
using zevozo::testing::ProcessTestFolder;
using zevozo::testing::ReadText;
using zevozo::testing::ScopedEnv;
using zevozo::testing::WaitForFile;
namespace PU = zevozo::ProcessUtils;

constexpr ProcessLaunchStatus kUntouched = 77;

// Detached programs are handed to the system, which reaps them. So that the
// tests leave none behind even where the system does not, the test process
// takes them in (subreaper), ends what still runs from its own folder (never
// the shared probe: tests run in parallel) and reaps everything at the end.
class ProcessUtilsThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok()) << "probe program missing";
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  void TearDown() override {
    PU::KillProcessesByName("", folder_.path() + "/", true, std::nullopt);
    zztestbed::ReapChildrenExceptServerLauncher();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  ProcessTestFolder folder_;
};

// ---------------------------------------------------------------------------
// Starting programs

TEST_F(ProcessUtilsThreadsTest, StartFailuresAndExitStatus) {
  std::string notExecutable = folder_.file("plain.txt");
  std::ofstream(notExecutable) << "data\n";
  // No "#!" line: the kernel refuses it, and it is never handed to a shell.
  std::string script = folder_.file("script");
  std::ofstream(script) << "touch " << folder_.file("shell-ran") << "\n";
  chmod(script.c_str(), 0755);

  struct Case {
    std::string path;
    ProcessLaunchStatus status;
  } cases[] = {
      {"", zevozo::kProcessLaunchEmptyPath},
      {folder_.file("missing"), zevozo::kProcessLaunchNotFound},
      {folder_.path(), zevozo::kProcessLaunchStartFailed},  // a folder exists but cannot start
      {notExecutable, zevozo::kProcessLaunchStartFailed},
      {script, zevozo::kProcessLaunchStartFailed},
  };
  for (const auto& c : cases) {
    for (bool wait : {true, false}) {
      SCOPED_TRACE(c.path + (wait ? " waited" : " detached"));
      ProcessLaunchStatus status = kUntouched;
      int64_t exitStatus = 99;
      EXPECT_FALSE(
          PU::LaunchProcess(c.path, {}, &status, wait, &exitStatus, false, false, nullptr));
      EXPECT_EQ(status, c.status);
      if (c.status == zevozo::kProcessLaunchStartFailed) {
        EXPECT_EQ(exitStatus, 0);
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(folder_.file("shell-ran")));

  LogCapture capture;
  ProcessLaunchStatus status = kUntouched;
  int64_t exitStatus = -1;
  EXPECT_TRUE(PU::LaunchProcess(ProcessTestFolder::ProbeProgram(), {"exit", "3"}, &status, true,
                                &exitStatus, false, false, nullptr));
  EXPECT_EQ(exitStatus, 3);
  EXPECT_EQ(status, kUntouched);
  EXPECT_TRUE(capture.contains("Launch Process With Arg 0 : exit"));
  EXPECT_TRUE(capture.contains("Launch Process With Arg 1 : 3"));

  EXPECT_FALSE(
      PU::LaunchProcess(folder_.path(), {}, &status, true, &exitStatus, false, false, nullptr));
  EXPECT_TRUE(
      capture.contains("launchedTaskWithLaunchPath failed with exception : Permission denied"));
}

TEST_F(ProcessUtilsThreadsTest, DetachedProgramRunsAndLeavesNoChildBehind) {
  std::string out = folder_.file("ids");
  int64_t exitStatus = -1;
  ProcessLaunchStatus status = kUntouched;
  ASSERT_TRUE(PU::LaunchProcess(ProcessTestFolder::ProbeProgram(), {"ids", out}, &status, false,
                                &exitStatus, false, false, nullptr));
  EXPECT_EQ(exitStatus, 0);
  EXPECT_EQ(status, kUntouched);
  ASSERT_TRUE(WaitForFile(out));

  // In a process that is no subreaper, neither the program nor the step that
  // detached it remains a child: nothing to reap, nothing to become a zombie.
  // The probe makes that launch and checks it (exit code 0).
  std::string checked = folder_.file("ids-checked");
  ASSERT_TRUE(PU::LaunchProcess(ProcessTestFolder::ProbeProgram(),
                                {"detach-check", ProcessTestFolder::ProbeProgram(), checked},
                                &status, true, &exitStatus, false, false, nullptr));
  EXPECT_EQ(exitStatus, 0);
  EXPECT_TRUE(WaitForFile(checked));
}

// ---------------------------------------------------------------------------
// Listing and killing. The sleeping probes come back to us as children
// (subreaper), so a test sees how they ended.

class ProcessListTest : public ProcessUtilsThreadsTest {
 protected:
  // Starts a copy of the probe at <folder>/<relative> that sleeps; returns its pid.
  pid_t startSleeper(const std::string& relative) {
    std::string program = folder_.copyProbe(relative);
    EXPECT_FALSE(program.empty());
    EXPECT_TRUE(
        PU::LaunchProcess(program, {"sleep"}, nullptr, false, nullptr, false, false, nullptr));
    return pidOf(program);
  }

  static pid_t pidOf(const std::string& program) {
    std::vector<ProcessEntry> list;
    EXPECT_TRUE(PU::GetRunningProcesses(&list));
    for (const auto& e : list)
      if (e.path == program) return e.pid;
    return -1;
  }

  static std::optional<ProcessEntry> entryOf(pid_t pid) {
    std::vector<ProcessEntry> list;
    PU::GetRunningProcesses(&list);
    for (const auto& e : list)
      if (e.pid == pid) return e;
    return std::nullopt;
  }

  // True when the process was ended by SIGKILL (and reaps it).
  static bool wasKilled(pid_t pid) {
    int st = 0;
    pid_t r;
    do {
      r = waitpid(pid, &st, 0);
    } while (r < 0 && errno == EINTR);
    return r == pid && WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
  }

  static bool isRunning(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }
};

TEST_F(ProcessListTest, NamesCutAtFifteenCharactersComeFromTheExecutable) {
  std::string longName = "zzprobe-a-long-name";  // 19 characters, cut to 15 by Linux
  std::string fifteen = "zzprobe-fifteen";       // exactly 15: may be cut, so the file name
  std::string shortName = "zzprobe-short";       // 13: the command name
  pid_t longPid = startSleeper("bin/" + longName);
  pid_t fifteenPid = startSleeper("bin/" + fifteen);
  pid_t shortPid = startSleeper("bin/" + shortName);
  ASSERT_GT(longPid, 0);
  ASSERT_GT(fifteenPid, 0);
  ASSERT_GT(shortPid, 0);

  auto longEntry = entryOf(longPid);
  ASSERT_TRUE(longEntry);
  EXPECT_EQ(longEntry->name, longName);
  EXPECT_EQ(longEntry->bundleName, longName);
  EXPECT_EQ(longEntry->path, folder_.file("bin/" + longName));
  EXPECT_EQ(entryOf(fifteenPid)->name, fifteen);
  EXPECT_EQ(entryOf(shortPid)->name, shortName);

  // The listing is in process-id order and holds this process.
  std::vector<ProcessEntry> list;
  ASSERT_TRUE(PU::GetRunningProcesses(&list));
  EXPECT_TRUE(
      std::is_sorted(list.begin(), list.end(),
                     [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; }));
  EXPECT_TRUE(std::any_of(list.begin(), list.end(),
                          [](const ProcessEntry& e) { return e.pid == getpid(); }));
}

TEST_F(ProcessListTest, ApplicationsAreListedWithTheirBundleData) {
  std::string app = folder_.file("Apps/Foo Tool.app");
  std::string executable = folder_.copyProbe("Apps/Foo Tool.app/Contents/MacOS/FooExec");
  zzplatform::PlistValue info;
  info.kind = zzplatform::PlistValue::kDict;
  info.dict["CFBundleName"].text = "Foo Display";
  info.dict["CFBundleExecutable"].text = "FooExec";
  std::ofstream(app + "/Contents/Info.plist") << zzplatform::WritePlist(info);

  LogCapture capture;
  ASSERT_TRUE(PU::OpenApplication(app, {"sleep"}, nullptr));
  EXPECT_TRUE(capture.contains("Launching App using command -  /usr/bin/open "));
  EXPECT_TRUE(capture.contains(" " + app));
  pid_t opened = pidOf(executable);
  ASSERT_GT(opened, 0);
  auto entry = entryOf(opened);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "FooExec");
  EXPECT_EQ(entry->bundleName, "Foo Display");
  EXPECT_EQ(entry->path, executable);
  std::string bundleExecutable;
  EXPECT_TRUE(PU::getBundleExecutableForPid(opened, &bundleExecutable));
  EXPECT_EQ(bundleExecutable, executable);
  // What the application prints is discarded.
  std::error_code ec;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(opened) + "/fd/1", ec),
            "/dev/null");

  // An application is found at once, but nothing here can raise its window:
  // the log says so and claims no success, and the launch still succeeds. A
  // plain program is no application.
  ASSERT_TRUE(
      PU::LaunchProcess(executable, {"sleep"}, nullptr, false, nullptr, true, false, nullptr));
  EXPECT_TRUE(capture.contains("Bring application with PID"));
  EXPECT_TRUE(capture.contains("Bring to front failed"));
  EXPECT_FALSE(capture.contains("Bring to front success"));
  pid_t plain = startSleeper("bin/zzplain");
  EXPECT_FALSE(PU::getBundleExecutableForPid(plain, &bundleExecutable));
  EXPECT_EQ(bundleExecutable, "");

  // Without its Info.plist the display name falls back to the file name.
  std::filesystem::remove(app + "/Contents/Info.plist");
  EXPECT_EQ(entryOf(opened)->bundleName, "FooExec");

  EXPECT_EQ(PU::KillProcessesByName("FooExec", folder_.path(), false, std::nullopt), 2);
  EXPECT_TRUE(wasKilled(opened));
}

TEST_F(ProcessListTest, KillSelectsByNameThenUserOrPath) {
  std::string name = "zzkill-" + std::to_string(getpid());
  pid_t a = startSleeper("one/" + name);
  pid_t b = startSleeper("two/" + name);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  uid_t me = geteuid();
  uid_t other = me == 0 ? 65534 : 0;

  // Nothing selected: nothing killed.
  EXPECT_EQ(PU::KillProcessesByName(name, "", true, std::nullopt), 0);
  EXPECT_EQ(PU::KillProcessesByName(name, "", true, me), 0);
  EXPECT_EQ(PU::KillProcessesByName(name, folder_.file("three/"), false, std::nullopt), 0);
  EXPECT_EQ(PU::KillProcessesByName(name, folder_.path(), false, other), 0);
  EXPECT_EQ(PU::KillProcessesByName(name + "x", "", false, std::nullopt), 0);
  EXPECT_TRUE(isRunning(a));
  EXPECT_TRUE(isRunning(b));

  // By name and path prefix.
  EXPECT_EQ(PU::KillProcessesByName(name, folder_.file("one/"), false, std::nullopt), 1);
  EXPECT_TRUE(wasKilled(a));
  EXPECT_TRUE(isRunning(b));

  // By path, a user id narrows the selection and never replaces the path.
  pid_t c = startSleeper("three/other-name");
  EXPECT_EQ(PU::KillProcessesByName("", folder_.file("three/"), true, me), 1);
  EXPECT_TRUE(wasKilled(c));
  EXPECT_TRUE(isRunning(b));

  // By name, a user id is compared instead of the path.
  EXPECT_EQ(PU::KillProcessesByName(name, "/no/such/folder", false, me), 1);
  EXPECT_TRUE(wasKilled(b));
}

// ---------------------------------------------------------------------------
// Starting programs for the console user

// While it lives, this process's standard input is the read end of a pipe and
// it holds a descriptor without close-on-exec: what a program launched for the
// user must not get.
class InheritableDescriptors {
 public:
  InheritableDescriptors() {
    savedStdin_ = dup(0);
    if (pipe(pipe_) == 0) dup2(pipe_[0], 0);
    leaked_ = open("/proc/self/status", O_RDONLY);
  }
  ~InheritableDescriptors() {
    if (savedStdin_ >= 0) {
      dup2(savedStdin_, 0);
      close(savedStdin_);
    }
    for (int fd : {pipe_[0], pipe_[1], leaked_})
      if (fd >= 0) close(fd);
  }
  bool ok() const { return savedStdin_ >= 0 && pipe_[0] >= 0 && leaked_ >= 0; }

 private:
  int savedStdin_ = -1;
  int pipe_[2] = {-1, -1};
  int leaked_ = -1;
};

// What the probe reported for a user launch: its own session, /dev/null for
// the standard streams and no other descriptor.
void ExpectUserLaunch(const std::string& report) {
  for (const char* line :
       {"session=own\n", "stdin=null\n", "stdout=null\n", "stderr=null\n", "fds=\n"})
    EXPECT_NE(report.find(line), std::string::npos) << line << " in\n" << report;
}

struct Ids {
  std::string text;
  bool has(const std::string& line) const { return text.find(line + "\n") != std::string::npos; }
  std::vector<std::string> groups() const {
    std::vector<std::string> out;
    size_t at = text.find("Groups:");
    if (at == std::string::npos) return out;
    std::istringstream in(text.substr(at + 7, text.find('\n', at) - at - 7));
    for (std::string g; in >> g;) out.push_back(g);
    return out;
  }
};

class DeElevatedTest : public ProcessUtilsThreadsTest {
 protected:
  void SetUp() override {
    ProcessUtilsThreadsTest::SetUp();
    if (HasFatalFailure()) return;
    probe_ = folder_.copyProbe("probe");
    ASSERT_FALSE(probe_.empty());
  }
  // Root only: an unprivileged account to switch to, and a folder it can write.
  bool prepareNobody() {
    if (geteuid() != 0 || !zzplatform::LookupUserByName("nobody", &nobody_)) return false;
    outDir_ = folder_.file("out");
    std::filesystem::create_directory(outDir_);
    return chown(outDir_.c_str(), nobody_.uid, nobody_.gid) == 0;
  }
  std::string probe_;
  std::string outDir_;
  zzplatform::UserInfo nobody_;
  // The probe may run as a user who cannot read the sanitizer settings' files.
  ScopedEnv lsan_{"LSAN_OPTIONS", "detect_leaks=0"};
  ScopedEnv tsan_{"TSAN_OPTIONS", nullptr};
};

TEST_F(DeElevatedTest, RootDropsCompletelyToTheConsoleUser) {
  if (!prepareNobody()) GTEST_SKIP() << "needs root and the account 'nobody'";
  ScopedEnv console("ZADARIZIZO_CONSOLE_USER", "nobody");
  // A descriptor without close-on-exec must not reach the user's program.
  int leaked = open("/proc/self/status", O_RDONLY);
  ASSERT_GE(leaked, 0);

  std::string out = outDir_ + "/ids";
  ProcessLaunchStatus status = kUntouched;
  int64_t exitStatus = -1;
  bool started =
      PU::LaunchProcessDeElevated(probe_, {"ids", out}, &status, true, &exitStatus, false, nullptr);
  close(leaked);
  ASSERT_TRUE(started);
  EXPECT_EQ(exitStatus, 0);
  EXPECT_EQ(status, kUntouched);
  Ids ids{ReadText(out)};
  std::string u = std::to_string(nobody_.uid), g = std::to_string(nobody_.gid);
  EXPECT_TRUE(ids.has("Uid:\t" + u + "\t" + u + "\t" + u + "\t" + u)) << ids.text;
  EXPECT_TRUE(ids.has("Gid:\t" + g + "\t" + g + "\t" + g + "\t" + g)) << ids.text;
  auto groups = ids.groups();
  EXPECT_FALSE(groups.empty()) << ids.text;
  EXPECT_EQ(std::count(groups.begin(), groups.end(), "0"), 0) << ids.text;
  EXPECT_TRUE(ids.has("HOME=" + nobody_.homeInDb)) << ids.text;
  EXPECT_TRUE(ids.has("USER=nobody")) << ids.text;
  EXPECT_TRUE(ids.has("regained=no")) << ids.text;
  ExpectUserLaunch(ids.text);

  // Detached, the same holds.
  std::string detachedOut = outDir_ + "/ids-detached";
  ASSERT_TRUE(PU::LaunchProcessDeElevated(probe_, {"ids", detachedOut}, nullptr, false, nullptr,
                                          false, nullptr));
  ASSERT_TRUE(WaitForFile(detachedOut));
  EXPECT_TRUE(Ids{ReadText(detachedOut)}.has("Uid:\t" + u + "\t" + u + "\t" + u + "\t" + u));
  ExpectUserLaunch(ReadText(detachedOut));

  // And through the launch for desktop helpers.
  std::string helperOut = outDir_ + "/ids-helper";
  ASSERT_TRUE(PU::LaunchDetached(probe_, {"probe", "ids", helperOut}, true));
  ASSERT_TRUE(WaitForFile(helperOut));
  EXPECT_TRUE(Ids{ReadText(helperOut)}.has("regained=no"));
}

TEST_F(DeElevatedTest, AnotherUsersProcessIsRefused) {
  if (geteuid() != 0) {
    // This process is the other user: the console user is root.
    ScopedEnv console("ZADARIZIZO_CONSOLE_USER", "0");
    std::string out = folder_.file("ids");
    ProcessLaunchStatus status = kUntouched;
    EXPECT_FALSE(
        PU::LaunchProcessDeElevated(probe_, {"ids", out}, &status, true, nullptr, false, nullptr));
    EXPECT_EQ(status, zevozo::kProcessLaunchStartFailed);
    EXPECT_FALSE(PU::LaunchDetached(probe_, {"probe", "ids", out}, true));
    EXPECT_FALSE(std::filesystem::exists(out));
    return;
  }
  if (!prepareNobody()) GTEST_SKIP() << "needs the account 'nobody'";
  ScopedEnv console("ZADARIZIZO_CONSOLE_USER", "nobody");
  // The probe runs as nobody and tries the launch for a console user who is
  // root (refused), then for nobody itself (a normal launch).
  std::string refused = outDir_ + "/refused";
  std::string own = outDir_ + "/own";
  int64_t exitStatus = -1;
  ASSERT_TRUE(PU::LaunchProcessDeElevated(probe_, {"deelevate", "root", probe_, refused}, nullptr,
                                          true, &exitStatus, false, nullptr));
  EXPECT_EQ(exitStatus, 11);
  EXPECT_FALSE(std::filesystem::exists(refused));
  ASSERT_TRUE(PU::LaunchProcessDeElevated(probe_, {"deelevate", "nobody", probe_, own}, nullptr,
                                          true, &exitStatus, false, nullptr));
  EXPECT_EQ(exitStatus, 10);
  std::string u = std::to_string(nobody_.uid);
  EXPECT_TRUE(Ids{ReadText(own)}.has("Uid:\t" + u + "\t" + u + "\t" + u + "\t" + u));
}

TEST_F(DeElevatedTest, WithoutConsoleUserNothingStarts) {
  ScopedEnv console("ZADARIZIZO_CONSOLE_USER", "-");
  LogCapture capture;
  std::string out = folder_.file("ids");
  ProcessLaunchStatus status = kUntouched;
  for (bool wait : {true, false}) {
    EXPECT_FALSE(
        PU::LaunchProcessDeElevated(probe_, {"ids", out}, &status, wait, nullptr, false, nullptr));
  }
  EXPECT_FALSE(PU::LaunchDetached(probe_, {"probe", "ids", out}, true));
  EXPECT_EQ(status, kUntouched);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);  // two launch announcements and the helper's refusal
  EXPECT_EQ(lines[0].message, "Launching process in de elevated mode " + probe_);
  EXPECT_EQ(lines[0].level, 30);
  // Give a wrongly started program every chance to show itself.
  int64_t exitStatus = -1;
  ASSERT_TRUE(
      PU::LaunchProcess(probe_, {"exit", "0"}, nullptr, true, &exitStatus, false, false, nullptr));
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(DeElevatedTest, TheConsoleUserItselfLaunchesNormally) {
  ScopedEnv console("ZADARIZIZO_CONSOLE_USER", std::to_string(geteuid()).c_str());
  std::string out = folder_.file("ids");
  int64_t exitStatus = -1;
  ASSERT_TRUE(PU::LaunchProcessDeElevated(probe_, {"ids", out}, nullptr, true, &exitStatus, false,
                                          nullptr));
  std::string u = std::to_string(geteuid());
  EXPECT_TRUE(Ids{ReadText(out)}.has("Uid:\t" + u + "\t" + u + "\t" + u + "\t" + u));

  // The desktop-helper launch finds a bare program name in PATH, and passes
  // the argument vector as it is.
  ScopedEnv path("PATH", (folder_.path() + ":/usr/bin:/bin").c_str());
  std::string viaPath = folder_.file("ids-path");
  ASSERT_TRUE(PU::LaunchDetached("probe", {"any-name", "ids", viaPath}, false));
  ASSERT_TRUE(WaitForFile(viaPath));
  EXPECT_FALSE(PU::LaunchDetached("zz-no-such-program", {"zz-no-such-program"}, false));
}

TEST_F(DeElevatedTest, UserLaunchesGetNeitherTerminalNorDescriptors) {
  ScopedEnv console("ZADARIZIZO_CONSOLE_USER", std::to_string(geteuid()).c_str());
  std::string app = folder_.file("Probe.app");
  std::filesystem::create_directories(app + "/Contents/MacOS");
  zzplatform::PlistValue info;
  info.kind = zzplatform::PlistValue::kDict;
  info.dict["CFBundleExecutable"].text = "probe";
  std::ofstream(app + "/Contents/Info.plist") << zzplatform::WritePlist(info);
  ASSERT_FALSE(folder_.copyProbe("Probe.app/Contents/MacOS/probe").empty());

  InheritableDescriptors inheritable;
  ASSERT_TRUE(inheritable.ok());
  struct Case {
    const char* name;
    std::function<bool(const std::string& out)> launch;
  } cases[] = {
      {"de-elevated, waited for",
       [&](const std::string& out) {
         int64_t exitStatus = -1;
         return PU::LaunchProcessDeElevated(probe_, {"ids", out}, nullptr, true, &exitStatus,
                                            false, nullptr) &&
                exitStatus == 0;
       }},
      {"de-elevated, detached",
       [&](const std::string& out) {
         return PU::LaunchProcessDeElevated(probe_, {"ids", out}, nullptr, false, nullptr, false,
                                            nullptr);
       }},
      {"detached",
       [&](const std::string& out) {
         return PU::LaunchProcess(probe_, {"ids", out}, nullptr, false, nullptr, false, false,
                                  nullptr);
       }},
      {"desktop helper",
       [&](const std::string& out) {
         return PU::LaunchDetached(probe_, {"probe", "ids", out}, true);
       }},
      {"application",
       [&](const std::string& out) { return PU::OpenApplication(app, {"ids", out}, nullptr); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = folder_.file("user-launch-" + std::to_string(n++));
    ASSERT_TRUE(c.launch(out));
    ASSERT_TRUE(WaitForFile(out));
    ExpectUserLaunch(ReadText(out));
  }

  // A program of this process's own that it waits for keeps its streams.
  std::string own = folder_.file("own-tool");
  int64_t exitStatus = -1;
  ASSERT_TRUE(
      PU::LaunchProcess(probe_, {"ids", own}, nullptr, true, &exitStatus, false, false, nullptr));
  EXPECT_TRUE(Ids{ReadText(own)}.has("stdin=pipe")) << ReadText(own);
}

}  // namespace
