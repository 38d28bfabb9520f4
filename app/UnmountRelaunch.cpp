/*
 * Prepares and starts the copy of the installer that will unmount the disk image after this
 * process ends. relaunchForUnmount builds the options, copies the bundle into a fresh UUID-named
 * temporary folder, and launches the executable inside the copy. The options carry this process's
 * pid, so the copy knows whom to wait for. An empty result from the copy step or a false from the
 * option step stops the sequence before anything is launched.
 */
#include "app/UnmountRelaunch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/ApplicationContext.h"
#include "core/FileUtils.h"
#include "core/ProcessUtils.h"
#include "core/StringUtils.h"
#include "core/ZevozoLog.h"
#include "platform/FileTree.h"

namespace zzapp {

namespace {
const char* const kUnmountRelaunchComponent = "WorkflowManager";
constexpr mode_t kCopyFolderMode = 0755;

// The copy keeps the modes of the image it came from, whose folders are
// read-only (0555): its owner could then not empty them, and the copy, which
// removes its own folder at the end, would leave it behind. Every folder of the
// copy gets its owner's write permission; links are not followed.
bool makeCopyRemovable(const std::string& copy) {
  namespace fs = std::filesystem;
  // The error_code forms keep the walk from throwing; an error ends the loop and makes the result
  // false.
  std::error_code ec;
  bool allDone = true;
  const auto writable = [&allDone](const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    // A folder of mode 0555 becomes 0755. A folder that is already writable is left alone, so no
    // needless chmod can fail.
    if ((st.st_mode & S_IWUSR) == 0 && ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
      allDone = false;
  };
  // The iterator yields only what lies below the folder, so the top one is handled separately. It
  // comes first, and each folder found is changed as it is visited.
  writable(copy);
  fs::recursive_directory_iterator it(copy, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    writable(it->path().string());
  }
  return allDone && !ec;
}

}  // namespace

bool UnmountRelaunch::buildUnmountArguments(const std::string& mountedVolumePath,
                                            const std::string& dmgPath, int installMode,
                                            pid_t selfPid, std::vector<std::string>& arguments) {
  if (mountedVolumePath.empty()) {
    AppLog(zevozo::kLogInfo, kUnmountRelaunchComponent,
           "Could not get mount path for unmounting\n");
    return false;
  }
  const std::string volume = "--volumeName=" + mountedVolumePath;
  AppLog(zevozo::kLogDebug, kUnmountRelaunchComponent, "mounted path %s\n",
         mountedVolumePath.c_str());
  const std::string pidText = zevozo::StringUtils::intToString(static_cast<int32_t>(selfPid));
  // Both refusals come before the first push_back, so the caller's list is untouched when the
  // result is false.
  if (selfPid == -1) {
    AppLog(zevozo::kLogError, kUnmountRelaunchComponent, "Could not get self PID for unmounting\n");
    return false;
  }
  arguments.push_back(volume);
  arguments.push_back("--parentPID=" + pidText);
  // The image path is passed on only in install mode 0; in other modes the helper gets no request
  // to delete it.
  if (!dmgPath.empty() && installMode == 0) arguments.push_back("--deleteDmgPath=" + dmgPath);
  AppLog(zevozo::kLogDebug, kUnmountRelaunchComponent, "self pid %s", pidText.c_str());
  return true;
}

std::string UnmountRelaunch::copyAppToTemp(const std::string& bundlePath) {
  std::string folder, uuid;
  FileUtils::getSpecialFolderPath(SpecialFolder::kTemporary, folder);
  zevozo::StringUtils::generateUUIDString(uuid);
  // If the temporary path is unknown, this leaves just "/" and the UUID: 37 characters for a
  // 36-character UUID. The length test below refuses that, so no folder is made in the root.
  folder += "/" + uuid;
  // A new folder only: what the copy will run must be what this process put
  // there. It gets its mode exactly, whatever the umask: only its owner may
  // change what it holds.
  if (folder.size() <= uuid.size() + 1 ||
      zzplatform::MakeFreshFolder(folder, kCopyFolderMode) != 0) {
    AppLog(zevozo::kLogDebug, kUnmountRelaunchComponent,
           "failed to crate Temp Location for copying app");
    return "";
  }
  AppLog(zevozo::kLogDebug, kUnmountRelaunchComponent, "Temp Location for copying app is %s",
         folder.c_str());
  AppLog(zevozo::kLogDebug, kUnmountRelaunchComponent, "app self path %s", bundlePath.c_str());
  // The last piece is the bundle's own name: "/Volumes/X/Install.app" gives "Install.app".
  std::vector<std::string> pieces;
  zevozo::StringUtils::split(pieces, bundlePath, "/");
  const std::string name = pieces.empty() ? "" : pieces.back();
  AppLog(zevozo::kLogDebug, kUnmountRelaunchComponent, "app name %s", name.c_str());
  const std::string copy = folder + "/" + name;
  // The order matters: without a name nothing is copied, and modes are changed only after a
  // complete copy. A mode that cannot be changed counts as a failed copy.
  const bool copied = !name.empty() && FileUtils::copyFolderWithDitto(bundlePath, copy) &&
                      makeCopyRemovable(copy);
  const std::string exe = copy + "/Contents/MacOS/Install";
  if (!copied) {
    AppLog(zevozo::kLogError, kUnmountRelaunchComponent,
           "Error while copying app at temp location %s \n", exe.c_str());
    // The new folder goes too, so a failed attempt does not leave a partial copy behind.
    FileUtils::deleteDirectory(folder, true, false, nullptr, false, true);
    return "";
  }
  AppLog(zevozo::kLogInfo, kUnmountRelaunchComponent,
         "Copying App Successful at temp location %s \n ", exe.c_str());
  return exe;
}

bool UnmountRelaunch::relaunchForUnmount(const ApplicationContext& context,
                                         const Launcher& launcher) {
  std::vector<std::string> arguments;
  // The options are built first, so a run without a mounted volume ends here without copying the
  // bundle.
  if (!buildUnmountArguments(context.mountedVolumePath(), context.dmgPath(),
                             context.installMode(), ::getpid(), arguments)) {
    return false;
  }
  const std::string exe = copyAppToTemp(context.bundlePath());
  if (exe.empty()) return false;
  AppLog(zevozo::kLogDebug, kUnmountRelaunchComponent, "Launching the app at temp location %s",
         exe.c_str());
  if (launcher) return launcher(exe, arguments);
  return zevozo::ProcessUtils::LaunchProcess(exe, arguments, nullptr, false, nullptr, false, false,
                                             nullptr);
}

}  // namespace zzapp
