/*
 * Carries out the unmount helper's run: read the attach record, wait for the parent process,
 * detach its volume, then delete the image file and the helper's own temporary folder. run fixes
 * this order and reaches the process, the disk-image tool and the records through the
 * UnmountHelperServices callbacks, while the deletions use file calls directly. The device and
 * inode numbers taken from the record before the detach are what deleteInstallerDmg compares with
 * the file at the path. A failed step is logged or ignored, and the later ones still run.
 */
#include "app/UnmountHelper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/FileUtils.h"
#include "core/ZevozoLog.h"
#include "platform/FdGuard.h"
#include "platform/HdiutilCommand.h"
#include "platform/OwnedPath.h"
#include "platform/PathText.h"

namespace zzapp {

namespace {

const char* const kUnmountHelperComponent = "Main";

// Signal 0 delivers nothing and only tests the pid. EPERM means the process exists but belongs to
// another user, so it counts as running.
bool processExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

void waitForExitOfProcess(pid_t pid) {
  if (pid <= 0) return;  // no single process of that number to wait for
#ifdef SYS_pidfd_open
  // A pidfd becomes readable when its process ends, and it keeps meaning that process even if the
  // number is reused later.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    struct pollfd p = {fd, POLLIN, 0};
    for (;;) {
      // A timeout (0) or an interrupted call goes round again; any other poll error ends the wait
      // as if the process had exited.
      int n = ::poll(&p, 1, 1000);
      if (n > 0 || (n < 0 && errno != EINTR)) break;
    }
    ::close(fd);
    return;
  }
  // ESRCH means the process is already gone. Other errors, such as ENOSYS from a kernel without
  // pidfd_open, fall through to the once-a-second polling.
  if (errno == ESRCH) return;
#endif
  while (processExists(pid)) ::sleep(1);
}

}  // namespace

UnmountHelperServices UnmountHelperServices::system() {
  UnmountHelperServices s;
  s.waitForProcessExit = waitForExitOfProcess;
  s.startDiskImageTool = [](const std::vector<std::string>& args) {
    std::string out, err;
    return zzplatform::RunHdiutilCommand(args, &out, &err) == 0;
  };
  s.effectiveUid = [] { return ::geteuid(); };
  s.attachedImage = [](const std::string& volume, zzplatform::AttachedImage* out) {
    std::vector<zzplatform::AttachedImage> images;
    if (volume.empty() || zzplatform::ListAttachedImages(&images) != zzplatform::kDiskImageOk)
      return false;
    // Mount points are compared as exact text below, so the volume is normalised first.
    const std::string mountPoint = zzplatform::LexicallyNormal(volume);
    for (const zzplatform::AttachedImage& a : images) {
      if (a.mountPoint != mountPoint) continue;
      *out = a;
      return true;
    }
    return false;
  };
  return s;
}

