#pragma once
// InstallLocationFacts: what the install-location chooser knows of a chosen
// folder and its volume, and the rules an install location must meet. The
// facts are gathered from the system (gatherInstallLocationFacts); the rules
// (installLocationError) are pure, so each can be tested on its own.
//
// Error numbers (text), the first failing rule deciding:
//   "7" no path; not an existing folder; a package (a folder named "*.app");
//       attributes that cannot be read
//   "4" a network volume
//   "3" a removable, read-only or ejectable volume (or one whose information
//       cannot be read), unless the folder is inside the user's home folder
//   "6" a locked (immutable) folder or a read-only volume
//   "5" a case-sensitive volume (FileUtils::isVolumeCaseSensitive)
//   "1" the root of its volume (its own mount point)
//   ""  none: the folder is installable

#include <string>

namespace zzui {

struct InstallLocationFacts {
  std::string path;
  bool isFolder = false;         // exists (links followed) and is a folder
  bool attributesRead = false;   // stat succeeded
  bool immutable = false;        // FS_IMMUTABLE_FL
  bool isPackage = false;
  // The mount table's entry of the volume.
  bool fileSystemRead = false;
  std::string mountedFrom;       // the mount's source
  std::string fileSystemType;    // the mount's type ("ext4", "nfs4", "fuse.sshfs")
  // The volume's information.
  bool volumeInfoRead = false;
  bool removable = false;
  bool writable = false;
  bool ejectable = false;
  bool insideHome = false;
  bool readOnlyRead = false;
  bool readOnly = false;
  bool caseSensitiveRead = false;
  bool caseSensitive = false;
  bool mountPointFound = false;
  std::string mountPoint;
};

// A package the chooser keeps out: a folder whose name ends in ".app".
bool isInstallLocationPackage(const std::string& path);

// A volume whose files live on another machine: a network file system type,
// or a source naming a host ("host:/path", "//host/share").
bool isNetworkVolume(const std::string& mountedFrom, const std::string& fileSystemType);

// `path` is `folder` or lies below it (whole path components).
bool isPathInsideFolder(const std::string& path, const std::string& folder);

// The rules above; "" when the folder is installable.
std::string installLocationError(const InstallLocationFacts& facts);

// The facts of the folder at `path` on this machine; `home` is the user's home
// folder.
InstallLocationFacts gatherInstallLocationFacts(const std::string& path, const std::string& home);

}  // namespace zzui
