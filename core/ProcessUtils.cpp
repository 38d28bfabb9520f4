/*
 * Starts, lists and kills other programs on top of the zzplatform calls for spawning, the process
 * table and plist files. LaunchProcess, LaunchUserProcess and LaunchProcessDeElevated end in
 * launch(), which checks the path, builds the spawn request and turns the outcome into a status
 * code; OpenApplication and LaunchDetached build requests of their own and report only true or
 * false. consoleUserMode decides from the effective user id whether a start for the console user
 * needs a switch or is refused. An application is recognised purely by where its executable lies,
 * a test that the listing, the killing and the bring-to-front wait share.
 */
#include "core/ProcessUtils.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/FileUtils.h"
#include "core/ZevozoLog.h"
#include "platform/ConsoleUser.h"
#include "platform/PathText.h"
#include "platform/PlistReader.h"
#include "platform/ProcessSpawner.h"
#include "platform/ProcessTable.h"

namespace zevozo {
namespace ProcessUtils {

namespace {

constexpr const char* kProcessUtilsComponent = "ProcessUtils";
constexpr auto kBringToFrontWait = std::chrono::seconds(5);
constexpr auto kBringToFrontPoll = std::chrono::milliseconds(10);
// Linux stores a command name in 16 bytes with its closing zero, so a name of exactly 15
// characters may be cut while a shorter one is whole.
constexpr size_t kCommandNameLimit = 15;

// std::error_code returns a string of its own, where strerror may hand out a buffer that another
// thread overwrites.
std::string errorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// "<bundle>.app" when the executable lies directly in its Contents/MacOS folder.
bool bundleOfExecutable(const std::string& executable, std::string* bundle) {
  static const std::string kInside = "/Contents/MacOS/";
  size_t slash = executable.rfind('/');
  // A path that ends in "/" has no file name and cannot be an executable.
  if (slash == std::string::npos || slash + 1 >= executable.size()) return false;
  // Guards the unsigned subtraction below, which would wrap around for a path shorter than
  // kInside.
  if (slash + 1 < kInside.size()) return false;
  // For "/opt/Foo.app/Contents/MacOS/Foo" the last slash is at 27 and kInside has 16 characters,
  // so insideAt is 12 and the first 12 characters are "/opt/Foo.app". An executable one folder
  // deeper fails the comparison, as the text before its file name is not kInside.
  size_t insideAt = slash + 1 - kInside.size();
  if (executable.compare(insideAt, kInside.size(), kInside) != 0) return false;
  std::string candidate = executable.substr(0, insideAt);
  std::string name = zzplatform::LastPathComponent(candidate);
  // The size test also turns away a folder called just ".app", which has no name in front of the
  // ending.
  if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".app") != 0) return false;
  if (bundle) *bundle = candidate;
  return true;
}

// A plist may hold something other than a dictionary at its root; the kind is checked here because
// infoString looks values up by key.
bool readInfoPlist(const std::string& bundle, zzplatform::PlistValue* info) {
  return zzplatform::ReadPlistFile(bundle + "/Contents/Info.plist", info) &&
         info->kind == zzplatform::PlistValue::kDict;
}

// A string value of the bundle's Info.plist; "" when absent or not a string.
std::string infoString(const zzplatform::PlistValue& info, const char* key) {
  const zzplatform::PlistValue* v = info.find(key);
  return v && v->kind == zzplatform::PlistValue::kString ? v->text : std::string();
}

// True when the program was raised; never on this platform (see the end).
bool bringToFront(pid_t pid, Logger* logger) {
  ZevozoLogTo(logger, kLogInfo, kProcessUtilsComponent, "Searching for application with PID %d",
              static_cast<int>(pid));
  // The steady clock keeps the wait at its length when the system time is changed meanwhile.
  auto deadline = std::chrono::steady_clock::now() + kBringToFrontWait;
  std::string executable;
  // The lookup comes before the time check, so it happens at least once. A program that is no
  // application, or that has already ended, keeps the caller here for the full five seconds.
  while (!getBundleExecutableForPid(pid, &executable)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ZevozoLogTo(logger, kLogError, kProcessUtilsComponent,
                  "Could not find any application running with PID %d. Cannot do bringToFront",
                  static_cast<int>(pid));
      return false;
    }
    std::this_thread::sleep_for(kBringToFrontPoll);
  }
  ZevozoLogTo(logger, kLogInfo, kProcessUtilsComponent, "Bring application with PID %d to front",
              static_cast<int>(pid));
  // Raising another program's window belongs to the desktop's window manager,
  // and no interface to it is at hand here: say so rather than claim success.
  ZevozoLogTo(logger, kLogInfo, kProcessUtilsComponent,
              "Raising another program's window is not supported on this desktop");
  ZevozoLogTo(logger, kLogWarn, kProcessUtilsComponent, "Bring to front failed");
  return false;
}

