#pragma once
// DesktopAppLaunchAgent: loading the desktop application's launch agent for
// the user at the end of a run that launched the desktop application, so that
// it keeps starting with the user's session.
//
// On this platform the launch agent is a systemd user unit,
// "com.zaruz.DuzidOzozeveded.service" in the user's
// "~/.config/systemd/user/" (the home as the password database has it, under
// the root prefix); the desktop application's install writes it. Loading it
// means enabling and starting it in the user's service manager:
//   /usr/bin/env XDG_RUNTIME_DIR=/run/user/<uid> /usr/bin/systemctl --user
//       enable --now <unit path>
// run from an argument vector (the path is one argument, never quoted or
// split) and waited for; its exit status is only logged.
//
// The user: the console user when this process runs as root (the command
// then runs as that user, root dropped), else this process's own user (the
// command runs directly). Root never loads an agent into its own manager.
//
// Log component "WorkflowManager". Stateless; any thread.

#include <string>
#include <vector>

#include "platform/ConsoleUser.h"

namespace zzapp {

class ProgramRunner;

class DesktopAppLaunchAgent {
 public:
  DesktopAppLaunchAgent() = delete;

  static constexpr const char* kUnitName = "com.zaruz.DuzidOzozeveded.service";

  // The user whose agent is loaded (see above). False when there is none:
  // root without a console user, or no password entry.
  static bool targetUser(zzplatform::UserInfo* user);
  // The unit file of that user.
  static std::string unitPath(const zzplatform::UserInfo& user);
  // The argument vector that loads it (argv[0] is the program path).
  static std::vector<std::string> loadCommand(const zzplatform::UserInfo& user,
                                              const std::string& unitPath);
  // The whole step: no user, or no unit file: logged (debug), nothing runs,
  // false. Otherwise the command runs through the runner (which drops root);
  // true when it ran, whatever its exit status.
  static bool load(ProgramRunner& runner);
};

}  // namespace zzapp
