/*
 * Reads, writes and resizes one file by explicit offsets, so no shared file position is involved.
 * open must succeed first; without a descriptor the file operations return false. Each of them
 * holds mutex_ from start to end, so calls on one handle run one after another and none sees the
 * descriptor change midway. Failed system calls are turned into a DownloadError in lastError_,
 * which callers fetch with getLastError after a false result.
 */
#include "download/DLEFileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "download/EngineLog.h"
#include "download/LocalFileAccess.h"
#include "platform/FdIo.h"

namespace zevado {

namespace {

constexpr int kOpenAttempts = 2;
constexpr int64_t kOpenRetryMillis = 500;
constexpr const char* kWriteFailedMessage =
    "Failed to write the segment in the file which is to be downloaded";

}  // namespace

DLEFileHandle::DLEFileHandle(Clock& clock, IQuotaProvider& quota) : clock_(clock), quota_(quota) {
  mutex_.init();
}

DLEFileHandle::~DLEFileHandle() { close(); }

// Expects mutex_ to be held by the caller. Apart from the two out-of-space codes, the error number
// itself is not stored: the code comes from examining path_, so path_ must name the file that
// failed.
void DLEFileHandle::setFileError(int error, const std::string& message) {
  lastError_.type = ERROR_FILE_SYSTEM;
  // The system's own "no space" answer is taken as it is: the volume may still
  // report free blocks (reserved ones, or limits the quota reader cannot see).
  lastError_.code =
      (error == ENOSPC || error == EDQUOT) ? kFileErrorNoSpace : diagnoseFileError(path_, quota_);
  lastError_.retryAfterSeconds = 0;
  lastError_.message = message;
}

bool DLEFileHandle::open(const std::string& path, Kind kind) {
  std::lock_guard<DLEMutex> lock(mutex_);
  // The previous file is closed before the attempt, so a failed open leaves the handle closed.
  fd_.reset();
  int error = 0;
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    // A link or anything but a regular file at the path is never opened
    // through: the engine writes only into files of its own (O_NONBLOCK keeps
    // a FIFO from blocking the open; it changes nothing for a regular file).
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
      struct stat info {};
      // The check looks at the descriptor already opened, not at the path again, so the file
      // tested is the file used even if the path is replaced meanwhile.
      if (::fstat(fd, &info) == 0 &&
          (S_ISREG(info.st_mode) ||
           (kind == Kind::kRegularFileOrDevice && S_ISCHR(info.st_mode)))) {
        fd_.reset(fd);
        path_ = path;
        return true;
      }
      ::close(fd);
      engineLogger().error("DLEFileHandle", "%s is not a regular file; it is not opened.",
                           path.c_str());
      // The open itself succeeded and left no errno, so one is supplied for the log and message.
      // Another attempt would find the same kind of file, hence the break.
      error = EINVAL;
      break;
    }
    error = errno;
    // With O_NOFOLLOW a link at the path gives ELOOP, and a directory opened for writing gives
    // EISDIR. Waiting would change neither.
    if (error == ELOOP || error == EISDIR) {
      engineLogger().error("DLEFileHandle", "%s is not a regular file; it is not opened.",
                           path.c_str());
      break;
    }
    if (attempt < kOpenAttempts) {
      engineLogger().error("DLEFileHandle",
                           "File handle for %s couldn't be initialised. Retrying now.",
                           path.c_str());
      // The mutex stays held during this wait, so other calls on the handle can block for the half
      // second as well.
      clock_.sleepMillis(kOpenRetryMillis);
    }
  }
  engineLogger().error("DLEFileHandle",
                       "Retry count: %d reached, but File handle for %s couldn't be initialised.",
                       kOpenAttempts, path.c_str());
  engineLogger().error("DLEFileHandle", "Opening %s failed: %s (errno %d)", path.c_str(),
                       std::strerror(error), error);
  // Filled in by hand because setFileError would examine path_, which is set only by a successful
  // open and may still name an earlier file.
  lastError_.type = ERROR_FILE_SYSTEM;
  lastError_.code = diagnoseFileError(path, quota_);
  lastError_.retryAfterSeconds = 0;
  lastError_.message = std::strerror(error);
  return false;
}

