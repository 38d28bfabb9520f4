/*
 * Works out where the desktop application's executable lies and starts a program for the console
 * user. launchDesktopApplication first settles who that user is and gives up when there is none or
 * it is root; only then does it launch. Either step can be replaced by a function the caller
 * passes.
 */
#include "app/DesktopAppShortcut.h"

#include "core/FileUtils.h"
#include "core/ProcessUtils.h"
#include "core/ZevozoLog.h"
#include "platform/ConsoleUser.h"

namespace zzapp {

namespace {
const char* const kDesktopAppShortcutComponent = "Main";
}

std::string DesktopAppShortcut::desktopAppExecutablePath() {
  std::string path;
  // The chain stops at the first failure and the partly built path is discarded, so callers get a
  // full path or an empty string.
  if (!FileUtils::getSpecialFolderPath(SpecialFolder::kFamilyUtilities, path) ||
      !FileUtils::appendPathComponent(path, "RUV") ||
      !FileUtils::appendPathComponent(path, "Zadarizizo.app/Contents/MacOS/Zadarizizo")) {
    return "";
  }
  return path;
}

bool DesktopAppShortcut::launchDesktopApplication(const std::string& executable,
                                                  const ConsoleUserLookup& consoleUser,
                                                  const DeElevatedLauncher& launcher,
                                                  const std::vector<std::string>& args) {
  uid_t uid = 0;
  bool known = false;
  if (consoleUser) {
    known = consoleUser(uid);
  } else {
    zzplatform::UserInfo user;
    known = zzplatform::GetConsoleUser(&user);
    uid = user.uid;
  }
  // The uid serves only this test. It is not handed to the launcher, which has to find the user to
  // run as by itself.
  if (!known || uid == 0) {
    AppLog(zevozo::kLogWarn, kDesktopAppShortcutComponent,
           "No console user to launch the desktop application for; not launched");
    return false;
  }
  bool started = false;
  if (launcher) {
    started = launcher(executable, args);
  } else {
    zevozo::ProcessLaunchStatus status = 0;
    started = zevozo::ProcessUtils::LaunchProcessDeElevated(executable, args, &status, false, nullptr,
                                                           false, nullptr);
  }
  if (!started) {
    AppLog(zevozo::kLogError, kDesktopAppShortcutComponent,
           "Failed to launch the desktop application at %s", executable.c_str());
  }
  return started;
}

}  // namespace zzapp
