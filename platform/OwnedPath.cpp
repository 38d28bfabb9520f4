/*
 * Opens, creates, reads and deletes files in folders that another account may control.
 * OpenOwnedFolder is the core: it holds a descriptor of the folder reached so far and opens the
 * next component relative to it, so a folder already checked cannot be swapped by renaming it. The
 * file functions then work on a bare name inside such a descriptor and check the opened file where
 * they can. Results are errno values, and output parameters are set only on success.
 */
#include "platform/OwnedPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/FdGuard.h"
#include "platform/PathText.h"
#include "platform/RootPrefix.h"

namespace zzplatform {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// An O_PATH descriptor needs no read permission, so folders the process may
// cross but not list (mode 0711) can still be walked.
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Root is accepted beside the owner because the upper folders of a path, such as "/" itself,
// normally belong to root.
bool ownedBy(const struct stat& st, const PathOwner& owner) {
  return st.st_uid == 0 || st.st_uid == owner.uid;
}

// Checks an opened component: a real folder owned by the owner or root.
int checkComponent(int fd, const PathOwner& owner) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (!ownedBy(st, owner)) return EPERM;
  return 0;
}

// Hands a freshly made item to the owner (root only) and gives it its mode.
int finishNewItem(int fd, const PathOwner* owner, mode_t mode) {
  // Ownership changes before the mode, since a change of owner can clear the set-user-ID and
  // set-group-ID bits that the mode may ask for. The empty name with AT_EMPTY_PATH acts on the
  // descriptor itself, so no name is looked up again.
  if (owner && geteuid() == 0) {
    if (fchownat(fd, "", owner->uid, owner->gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
      return errno;
  }
  if (mode != kDefaultMode && fchmod(fd, mode & 07777) != 0) return errno;
  return 0;
}

// Opens one component below parent, making it when it is missing and create is set. An existing
// folder comes back as an O_PATH descriptor, good for *at calls but not for listing; a new one
// comes back readable. Existing folders are checked but keep their owner and mode.
int openComponent(int parent, const std::string& name, const PathOwner& owner, bool create,
                  mode_t mode, int* out) {
  int fd = openat(parent, name.c_str(), kWalkFlags);
  if (fd < 0 && errno == ENOENT && create) {
    // An exact mode starts from 0700, so others cannot enter before finishNewItem has set owner
    // and mode. The default mode starts from 0777 and lets the umask cut it down, for example to
    // 0755 under 022.
    mode_t initial = mode == kDefaultMode ? 0777 : 0700;
    if (mkdirat(parent, name.c_str(), initial) == 0) {
      // Opened with kDirFlags because fchmod does not work on an O_PATH descriptor.
      FdGuard made(openat(parent, name.c_str(), kDirFlags));
      if (made.get() < 0) return errno;
      struct stat st;
      if (fstat(made.get(), &st) != 0) return errno;
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      int rc = finishNewItem(made.get(), &owner, mode);
      if (rc != 0) return rc;
      *out = made.release();
      return 0;
    }
    if (errno != EEXIST) return errno;
    // Someone made it meanwhile: open and check it like any existing folder.
    fd = openat(parent, name.c_str(), kWalkFlags);
  }
  if (fd < 0) {
    int err = errno;
    struct stat st;
    // With O_DIRECTORY and O_NOFOLLOW together a symbolic link can be reported as ENOTDIR, so the
    // name is looked at again to give callers ELOOP for links.
    if ((err == ENOTDIR || err == ELOOP) &&
        fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return ELOOP;
    return err;
  }
  FdGuard guard(fd);
  int rc = checkComponent(fd, owner);
  if (rc != 0) return rc;
  *out = guard.release();
  return 0;
}

}  // namespace

int OpenOwnedFolder(const std::string& path, const PathOwner& owner, bool create, mode_t mode,
                    int* dirFd) {
  if (!dirFd || path.empty() || path[0] != '/') return EINVAL;
  std::string normal = LexicallyNormal(path);

  // Where the walk starts: the root prefix when the path lies below it (taken
  // as it is), else "/" (checked like every other component).
  std::string base = "/";
  std::string prefix = RootPrefix();
  if (!prefix.empty()) {
    std::string lexical = LexicallyNormal(prefix);
    std::string real = RealPathOf(prefix);
    // The path may be spelled with the prefix as given or with its links resolved, so both forms
    // are tried. The matching one becomes the start of the walk.
    if (IsSameOrInside(normal, lexical)) {
      base = lexical;
    } else if (!real.empty() && IsSameOrInside(normal, real)) {
      base = real;
    }
  }
  // O_NOFOLLOW is left out here alone: the prefix itself may be a link.
  FdGuard current(open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return errno;
  int rc = 0;
  if (base == "/") {
    rc = checkComponent(current.get(), owner);
    if (rc != 0) return rc;
  }
  // Index of the first component below the base: with base "/srv/r" and path "/srv/r/a/b" it is 7,
  // the "a". When the path equals the base, the index lies past the end and the base itself is
  // returned.
  size_t i = base == "/" ? 1 : base.size() + 1;
  while (i < normal.size()) {
    size_t j = normal.find('/', i);
    if (j == std::string::npos) j = normal.size();
    std::string name = normal.substr(i, j - i);
    i = j + 1;
    int next = -1;
    rc = openComponent(current.get(), name, owner, create, mode, &next);
    if (rc != 0) return rc;
    current.reset(next);
  }
  *dirFd = current.release();
  return 0;
}

// fd stays -1 when the walk fails, so only a descriptor really received is closed.
int MakeOwnedFolders(const std::string& path, const PathOwner& owner, mode_t mode) {
  int fd = -1;
  int rc = OpenOwnedFolder(path, owner, true, mode, &fd);
  if (fd >= 0) ::close(fd);
  return rc;
}

int CreateOwnedFile(int dirFd, const std::string& name, const PathOwner* owner, mode_t mode,
                    int* fd) {
  if (dirFd < 0 || !fd || !IsBareFileName(name)) return EINVAL;
  // As with folders, an exact mode starts closed to others (0600), and the default starts at 0666
  // less the umask.
  mode_t initial = mode == kDefaultMode ? 0666 : 0600;
  FdGuard file(openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      initial));
  if (file.get() < 0) return errno;
  int rc = finishNewItem(file.get(), owner, mode);
  if (rc != 0) {
    // O_EXCL guarantees that this call made the file, so removing the name on failure does not
    // delete an earlier file, and a later attempt does not meet EEXIST.
    unlinkat(dirFd, name.c_str(), 0);
    return rc;
  }
  *fd = file.release();
  return 0;
}

int ReadFileAt(int dirFd, const std::string& name, size_t limit, std::string* content) {
  return ReadCheckedFileAt(dirFd, name, limit, nullptr, content);
}

int ReadCheckedFileAt(int dirFd, const std::string& name, size_t limit, const PathOwner* fileOwner,
                      std::string* content) {
  if (dirFd < 0 || !content || !IsBareFileName(name)) return EINVAL;
  FdGuard file(openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                                               O_CLOEXEC));
  if (file.get() < 0) return errno;
  struct stat st;
  if (fstat(file.get(), &st) != 0) return errno;
  // Needed although the open succeeded: O_NONBLOCK lets a FIFO open at once, and a folder can be
  // opened for reading too.
  if (!S_ISREG(st.st_mode)) return EINVAL;
  // Root's own file is taken only under a single name: a second one could be
  // a hard link the owner made to a file of root's elsewhere.
  if (fileOwner && st.st_uid != fileOwner->uid && !(st.st_uid == 0 && st.st_nlink == 1))
    return EPERM;
  // A file of exactly limit bytes passes. This early test also bounds the reserve below.
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit) return EFBIG;
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[8192];
  for (;;) {
    ssize_t n = read(file.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    // It may grow while it is read; the limit still holds.
    if (data.size() + static_cast<size_t>(n) > limit) return EFBIG;
    data.append(buf, static_cast<size_t>(n));
  }
  *content = std::move(data);
  return 0;
}

namespace {

// The folder of the absolute `path` reached as OpenOwnedFolder does, then the
// file in it read with ReadCheckedFileAt.
int readInOwnedFolder(const std::string& path, const PathOwner& owner, size_t limit,
                      const PathOwner* fileOwner, std::string* content) {
  if (path.empty() || path[0] != '/') return EINVAL;
  std::string normal = LexicallyNormal(path);
  size_t slash = normal.rfind('/');
  // "/a/b" splits into folder "/a" and file "b", and "/b" into "/" and "b"; "/" alone has no file
  // name and gives EINVAL.
  if (slash == std::string::npos || slash + 1 >= normal.size()) return EINVAL;
  FdGuard dir;
  int rc = OpenOwnedFolder(slash == 0 ? "/" : normal.substr(0, slash), owner, false, kDefaultMode,
                           dir.out());
  if (rc != 0) return rc;
  return ReadCheckedFileAt(dir.get(), normal.substr(slash + 1), limit, fileOwner, content);
}

}  // namespace

// The null file owner means that only the folders are checked for ownership, not the file.
int ReadOwnedFile(const std::string& path, const PathOwner& owner, size_t limit,
                  std::string* content) {
  return readInOwnedFolder(path, owner, limit, nullptr, content);
}

int ReadUsersFile(const std::string& path, const PathOwner& owner, size_t limit,
                  std::string* content) {
  return readInOwnedFolder(path, owner, limit, &owner, content);
}

int DeleteFileAtIfSame(int dirFd, const std::string& name, dev_t device, ino_t inode) {
  if (dirFd < 0 || !IsBareFileName(name)) return EINVAL;
  struct stat st;
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  // An inode number is unique only within one file system, so the device must match as well.
  if (st.st_dev != device || st.st_ino != inode) return ESTALE;
  return unlinkat(dirFd, name.c_str(), 0) == 0 ? 0 : errno;
}

// The umask call returns the old value only by setting a new one, which would briefly affect files
// made by other threads; the status file avoids that. The value is octal: "Umask: 0027" gives 027.
mode_t ProcessUmask() {
  FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return 022;
  char line[256];
  mode_t mask = 022;
  while (std::fgets(line, sizeof line, f)) {
    unsigned int value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value & 0777);
      break;
    }
  }
  std::fclose(f);
  return mask;
}

}  // namespace zzplatform
