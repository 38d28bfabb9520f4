#pragma once

#include <sys/types.h>
// What the look-up of the installer's own disk image asks of the system: the
// mounted volumes, the disk-image tool's records of attached images, and
// whether the system predates the contents-equality rule (OS 10.12).
// SystemDiskImageEnvironment is the real one; tests give their own.

#include <string>
#include <vector>

namespace zzapp {

struct MountedVolume {
  std::string path;  // mount point
  bool removable = false;
};

class DiskImageEnvironment {
 public:
  virtual ~DiskImageEnvironment() = default;
  // The mounted volumes in the order the system reports them. False when they
  // cannot be listed.
  virtual bool listMountedVolumes(std::vector<MountedVolume>& out) = 0;
  // The property list that "hdiutil info -plist" prints. False when there is
  // none.
  virtual bool imageInfoPlist(std::string& out) = 0;
  // The running system is older than OS 10.12.
  virtual bool isOsOlderThan1012() = 0;
  // The elevated child works for the user who attached its image: the image
  // records of that user are read too (for the image's product details).
  virtual void readImagesAttachedBy(uid_t /*user*/) {}
};

}  // namespace zzapp
