/*
 * Creates, resizes, moves, deletes and writes local files and folders, and tells a full disk from
 * other file errors. Functions with an int& error argument reset it first, and errno is saved
 * before anything is logged, as logging may change it. createLocalFile and truncateFile judge the
 * opened descriptor with fstat rather than the path, so the file checked is the file used. The
 * space helpers build on each other: diagnoseFileError asks hasEnoughSpace, which reads the quota
 * through util_GetQuotaSize and then the volume.
 */
#include "download/LocalFileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/FileUtils.h"
#include "download/DLEErrorCode.h"
#include "download/DownloadError.h"
#include "download/EngineLog.h"
#include "platform/ConsoleUser.h"

namespace zevado {

namespace fs = std::filesystem;

namespace {

constexpr const char* kErrorDomain = "POSIX";

}  // namespace

bool createLocalFile(const std::string& path, int& errorNumber) {
  errorNumber = 0;
  int fd = -1;
  if (path.empty()) {
    // Set by hand so that the shared failure path below has an error to report.
    errno = ENOENT;
  } else {
    // O_NONBLOCK: a FIFO at the path never blocks the open (ENXIO without a reader).
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                0666);
    struct stat info {};
    // ELOOP is a link refused by O_NOFOLLOW, ENXIO a socket or a FIFO without a reader. Other
    // failures, such as EISDIR for a folder, skip the replacement and keep the errno of open.
    bool replace = fd < 0 && (errno == ELOOP || errno == ENXIO);
    // A FIFO that has a reader opens without error, so the type must be checked on the descriptor
    // too.
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
      ::close(fd);
      fd = -1;
      replace = true;
    }
    // A link or another special file at the path is replaced by the new file,
    // never written through.
    if (replace && ::unlink(path.c_str()) == 0)
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  }
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  // Comes from the last call that failed: the first open, the unlink, or the O_EXCL open, which
  // gives EEXIST when the name was taken again after the unlink.
  errorNumber = errno;
  engineLogger().error("LocalFileAccess", "Error creating local file. Error code: %d - message: %s",
                       errorNumber, std::strerror(errorNumber));
  return false;
}

bool truncateFile(const std::string& path, uint64_t length, int* errorNumber) {
  int error = 0;
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  if (fd < 0) {
    error = errno;
  } else if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    // Only a regular file of our own is resized, never one a link points to.
    error = EINVAL;
    ::close(fd);
  } else {
    int rc;
    // A signal may interrupt the resize; only EINTR is tried again.
    do {
      rc = ::ftruncate(fd, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) error = errno;
    ::close(fd);
  }
  if (errorNumber) *errorNumber = error;
  if (error == 0) return true;
  // The close may have changed errno since the failure, so the saved value is put back for callers
  // that read it.
  errno = error;
  return false;
}

