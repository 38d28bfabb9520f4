/*
 * Opens, lists and removes log files and folders through descriptors, so that a folder once
 * checked is not looked up by path again within a call. A path is made absolute and split into
 * folder and last component; OpenFolder opens the folder, and the file is then reached by name
 * relative to that descriptor. Checks run on the opened descriptor or without following a link.
 * Failures come back as errno values, read before the descriptor guards go out of scope.
 */
#include "core/LogFileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/FdGuard.h"
#include "platform/FolderListing.h"
#include "platform/OwnedPath.h"
#include "platform/PathText.h"

namespace zevozo::logfile {

namespace {

// Deep enough for any log folder; a deeper tree is not walked further.
constexpr int kMaxDepth = 32;

using Fd = zzplatform::FdGuard;

// Empty when the working folder cannot be read or its path does not fit the buffer; the callers
// turn that into EINVAL. With /tmp as working folder, "a.log" gives "/tmp/a.log".
std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return "";
  return std::string(cwd) + "/" + path;
}

// Splits an absolute, normal path into its folder and last component.
bool splitLogPath(const std::string& path, std::string* folder, std::string* name) {
  std::string full = absolute(path);
  if (full.empty()) return false;
  full = zzplatform::LexicallyNormal(full);
  size_t slash = full.rfind('/');
  // "/a/b.log" gives "/a" and "b.log", "/b.log" gives "/" and "b.log"; "/" alone has no last
  // component and is refused.
  if (slash == std::string::npos || slash + 1 >= full.size()) return false;
  *folder = slash == 0 ? "/" : full.substr(0, slash);
  *name = full.substr(slash + 1);
  return true;
}

int checkOpenedFile(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  // A second name could lie outside the log folder, and writing here would change that file too.
  if (st.st_nlink > 1) return EMLINK;
  return 0;
}

// Files are opened with O_NONBLOCK, so that a FIFO or device planted at the
// path can neither hold the opening process nor be used; once the file is
// known to be a regular one, its descriptor behaves as usual again.
constexpr int kNoWait = O_NONBLOCK | O_NOCTTY;

int settle(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

// Called only for a file made here; an existing one keeps its owner and mode. The file starts as
// 0600, so other users get access only through these two steps. Both are tried even if the first
// fails, and the message names the last failure.
void handOver(int fd, mode_t mode) {
  zzplatform::UserInfo owner = Owner();
  int err = 0;
  if (::geteuid() == 0 && ::fchown(fd, owner.uid, owner.gid) != 0) err = errno;
  if (::fchmod(fd, mode) != 0) err = errno;
  if (err != 0)
    std::fprintf(stderr, "\n Error Set File permissions. errno = %s", std::strerror(err));
}

// Pushes a folder's contents before its own name, so that entries can be removed in list order: a
// folder d holding f gives "d/f", then "d".
void listBelow(int dirFd, const std::string& prefix, int depth, std::vector<std::string>* out) {
  std::vector<std::string> names;
  zzplatform::ListFolderNames(dirFd, &names);
  for (const std::string& name : names) {
    struct stat st{};
    // A link to a folder is not S_ISDIR here, so it is listed without being entered. A folder at
    // depth 32 is listed too, but not what it holds.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        depth < kMaxDepth) {
      Fd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.get() >= 0) listBelow(sub.get(), prefix + name + "/", depth + 1, out);
    }
    out->push_back(prefix + name);
  }
}

}  // namespace

zzplatform::UserInfo Owner() {
  zzplatform::UserInfo user;
  if (zzplatform::GetConsoleUser(&user)) return user;
  if (zzplatform::LookupUserByUid(::geteuid(), &user)) return user;
  // The effective user has no entry to look up; the two ids are enough for the ownership checks
  // and for fchown.
  user = zzplatform::UserInfo{};
  user.uid = ::geteuid();
  user.gid = ::getegid();
  return user;
}

int OpenFolder(const std::string& path, int* dirFd) {
  std::string full = absolute(path);
  if (full.empty() || !dirFd) return EINVAL;
  zzplatform::UserInfo owner = Owner();
  return zzplatform::OpenOwnedFolder(full, zzplatform::PathOwner{owner.uid, owner.gid}, false,
                                     zzplatform::kDefaultMode, dirFd);
}

int MakeFolders(const std::string& path) {
  std::string full = absolute(path);
  if (full.empty()) return EINVAL;
  zzplatform::UserInfo owner = Owner();
  return zzplatform::MakeOwnedFolders(full, zzplatform::PathOwner{owner.uid, owner.gid},
                                      kFolderMode);
}

