#pragma once
// Copying and removing whole file trees without ever following a symbolic link
// found inside them. Links are copied as links and removed as links.
// Both return 0 or an errno value.

#include <sys/types.h>

#include <functional>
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

// Test seam, process-wide: called after each item RemoveTree and RemoveTreeAt
// remove inside a folder, so that a test can stop a removal half done
// (null: none).
void SetTreeEntryRemovedHookForTesting(void (*removed)());

// mkdir -p on the path as given (links on the way are followed; for a path a
// user controls see MakeOwnedFolders in OwnedPath.h). Missing folders are made
// with `mode` (less the umask) and each new one, right after it is made, is
// passed to `madeFolder` when given, whose non-zero errno value ends the walk.
// Components that are empty or "." are passed over. Something at the path or
// on the way that is not a folder gives ENOTDIR.
int MakeFolders(const std::string& path, mode_t mode,
                const std::function<int(const std::string& folder)>& madeFolder = nullptr);

// Makes the new folder at the path with exactly `mode`, whatever the umask:
// EEXIST when anything is there, so it is never one somebody else put there
// first. It is made 0700 and reached without following a link before it gets
// its mode; when that fails it is removed again.
int MakeFreshFolder(const std::string& path, mode_t mode);

}  // namespace zzplatform
