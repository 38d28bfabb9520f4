/*
 * Lists folder names through one shared readdir loop, whether the folder comes as a descriptor or
 * a path.
 */
#include "platform/FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zzplatform {

namespace {

// Reads and closes `dir`.
int readNames(DIR* dir, std::vector<std::string>* names) {
  // readdir returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (struct dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(name);
    errno = 0;
  }
  // Saved before closedir can change it.
  int err = errno;
  closedir(dir);
  std::sort(names->begin(), names->end());
  return err;
}

}  // namespace

int ListFolderNames(int dirFd, std::vector<std::string>* names) {
  if (!names) return EINVAL;
  // closedir also closes the descriptor given to fdopendir, hence the duplicate.
  int dup = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return errno;
  DIR* dir = fdopendir(dup);
  if (!dir) {
    int err = errno;
    ::close(dup);
    return err;
  }
  // The duplicate shares the caller's position.
  rewinddir(dir);
  return readNames(dir, names);
}

int ListFolderNames(const std::string& folder, std::vector<std::string>* names) {
  if (!names) return EINVAL;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return errno;
  return readNames(dir, names);
}

}  // namespace zzplatform
