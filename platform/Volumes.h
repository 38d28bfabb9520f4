#pragma once
// Mounted volumes and mount points.
//
// The kernel's mount table (/proc/self/mountinfo) stands in for statfs's
// mounted-on folder: the mount point of a path is the longest mount point that
// holds its resolved form. Disk images attached by the disk-image tool are
// folders under <root>/Volumes that the tool records in a property list (the
// same document its "info -plist" prints); they count as removable volumes with
// their own mount points.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zzplatform {

struct MountEntry {
  std::string mountPoint;  // octal escapes ("\040") decoded
  std::string source;
  std::string fsType;
};

struct VolumeInfo {
  std::string mountPoint;  // real path
  std::string name;        // last component of the mount point
  std::string source;      // device, or the image path of an attached image
  std::string fsType;      // "" for an attached image
  bool removable = false;
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;
};

// Parses mountinfo text (one mount a line). Malformed lines are skipped.
void ParseMountInfo(const std::string& text, std::vector<MountEntry>* out);

// The current mount table. 0 or an errno value.
int ReadMountTable(std::vector<MountEntry>* out);

// Where the disk-image tool keeps its records of attached images:
// ZADARIZIZO_IMAGE_RECORDS when set, else
// <root>/private/var/run/zadarizizo/attached-images.plist.
std::string AttachedImageRecordsPath();

// The attached images' volumes from the records file, in record order (the
// first mount point of each image). No file means no images: 0 with an empty
// list. A file that is not a well-formed record list gives EINVAL.
int ListAttachedImageVolumes(std::vector<VolumeInfo>* out);

// Every volume: the attached images first (removable), then the real mounts
// whose mount point lies under <root>/Volumes. Sizes from statvfs.
int ListMountedVolumes(std::vector<VolumeInfo>* out);

// The mount point of the volume that holds `path` (absolute). A path that does
// not exist (ENOENT) or whose name is too long (ENAMETOOLONG) is replaced by its
// parent until one exists; any other error ends the search. 0 or an errno value.
int FindMountPoint(const std::string& path, std::string* mountPoint);

// Linux file systems are case-sensitive and the desktop application copes with
// that, so volumes are reported as not case-sensitive unless
// ZADARIZIZO_CASE_SENSITIVE_VOLUME=1. ENOENT when nothing exists at the path.
int IsCaseSensitiveVolume(const std::string& path, bool* caseSensitive);

}  // namespace zzplatform
