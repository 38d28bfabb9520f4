#pragma once
// Starting, listing and stopping other programs (log component "ProcessUtils").
//
// Programs are always started from an argument vector, never through a shell.
// A program that is not waited for is started detached: it never becomes a
// child of this process, so it cannot linger as its zombie.
//
// Every detached start, and every start for the console user (waited for or
// not), is a user launch (zzplatform::SpawnProgram): the program runs in a
// session of its own with /dev/null as standard input, output and error and
// no other descriptor of this process.
//
// Applications: a process whose executable lies directly in a
// "<name>.app/Contents/MacOS/" folder is an application; its display name is
// the "CFBundleName" of that bundle's Contents/Info.plist. Bringing an
// application to the front is left to the desktop: the step is logged and
// counts as a success.
//
// Messages go to the logger passed in (empty error id, sub-tag "ProcessUtils"),
// else through ZevozoLog with the component "ProcessUtils".

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/ProcessEntry.h"

namespace zevozo {

// Out-value of a failed launch; a successful launch leaves it as the caller set it.
using ProcessLaunchStatus = int64_t;
enum ProcessLaunchStatusCode : int64_t {
  kProcessLaunchEmptyPath = 1,    // empty program path
  kProcessLaunchNotFound = 2,     // nothing exists at the path
  kProcessLaunchNoProcess = 3,    // the system could not create a process
  kProcessLaunchStartFailed = 4,  // the program could not be started (not executable, a
                                  // folder, the switch to the console user failed, ...)
  kProcessLaunchWaitFailed = 5,   // its end or exit status could not be read
};

namespace ProcessUtils {

// Starts the program at `path` (argv[0] = path, then `args`) with this
// process's environment and working folder; waited for, also with its
// standard streams.
// waitForExit: waits for it and sets *exitStatus to its exit code (or the
// number of the signal that ended it); otherwise *exitStatus = 0 and the
// program runs on, detached. bringToFront: waits up to 5 s for the program to
// show up as an application (see above), then logs "Bring to front failed":
// raising another program's window is not supported on this platform. The
// outcome does not change the result. `ignored` has no effect. True when started (and, when asked, waited
// for). Null out-pointers are allowed.
bool LaunchProcess(const std::string& path, const std::vector<std::string>& args,
                   ProcessLaunchStatus* launchStatus, bool waitForExit, int64_t* exitStatus,
                   bool bringToFront, bool ignored, Logger* logger);

// As LaunchProcess, as this process's user, but a user launch (see above):
// a session of its own, /dev/null for its standard streams. For programs
// started on the user's behalf, whose output is nobody's to read.
bool LaunchUserProcess(const std::string& path, const std::vector<std::string>& args,
                       ProcessLaunchStatus* launchStatus, bool waitForExit, int64_t* exitStatus,
                       Logger* logger);

// As LaunchProcess, for the console user:
//   - no console user: false, nothing started, launchStatus untouched;
//   - this process runs as the console user: a normal launch;
//   - this process is root: the program runs as the console user, with root
//     dropped completely before it starts (groups, real/effective/saved ids,
//     HOME, USER and LOGNAME from the password entry); when the drop fails
//     nothing runs, status kProcessLaunchStartFailed, false;
//   - any other user: refused, status kProcessLaunchStartFailed, false.
// The process's own ids never change, so other threads are not affected.
bool LaunchProcessDeElevated(const std::string& path, const std::vector<std::string>& args,
                             ProcessLaunchStatus* launchStatus, bool waitForExit,
                             int64_t* exitStatus, bool bringToFront, Logger* logger);

// Starts an application bundle ("X.app") with `args`, detached and not waited
// for: its executable is Contents/MacOS/<CFBundleExecutable of
// Contents/Info.plist>. Its standard output is discarded. True once started;
// false when the bundle names no executable or it cannot be started.
bool OpenApplication(const std::string& appPath, const std::vector<std::string>& args,
                     Logger* logger);

// Starts `program` with the argument vector `args` (args[0] is the name the
// program sees for itself), detached and not waited for. A program name
// without "/" is looked up in PATH. asConsoleUser: the program must run as the
// console user, with the rules of LaunchProcessDeElevated (a root process drops
// root before the program starts; refused without a console user or when the
// drop fails; a process of another user is refused). Otherwise it runs as this
// process's user. True once the program runs. This is the launch a root
// process uses for helpers of the user's desktop, such as the browser opener.
bool LaunchDetached(const std::string& program, const std::vector<std::string>& args,
                    bool asConsoleUser);

// Lists every readable process in process-id order (the list is cleared
// first). Applications are listed by the file name of their executable with
// their bundle display name; other processes by their command name, or by the
// file name of their executable when the command name has 15 characters (the
// most Linux keeps, so it may be cut). False when the table cannot be read.
bool GetRunningProcesses(std::vector<ProcessEntry>* list);

// Sends SIGKILL to selected processes. Without matchPath, a process must be
// named `name` (the file name of its executable). Then: with a userId, its
// effective user must be userId; without, its executable path must begin with
// `path` ("" selects all). With matchPath the name is not compared and the path
// always is (an empty path selects nothing: 0), and a userId is checked as
// well. Result: the number selected; -1 when a signal could not be sent or the
// process table cannot be read.
int KillProcessesByName(const std::string& name, const std::string& path, bool matchPath,
                        std::optional<uid_t> userId);

// The executable of a process; false (and "") when it cannot be read.
bool getProcessPath(pid_t pid, std::string* path);

// The executable of an application process; false for a process that is no
// application (see above) or cannot be read.
bool getBundleExecutableForPid(pid_t pid, std::string* path);

}  // namespace ProcessUtils
}  // namespace zevozo
