#pragma once
// The ending installer's side of the unmount helper (UnmountHelper.h): copy
// the installer's own bundle to "/tmp/<UUID>/<bundle name>" and start the
// copy's "Contents/MacOS/Install" with the options of the unmount run. The
// workflow calls relaunchForUnmount while it terminates (the relaunch
// belongs to the workflow: its lines use the component "WorkflowManager").
// Each failure only logs; the terminating process is never held up.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace zzapp {

class ApplicationContext;

class UnmountRelaunch {
 public:
  // Starts a program (path, arguments) without waiting; true once started.
  using Launcher = std::function<bool(const std::string&, const std::vector<std::string>&)>;

  UnmountRelaunch() = delete;

  // Appends "--volumeName=<mounted volume path>", "--parentPID=<selfPid>" and,
  // when there is a disk image path and installMode is 0, "--deleteDmgPath=
  // <disk image path>". False, nothing appended, without a mounted volume path
  // or with a pid of -1.
  static bool buildUnmountArguments(const std::string& mountedVolumePath,
                                    const std::string& dmgPath, int installMode, pid_t selfPid,
                                    std::vector<std::string>& arguments);

  // Copies the bundle (links as links, modes kept) into a new UUID folder of
  // folder kind 18; the copy's executable path, "" on failure.
  static std::string copyAppToTemp(const std::string& bundlePath);

  // buildUnmountArguments with the context's paths and this process's pid,
  // copyAppToTemp with the context's bundle, then starts the copy (with
  // `launcher`, by default detached through ProcessUtils). True once started.
  static bool relaunchForUnmount(const ApplicationContext& context,
                                 const Launcher& launcher = nullptr);
};

}  // namespace zzapp
