#pragma once
// Starts a test helper program (posix_spawn, argument vector, no shell) with its
// stdin and stdout on pipes, for tests that need a second process. The helper
// inherits the environment (ZADARIZIZO_ROOT included). Destruction kills and
// reaps a helper that is still running.
//
//   HelperProcess p;
//   ASSERT_TRUE(p.start(HelperProcess::binaryPath("core/zz_core_lock_holder"), {"mutex", "7"}));
//   EXPECT_EQ(p.readLine(), "locked");

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "testbed/TestPaths.h"

extern char** environ;

namespace zevozo::testing {

class HelperProcess {
 public:
  HelperProcess() = default;
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;
  ~HelperProcess() {
    kill(SIGKILL);
    wait();
    closeFd(toChild_);
    closeFd(fromChild_);
  }

  // A program of the build tree (testbed/TestPaths.h).
  static std::string binaryPath(const std::string& relative) {
    return zztestbed::BinaryDir() + "/" + relative;
  }

  bool start(const std::string& program, const std::vector<std::string>& args) {
    // A helper that died must fail the test's write, not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  // One line from the helper's stdout without its newline; "" at end of output.
  std::string readLine() {
    std::string line;
    char c;
    while (true) {
      ssize_t n = ::read(fromChild_, &c, 1);
      if (n == -1 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
      line.push_back(c);
    }
    return line;
  }

  bool writeLine(const std::string& line) {
    std::string data = line + "\n";
    return ::write(toChild_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  }

  // Sends a command and returns the helper's answer.
  std::string ask(const std::string& command) { return writeLine(command) ? readLine() : ""; }

  // Closes the helper's stdin, which asks it to end normally.
  void closeInput() { closeFd(toChild_); }

  void kill(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
  }

  // Reaps the helper; its wait status, or -1 when there is none to reap.
  int wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r == -1 && errno == EINTR);
    pid_ = -1;
    return r == -1 ? -1 : status;
  }

  pid_t pid() const { return pid_; }

 private:
  static void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
};

}  // namespace zevozo::testing
