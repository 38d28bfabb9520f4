#pragma once
// Rows that need a fixed port of the machine (a proxy on port 80) run in a
// network namespace of their own, so that whatever holds that port on the
// machine neither fails nor skips them. The test runs again, alone, in a
// forked child of its program: the child leaves the machine's network for a
// new one, brings that one's loopback up (127.0.0.1 and ::1, nothing else),
// and only then becomes a fresh process of the same program (exec), which
// starts its threads, its servers and its display connection there. The
// fresh process's result is the test's; the row skips only where the new
// namespace is refused (EPERM: no administrator rights here).
//
// The display keeps working: an X server's abstract socket belongs to the
// machine's network and is refused in the new one, and Xlib then takes the
// server's socket file in /tmp/.X11-unix, which any namespace reaches.
//
// Header-only glue, like FreshProcessRun.h (it needs GoogleTest, which the
// testbed library does not link); the namespace and process steps are in
// PrivateNetworkChild.cpp.

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testbed/FreshProcessRun.h"
#include "testbed/TempFolder.h"

namespace zztestbed {

// For a forked child before it runs anything but system calls (or a process
// that has started no thread): moves this thread into a new network
// namespace and brings its loopback up. 0, or the errno of the step that
// failed, named in `failedStep` when given: "unshare" (EPERM: not allowed
// here) or "loopback". Async-signal-safe.
int EnterPrivateNetwork(const char** failedStep = nullptr);

// Whether this process is the fresh process RunCurrentTestInAPrivateNetwork
// started (its environment says so).
bool InPrivateNetworkChild();

// What became of a program run in a private network.
struct PrivateNetworkRun {
  // The step that failed before the program ran ("" when it ran): "fork",
  // "unshare", "loopback" or "exec", with its errno.
  std::string failedStep;
  int error = 0;
  bool finished = false;   // it ended within the bound (else it was killed)
  int waitStatus = 0;      // as waitpid gives it, when finished
};

// Forks; the child enters a private network (EnterPrivateNetwork) and
// executes `argv` with exactly `environment`; the caller waits at most
// `bound` for it to end, and kills it after that.
PrivateNetworkRun RunInPrivateNetwork(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& environment,
                                      std::chrono::seconds bound);

// The result a GoogleTest JSON report gives its one test: "passed",
// "failed", "skipped", or "" when the report cannot be read.
std::string OnlyTestResultOfReport(const std::string& jsonReportPath);

inline const char* PrivateNetworkChildVariable() { return "ZZ_PRIVATE_NETWORK_CHILD"; }

// Runs the current test alone in a fresh process of this program inside a
// private network, and takes its result for this one: a failure there is a
// failure here, a skip a skip; the namespace refused (EPERM) skips. Its
// output goes to this process's standard output and error.
inline void RunCurrentTestInAPrivateNetwork() {
  std::string self, name;
  if (!CurrentTestAndProgram(&self, &name)) return;
  TempFolder folder;
  const std::string report = folder.path() + "/report.json";
  const std::vector<std::string> argv = {self, "--gtest_filter=" + name,
                                         "--gtest_output=json:" + report};
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (FreshProcessKeepsVariable(*e)) environment.push_back(*e);
  environment.push_back(std::string(PrivateNetworkChildVariable()) + "=1");

  std::fflush(stdout);
  std::fflush(stderr);
  // Bounded well past any row's own waits: a child that hangs is ended.
  const PrivateNetworkRun run = RunInPrivateNetwork(argv, environment, std::chrono::seconds(600));
  if (run.failedStep == "unshare" && run.error == EPERM) {
    GTEST_SKIP() << "a network namespace of its own is refused here (" << std::strerror(run.error)
                 << "): the row needs one";
  }
  if (!run.failedStep.empty()) {
    ADD_FAILURE() << name << " could not run in a private network: " << run.failedStep << ": "
                  << std::strerror(run.error);
    return;
  }
  if (!run.finished) {
    ADD_FAILURE() << name << " did not end in its private network within the bound; killed";
    return;
  }
  const int status = run.waitStatus;
  const bool exitedZero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const std::string result = OnlyTestResultOfReport(report);
  if (exitedZero && result == "skipped") {
    GTEST_SKIP() << name << " skipped in its private network: its output is above";
  }
  EXPECT_TRUE(exitedZero && result == "passed")
      << name << " failed in its private network ("
      << (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                            : "signal " + std::to_string(WTERMSIG(status)))
      << ", result \"" << result << "\"): its output is above";
}

// At the start of a row that needs the private network: true in the fresh
// process that runs there (go on with the row); otherwise the row runs
// there, its result is this one's, and false says to end the test here.
inline bool InPrivateNetworkOrRunThere() {
  if (InPrivateNetworkChild()) return true;
  RunCurrentTestInAPrivateNetwork();
  return false;
}

}  // namespace zztestbed
