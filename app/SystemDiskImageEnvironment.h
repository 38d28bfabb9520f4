#pragma once
// The system's answers for the disk-image look-up:
// - volumes: the images attached by the disk-image tool (removable), in
//   record order, then the real mounts under <root>/Volumes, each removable
//   only when its block device reports removable media or is a loop device;
// - image records: the "info -plist" command of the hdiutil stand-in
//   (platform/HdiutilCommand.h), called in this process;
// - the OS-version question: GetCurrentOSVersion (core/OSFacts.h) compared
//   with 10.12; a version that cannot be read counts as a current system.

#include <string>

#include "app/ports/DiskImageEnvironmentPort.h"

namespace zzapp {

class SystemDiskImageEnvironment : public DiskImageEnvironment {
 public:
  bool listMountedVolumes(std::vector<MountedVolume>& out) override;
  bool imageInfoPlist(std::string& out) override;
  bool isOsOlderThan1012() override;
  void readImagesAttachedBy(uid_t user) override { imagesUser_ = user; }

  // Whether the block device major:minor has removable media (sysfs
  // "removable" of the device, or of its disk for a partition) or is a loop
  // device. sysRoot is "/sys" outside tests.
  static bool isRemovableBlockDevice(unsigned major, unsigned minor,
                                     const std::string& sysRoot = "/sys");
  // The same for a mount source: false unless it is a block device node.
  static bool isRemovableMountSource(const std::string& source,
                                     const std::string& sysRoot = "/sys");

 private:
  uid_t imagesUser_ = static_cast<uid_t>(-1);
};

}  // namespace zzapp