int OpenForWriting(const std::string& path, bool append, int* fd, bool* created, mode_t mode) {
  std::string folder, name;
  if (!fd || !splitLogPath(path, &folder, &name)) return EINVAL;
  int rawDir = -1;
  int rc = OpenFolder(folder, &rawDir);
  if (rc != 0) return rc;
  Fd dir(rawDir);
  // There is no O_TRUNC: without append, writing starts at offset 0 of an existing file and its
  // old bytes stay until written over.
  int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | kNoWait | (append ? O_APPEND : 0);
  bool isNew = true;
  // Exclusive creation tells a file made here from one that was there, even
  // when another process creates it at the same moment.
  Fd file(::openat(dir.get(), name.c_str(), flags | O_CREAT | O_EXCL, 0600));
  if (file.get() < 0) {
    if (errno != EEXIST) return errno;
    isNew = false;
    Fd existing(::openat(dir.get(), name.c_str(), flags));
    if (existing.get() < 0) {
      // Saved first, since the fstatat below may overwrite errno.
      int err = errno;
      // A FIFO without a reader, a socket, ...: named as what it is.
      struct stat st{};
      if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return EINVAL;
      return err;
    }
    rc = checkOpenedFile(existing.get());
    if (rc == 0) rc = settle(existing.get());
    if (rc != 0) return rc;
    *fd = existing.release();
  } else {
    rc = settle(file.get());
    if (rc != 0) return rc;
    handOver(file.get(), mode);
    *fd = file.release();
  }
  if (created) *created = isNew;
  return 0;
}

int OpenForReading(const std::string& path, int* fd) {
  std::string folder, name;
  if (!fd || !splitLogPath(path, &folder, &name)) return EINVAL;
  int rawDir = -1;
  int rc = OpenFolder(folder, &rawDir);
  if (rc != 0) return rc;
  Fd dir(rawDir);
  Fd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | kNoWait));
  if (file.get() < 0) return errno;
  struct stat st{};
  if (::fstat(file.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  rc = settle(file.get());
  if (rc != 0) return rc;
  *fd = file.release();
  return 0;
}

int RemoveLink(const std::string& path) {
  std::string folder, name;
  if (!splitLogPath(path, &folder, &name)) return EINVAL;
  int rawDir = -1;
  int rc = OpenFolder(folder, &rawDir);
  if (rc != 0) return rc;
  Fd dir(rawDir);
  struct stat st{};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? 0 : errno;
  if (!S_ISLNK(st.st_mode)) return 0;
  return ::unlinkat(dir.get(), name.c_str(), 0) == 0 ? 0 : errno;
}

int ListEntries(const std::string& folder, std::vector<std::string>* relative) {
  if (!relative) return EINVAL;
  int rawDir = -1;
  int rc = OpenFolder(folder, &rawDir);
  if (rc != 0) return rc;
  Fd dir(rawDir);
  // The walk needs a readable descriptor, not the walk's O_PATH one.
  Fd readable(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.get() < 0) return errno;
  listBelow(readable.get(), "", 0, relative);
  return 0;
}

// Walks the relative path one component at a time, so that O_NOFOLLOW covers each folder on the
// way and not just the last name. For "a/b/c" it opens a, then b below it, and removes c there.
int RemoveEntry(const std::string& folder, const std::string& relative) {
  if (relative.empty() || relative[0] == '/') return EINVAL;
  int rawDir = -1;
  int rc = OpenFolder(folder, &rawDir);
  if (rc != 0) return rc;
  Fd dir(rawDir);
  size_t start = 0;
  for (;;) {
    size_t slash = relative.find('/', start);
    std::string name = relative.substr(start, slash == std::string::npos ? slash : slash - start);
    // Keeps the walk inside the folder: ".." would climb out of it. "a//b" or a trailing slash
    // yields an empty component and is refused as well.
    if (name.empty() || name == "." || name == "..") return EINVAL;
    if (slash == std::string::npos) {
      struct stat st{};
      if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
      // unlinkat removes a folder only with AT_REMOVEDIR, and with that flag it refuses anything
      // else.
      int flag = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
      return ::unlinkat(dir.get(), name.c_str(), flag) == 0 ? 0 : errno;
    }
    Fd next(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return errno;
    dir.reset(next.release());
    start = slash + 1;
  }
}

}  // namespace zevozo::logfile