// Every out-pointer of the launch functions may be null. ProcessLaunchStatus is an int64_t as
// well, so this serves both the status and the exit code.
void setIf(int64_t* out, int64_t value) {
  if (out) *out = value;
}

// The common road of the launches. A null runAs means no change of user. The two checks ahead of
// the spawn leave *exitStatus as the caller set it; from the spawn on, every way out writes it.
bool launch(const std::string& path, const std::vector<std::string>& args,
            ProcessLaunchStatus* launchStatus, bool waitForExit, int64_t* exitStatus,
            bool bringToFrontWanted, Logger* logger, const zzplatform::UserInfo* runAs,
            bool forUser) {
  if (path.empty()) {
    ZevozoLogTo(logger, kLogError, kProcessUtilsComponent,
                "Inside LaunchProcess. Empty process path");
    setIf(launchStatus, kProcessLaunchEmptyPath);
    return false;
  }
  struct stat st;
  // stat follows links, so a dangling link counts as not found, and so does a path that cannot be
  // examined for another reason. A folder passes this check.
  if (::stat(path.c_str(), &st) != 0) {
    ZevozoLogTo(logger, kLogError, kProcessUtilsComponent,
                "Inside LaunchProcess. Process does not exists at: %s", path.c_str());
    setIf(launchStatus, kProcessLaunchNotFound);
    return false;
  }
  ZevozoLogTo(logger, kLogDebug, kProcessUtilsComponent, "Launch Process at path %s", path.c_str());
  for (size_t i = 0; i < args.size(); ++i)
    ZevozoLogTo(logger, kLogDebug, kProcessUtilsComponent, "Launch Process With Arg %d : %s",
                static_cast<int>(i), args[i].c_str());
  ZevozoLogTo(logger, kLogInfo, kProcessUtilsComponent, "Launch Process With Task ");

  zzplatform::SpawnRequest request;
  request.path = path;
  request.argv.reserve(args.size() + 1);
  // The program sees its own path as argv[0]: "/bin/ls" with the argument "-l" becomes {"/bin/ls",
  // "-l"}.
  request.argv.push_back(path);
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  // Only a child can be waited for, and a detached program is none, so the two exclude each other.
  request.detach = !waitForExit;
  // The request only borrows the user record, which belongs to the caller and outlives this call.
  request.runAs = runAs;
  request.forUser = forUser;
  zzplatform::SpawnResult spawned;
  int rc = zzplatform::SpawnProgram(request, &spawned);
  if (rc != zzplatform::kSpawnOk) {
    setIf(exitStatus, 0);
    // Failing to create a process has a status of its own; the other spawn failures share
    // kProcessLaunchStartFailed and differ only in the logged text.
    if (rc == zzplatform::kSpawnNoProcess) {
      ZevozoLogTo(logger, kLogError, kProcessUtilsComponent,
                  "Could not create a process for %s: %s", path.c_str(),
                  errorText(spawned.error).c_str());
      setIf(launchStatus, kProcessLaunchNoProcess);
      return false;
    }
    std::string description = errorText(spawned.error);
    if (rc == zzplatform::kSpawnUserSwitchFailed) {
      ZevozoLogTo(logger, kLogWarn, kProcessUtilsComponent,
                  "Can not change the effective user ID of process.");
      description =
          "cannot run as user " + (runAs ? runAs->name : std::string()) + ": " + description;
    }
    ZevozoLogTo(logger, kLogError, kProcessUtilsComponent,
                "launchedTaskWithLaunchPath failed with exception : %s", description.c_str());
    setIf(launchStatus, kProcessLaunchStartFailed);
    return false;
  }

  // Whether the program came forward does not change the launch's result.
  if (bringToFrontWanted) bringToFront(spawned.pid, logger);

  // Set before the wait, so that a failed wait leaves 0 instead of a stale value.
  setIf(exitStatus, 0);
  if (waitForExit) {
    int termination = 0;
    if (!zzplatform::WaitForProgram(spawned.pid, &termination)) {
      ZevozoLogTo(logger, kLogError, kProcessUtilsComponent,
                  "launchedTaskWithLaunchPath. Exception while fetching terminationStatus");
      setIf(launchStatus, kProcessLaunchWaitFailed);
      return false;
    }
    setIf(exitStatus, termination);
  }
  return true;
}

