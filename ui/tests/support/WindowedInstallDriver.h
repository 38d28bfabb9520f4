#pragma once
// For the tests that run the built Install program in a window as another
// account, driven through its page by the test hook library (HTMLViewTester):
// - PageDriver: the hook library's end of the conversation on a Unix socket
//   (ZZ_HTML_VIEW_TESTER_SOCKET), one request line, one answer line;
// - ProgramAsUser: a program started with only the environment given (through
//   setpriv as the account), reaped by its pid;
// - AccountDisplayEnvironment: the display's cookie and the sanitizers'
//   settings, copied where the account can read them;
// - InstallLogs: the texts of the "ROZ.log" files under a root (the parent's
//   in the account's home, the elevated child's in root's).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testbed/Eventually.h"
#include "testbed/TestFiles.h"

namespace zzui::testing {

class PageDriver {
 public:
  explicit PageDriver(const std::string& path) : path_(path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    listening_ = listener_ >= 0 && path.size() < sizeof(address.sun_path) &&
                 ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_, 1) == 0;
  }
  // The socket file goes with the listener that made it.
  ~PageDriver() {
    if (peer_ >= 0) ::close(peer_);
    if (listener_ >= 0) ::close(listener_);
    if (listening_) ::unlink(path_.c_str());
  }
  PageDriver(const PageDriver&) = delete;
  PageDriver& operator=(const PageDriver&) = delete;

  bool listening() const { return listening_; }
  // The program loads the library while it sets up its window.
  bool accept() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 120000) != 1) return false;
    peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
  }
  // Each answer is waited for at most a minute.
  std::string ask(const std::string& request) {
    const std::string line = request + "\n";
    if (peer_ < 0) return "<no answer>";
    if (::send(peer_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
      closed_ = true;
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
      if (n <= 0) {
        closed_ = true;
        return "<no answer>";
      }
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }
  std::string script(const std::string& js) { return ask("eval " + js); }
  // Whether the program still answers: false once it closed its end (it
  // ends).
  bool answering() const { return peer_ >= 0 && !closed_; }
  // Waits until the page changes (a node, an attribute or a text of its
  // document), `within` at most; false when nothing did.
  bool awaitChange(std::chrono::milliseconds within) {
    return ask("change " + std::to_string(within.count())) == "changed";
  }
  // Waits until the page has settled for a picture: loaded, and no transition
  // running (the spinner turns for ever and does not count). A bar that keeps
  // moving while a download goes on may not settle: pictures are for people,
  // and one taken after `within` is kept as well.
  bool settle(std::chrono::milliseconds within = std::chrono::seconds(2)) {
    return zztestbed::eventually(
        [&] {
          if (script("document.readyState === 'complete' && document.getAnimations().every("
                     "a => a.playState !== 'running' || "
                     "a.effect.getTiming().iterations === Infinity)") == "true") {
            return true;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return false;
        },
        within);
  }
  std::string screen() { return script("document.body.getAttribute('data-current')"); }
  bool hidden(const std::string& id) {
    return script("document.getElementById('" + id + "').hidden") != "false";
  }

 private:
  std::string path_;
  int listener_ = -1;
  int peer_ = -1;
  bool listening_ = false;
  bool closed_ = false;
  std::string pending_;
};

// Killed and reaped if still running at the end.
class ProgramAsUser {
 public:
  ProgramAsUser() = default;
  ~ProgramAsUser() { stop(); }
  ProgramAsUser(const ProgramAsUser&) = delete;
  ProgramAsUser& operator=(const ProgramAsUser&) = delete;

  // argv[0] runs (setpriv --reuid=<uid> --regid=<gid> --clear-groups -- argv...
  // when uid is not -1), its output in outputPath.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& outputPath, uid_t uid = static_cast<uid_t>(-1),
             gid_t gid = static_cast<gid_t>(-1)) {
    std::vector<std::string> args;
    if (uid != static_cast<uid_t>(-1)) {
      args = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
              "--regid=" + std::to_string(gid), "--clear-groups", "--"};
    }
    args.insert(args.end(), argv.begin(), argv.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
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
  pid_t pid() const { return pid_; }
  // The caller reaped the program itself.
  void forget() { pid_ = -1; }
  // The wait status once the program ended within `within`; -1 otherwise.
  int waitForEnd(std::chrono::seconds within) {
    if (pid_ <= 0) return -1;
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
  // Ends the program by its pid (SIGTERM, then SIGKILL) and reaps it.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (waitForEnd(std::chrono::seconds(10)) != -1) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Entries for the account's environment: NO_AT_BRIDGE and the web engine's
// rendering settings, XAUTHORITY (a copy of the display's cookie, given to the
// account) and the sanitizers' settings, their suppression files copied into
// `folder` (the source tree may lie in root's home, which the account cannot
// read). False with *error.
inline bool AccountDisplayEnvironment(const std::string& folder, uid_t uid, gid_t gid,
                                      std::vector<std::string>* env, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (const char* auth = std::getenv("XAUTHORITY")) {
    const std::string copy = folder + "/xauthority";
    fs::copy_file(auth, copy, fs::copy_options::overwrite_existing, ec);
    if (ec || ::chown(copy.c_str(), uid, gid) != 0) {
      *error = "cannot copy the display's cookie: " + ec.message();
      return false;
    }
    env->push_back("XAUTHORITY=" + copy);
  }
  // Set for the gui tests: see their environment in cmake/ZzTargets.cmake.
  // The program draws its pages the way the test process would.
  for (const char* name :
       {"NO_AT_BRIDGE", "WEBKIT_SKIA_ENABLE_CPU_RENDERING", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
    if (const char* value = std::getenv(name)) env->push_back(std::string(name) + "=" + value);
  }
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    std::string options = value;
    const std::string key = "suppressions=";
    const size_t at = options.find(key);
    if (at != std::string::npos) {
      const size_t from = at + key.size();
      const size_t to = std::min(options.find(':', from), options.size());
      const std::string copy = folder + "/" + name + ".supp";
      fs::copy_file(options.substr(from, to - from), copy, fs::copy_options::overwrite_existing,
                    ec);
      if (ec) {
        *error = std::string("cannot copy the suppressions of ") + name + ": " + ec.message();
        return false;
      }
      ::chmod(copy.c_str(), 0644);
      options.replace(from, to - from, copy);
    }
    env->push_back(std::string(name) + "=" + options);
  }
  return true;
}

// Every "ROZ.log" under root, each headed by its path.
inline std::string InstallLogs(const std::string& root) {
  namespace fs = std::filesystem;
  std::string out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == "ROZ.log") {
      out += "== " + it->path().string() + "\n" + zztestbed::readFile(it->path().string());
    }
  }
  return out;
}

inline std::string TextTail(const std::string& text, size_t size = 6000) {
  return text.substr(text.size() > size ? text.size() - size : 0);
}

}  // namespace zzui::testing
