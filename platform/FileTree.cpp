/*
 * Copies, removes and creates file trees. Copying and removing work through open folder
 * descriptors: the public calls open the parent of the item, and the recursive helpers then name
 * each entry relative to an open folder, look at it with AT_SYMLINK_NOFOLLOW and open it with
 * O_NOFOLLOW. Links in the parent part of the given path are still followed. The first error ends
 * the work and comes back as an errno value, and entries finished before it stay copied or
 * removed. MakeFolders differs in that it works on path strings from the top down.
 */
#include "platform/FileTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/FdGuard.h"
#include "platform/FdIo.h"
#include "platform/FolderListing.h"
#include "platform/PathText.h"

namespace zzplatform {

namespace {

std::atomic<void (*)()> gEntryRemovedHook{nullptr};

void entryRemoved() {
  // The pointer is loaded once, so the one tested is the one called even if another thread stores
  // null in between.
  if (void (*removed)() = gEntryRemovedHook.load()) removed();
}

// Empties the open folder but leaves the folder itself to the caller, who removes it through its
// parent. All names are read before the first removal, so deleting does not disturb the listing.
// Each level keeps a descriptor open while it descends, and the depth limit bounds the recursion.
int removeInside(int dirFd, int depth) {
  if (depth > 4096) return ELOOP;
  std::vector<std::string> names;
  int rc = ListFolderNames(dirFd, &names);
  if (rc != 0) return rc;
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished since the listing is already in the wanted state, so ENOENT is not
      // an error here or in the removals below.
      if (errno == ENOENT) continue;
      return errno;
    }
    if (S_ISDIR(st.st_mode)) {
      FdGuard child(openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.get() < 0) {
        // Replaced by something else meanwhile: remove whatever is there now,
        // without following it.
        if (unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
        continue;
      }
      // The contents go first because AT_REMOVEDIR succeeds only on an empty folder.
      rc = removeInside(child.get(), depth + 1);
      if (rc != 0) return rc;
      if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
    } else if (unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return errno;
    }
    entryRemoved();
  }
  return 0;
}

// The mode a copy gets: the source's permission bits, never its set-user-id,
// set-group-id or sticky bit. A copy made by root of a user's file would
// otherwise be a set-id program of root's.
mode_t copiedMode(const struct stat& st) { return st.st_mode & 0777; }

int copyTimes(int fd, const struct stat& st) {
  // futimens expects the access time first and the modification time second.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  return futimens(fd, times) == 0 ? 0 : errno;
}

int copyFileData(int srcFd, int dstFd) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(srcFd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (!WriteAllToFd(dstFd, buf.data(), static_cast<size_t>(n))) return errno;
  }
}

