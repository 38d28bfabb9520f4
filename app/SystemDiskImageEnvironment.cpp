/*
 * Answers three questions for the disk-image look-up: which volumes are mounted and removable,
 * what the attached-image records say as a plist, and whether the OS is older than 10.12. For a
 * real mount, the source node is turned into major and minor numbers, which are then looked up in
 * sysfs. The plist has two sources: with imagesUser_ set it is built from that user's attach
 * records, otherwise it comes from the hdiutil command, so readImagesAttachedBy must be called
 * before imageInfoPlist to matter.
 */
#include "app/SystemDiskImageEnvironment.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

#include "core/OSFacts.h"
#include "platform/AttachRecordStore.h"
#include "platform/HdiutilCommand.h"
#include "platform/Volumes.h"

namespace zzapp {

namespace {

constexpr unsigned kLoopMajor = 7;

// Reading by word drops the newline after the digit: "1\n" gives true; "0\n", an empty file or an
// unreadable one gives false.
bool readsOne(const std::string& path) {
  std::ifstream in(path);
  std::string value;
  return in && (in >> value) && value == "1";
}

}  // namespace

bool SystemDiskImageEnvironment::isRemovableBlockDevice(unsigned major, unsigned minor,
                                                        const std::string& sysRoot) {
  if (major == kLoopMajor) return true;
  // Device 8:17 gives /sys/dev/block/8:17, a link into the device tree. The link is resolved
  // before the "/.." used below, which therefore reaches the parent disk's folder.
  std::string device = sysRoot + "/dev/block/" + std::to_string(major) + ":" +
                       std::to_string(minor);
  struct stat st;
  if (stat((device + "/removable").c_str(), &st) == 0) return readsOne(device + "/removable");
  // A partition has no flag of its own; its disk is the folder above it.
  if (stat((device + "/partition").c_str(), &st) == 0) return readsOne(device + "/../removable");
  return false;
}

bool SystemDiskImageEnvironment::isRemovableMountSource(const std::string& source,
                                                        const std::string& sysRoot) {
  struct stat st;
  // Sources such as "tmpfs" are not paths and stop here; st_rdev has meaning only for a device
  // node.
  if (source.empty() || source[0] != '/' || stat(source.c_str(), &st) != 0 ||
      !S_ISBLK(st.st_mode))
    return false;
  return isRemovableBlockDevice(major(st.st_rdev), minor(st.st_rdev), sysRoot);
}

bool SystemDiskImageEnvironment::listMountedVolumes(std::vector<MountedVolume>& out) {
  std::vector<zzplatform::VolumeInfo> volumes;
  // Entries are appended to out, which is not cleared first.
  if (zzplatform::ListMountedVolumes(&volumes) != 0) return false;
  for (const zzplatform::VolumeInfo& v : volumes) {
    MountedVolume m;
    m.path = v.mountPoint;
    // Attached images carry no file-system type and are always removable.
    m.removable = v.fsType.empty() ? v.removable : isRemovableMountSource(v.source);
    out.push_back(std::move(m));
  }
  return true;
}

bool SystemDiskImageEnvironment::imageInfoPlist(std::string& out) {
  std::string err;
  out.clear();
  // The value -1 means that no user was chosen.
  if (imagesUser_ != static_cast<uid_t>(-1)) {
    std::vector<zzplatform::AttachedImage> images;
    if (zzplatform::ListAttachedImagesOfUser(imagesUser_, &images) != zzplatform::kDiskImageOk) {
      return false;
    }
    out = zzplatform::AttachedImagesPlist(images);
    return !out.empty();
  }
  if (zzplatform::RunHdiutilCommand({"info", "-plist"}, &out, &err) != 0) {
    out.clear();
    return false;
  }
  return !out.empty();
}

bool SystemDiskImageEnvironment::isOsOlderThan1012() {
  zevozo::OSVersion version;
  if (!zevozo::GetCurrentOSVersion(version)) return false;
  return zevozo::CompareOSVersions(version, {10, 12, 0}) < 0;
}

}  // namespace zzapp
