#include "testbed/PrivateNetworkChild.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/json.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/FdGuard.h"

namespace zztestbed {

namespace {

// What the child says through the pipe when it cannot become the program.
struct ChildFailure {
  char step[16];
  int error;
};

void copyStep(const char* step, char (&out)[16]) {
  size_t i = 0;
  for (; step[i] && i + 1 < sizeof(out); ++i) out[i] = step[i];
  out[i] = '\0';
}

pid_t waitFor(pid_t pid, int* status, int options) {
  pid_t waited;
  while ((waited = ::waitpid(pid, status, options)) < 0 && errno == EINTR) {
  }
  return waited;
}

// Waits at most `bound` for `pid` to end; false when it has not.
bool endsWithin(pid_t pid, std::chrono::seconds bound, int* status) {
  zzplatform::FdGuard pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.get() < 0) return waitFor(pid, status, 0) == pid;  // a kernel without pidfds
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return waitFor(pid, status, WNOHANG) == pid;
    struct pollfd ready = {pidfd.get(), POLLIN, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return waitFor(pid, status, WNOHANG) == pid;
    return waitFor(pid, status, 0) == pid;
  }
}

}  // namespace

int EnterPrivateNetwork(const char** failedStep) {
  const char* step = "unshare";
  int error = 0;
  if (::unshare(CLONE_NEWNET) != 0) {
    error = errno;
  } else {
    // A new namespace's loopback is down: nothing, 127.0.0.1 included,
    // answers until it is up.
    step = "loopback";
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = errno;
    } else {
      struct ifreq request = {};
      request.ifr_name[0] = 'l';
      request.ifr_name[1] = 'o';
      if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        error = errno;
      } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = errno;
      }
      ::close(fd);
    }
  }
  if (error != 0 && failedStep) *failedStep = step;
  return error;
}

bool InPrivateNetworkChild() {
  const char* value = std::getenv(PrivateNetworkChildVariable());
  return value && std::strcmp(value, "1") == 0;
}

PrivateNetworkRun RunInPrivateNetwork(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& environment,
                                      std::chrono::seconds bound) {
  PrivateNetworkRun run;
  if (argv.empty()) {
    run.failedStep = "exec";
    run.error = EINVAL;
    return run;
  }
  // Everything the child needs is made here: after the fork it makes only
  // system calls (this process may have other threads, whose locks the
  // child would inherit held).
  std::vector<char*> args, env;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run.failedStep = "fork";
    run.error = errno;
    return run;
  }
  zzplatform::FdGuard told(fds[0]), tell(fds[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    run.failedStep = "fork";
    run.error = errno;
    return run;
  }
  if (pid == 0) {
    ChildFailure failure = {};
    const char* step = "";
    // The child goes with this process, whatever ends it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    failure.error = EnterPrivateNetwork(&step);
    if (failure.error == 0) {
      ::execve(args[0], args.data(), env.data());
      failure.error = errno;
      step = "exec";
    }
    copyStep(step, failure.step);
    (void)!::write(tell.get(), &failure, sizeof(failure));
    ::_exit(127);
  }
  tell.reset();
  // Nothing comes when the program started: exec closed the child's end.
  ChildFailure failure = {};
  ssize_t got;
  while ((got = ::read(told.get(), &failure, sizeof(failure))) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof(failure))) {
    failure.step[sizeof(failure.step) - 1] = '\0';
    run.failedStep = failure.step;
    run.error = failure.error;
    waitFor(pid, &run.waitStatus, 0);
    return run;
  }
  run.finished = endsWithin(pid, bound, &run.waitStatus);
  if (!run.finished) {
    ::kill(pid, SIGKILL);
    waitFor(pid, nullptr, 0);
  }
  return run;
}

std::string OnlyTestResultOfReport(const std::string& jsonReportPath) {
  std::ifstream in(jsonReportPath);
  Json::Value report;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!in || !Json::parseFromStream(builder, in, &report, &errors)) return "";
  std::string result;
  int tests = 0;
  for (const Json::Value& suite : report["testsuites"]) {
    for (const Json::Value& test : suite["testsuite"]) {
      ++tests;
      if (test.isMember("failures") && !test["failures"].empty()) {
        result = "failed";
      } else if (test["result"].asString() == "SKIPPED") {
        result = "skipped";
      } else if (test["status"].asString() == "RUN" && test["result"].asString() == "COMPLETED") {
        result = "passed";
      }
    }
  }
  return tests == 1 ? result : "";
}

}  // namespace zztestbed
