#pragma once
// The start-up shortcut: when the desktop application is installed already,
// the installer starts it instead of installing (no version comparison).
//
// The desktop application is never started as root: a root process starts it
// as the console user (root dropped completely before it runs), or not at all
// when there is no console user; a console user that is root counts as none.
// A process of another user than the console user starts nothing. Log
// component "Main".

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace zzapp {

class DesktopAppShortcut {
 public:
  DesktopAppShortcut() = delete;

  // Folder kind 37 + "RUV" + "Zadarizizo.app/Contents/MacOS/Zadarizizo"; ""
  // when the folder is unknown.
  static std::string desktopAppExecutablePath();

  // Who the console user is: false when there is none.
  using ConsoleUserLookup = std::function<bool(uid_t& uid)>;
  // Starts the program for the console user without waiting (as
  // ProcessUtils::LaunchProcessDeElevated); true once started.
  using DeElevatedLauncher =
      std::function<bool(const std::string& path, const std::vector<std::string>& args)>;

  // The rule above, for the program with its arguments (the desktop
  // application, the desktop service); true once started. Empty functions use
  // the system's.
  static bool launchDesktopApplication(const std::string& executable,
                                       const ConsoleUserLookup& consoleUser = nullptr,
                                       const DeElevatedLauncher& launcher = nullptr,
                                       const std::vector<std::string>& args = {});
};

}  // namespace zzapp
