/*
 * Gathers what the system tells about a chosen folder and its volume, then turns these facts into
 * one error number or an empty text. gatherInstallLocationFacts does the reading and stops early
 * when the folder or its attributes cannot be read. installLocationError touches no disk: it
 * relies on the Read flags to tell a false fact from one that was never obtained, and the order of
 * its tests decides which number wins.
 */
#include "ui/InstallLocationFacts.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "core/FileUtils.h"
#include "platform/Volumes.h"

namespace zzui {

namespace {

bool InstallLocationEndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// FS_IMMUTABLE_FL of the folder; false when the file system keeps no such
// flag (the request is refused) or the folder cannot be opened.
bool InstallLocationIsImmutable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  const bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
  ::close(fd);
  return immutable;
}

// The block device's "removable" attribute, or its whole disk's for a
// partition. A volume without a block device (tmpfs, overlay) is not removable.
bool InstallLocationDeviceIsRemovable(dev_t device) {
  const std::string base = "/sys/dev/block/" + std::to_string(major(device)) + ":" +
                           std::to_string(minor(device));
  // For device 8:1 the first path is the partition's own folder, which has no "removable" file.
  // That folder lies inside its disk's, so ".." from there reaches the disk's attribute.
  for (const std::string& file : {base + "/removable", base + "/../removable"}) {
    std::ifstream in(file);
    char value = 0;
    if (in.get(value)) return value == '1';
  }
  return false;
}

bool InstallLocationIsAttachedImage(const std::string& mountPoint) {
  std::vector<zzplatform::VolumeInfo> images;
  if (zzplatform::ListAttachedImageVolumes(&images) != 0) return false;
  for (const zzplatform::VolumeInfo& image : images) {
    if (image.mountPoint == mountPoint) return true;
  }
  return false;
}

}  // namespace

bool isInstallLocationPackage(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  bool isFolder = false;
  // More than four characters are required, so a folder named just ".app" is not a package.
  return name.size() > 4 && InstallLocationEndsWith(name, ".app") &&
         FileUtils::isDirectory(path, isFolder) && isFolder;
}

bool isNetworkVolume(const std::string& mountedFrom, const std::string& fileSystemType) {
  static const char* const kNetworkTypes[] = {
      "nfs",  "nfs4",      "cifs", "smb3",       "smbfs",      "afpfs",        "ncpfs",
      "ceph", "glusterfs", "afs",  "fuse.sshfs", "fuse.rclone", "fuse.smbnetfs", "davfs"};
  for (const char* type : kNetworkTypes) {
    if (fileSystemType == type) return true;
  }
  // "//host/share" names a server share.
  if (mountedFrom.rfind("//", 0) == 0) return true;
  // "host:/path" or "user@host:path", as remote mounts are written.
  const size_t colon = mountedFrom.find(':');
  // "nas:/export" has its colon at 3 and its first slash at 4, so it counts as remote; "/dev/sda1"
  // has no colon and does not. A source with a colon and no slash, such as "nas:vol", counts too,
  // because npos is greater than any position.
  return colon != std::string::npos && colon > 0 && mountedFrom[0] != '/' &&
         mountedFrom.find('/') > colon;
}

bool isPathInsideFolder(const std::string& path, const std::string& folder) {
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base.empty() || path.compare(0, base.size(), base) != 0) return false;
  // With folder "/home/user", "/home/user/apps" has a slash at index 10 and is inside, while
  // "/home/username" has an "n" there and is not. "/" needs its own case, since its slash is
  // already part of the match. Only the texts are compared: links and ".." are not resolved.
  return path.size() == base.size() || base == "/" || path[base.size()] == '/';
}

std::string installLocationError(const InstallLocationFacts& f) {
  if (f.path.empty() || !f.isFolder || !f.attributesRead || f.isPackage) return "7";
  if (f.fileSystemRead && isNetworkVolume(f.mountedFrom, f.fileSystemType)) return "4";
  const bool fixedWritableVolume = f.volumeInfoRead && !f.removable && f.writable && !f.ejectable;
  // A read-only volume outside the home folder ends here with "3", because writable is false; the
  // same volume holding a folder inside the home folder passes on and gets "6" below. Unread
  // volume information likewise gives "3" outside and "7" inside.
  if (!fixedWritableVolume && !f.insideHome) return "3";
  if (!f.readOnlyRead) return "7";
  if (f.immutable || f.readOnly) return "6";
  if (!f.caseSensitiveRead) return "7";
  if (f.caseSensitive) return "5";
  if (f.mountPointFound && f.path == f.mountPoint) return "1";
  return "";
}

InstallLocationFacts gatherInstallLocationFacts(const std::string& path, const std::string& home) {
  InstallLocationFacts f;
  f.path = path;
  // This and the next two early returns leave the remaining facts at their false defaults, which
  // installLocationError answers with "7".
  if (path.empty()) return f;
  bool isFolder = false;
  f.isFolder = FileUtils::isDirectory(path, isFolder) && isFolder;
  if (!f.isFolder) return f;
  struct stat st {};
  f.attributesRead = ::stat(path.c_str(), &st) == 0;
  if (!f.attributesRead) return f;
  f.immutable = InstallLocationIsImmutable(path);
  f.isPackage = isInstallLocationPackage(path);

  f.mountPointFound = FileUtils::getVolumeMountPoint(path, f.mountPoint);
  std::vector<zzplatform::MountEntry> mounts;
  if (f.mountPointFound && zzplatform::ReadMountTable(&mounts) == 0) {
    // The last mount on a folder is the one in effect.
    for (const zzplatform::MountEntry& m : mounts) {
      if (m.mountPoint != f.mountPoint) continue;
      f.fileSystemRead = true;
      f.mountedFrom = m.source;
      f.fileSystemType = m.fsType;
    }
  }

  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) == 0) {
    f.volumeInfoRead = true;
    f.readOnlyRead = true;
    f.readOnly = (vfs.f_flag & ST_RDONLY) != 0;
    f.writable = !f.readOnly;
    // An attached image counts as removable even when its block device is not marked so.
    f.removable = InstallLocationDeviceIsRemovable(st.st_dev) ||
                  (f.mountPointFound && InstallLocationIsAttachedImage(f.mountPoint));
    // Linux has no separate "can be ejected" mark for a fixed disk's volume:
    // the removable ones are the ejectable ones.
    f.ejectable = f.removable;
  }
  f.insideHome = isPathInsideFolder(path, home);
  bool caseSensitive = false;
  f.caseSensitiveRead = FileUtils::isVolumeCaseSensitive(path, caseSensitive);
  f.caseSensitive = caseSensitive;
  return f;
}

}  // namespace zzui
