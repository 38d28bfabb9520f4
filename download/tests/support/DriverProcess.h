#pragma once
// Runs the engine's command-line driver (download/tools/zz-dle) as a child
// process for end-to-end tests: posix_spawn with an argument vector, its own
// ZADARIZIZO_ROOT, stdout read line by line, stderr kept in a file. A test may
// kill the child at a point of its choosing (SIGKILL, as a crash would), and a
// generous watchdog kills a child that never ends, so a hang fails the test
// instead of stalling the suite. Header only.
//
//   DriverRun run = runDriver(driverPath(), {"--url", url, "--out", out}, root,
//                             [](const std::string& line) { return false; });
//   EXPECT_EQ(run.exitCode, 0);

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testbed/TestPaths.h"

extern char** environ;

namespace zevado::testing {

inline std::string driverPath() { return zztestbed::BinaryDir() + "/download/tools/zz-dle"; }

struct DriverRun {
  bool started = false;
  bool exited = false;  // ended by itself with an exit code
  int exitCode = -1;
  bool killed = false;             // the test's kill condition fired
  bool watchdogFired = false;      // it did not end in time and was killed
  std::vector<std::string> lines;  // stdout, without newlines
  std::string stderrText;
  // The last "result <code> action <action> bytes <bytes> threads-max <n>" line.
  bool hasResult = false;
  int32_t code = 0;
  int32_t action = 0;
  uint64_t bytes = 0;
  int32_t threadsMax = 0;
};

// "progress <bytesDone> <total>": bytesDone, or nothing for any other line.
inline std::optional<uint64_t> progressBytes(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  uint64_t done = 0;
  if (!(in >> word) || word != "progress" || !(in >> done)) return std::nullopt;
  return done;
}

namespace detail {

inline void parseResult(DriverRun& run) {
  for (const auto& line : run.lines) {
    std::istringstream in(line);
    std::string w1, w2, w3, w4;
    DriverRun r;
    if (in >> w1 >> r.code >> w2 >> r.action >> w3 >> r.bytes >> w4 >> r.threadsMax &&
        w1 == "result" && w2 == "action" && w3 == "bytes" && w4 == "threads-max") {
      run.hasResult = true;
      run.code = r.code;
      run.action = r.action;
      run.bytes = r.bytes;
      run.threadsMax = r.threadsMax;
    }
  }
}

// The parent's environment with ZADARIZIZO_ROOT replaced.
inline std::vector<std::string> childEnvironment(const std::string& root) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "ZADARIZIZO_ROOT=", 16) != 0) env.emplace_back(*e);
  env.push_back("ZADARIZIZO_ROOT=" + root);
  return env;
}

}  // namespace detail

// Runs the program to its end. killWhen sees every stdout line and returns
// true to have the child killed with SIGKILL at once. The watchdog counts from
// the start.
inline DriverRun runDriver(const std::string& program, const std::vector<std::string>& args,
                           const std::string& root,
                           const std::function<bool(const std::string&)>& killWhen = nullptr,
                           std::chrono::seconds watchdog = std::chrono::seconds(120)) {
  DriverRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  std::string errPath = root + "/zz-dle.stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = detail::childEnvironment(root);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return run;
  }
  run.started = true;

  auto deadline = std::chrono::steady_clock::now() + watchdog;
  std::string pending;
  bool open = true;
  while (open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.watchdogFired = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 200)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      open = false;
      break;
    }
    pending.append(buffer, static_cast<size_t>(n));
    size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      run.lines.push_back(pending.substr(0, newline));
      pending.erase(0, newline + 1);
      if (!run.killed && killWhen && killWhen(run.lines.back())) {
        run.killed = true;
        ::kill(pid, SIGKILL);
      }
    }
  }
  if (!pending.empty()) run.lines.push_back(pending);
  ::close(out[0]);

  // Output closed: the child is ending (or was killed). Reap it, still under
  // the watchdog in case it closed stdout and kept running.
  int status = 0;
  while (true) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline && !run.watchdogFired) {
      run.watchdogFired = true;
      ::kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) {
    run.exited = true;
    run.exitCode = WEXITSTATUS(status);
  }
  std::ifstream err(errPath, std::ios::binary);
  run.stderrText.assign(std::istreambuf_iterator<char>(err), {});
  detail::parseResult(run);
  return run;
}

}  // namespace zevado::testing