// In merge mode, clears the place of a file or link at dst (a folder there is
// an error: a file never replaces a whole folder tree).
int clearForItem(int dstDir, const std::string& name, TreeCopyMode mode) {
  // In kNew mode nothing is cleared: symlinkat, mkdirat and the O_EXCL open each fail with EEXIST
  // when the place is taken.
  if (mode != TreeCopyMode::kMerge) return 0;
  struct stat st;
  if (fstatat(dstDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return unlinkat(dstDir, name.c_str(), 0) == 0 ? 0 : errno;
}

// Copies one entry according to its type, calling itself for the contents of a folder. The two
// names can differ only for the top-level item; below it each entry keeps its name.
int copyItem(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName,
             TreeCopyMode mode, int depth) {
  if (depth > 4096) return ELOOP;
  struct stat st;
  if (fstatat(srcDir, srcName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;

  if (S_ISLNK(st.st_mode)) {
    // One byte more than the reported length shows whether the link has changed: for a 10-byte
    // target the buffer has 11 bytes, and a result of 11 means the text may be cut off. A reported
    // size of 0 falls back to 4096 bytes.
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1);
    ssize_t n = readlinkat(srcDir, srcName.c_str(), target.data(), target.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) >= target.size()) return ENAMETOOLONG;
    int rc = clearForItem(dstDir, dstName, mode);
    if (rc != 0) return rc;
    std::string text(target.data(), static_cast<size_t>(n));
    return symlinkat(text.c_str(), dstDir, dstName.c_str()) == 0 ? 0 : errno;
  }

  if (S_ISREG(st.st_mode)) {
    // The source is opened before the destination is cleared, so an unreadable source does not
    // cost the existing file.
    FdGuard in(openat(srcDir, srcName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0) return errno;
    int rc = clearForItem(dstDir, dstName, mode);
    if (rc != 0) return rc;
    // Mode 0600 keeps the contents private to the owner until the copy is complete and gets its
    // final mode.
    FdGuard out(openat(dstDir, dstName.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return errno;
    // The times are set after the data because each write would move the modification time again.
    rc = copyFileData(in.get(), out.get());
    if (rc == 0 && fchmod(out.get(), copiedMode(st)) != 0) rc = errno;
    if (rc == 0) rc = copyTimes(out.get(), st);
    // A partly written copy is removed; `rc` still holds the error that stopped it.
    if (rc != 0) unlinkat(dstDir, dstName.c_str(), 0);
    return rc;
  }

  if (S_ISDIR(st.st_mode)) {
    FdGuard in(openat(srcDir, srcName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0) return errno;
    // The folder starts as 0700 so that it can be filled even when the source's mode, such as
    // 0555, forbids writing.
    if (mkdirat(dstDir, dstName.c_str(), 0700) != 0 &&
        !(errno == EEXIST && mode == TreeCopyMode::kMerge))
      return errno;
    // An existing place must be a real folder: a link there is not entered.
    FdGuard out(openat(dstDir, dstName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (out.get() < 0) return errno;
    std::vector<std::string> names;
    int rc = ListFolderNames(in.get(), &names);
    if (rc != 0) return rc;
    for (const std::string& name : names) {
      rc = copyItem(in.get(), name, out.get(), name, mode, depth + 1);
      if (rc != 0) return rc;
    }
    // Mode and times come last: a read-only mode would block new entries, and adding entries
    // changes the modification time. When merging, an existing folder takes over the source's mode
    // and times too.
    if (fchmod(out.get(), copiedMode(st)) != 0) return errno;
    return copyTimes(out.get(), st);
  }

  return ENOTSUP;
}

// Last component without trailing slashes: "/a/b//" gives "b". The root gives "", which both
// callers refuse.
std::string nameOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

int CopyTree(const std::string& src, const std::string& dst, TreeCopyMode mode) {
  if (src.empty() || dst.empty()) return EINVAL;
  std::string srcName = nameOf(src), dstName = nameOf(dst);
  for (const std::string* n : {&srcName, &dstName})
    if (n->empty() || *n == "/" || *n == "." || *n == "..") return EINVAL;

  struct stat st;
  if (lstat(src.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) {
    // A folder copied into itself would grow for ever.
    std::string realSrc = RealPathOf(src);
    // The parent is compared because dst itself may not exist yet. Copying "/a" to "/a/b/c" is
    // refused since "/a/b" lies inside "/a"; copying "/x/a" to "/x/b" passes since "/x" does not
    // lie inside "/x/a".
    std::string realDstParent = RealPathOf(ParentPathOf(dst));
    if (!realSrc.empty() && !realDstParent.empty() && IsSameOrInside(realDstParent, realSrc))
      return EINVAL;
  }
  if (mode == TreeCopyMode::kNew) {
    struct stat dstSt;
    // lstat makes a dangling link count as existing.
    if (lstat(dst.c_str(), &dstSt) == 0) return EEXIST;
  }

  // O_PATH is enough for the *at calls and needs no read permission on the parent folder.
  FdGuard srcDir(open(ParentPathOf(src).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (srcDir.get() < 0) return errno;
  FdGuard dstDir(open(ParentPathOf(dst).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dstDir.get() < 0) return errno;
  return copyItem(srcDir.get(), srcName, dstDir.get(), dstName, mode, 0);
}

int RemoveTree(const std::string& path) {
  if (path.empty()) return EINVAL;
  std::string name = nameOf(path);
  if (name.empty() || name == "/" || name == "." || name == "..") return EINVAL;
  FdGuard parent(open(ParentPathOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return errno;
  return RemoveTreeAt(parent.get(), name);
}

int MakeFolders(const std::string& path, mode_t mode,
                const std::function<int(const std::string& folder)>& madeFolder) {
  // Offsets where each prefix of the path ends: "/a/b" gives 2 and 4, hence "/a" and then "/a/b".
  // Starting at 1 skips the leading slash.
  std::vector<size_t> ends;
  for (size_t k = 1; k < path.size(); ++k) {
    if (path[k] == '/') ends.push_back(k);
  }
  ends.push_back(path.size());
  for (size_t end : ends) {
    std::string partial = path.substr(0, end);
    std::string name = LastPathComponent(partial);
    if (name.empty() || name == ".") continue;
    if (mkdir(partial.c_str(), mode) == 0) {
      if (!madeFolder) continue;
      int rc = madeFolder(partial);
      if (rc != 0) return rc;
      continue;
    }
    // Saved at once because the stat below may overwrite errno.
    int err = errno;
    struct stat st;
    if (err != EEXIST) return err;
    if (stat(partial.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  }
  return 0;
}

int MakeFreshFolder(const std::string& path, mode_t mode) {
  if (path.empty()) return EINVAL;
  if (mkdir(path.c_str(), 0700) != 0) return errno;
  FdGuard made(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (made.get() < 0 || fchmod(made.get(), mode) != 0) {
    // Kept before rmdir, which may change errno.
    int err = errno;
    rmdir(path.c_str());
    return err;
  }
  return 0;
}

void SetTreeEntryRemovedHookForTesting(void (*removed)()) { gEntryRemovedHook.store(removed); }

int RemoveTreeAt(int parentFd, const std::string& name) {
  // The *at calls ignore parentFd for an absolute name and walk through slashes, so a bare name is
  // required to stay in this folder.
  if (parentFd < 0 || !IsBareFileName(name)) return EINVAL;
  struct stat st;
  // Unlike entries met during the walk, a missing top item is reported as ENOENT.
  if (fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    return unlinkat(parentFd, name.c_str(), 0) == 0 ? 0 : errno;
  }
  FdGuard dir(openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return errno;
  int rc = removeInside(dir.get(), 0);
  if (rc != 0) return rc;
  return unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace zzplatform
