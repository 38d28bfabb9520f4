#pragma once
// The unmount helper run: a copy of the installer, started from a temporary
// folder by the installer as it ends (see UnmountRelaunch.h), waits for that
// installer process to exit, detaches the disk image it ran from, may delete
// the image file, and deletes its own temporary folder. Log component "Main".
//
// The options of this run come from a command line anyone can type, so the
// deletions are narrow:
// - the disk image is deleted only when it is a regular file (not a link)
//   owned by this process's effective user, reached without following a link
//   (platform/OwnedPath.h), and still the very file that was attached at the
//   volume (the device and inode in its attach record): without a volume or
//   a record that names them nothing is deleted;
// - the bundle's folder is deleted only when it is a UUID-named folder (not a
//   link) directly inside the temporary folder (folder kind 18), owned by
//   this process's effective user. A run started by hand from anywhere else
//   never deletes the folder it was started from.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/AttachRecordStore.h"

namespace zzapp {

struct UnmountHelperServices {
  // Blocks while the process runs (no time limit); returns at once for a
  // process that has gone.
  std::function<void(pid_t)> waitForProcessExit;
  // Runs the disk-image tool's command with the arguments; its result is not used.
  std::function<bool(const std::vector<std::string>& args)> startDiskImageTool;
  // The effective user id.
  std::function<uid_t()> effectiveUid;
  // The attach record of the image mounted at the volume; false when none.
  std::function<bool(const std::string& volume, zzplatform::AttachedImage*)> attachedImage;

  // Waits on a process descriptor (pidfd), else polls the process once a
  // second; the hdiutil stand-in's command, run in this process; geteuid; the
  // records of platform/AttachRecordStore.h.
  static UnmountHelperServices system();
};

class UnmountHelper {
 public:
  UnmountHelper() = delete;

  // The whole run: parentPid -1 or an empty volume skip the wait and the
  // detach; deleteDmgPath (when given) and the bundle's folder are then
  // handled as above. bundlePath is the running bundle (folder kind 19).
  static void run(int parentPid, const std::string& volumeName, bool hasDeleteDmgPath,
                  const std::string& deleteDmgPath, const std::string& bundlePath,
                  const UnmountHelperServices& services);

  // Deletes the disk image at the path when it is the file with the device
  // and inode number given (see above). True when it was deleted.
  static bool deleteInstallerDmg(const std::string& path, uid_t owner, uint64_t device,
                                 uint64_t inode);

  // Deletes the folder holding the bundle (see above). True when it was deleted.
  static bool removeTempAppCopyFolder(const std::string& bundlePath, uid_t owner);

  // A 36-character UUID text (8-4-4-4-12 hexadecimal digits, either case).
  static bool isUuidText(const std::string& text);
};

}  // namespace zzapp
