#pragma once
// Removes unpacked disk-image contents. Symbolic links are removed, never
// followed; folders made read-only by an attach get their owner's write bit
// back on the way (needed when the caller is not root).

#include <string>

namespace zzplatform {

// Removes path and everything below it. 0 on success (also when path does not
// exist), else an errno value.
int RemoveTree(const std::string& path);

// Removes everything inside the folder open as dirFd, leaving the folder itself.
int RemoveTreeContents(int dirFd);

}  // namespace zzplatform