bool deleteFile(const std::string& path, int& errorCode) {
  errorCode = 0;
  if (path.empty()) {
    engineLogger().warn("LocalFileAccess", "deleteFile : invalid filePath to delete");
    errorCode = ERROR_BAD_PATH_NAME;
    return false;
  }
  engineLogger().trace("deleteFile : going to delete filePath - %s", path.c_str());
  struct stat info {};
  // lstat looks at the link itself, so a dangling link still counts as present and is removed.
  // Other lstat errors fall through to remove_all, which reports them.
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
    engineLogger().trace("File does not exist!");
    return true;
  }
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) {
    errorCode = ec.value();
    engineLogger().error("LocalFileAccess", "deleteFile : failed to delete filePath - %s. %s",
                         path.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

// A folder counts as existing. A dangling link reads as missing, and so does a path whose stat
// fails for another reason, such as EACCES.
bool fileExists(const std::string& path) {
  struct stat info {};
  if (!path.empty() && ::stat(path.c_str(), &info) == 0) return true;
  engineLogger().trace("File does not exist at %s", path.c_str());
  return false;
}

bool directoryExists(const std::string& path) {
  struct stat info {};
  if (!path.empty() && ::stat(path.c_str(), &info) == 0) return true;
  engineLogger().trace("Unable to detect directory existence for %s", path.c_str());
  return false;
}

bool createDirectory(const std::string& path, int& errorCode) {
  errorCode = 0;
  if (path.empty()) {
    errorCode = ERROR_BAD_PATH_NAME;
    return false;
  }
  std::error_code ec;
  fs::create_directories(path, ec);
  if (!ec && fs::is_directory(path, ec)) return true;
  // EEXIST covers the case where neither call set an error but the item at the path is no folder.
  errorCode = ec ? ec.value() : EEXIST;
  return false;
}

bool removeDirectory(const std::string& path, int& errorCode) {
  errorCode = 0;
  if (path.empty()) {
    errorCode = ERROR_BAD_PATH_NAME;
    return false;
  }
  std::error_code ec;
  fs::remove_all(path, ec);
  // remove_all sets no error for a missing path, so removing a folder twice succeeds both times.
  if (!ec) return true;
  errorCode = ec.value();
  engineLogger().error("LocalFileAccess",
                       "Failed to remove the directory %s. Error is %d and error domain is %s. %s",
                       path.c_str(), errorCode, kErrorDomain, ec.message().c_str());
  return false;
}

bool renameFile(const std::string& destination, const std::string& source, int& errorCode) {
  errorCode = 0;
  if (destination.empty() || source.empty()) {
    engineLogger().warn("LocalFileAccess", "invalid params for renameFile");
    return false;
  }
  // The kernel checks for the destination and renames in one step, so no file created in between
  // can be overwritten; an existing one gives EEXIST.
  int rc = ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && errno == EINVAL) {
    // File systems without RENAME_NOREPLACE: a hard link never replaces either.
    rc = ::link(source.c_str(), destination.c_str());
    // Between link and unlink the file has both names. If the source name cannot be removed, the
    // new name is taken back so that a failed move leaves only the source, and errno still tells
    // why unlink failed.
    if (rc == 0 && ::unlink(source.c_str()) != 0) {
      int saved = errno;
      ::unlink(destination.c_str());
      errno = saved;
      rc = -1;
    }
  }
  if (rc == 0) return true;
  errorCode = errno;
  engineLogger().error(
      "LocalFileAccess",
      "Failed to rename the file from %s to %s. Error is %d and error domain is %s", source.c_str(),
      destination.c_str(), errorCode, kErrorDomain);
  return false;
}

bool writeDataToFile(const std::string& path, const void* data, size_t length) {
  // Null data is accepted only with length 0, which writes an empty file.
  if (path.empty() || (!data && length > 0)) return false;
  std::string bytes(static_cast<const char*>(data ? data : ""), length);
  // The link check is skipped on purpose: a download folder may lie below a
  // linked folder; the rename replaces a link at the path, never follows it.
  return FileUtils::writeStringToFile(path, bytes, nullptr, true);
}

bool getConsoleUserHomeDirectory(IConsoleUser& consoleUser, std::string& path) {
  uid_t uid = 0;
  if (!consoleUser.consoleUserId(uid)) uid = ::geteuid();
  zzplatform::UserInfo user;
  // path is written only on success, so the caller's text survives a false result.
  if (!zzplatform::LookupUserByUid(uid, &user) || user.homeInDb.empty()) return false;
  path = user.home;
  return true;
}

int util_GetQuotaSize(const std::string& path, uint64_t& available, IQuotaProvider& quota) {
  available = 0;
  return quota.userQuotaAvailable(path, available);
}

bool hasEnoughSpace(const std::string& path, uint64_t needed, IQuotaProvider& quota) {
  uint64_t available = 0;
  int result = util_GetQuotaSize(path, available, quota);
  if (result == 1) {
    engineLogger().trace("availableQuotaSize ... %llu", static_cast<unsigned long long>(available));
    // Room must exceed the need: with 100 bytes of quota left, needed 100 fails and 99 passes.
    // Result 0 skips this and leaves the decision to the volume.
    if (needed >= available) return false;
  } else if (result == -1) {
    engineLogger().error("LocalFileAccess", "Error util_GetQuotaSize got error.");
    return false;
  }
  uint64_t freeBytes = 0;
  if (!quota.volumeFreeBytes(path, freeBytes)) return false;
  engineLogger().trace("freeDiskSpace ... %llu", static_cast<unsigned long long>(freeBytes));
  return freeBytes > needed;
}

int64_t diagnoseFileError(const std::string& path, IQuotaProvider& quota) {
  // Needing 0 bytes asks for at least one free byte, as both comparisons are strict. An unreadable
  // quota or volume is therefore also reported as no space.
  if (!hasEnoughSpace(path, 0, quota)) return kFileErrorNoSpace;
  engineLogger().trace("some exception has come");
  return kFileErrorOther;
}

bool parseDecimal(const char* text, size_t length, uint64_t& value) {
  value = 0;
  if (length > 0 && !text) return false;
  uint64_t result = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, as the product would wrap. With result 1844674407370955161, digit
    // 5 gives exactly UINT64_MAX and passes; for digit 6 the limit drops to 1844674407370955160
    // and the text is refused.
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

bool formatUnsigned(uint64_t value, std::string& text) {
  text = std::to_string(value);
  return true;
}

}  // namespace zevado
