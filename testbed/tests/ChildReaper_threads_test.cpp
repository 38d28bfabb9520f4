#include "testbed/ChildReaper.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "testbed/Eventually.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/ScriptedServerLauncher.h"

namespace {

pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
  const size_t end = line.rfind(')');
  if (end == std::string::npos) return -1;
  char state = 0;
  int parent = -1;
  if (std::sscanf(line.c_str() + end + 1, " %c %d", &state, &parent) != 2) return -1;
  return parent;
}

bool Contains(const std::vector<pid_t>& pids, pid_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// A subreaper test's end: a program detached by a step that has ended is taken
// in and reaped once it ends, and so is the step, started from another thread
// than the one that reaps; the scripted-server launcher that an earlier server
// started is neither waited for nor reaped, and its server still runs.
TEST(ChildReaperTest, ReapsWhatWasTakenInButNotTheServerLauncher) {
  zztestbed::ScriptedHttpServer server;
  ASSERT_TRUE(server.start(R"({"default": {"body": "up"}})")) << server.error();
  auto& launcher = zztestbed::ScriptedServerLauncher::Shared();
  const pid_t launcherPid = launcher.launcherPid();
  ASSERT_GT(launcherPid, 0);

  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int release[2];
  int report[2];
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);

  // The step runs on a thread of its own, which stays until the end: the step
  // is that thread's child, not the main thread's.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool forked = false;
  pid_t step = -1;
  std::thread stepper([&] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const pid_t program = ::fork();
      if (program == 0) {
        // The detached program: runs until the test lets it go.
        ::close(release[1]);
        char c;
        while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
      }
      const bool sent = ::write(report[1], &program, sizeof program) == sizeof program;
      ::_exit(program > 0 && sent ? 0 : 1);
    }
    std::unique_lock<std::mutex> lock(m);
    step = pid;
    forked = true;
    cv.notify_all();
    cv.wait(lock, [&] { return done; });
  });
  auto endStepper = [&] {
    {
      std::lock_guard<std::mutex> lock(m);
      done = true;
    }
    cv.notify_all();
    stepper.join();
  };
  {
    // The ends the step uses stay open until it has them.
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return forked; });
  }
  ::close(release[0]);
  ::close(report[1]);
  pid_t program = -1;
  const bool reported = ::read(report[0], &program, sizeof program) == sizeof program;
  ::close(report[0]);
  if (!reported || program <= 0 || step <= 0) {
    ::close(release[1]);
    endStepper();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    FAIL() << "the step did not start the program";
  }
  EXPECT_TRUE(Contains(zztestbed::ChildrenOfThisProcess(), step));
  EXPECT_TRUE(Contains(zztestbed::ChildrenOfThisProcess(), launcherPid));

  auto reaping = std::async(std::launch::async, [] { zztestbed::ReapChildrenExceptServerLauncher(); });
  // The step ends at once and the program is taken in; while the program runs
  // the reaping goes on.
  EXPECT_TRUE(zztestbed::eventually([&] { return ParentOf(program) == ::getpid(); }));
  EXPECT_EQ(reaping.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ::close(release[1]);
  // A reaping that waits for the launcher never ends by itself: the launcher
  // is then ended, so that the test fails instead of hanging.
  if (reaping.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the reaping waits for the scripted-server launcher";
    ::kill(launcherPid, SIGKILL);
  }
  reaping.get();
  endStepper();
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);

  for (pid_t pid : {step, program}) {
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << pid;
    EXPECT_EQ(errno, ECHILD) << pid;
  }
  EXPECT_EQ(::kill(launcherPid, 0), 0);
  EXPECT_EQ(launcher.launcherPid(), launcherPid);
  EXPECT_TRUE(launcher.running(server.pid()));
  EXPECT_TRUE(Contains(zztestbed::ChildrenOfThisProcess(), launcherPid));
}

}  // namespace