// kSelf needs no change of user, kConsoleUser needs the spawn to switch to that user, and kRefused
// means that nothing may be started.
enum class RunAs { kSelf, kConsoleUser, kRefused };

// Who a program started for the console user runs as.
RunAs consoleUserMode(const zzplatform::UserInfo& console) {
  uid_t euid = geteuid();
  // Equality is tested first, so root logged in at the console is kSelf and no switch is made.
  // With user 1000 at the console, a process of 1000 gives kSelf, one of root kConsoleUser and one
  // of 1001 kRefused.
  if (euid == console.uid) return RunAs::kSelf;
  if (euid == 0) return RunAs::kConsoleUser;
  return RunAs::kRefused;
}

// PATH lookup for a bare program name: the first regular, executable file.
std::string findProgram(const std::string& program) {
  // A name with a slash is already a path and comes back unchecked; whether it can run shows at
  // the spawn.
  if (program.empty() || program.find('/') != std::string::npos) return program;
  const char* env = std::getenv("PATH");
  // Used when PATH is unset and also when it is set but empty.
  std::string dirs = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The "<=" lets a trailing colon yield one last empty piece, which is skipped: for "/bin:" start
  // goes 0, 5, 6 and the loop ends.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    // Replacing npos matters for the step below: npos + 1 would wrap to 0 and the search would
    // begin again without end.
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    // Empty and relative entries are passed over, so the result does not depend on the working
    // folder.
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir + "/" + program;
      struct stat st;
      // The regular-file test is needed besides access, because a folder can have execute
      // permission too.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

}  // namespace

bool LaunchProcess(const std::string& path, const std::vector<std::string>& args,
                   ProcessLaunchStatus* launchStatus, bool waitForExit, int64_t* exitStatus,
                   bool bringToFront, bool /*ignored*/, Logger* logger) {
  return launch(path, args, launchStatus, waitForExit, exitStatus, bringToFront, logger, nullptr,
                false);
}

bool LaunchUserProcess(const std::string& path, const std::vector<std::string>& args,
                       ProcessLaunchStatus* launchStatus, bool waitForExit, int64_t* exitStatus,
                       Logger* logger) {
  return launch(path, args, launchStatus, waitForExit, exitStatus, false, logger, nullptr, true);
}

bool LaunchProcessDeElevated(const std::string& path, const std::vector<std::string>& args,
                             ProcessLaunchStatus* launchStatus, bool waitForExit,
                             int64_t* exitStatus, bool bringToFront, Logger* logger) {
  ZevozoLogTo(logger, kLogInfo, kProcessUtilsComponent, "Launching process in de elevated mode %s",
              path.c_str());
  zzplatform::UserInfo console;
  // Leaves *exitStatus untouched as well, unlike the refusal below, which sets it to 0.
  if (!zzplatform::GetConsoleUser(&console)) return false;

  RunAs mode = consoleUserMode(console);
  if (mode == RunAs::kRefused) {
    // Only root can start a program as somebody else.
    ZevozoLogTo(logger, kLogWarn, kProcessUtilsComponent,
                "Can not change the effective user ID of process.");
    ZevozoLogTo(logger, kLogError, kProcessUtilsComponent, "Launching the Process failed.");
    setIf(launchStatus, kProcessLaunchStartFailed);
    setIf(exitStatus, 0);
    return false;
  }
  // The last argument is true even when no switch is needed, so the program is a user launch in
  // both cases. `console` lives in this frame and must last until launch() returns.
  bool ok = launch(path, args, launchStatus, waitForExit, exitStatus, bringToFront, logger,
                   mode == RunAs::kConsoleUser ? &console : nullptr, true);
  if (!ok) ZevozoLogTo(logger, kLogError, kProcessUtilsComponent, "Launching the Process failed.");
  return ok;
}