bool DLEFileHandle::writeAt(uint64_t offset, const void* data, uint32_t length) {
  std::lock_guard<DLEMutex> lock(mutex_);
  if (fd_.get() < 0) {
    engineLogger().warn("DLEFileHandle", "file handler not initialized");
    lastError_.message = kWriteFailedMessage;
    return false;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint64_t position = offset;
  uint32_t left = length;
  // pwrite may take fewer bytes than asked. With 100 bytes for offset 1000 and 60 taken, the next
  // round writes 40 at offset 1060. A failure later in the loop leaves the earlier part in the
  // file.
  while (left > 0) {
    ssize_t n = ::pwrite(fd_.get(), bytes, left, static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing sets no errno; counting it as a full disk ends a loop that
      // could otherwise spin forever. errno is saved before logging can change it.
      const int error = n == 0 ? ENOSPC : errno;
      // The cause, where and how much: a full disk or a read-only volume is
      // told apart here and nowhere else.
      engineLogger().error("DLEFileHandle", "Writing %u bytes at offset %llu to %s failed: %s (errno %d)",
                           static_cast<unsigned>(left), static_cast<unsigned long long>(position),
                           path_.c_str(), std::strerror(error), error);
      setFileError(error, kWriteFailedMessage);
      return false;
    }
    bytes += n;
    position += static_cast<uint64_t>(n);
    left -= static_cast<uint32_t>(n);
  }
  return true;
}

bool DLEFileHandle::readAt(uint64_t offset, void* buffer, uint32_t length, uint32_t* bytesRead) {
  std::lock_guard<DLEMutex> lock(mutex_);
  if (bytesRead) *bytesRead = 0;
  if (fd_.get() < 0) {
    engineLogger().warn("DLEFileHandle", "file handler not initialized");
    return false;
  }
  size_t done = 0;
  if (!zzplatform::ReadUpToAt(fd_.get(), buffer, length, offset, &done)) {
    setFileError(errno, std::strerror(errno));
    return false;
  }
  // A count below length still returns true, so callers that need the full range must compare
  // bytesRead.
  if (bytesRead) *bytesRead = static_cast<uint32_t>(done);
  return true;
}

bool DLEFileHandle::readToEnd(uint64_t offset, std::vector<char>& buffer, uint64_t& length) {
  std::lock_guard<DLEMutex> lock(mutex_);
  length = 0;
  if (fd_.get() < 0) {
    engineLogger().warn("DLEFileHandle", "file handler not initialized");
    return false;
  }
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) {
    setFileError(errno, std::strerror(errno));
    return false;
  }
  uint64_t size = static_cast<uint64_t>(info.st_size);
  // An offset at or past the end gives 0 instead of wrapping around to a huge unsigned number.
  uint64_t wanted = size > offset ? size - offset : 0;
  try {
    // The extra byte is for the closing zero. A file of 100 bytes read from offset 40 needs 60
    // bytes plus one, and length reports 60.
    buffer.assign(wanted + 1, 0);
  } catch (const std::bad_alloc&) {
    setFileError(ENOMEM, "not enough memory to read the file");
    return false;
  } catch (const std::length_error&) {
    // A size beyond what a vector can ever hold throws this instead of bad_alloc.
    setFileError(ENOMEM, "not enough memory to read the file");
    return false;
  }
  size_t done = 0;
  if (!zzplatform::ReadUpToAt(fd_.get(), buffer.data(), wanted, offset, &done)) {
    setFileError(errno, std::strerror(errno));
    return false;
  }
  // The file may have shrunk since fstat, so the buffer is cut to what was read and the zero is
  // placed right behind it.
  buffer.resize(done + 1);
  buffer[done] = 0;
  length = done;
  return true;
}

bool DLEFileHandle::size(uint64_t& length) {
  std::lock_guard<DLEMutex> lock(mutex_);
  length = 0;
  if (fd_.get() < 0) {
    engineLogger().warn("DLEFileHandle", "file handler not initialized");
    return false;
  }
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) {
    setFileError(errno, std::strerror(errno));
    return false;
  }
  length = static_cast<uint64_t>(info.st_size);
  return true;
}

bool DLEFileHandle::setLength(uint64_t length) {
  std::lock_guard<DLEMutex> lock(mutex_);
  if (fd_.get() < 0) {
    engineLogger().warn("DLEFileHandle", "file handler not initialized");
    return false;
  }
  int rc;
  do {
    // Cuts the file or extends it; bytes gained by extending read as zero. An interrupted call is
    // repeated.
    rc = ::ftruncate(fd_.get(), static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  setFileError(errno, kWriteFailedMessage);
  return false;
}

bool DLEFileHandle::close() {
  std::lock_guard<DLEMutex> lock(mutex_);
  // path_ and lastError_ are kept, so the last failure can still be read after closing. Closing
  // again changes nothing.
  fd_.reset();
  return true;
}

DownloadError DLEFileHandle::getLastError() {
  std::lock_guard<DLEMutex> lock(mutex_);
  // Returned as a copy made under the lock. Successful calls do not reset it, so it says nothing
  // about whether the latest call worked.
  return lastError_;
}

bool DLEFileHandle::isOpen() {
  std::lock_guard<DLEMutex> lock(mutex_);
  return fd_.get() >= 0;
}

}  // namespace zevado
