/*
 * Checks names and link targets as text, then opens files through a parent folder whose real
 * location has been compared with the destination. The text checks touch no file; the open
 * functions ask the system where the folder really is. openBeneath builds on openParentBeneath,
 * and both expect a destination that is already resolved, as realFolderPath returns it.
 */
#include "packages/ExtractionPath.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/FdGuard.h"
#include "platform/PathText.h"

namespace zzpackages {

namespace {

// Empty parts are kept: "a//b" gives "a", "", "b", and an empty text gives one empty part. The
// callers skip them.
std::vector<std::string> splitComponents(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    parts.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

}  // namespace

bool normaliseEntryName(const std::string& name, std::string& relative) {
  // A C call stops at a NUL and would see a shorter path than the one checked here.
  if (name.find('\0') != std::string::npos) return false;
  if (!zzplatform::IsRelativeWithoutClimb(name)) return false;
  std::string out;
  for (const std::string& part : splitComponents(name)) {
    if (part.empty() || part == ".") continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  relative = out;
  return true;
}

std::string realFolderPath(const std::string& folder) {
  char buffer[PATH_MAX];
  if (!::realpath(folder.c_str(), buffer)) return std::string();
  return buffer;
}

bool linkTargetStaysInside(const std::string& linkFolder, const std::string& target) {
  if (target.empty() || target[0] == '/' || target.find('\0') != std::string::npos) return false;
  if (zzplatform::ClimbsUp(linkFolder)) return false;
  // The stack holds the folders below the destination at each point. From "a/b" the target
  // "../../c" pops both and passes; "../../../c" finds the stack empty and is refused.
  std::vector<std::string> stack;
  for (const std::string& part : splitComponents(linkFolder)) {
    if (part.empty() || part == ".") continue;
    stack.push_back(part);
  }
  for (const std::string& part : splitComponents(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (stack.empty()) return false;
      stack.pop_back();
    } else {
      stack.push_back(part);
    }
  }
  return true;
}

int openParentBeneath(const std::string& destinationReal, const std::string& path,
                      std::string& leaf) {
  if (destinationReal.empty()) {
    errno = EINVAL;
    return -1;
  }
  const size_t slash = path.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  // O_NOFOLLOW does not stop "..", which would lead out of the folder checked below.
  if (leaf.empty() || leaf == "." || leaf == "..") {
    errno = EINVAL;
    return -1;
  }
  zzplatform::FdGuard dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return -1;
  // What the descriptor really is, after every link on the way was followed.
  char real[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(dir.get());
  // readlink adds no terminator, so one byte is kept free for it.
  const ssize_t n = ::readlink(proc.c_str(), real, sizeof real - 1);
  if (n <= 0) return -1;
  real[n] = '\0';
  if (!zzplatform::IsSameOrInside(real, destinationReal)) {
    errno = EXDEV;
    return -1;
  }
  // The caller now owns the descriptor and must close it; openBeneath puts it in a guard.
  return dir.release();
}

int openBeneath(const std::string& destinationReal, const std::string& path, int flags,
                mode_t mode) {
  std::string leaf;
  zzplatform::FdGuard dir(openParentBeneath(destinationReal, path, leaf));
  if (dir.get() < 0) return -1;
  // Opening relative to the descriptor stays in the folder that was checked, even if its path is
  // renamed or replaced meanwhile.
  return ::openat(dir.get(), leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

}  // namespace zzpackages
