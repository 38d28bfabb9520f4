#pragma once
// The hdiutil stand-in: disk images of the project's own format (DiskImageFormat.h).
//
//   attach <image> [-noverify -noautoopen -nobrowse -noautofsck -readonly -quiet ...]
//          [-mountpoint <folder>]
//       Unpacks the payload into the mount point, read-only, and records the
//       attachment. The mount point must be missing (it is created) or an empty
//       folder. Without -mountpoint: <root>/Volumes/<VolumeName of the image's
//       property list, else the image's file name without extension>. Fails when
//       the image or the mount point is attached already.
//   info [-plist]
//       Lists the attached images (AttachRecordStore.h), as a property list with -plist.
//   detach <mount point | dev entry> [-quiet] [-force]
//       Removes the unpacked contents and the mount point, then the record.
//
// Exit status 0 on success, 1 on any failure (with "hdiutil: ..." on standard
// error). Paths and arguments are printed with their control characters
// escaped (EscapedForDisplay, PathText.h).
//
// The installer calls RunHdiutilCommand in its own process; the zz-hdiutil
// program is the same command for the testbed and for people.

#include <string>
#include <vector>

namespace zzplatform {

// args: the arguments after the program name. *out and *err receive what the
// tool prints on standard output and standard error.
int RunHdiutilCommand(const std::vector<std::string>& args, std::string* out, std::string* err);

}  // namespace zzplatform
