#pragma once
// Copying and removing whole file trees without ever following a symbolic link
// found inside them. Links are copied as links and removed as links.
// Both return 0 or an errno value.

#include <string>

namespace zzplatform {

enum class TreeCopyMode {
  // The destination must not exist (EEXIST otherwise).
  kNew,
  // Folder-tree copy in the manner of ditto: folders merge into existing ones,
  // files and links replace what is at their place (the old item is removed
  // first, never written through).
  kMerge,
};

// Copies a file, link or folder tree from src to dst, keeping the permission
// bits and modification times. The top-level src is taken as it is (a link is
// copied as a link). Copying a folder into itself gives EINVAL. Items that are
// neither files, folders nor links (sockets, devices) give ENOTSUP.
int CopyTree(const std::string& src, const std::string& dst, TreeCopyMode mode);

// Removes the item at the path and, for a folder, everything below it. A link
// (at the top or inside) is removed itself; what it points to is never touched.
int RemoveTree(const std::string& path);

// The same for the item `name` inside an open folder (for a caller that reached
// the folder through a checked walk, see OwnedPath.h).
int RemoveTreeAt(int parentFd, const std::string& name);

}  // namespace zzplatform