bool OpenApplication(const std::string& appPath, const std::vector<std::string>& args,
                     Logger* logger) {
  // These messages only describe an open command; what is started below is the bundle's own
  // executable.
  ZevozoLogTo(logger, kLogDebug, kProcessUtilsComponent,
              "Launching App using command -  /usr/bin/open ");
  ZevozoLogTo(logger, kLogDebug, kProcessUtilsComponent, " %s", "-a");
  ZevozoLogTo(logger, kLogDebug, kProcessUtilsComponent, " %s", appPath.c_str());
  for (const auto& a : args)
    ZevozoLogTo(logger, kLogDebug, kProcessUtilsComponent, " %s", a.c_str());

  // The executable must be a file of the bundle's own MacOS folder.
  std::string executable;
  if (!FileUtils::getBundleExecutablePath(appPath, executable)) {
    ZevozoLogTo(logger, kLogError, kProcessUtilsComponent, "No executable found in application %s",
                appPath.c_str());
    return false;
  }
  ZevozoLogTo(logger, kLogDebug, kProcessUtilsComponent, "Application executable %s",
              executable.c_str());

  // runAs stays unset: the application runs as this process's user, whoever sits at the console.
  zzplatform::SpawnRequest request;
  request.path = executable;
  request.argv.push_back(executable);
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.detach = true;
  request.stdoutToNull = true;
  zzplatform::SpawnResult spawned;
  if (zzplatform::SpawnProgram(request, &spawned) != zzplatform::kSpawnOk) {
    ZevozoLogTo(logger, kLogError, kProcessUtilsComponent, "Could not start application %s: %s",
                appPath.c_str(), errorText(spawned.error).c_str());
    return false;
  }
  return true;
}

bool LaunchDetached(const std::string& program, const std::vector<std::string>& args,
                    bool asConsoleUser) {
  std::string path = findProgram(program);
  // args must hold at least the program's own name, so an empty vector is refused with the same
  // message as a failed lookup.
  if (path.empty() || args.empty()) {
    ZevozoLogTo(nullptr, kLogError, kProcessUtilsComponent, "Cannot start %s: no such program",
                program.c_str());
    return false;
  }
  // Declared out here, not in the block below, because runAs may point to it until SpawnProgram
  // has returned.
  zzplatform::UserInfo console;
  const zzplatform::UserInfo* runAs = nullptr;
  if (asConsoleUser) {
    if (!zzplatform::GetConsoleUser(&console)) {
      ZevozoLogTo(nullptr, kLogWarn, kProcessUtilsComponent,
                  "Not starting %s: nobody is logged in at the console", path.c_str());
      return false;
    }
    RunAs mode = consoleUserMode(console);
    if (mode == RunAs::kRefused) {
      ZevozoLogTo(nullptr, kLogWarn, kProcessUtilsComponent,
                  "Can not change the effective user ID of process.");
      return false;
    }
    if (mode == RunAs::kConsoleUser) runAs = &console;
  }
  zzplatform::SpawnRequest request;
  request.path = path;
  // Taken over whole: unlike launch(), nothing is put in front, since args[0] is already the name
  // for the program to see.
  request.argv = args;
  request.detach = true;
  request.runAs = runAs;
  zzplatform::SpawnResult spawned;
  int rc = zzplatform::SpawnProgram(request, &spawned);
  if (rc != zzplatform::kSpawnOk) {
    if (rc == zzplatform::kSpawnUserSwitchFailed)
      ZevozoLogTo(nullptr, kLogWarn, kProcessUtilsComponent,
                  "Can not change the effective user ID of process.");
    ZevozoLogTo(nullptr, kLogError, kProcessUtilsComponent, "Could not start %s: %s", path.c_str(),
                errorText(spawned.error).c_str());
    return false;
  }
  return true;
}

