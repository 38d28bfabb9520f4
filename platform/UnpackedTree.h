#pragma once
// Removes what an attach unpacked. Unlike RemoveTree (FileTree.h) it first gives
// read-only folders their owner's write bit back, which a caller that is not
// root needs to empty them. Symbolic links are removed, never followed.

#include <string>

namespace zzplatform {

// Removes path and everything below it. 0 on success (also when path does not
// exist), else an errno value.
int RemoveUnpackedTree(const std::string& path);

// Removes everything inside the folder open as dirFd, leaving the folder itself.
int EmptyUnpackedFolder(int dirFd);

}  // namespace zzplatform
