#pragma once
// The one containment rule for names that come out of an archive and become
// paths under an extraction folder: the output file, its folders, an
// AppleDouble companion, a symbolic link and the link's target.
//
// A name is relative, has no ".." component and no NUL; "." and empty
// components are dropped. Files are then reached only through their parent
// folder, whose real path must lie under the real path of the destination, and
// are opened without following a link at the last component. Nothing here
// follows a link that an archive could have planted.

#include <sys/types.h>

#include <string>

namespace zzpackages {

// `name` (slashes as separators) as a clean relative path under a destination:
// "a/./b//c" -> "a/b/c". False for an absolute name, a ".." component or a NUL.
// An empty result (a name of only "." and slashes) is the destination itself,
// which no entry changes.
bool normaliseEntryName(const std::string& name, std::string& relative);

// The real path of a folder; empty when it cannot be resolved.
std::string realFolderPath(const std::string& folder);

// True when the link target `target`, placed in the folder `linkFolder` (a
// normalised path relative to the destination, "" for the destination), stays
// inside the destination: relative, and its ".." components never climb above
// the destination root when resolved lexically from the link's folder.
bool linkTargetStaysInside(const std::string& linkFolder, const std::string& target);

// Opens the folder that holds `path` (O_DIRECTORY, O_CLOEXEC) when its real path
// lies under `destinationReal` (or is it); -1 with errno set otherwise (EXDEV
// for a folder outside). `leaf` receives the last component of `path`.
int openParentBeneath(const std::string& destinationReal, const std::string& path,
                      std::string& leaf);

// openat(parent, leaf, flags | O_NOFOLLOW | O_CLOEXEC, mode) after
// openParentBeneath. -1 with errno set on failure.
int openBeneath(const std::string& destinationReal, const std::string& path, int flags,
                mode_t mode);

}  // namespace zzpackages
