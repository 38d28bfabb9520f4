#include "platform/UnpackedTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/FolderListing.h"

namespace zzplatform {

namespace {

constexpr int kMaxTreeDepth = 1024;

int removeContents(int dirFd, int depth) {
  if (depth > kMaxTreeDepth) return ELOOP;
  struct stat self;
  if (fstat(dirFd, &self) == 0 && (self.st_mode & S_IWUSR) == 0 && self.st_uid == geteuid())
    (void)fchmod(dirFd, (self.st_mode | S_IRWXU) & 07777);

  std::vector<std::string> names;
  int listed = ListFolderNames(dirFd, &names);
  if (listed != 0) return listed;

  int result = 0;
  for (const std::string& n : names) {
    struct stat st;
    if (fstatat(dirFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && !result) result = errno;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      int child = ::openat(dirFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        if (!result) result = errno;
        continue;
      }
      int r = removeContents(child, depth + 1);
      ::close(child);
      if (r != 0) {
        if (!result) result = r;
        continue;
      }
      if (::unlinkat(dirFd, n.c_str(), AT_REMOVEDIR) != 0 && !result) result = errno;
    } else if (::unlinkat(dirFd, n.c_str(), 0) != 0 && errno != ENOENT && !result) {
      result = errno;
    }
  }
  return result;
}

}  // namespace

int EmptyUnpackedFolder(int dirFd) { return removeContents(dirFd, 0); }

int RemoveUnpackedTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 ? 0 : errno;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  int r = removeContents(fd, 0);
  ::close(fd);
  if (r != 0) return r;
  return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

}  // namespace zzplatform
