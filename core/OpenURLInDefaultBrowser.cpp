#include "core/OpenURLInDefaultBrowser.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

#include "core/StringUtils.h"
#include "core/ZevozoLog.h"

extern char** environ;

namespace zevozo {

namespace {

struct OpenerSettings {
  std::mutex mutex;
  std::string program = kDefaultBrowserOpener;
  BrowserLaunchFunction launch = &LaunchBrowserOpener;
  uid_t (*effectiveUid)() = &geteuid;
};

OpenerSettings& settings() {
  static OpenerSettings s;
  return s;
}

bool isWebURL(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || url.compare(colon, 3, "://") != 0) return false;
  std::string scheme = StringUtils::toLower(url.substr(0, colon));
  return scheme == "http" || scheme == "https";
}

// posix_spawn attributes released on every path.
class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

}  // namespace

bool OpenURLInDefaultBrowser(const std::string& url, bool addProductParameters) {
  if (url.empty()) return false;
  // The URL itself is not logged: it may carry tokens.
  if (!isWebURL(url)) {
    ZevozoLog(40, "StringUtils",
              "Not opening a URL in the browser: only http and https are opened");
    return false;
  }
  std::string target = url;
  if (addProductParameters) {
    target = StringUtils::appendQueryParameters(url, {{"mv", "product"}, {"mv2", "vivo"}});
  }

  std::string program;
  BrowserLaunchFunction launch;
  uid_t (*effectiveUid)();
  {
    OpenerSettings& s = settings();
    std::lock_guard<std::mutex> lock(s.mutex);
    program = s.program;
    launch = s.launch;
    effectiveUid = s.effectiveUid;
  }
  bool asConsoleUser = effectiveUid() == 0;
  return launch(program, {program, target}, asConsoleUser);
}

void SetBrowserOpenerProgram(const std::string& program) {
  OpenerSettings& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.program = program.empty() ? std::string(kDefaultBrowserOpener) : program;
}

std::string GetBrowserOpenerProgram() {
  OpenerSettings& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.program;
}

void SetBrowserLaunchFunction(BrowserLaunchFunction launch) {
  OpenerSettings& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.launch = launch ? launch : &LaunchBrowserOpener;
}

void SetEffectiveUidFunctionForTesting(uid_t (*effectiveUid)()) {
  OpenerSettings& s = settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.effectiveUid = effectiveUid ? effectiveUid : &geteuid;
}

bool LaunchBrowserOpener(const std::string& program, const std::vector<std::string>& args,
                         bool asConsoleUser) {
  if (asConsoleUser) {
    ZevozoLog(40, "StringUtils",
              "Not opening the browser: a root process cannot start %s as the console user",
              program.c_str());
    return false;
  }
  if (program.empty() || args.empty()) return false;

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  SpawnAttributes attr;
  if (!attr.ok()) return false;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(attr.get(), &none);
  posix_spawnattr_setsigdefault(attr.get(), &defaults);
  posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, attr.get(), argv.data(), environ);
  if (rc != 0) {
    ZevozoLog(50, "StringUtils", "Could not start the browser opener %s: %s", program.c_str(),
              StringUtils::getErrorText(rc).c_str());
    return false;
  }
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited == -1 && errno == EINTR);
  if (waited == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    ZevozoLog(40, "StringUtils", "The browser opener %s ended with status %d", program.c_str(),
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return true;
}

}  // namespace zevozo
