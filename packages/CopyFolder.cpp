/*
 * Copies a folder tree recursively, with a few attempts at the whole copy. copyFolderWithRetries
 * checks the source and clears an empty destination, then copyTree makes each folder, walks its
 * entries and passes regular files to copyRegular. The first error stops the walk at every level
 * and travels up as text in `error`, which is logged once per failed attempt.
 */
#include "packages/CopyFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/StringUtils.h"
#include "packages/ExtractionPath.h"
#include "packages/PDMLogger.h"
#include "platform/FdGuard.h"
#include "platform/FdIo.h"

namespace zzpackages {

namespace {

bool copyRegular(const std::string& from, const std::string& to, mode_t mode, std::string& error) {
  // The entry may have changed since copyTree looked at it: O_NOFOLLOW refuses a link, O_NONBLOCK
  // keeps the open from waiting on a FIFO, and fstat checks the file really opened.
  zzplatform::FdGuard in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = from + ": " + zevozo::StringUtils::getErrorText(errno);
    return false;
  }
  // O_EXCL makes an existing target an error instead of overwriting it, and 0600 keeps the file
  // private until its content is complete.
  zzplatform::FdGuard out(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) {
    error = to + ": " + zevozo::StringUtils::getErrorText(errno);
    return false;
  }
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = from + ": " + zevozo::StringUtils::getErrorText(errno);
      return false;
    }
    if (n == 0) break;
    if (!zzplatform::WriteAllToFd(out.get(), buffer, static_cast<size_t>(n))) {
      error = to + ": " + zevozo::StringUtils::getErrorText(errno);
      return false;
    }
  }
  // Set through the descriptor, the mode is not reduced by the umask as one given to open would
  // be; a source mode of 04755 becomes 0755.
  if (::fchmod(out.get(), mode & 0777) != 0) {
    error = to + ": " + zevozo::StringUtils::getErrorText(errno);
    return false;
  }
  return true;
}

// `relative` is the folder's place under the copied root ("" for the root).
bool copyTree(const std::string& from, const std::string& to, const std::string& relative,
              mode_t mode, std::string& error) {
  // Owner-only but writable, so that children can be created even when the source folder is
  // read-only; the real mode follows at the end. An existing target makes mkdir, and with it the
  // attempt, fail.
  if (::mkdir(to.c_str(), 0700) != 0) {
    error = to + ": " + zevozo::StringUtils::getErrorText(errno);
    return false;
  }
  DIR* dir = ::opendir(from.c_str());
  if (!dir) {
    error = from + ": " + zevozo::StringUtils::getErrorText(errno);
    return false;
  }
  bool ok = true;
  while (ok) {
    // readdir returns null both at the end and on an error; a cleared errno is what tells them
    // apart.
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) {
        error = from + ": " + zevozo::StringUtils::getErrorText(errno);
        ok = false;
      }
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string source = from + "/" + name;
    const std::string target = to + "/" + name;
    const std::string childRelative = relative.empty() ? name : relative + "/" + name;
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) {
      error = source + ": " + zevozo::StringUtils::getErrorText(errno);
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      ok = copyTree(source, target, childRelative, st.st_mode, error);
    } else if (S_ISREG(st.st_mode)) {
      ok = copyRegular(source, target, st.st_mode, error);
    } else if (S_ISLNK(st.st_mode)) {
      char buffer[4096];
      const ssize_t n = ::readlink(source.c_str(), buffer, sizeof buffer - 1);
      if (n < 0) {
        error = source + ": " + zevozo::StringUtils::getErrorText(errno);
        ok = false;
      } else {
        const std::string linkTarget(buffer, static_cast<size_t>(n));
        // A relative link counts from the folder that holds it, hence `relative`. A refused link
        // is just left out: `ok` stays true and the copy can still succeed.
        if (!linkTargetStaysInside(relative, linkTarget)) {
          PDMLog(zevozo::kLogWarn, "Action", "Link %s -> %s leaves the copied folder; not copied",
                 source.c_str(), linkTarget.c_str());
        } else if (::symlink(linkTarget.c_str(), target.c_str()) != 0) {
          error = target + ": " + zevozo::StringUtils::getErrorText(errno);
          ok = false;
        }
      }
    }
    // Devices, FIFOs and sockets are not part of a package.
  }
  ::closedir(dir);
  // Comes after the children, since a mode such as 0555 would keep an ordinary user from creating
  // them.
  if (ok && ::chmod(to.c_str(), mode & 0777) != 0) {
    error = to + ": " + zevozo::StringUtils::getErrorText(errno);
    ok = false;
  }
  return ok;
}

}  // namespace

bool copyFolderWithRetries(const std::string& source, const std::string& destination,
                           bool failIfDestinationExists) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  constexpr int kAttempts = 4;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    struct stat existing {};
    // lstat does not follow links, so a link at the destination is not taken for a folder; it
    // stays, and mkdir then fails on it.
    if (::lstat(destination.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
      if (failIfDestinationExists) return false;
      ::rmdir(destination.c_str());  // only an empty folder goes
    }
    std::string error;
    if (copyTree(source, destination, "", st.st_mode, error)) return true;
    PDMLog(zevozo::kLogError, "Action", "Failed to copy assests from:%s to:%s with error:%s",
           source.c_str(), destination.c_str(), error.c_str());
  }
  return false;
}

}  // namespace zzpackages
