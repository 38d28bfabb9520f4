/*
 * Opens a folder and its parent, registers both descriptors with the run leftovers and keeps them
 * open until forget() has withdrawn the registration.
 */
#include "core/RunLeftoverTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/RunLeftovers.h"

namespace zevozo {

RunLeftoverTree::~RunLeftoverTree() { forget(); }

bool RunLeftoverTree::adopt(const std::string& path) {
  forget();
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos || slash + 1 >= path.size()) return false;
  // For "/x" the text before the slash is empty, so the root is named outright.
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  baseFd_ = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (baseFd_ >= 0)
    folderFd_ = ::openat(baseFd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (folderFd_ < 0 || ::fstat(folderFd_, &st) != 0) {
    forget();
    return false;
  }
  RegisterRunLeftoverTree(baseFd_, name, folderFd_, st.st_dev, st.st_ino);
  return true;
}

void RunLeftoverTree::forget() {
  if (folderFd_ >= 0) {
    // Withdrawn before the close, as a removal works through these descriptors and a closed number
    // may be reused.
    ForgetRunLeftoverFolder(folderFd_);
    ::close(folderFd_);
    folderFd_ = -1;
  }
  if (baseFd_ >= 0) {
    ::close(baseFd_);
    baseFd_ = -1;
  }
}

}  // namespace zevozo