bool GetRunningProcesses(std::vector<ProcessEntry>* list) {
  if (!list) return false;
  list->clear();
  std::vector<zzplatform::ProcessRecord> table;
  if (!zzplatform::ReadProcessTable(&table)) return false;
  for (const auto& record : table) {
    ProcessEntry entry;
    entry.pid = record.pid;
    // The result is not checked: a process whose executable cannot be read is still listed, by its
    // command name.
    zzplatform::ReadProcessExecutable(record.pid, &entry.path);
    std::string bundle;
    if (bundleOfExecutable(entry.path, &bundle)) {
      entry.name = zzplatform::LastPathComponent(entry.path);
      zzplatform::PlistValue info;
      if (readInfoPlist(bundle, &info)) entry.bundleName = infoString(info, "CFBundleName");
      // A bundle without a readable plist or without a CFBundleName string shows the executable's
      // file name instead.
      if (entry.bundleName.empty()) entry.bundleName = entry.name;
      if (entry.name.empty()) continue;
    } else {
      // For example, "chromium-browse" has 15 characters; with the executable
      // "/usr/lib/chromium/chromium-browser" the entry is named "chromium-browser".
      entry.name = record.command;
      // The command name may have been cut; the file name is the whole name.
      // Without a readable executable the cut name is still better than none.
      if (entry.name.size() == kCommandNameLimit && !entry.path.empty())
        entry.name = zzplatform::LastPathComponent(entry.path);
      entry.bundleName = entry.name;
    }
    list->push_back(std::move(entry));
  }
  return true;
}

int KillProcessesByName(const std::string& name, const std::string& path, bool matchPath,
                        std::optional<uid_t> userId) {
  // An empty path is a prefix of everything and would select every process; this must stay ahead
  // of the loop.
  if (matchPath && path.empty()) return 0;
  std::vector<zzplatform::ProcessRecord> table;
  // An empty table counts as a failed read, since this process at least is running.
  if (!zzplatform::ReadProcessTable(&table) || table.empty()) return -1;
  int selected = 0;
  bool failed = false;
  for (const auto& record : table) {
    std::string executable;
    // A process whose executable cannot be read is never selected, even when its command name
    // would fit.
    if (!getProcessPath(record.pid, &executable)) continue;
    if (!matchPath && zzplatform::LastPathComponent(executable) != name) {
      std::string bundleExecutable;
      if (!getBundleExecutableForPid(record.pid, &bundleExecutable)) continue;
      executable = bundleExecutable;
      if (zzplatform::LastPathComponent(executable) != name) continue;
    }
    // A plain text prefix, not a folder test: "/opt/foo" also fits "/opt/foobar/run", while
    // "/opt/foo/" keeps to that folder. An executable shorter than `path` never fits.
    bool pathMatches = executable.compare(0, path.size(), path) == 0;
    bool chosen;
    if (userId) {
      // By path, the path is the only thing that names the program: it is never
      // dropped, or one user id would select every process of that user.
      chosen = record.effectiveUid == *userId && (!matchPath || pathMatches);
    } else {
      chosen = pathMatches;
    }
    if (!chosen) continue;
    // Counted before the signal is sent. One failed kill, also for a process that ended in the
    // meantime, turns the result into -1, but the loop goes on and signals the rest.
    ++selected;
    if (::kill(record.pid, SIGKILL) != 0) failed = true;
  }
  return failed ? -1 : selected;
}

bool getProcessPath(pid_t pid, std::string* path) {
  if (!path) return false;
  return zzplatform::ReadProcessExecutable(pid, path);
}

bool getBundleExecutableForPid(pid_t pid, std::string* path) {
  if (!path) return false;
  // Read into a local string first, so the caller's string never keeps the path of a process that
  // is no application.
  std::string executable;
  if (!zzplatform::ReadProcessExecutable(pid, &executable) ||
      !bundleOfExecutable(executable, nullptr)) {
    path->clear();
    return false;
  }
  *path = executable;
  return true;
}

}  // namespace ProcessUtils
}  // namespace zevozo
