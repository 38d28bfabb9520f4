/*
 * Enables and starts a systemd user unit for one chosen user. load ties the steps together: it
 * picks the user, derives the unit path from the home folder, checks that the file exists, then
 * builds the argument vector and hands it to the runner. A missing user or unit file ends it with
 * false before anything is executed, and no state is kept between calls.
 */
#include "app/DesktopAppLaunchAgent.h"

#include <unistd.h>

#include <cstdint>

#include "app/ProgramRunner.h"
#include "core/FileUtils.h"
#include "core/LogLevel.h"
#include "core/ZevozoLog.h"

namespace zzapp {

namespace {

constexpr const char* kDesktopAppLaunchAgentComponent = "WorkflowManager";
constexpr const char* kEnvProgram = "/usr/bin/env";
constexpr const char* kSystemctl = "/usr/bin/systemctl";

// Used for the log line only. Arguments are separated by one space and not quoted, so a path
// containing a space looks like two arguments there; the runner gets the vector itself.
std::string joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& a : argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

}  // namespace

bool DesktopAppLaunchAgent::targetUser(zzplatform::UserInfo* user) {
  if (geteuid() == 0) return zzplatform::GetConsoleUser(user);
  return zzplatform::LookupUserByUid(geteuid(), user);
}

std::string DesktopAppLaunchAgent::unitPath(const zzplatform::UserInfo& user) {
  std::string path = user.home;
  FileUtils::appendPathComponent(path, ".config/systemd/user");
  FileUtils::appendPathComponent(path, kUnitName);
  return path;
}

// For uid 1000 the second argument becomes XDG_RUNTIME_DIR=/run/user/1000, which env sets for
// systemctl alone and not for this process.
std::vector<std::string> DesktopAppLaunchAgent::loadCommand(const zzplatform::UserInfo& user,
                                                            const std::string& unitPath) {
  // The user's service manager is found through its runtime folder, which a
  // process that dropped root does not have in its environment.
  return {kEnvProgram,
          "XDG_RUNTIME_DIR=/run/user/" + std::to_string(user.uid),
          kSystemctl,
          "--user",
          "enable",
          "--now",
          unitPath};
}

bool DesktopAppLaunchAgent::load(ProgramRunner& runner) {
  zzplatform::UserInfo user;
  if (!targetUser(&user) || user.name.empty() || user.home.empty()) {
    AppLog(zevozo::kLogDebug, kDesktopAppLaunchAgentComponent,
           "getpwuid returned NULL pointer to logged in user");
    return false;
  }
  const std::string path = unitPath(user);
  if (!FileUtils::pathExists(path)) {
    AppLog(zevozo::kLogDebug, kDesktopAppLaunchAgentComponent,
           "LaunchdPlist file is not present at %s", path.c_str());
    return false;
  }
  const std::vector<std::string> argv = loadCommand(user, path);
  AppLog(zevozo::kLogDebug, kDesktopAppLaunchAgentComponent, "Running launchctl Command: %s",
         joined(argv).c_str());
  int64_t status = 0;
  if (!runner.runAndWait(argv, &status)) {
    AppLog(zevozo::kLogDebug, kDesktopAppLaunchAgentComponent,
           "The launch agent's loader could not be run");
    return false;
  }
  // The cast makes the argument match %lld, because int64_t is plain long on 64-bit Linux.
  AppLog(zevozo::kLogDebug, kDesktopAppLaunchAgentComponent,
         "The launch agent's loader ended with %lld", static_cast<long long>(status));
  return true;
}

}  // namespace zzapp
