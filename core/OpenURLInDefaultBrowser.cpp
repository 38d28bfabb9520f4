#include "core/OpenURLInDefaultBrowser.h"

#include <unistd.h>

#include <mutex>

#include "core/BrowserHandOver.h"
#include "core/ProcessUtils.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"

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

}  // namespace

bool IsWebURL(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || url.compare(colon, 3, "://") != 0) return false;
  std::string scheme = StringUtils::toLower(url.substr(0, colon));
  return scheme == "http" || scheme == "https";
}

bool OpenURLInDefaultBrowser(const std::string& url, bool addProductParameters) {
  if (url.empty()) return false;
  // The URL itself is not logged: it may carry tokens.
  if (!IsWebURL(url)) {
    ZevozoLog(kLogWarn, "StringUtils",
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
  // A token, code or session in the address stays off the opener's command line.
  std::string argument;
  if (!BrowserArgumentFor(target, asConsoleUser, &argument)) return false;
  return launch(program, {program, argument}, asConsoleUser);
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
  if (program.empty() || args.empty()) return false;
  // Detached, so the opener never becomes our zombie nor blocks us when it keeps
  // the browser in the foreground; a root process starts it as the console user.
  return ProcessUtils::LaunchDetached(program, args, asConsoleUser);
}

}  // namespace zevozo
