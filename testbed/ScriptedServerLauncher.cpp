#include "testbed/ScriptedServerLauncher.h"

#include "testbed/TestPaths.h"

#include <errno.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace zztestbed {

namespace {

// An answer comes at once, but "reap" waits for the server to end, and a
// busy machine can be slow: past this the launcher counts as hung.
constexpr int kAnswerTimeoutMs = 60000;

void WaitGone(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

ScriptedServerLauncher::ScriptedServerLauncher() = default;

ScriptedServerLauncher::~ScriptedServerLauncher() {
  std::lock_guard<std::mutex> g(lock_);
  shutDownLocked();
}

ScriptedServerLauncher& ScriptedServerLauncher::Shared() {
  // Never destroyed, so that static objects may still stop their servers at
  // the end; the launcher is told to end its servers and is waited for when
  // the process exits (a process that dies instead closes the socket, and the
  // launcher does the same).
  static ScriptedServerLauncher* shared = [] {
    auto* launcher = new ScriptedServerLauncher();
    std::atexit([] {
      ScriptedServerLauncher& self = Shared();
      std::lock_guard<std::mutex> g(self.lock_);
      self.shutDownLocked();
    });
    return launcher;
  }();
  return *shared;
}

bool ScriptedServerLauncher::ensureRunningLocked(std::string* error) {
  if (owner_ != ::getpid()) {
    // Forked from the owner: the socket is the owner's conversation.
    socket_.reset();
    launcher_ = -1;
    pending_.clear();
    started_.clear();
    owner_ = ::getpid();
  }
  if (socket_.get() >= 0) return true;

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    *error = "cannot make the server launcher's socket";
    return false;
  }
  const std::string script = SourceDir() + "/testbed/http/server_launcher.py";
  std::vector<std::string> args = {"/usr/bin/python3", "-S", script, "--socket-fd", "3"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto itself clears close-on-exec too.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    *error = "cannot start python3 for the server launcher";
    return false;
  }
  socket_.reset(fds[0]);
  launcher_ = pid;
  pending_.clear();
  started_.clear();
  return true;
}

void ScriptedServerLauncher::shutDownLocked() {
  socket_.reset();
  pending_.clear();
  started_.clear();
  if (launcher_ > 0 && owner_ == ::getpid()) {
    // Its socket's end tells it to end its servers and exit.
    int status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(launcher_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(launcher_, SIGKILL);
        while (::waitpid(launcher_, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  launcher_ = -1;
}

bool ScriptedServerLauncher::askLocked(const std::string& request, std::string* answer) {
  const std::string line = request + "\n";
  size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::send(socket_.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
  for (;;) {
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      *answer = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{socket_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[512];
    const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

bool ScriptedServerLauncher::start(const std::vector<std::string>& args, pid_t* pid,
                                   std::string* error) {
  Json::Value request;
  request["args"] = Json::arrayValue;
  for (const auto& a : args) request["args"].append(a);
  std::error_code ec;
  request["cwd"] = std::filesystem::current_path(ec).string();
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  const std::string text = "start " + Json::writeString(writer, request);

  std::lock_guard<std::mutex> g(lock_);
  // A launcher that died (killed, or out of memory) is started once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!ensureRunningLocked(error)) return false;
    std::string answer;
    if (!askLocked(text, &answer)) {
      shutDownLocked();
      continue;
    }
    if (answer.rfind("started ", 0) == 0) {
      *pid = static_cast<pid_t>(std::atoi(answer.c_str() + 8));
      if (*pid <= 0) break;
      started_.insert(*pid);
      return true;
    }
    *error = "the server launcher: " + (answer.rfind("failed ", 0) == 0 ? answer.substr(7) : answer);
    return false;
  }
  *error = "the server launcher ended without starting the server";
  return false;
}

bool ScriptedServerLauncher::running(pid_t pid) {
  std::lock_guard<std::mutex> g(lock_);
  if (owner_ != ::getpid() || socket_.get() < 0 || !started_.count(pid))
    return ::kill(pid, 0) == 0;
  std::string answer;
  if (!askLocked("alive " + std::to_string(pid), &answer)) {
    shutDownLocked();
    return false;
  }
  if (answer == "running") return true;
  started_.erase(pid);
  return false;
}

void ScriptedServerLauncher::stop(pid_t pid) {
  if (pid <= 0) return;
  std::lock_guard<std::mutex> g(lock_);
  if (owner_ != ::getpid() || socket_.get() < 0 || !started_.count(pid)) {
    // Its launcher is gone, and with it the servers it started (they watch
    // their parent): wait for that, but signal no pid that may be reused.
    WaitGone(pid, std::chrono::seconds(5));
    return;
  }
  ::kill(pid, SIGTERM);
  started_.erase(pid);
  std::string answer;
  if (!askLocked("reap " + std::to_string(pid), &answer)) shutDownLocked();
}

pid_t ScriptedServerLauncher::launcherPid() {
  std::lock_guard<std::mutex> g(lock_);
  return owner_ == ::getpid() ? launcher_ : -1;
}

}  // namespace zztestbed