bool UnmountHelper::isUuidText(const std::string& text) {
  // 8+4+4+4+12 digits and four dashes make 36 characters, with the dashes at indexes 8, 13, 18 and
  // 23.
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

bool UnmountHelper::deleteInstallerDmg(const std::string& path, uid_t owner, uint64_t device,
                                       uint64_t inode) {
  std::string folder = path;
  std::string name;
  if (!path.empty()) {
    FileUtils::removeLastPathComponent(folder);
    FileUtils::getLastPathComponent(path, name);
  }
  // "." and ".." name folders, not an entry that could be deleted from the opened folder.
  if (path.empty() || name.empty() || name == "." || name == "..") {
    AppLog(zevozo::kLogWarn, kUnmountHelperComponent, "Invalid installer dmg location : %s",
           path.c_str());
    return false;
  }
  // The folder is reached without following a link, and the check and the
  // deletion name the file through that one open folder.
  zzplatform::FdGuard dir;
  struct stat st;
  if (folder.empty() || folder[0] != '/' ||
      zzplatform::OpenOwnedFolder(folder, zzplatform::PathOwner{owner, 0}, false,
                                  zzplatform::kDefaultMode, dir.out()) != 0 ||
      ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    AppLog(zevozo::kLogWarn, kUnmountHelperComponent, "Invalid installer dmg location : %s",
           path.c_str());
    return false;
  }
  // fstatat did not follow links, so a link at this name shows its own type and fails the S_ISREG
  // test.
  if (!S_ISREG(st.st_mode) || st.st_uid != owner) {
    AppLog(zevozo::kLogWarn, kUnmountHelperComponent, "Invalid installer dmg location : %s",
           path.c_str());
    AppLog(zevozo::kLogWarn, kUnmountHelperComponent,
           "Not deleting %s: not a regular file of this user", path.c_str());
    return false;
  }
  // Device 0 with inode 0 stands for a record that names no file. Otherwise both numbers must
  // match, because an inode number is unique only within its device.
  if ((device == 0 && inode == 0) || static_cast<uint64_t>(st.st_dev) != device ||
      static_cast<uint64_t>(st.st_ino) != inode) {
    AppLog(zevozo::kLogWarn, kUnmountHelperComponent,
           "Not deleting %s: not the disk image that was attached", path.c_str());
    return false;
  }
  // The numbers are handed on again so that the deletion itself is tied to the same file, not just
  // to the name checked above.
  if (zzplatform::DeleteFileAtIfSame(dir.get(), name, static_cast<dev_t>(device),
                                     static_cast<ino_t>(inode)) != 0) {
    AppLog(zevozo::kLogError, kUnmountHelperComponent,
           "Unable to delete installer dmg at location : %s", path.c_str());
    return false;
  }
  AppLog(zevozo::kLogInfo, kUnmountHelperComponent, "Successfully deleted installer dmg file");
  return true;
}

bool UnmountHelper::removeTempAppCopyFolder(const std::string& bundlePath, uid_t owner) {
  // For "/tmp/<UUID>/Install.app" the folder becomes "/tmp/<UUID>", its name the UUID and its
  // parent "/tmp".
  std::string folder = bundlePath;
  if (bundlePath.empty() || !FileUtils::removeLastPathComponent(folder)) return false;
  folder = zzplatform::LexicallyNormal(folder);
  std::string name, parent = folder, tmp;
  FileUtils::getLastPathComponent(folder, name);
  FileUtils::removeLastPathComponent(parent);
  const bool tmpKnown = FileUtils::getSpecialFolderPath(SpecialFolder::kTemporary, tmp);
  // Both sides are resolved, so a temporary folder that is reached through a link still compares
  // equal.
  const std::string realParent = zzplatform::RealPathOf(parent);
  const std::string realTmp = tmpKnown ? zzplatform::RealPathOf(tmp) : "";
  struct stat st;
  const bool ours = ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                    st.st_uid == owner;
  // The test for an empty realTmp is needed: if neither path could be resolved, two empty texts
  // would compare equal.
  if (!isUuidText(name) || realTmp.empty() || realParent != realTmp || !ours) {
    AppLog(zevozo::kLogWarn, kUnmountHelperComponent,
           "Not removing %s: not a temporary copy folder of this installer", folder.c_str());
    return false;
  }
  return FileUtils::deleteDirectory(folder, true, false, nullptr, true, true);
}

void UnmountHelper::run(int parentPid, const std::string& volumeName, bool hasDeleteDmgPath,
                        const std::string& deleteDmgPath, const std::string& bundlePath,
                        const UnmountHelperServices& services) {
  // Which file was attached is read before the detach forgets it.
  zzplatform::AttachedImage attached;
  const bool recorded = hasDeleteDmgPath && !volumeName.empty() && services.attachedImage &&
                        services.attachedImage(volumeName, &attached);
  // Only -1 skips this block. A parentPid of 0 makes the system wait return at once, and the
  // detach still takes place.
  if (parentPid != -1 && !volumeName.empty()) {
    if (services.waitForProcessExit) services.waitForProcessExit(static_cast<pid_t>(parentPid));
    std::string volume = volumeName;
    if (volume.back() != '/') volume += "/";
    if (services.startDiskImageTool) services.startDiskImageTool({"detach", volume, "-quiet"});
  }
  // Without a callback the real effective uid is used. The same owner value governs both
  // deletions.
  const uid_t owner = services.effectiveUid ? services.effectiveUid() : ::geteuid();
  if (hasDeleteDmgPath) {
    AppLog(zevozo::kLogInfo, kUnmountHelperComponent, "Invoking auto delete of installer dmg file");
    if (recorded) {
      deleteInstallerDmg(deleteDmgPath, owner, attached.imageDevice, attached.imageInode);
    } else {
      AppLog(zevozo::kLogWarn, kUnmountHelperComponent,
             "Not deleting %s: no attach record names it", deleteDmgPath.c_str());
    }
  }
  // This comes last because it removes the folder that holds the running bundle; it runs whether
  // or not an image was deleted.
  removeTempAppCopyFolder(bundlePath, owner);
}

}  // namespace zzapp
