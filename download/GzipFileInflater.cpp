/*
 * Turns a gzip file into a plain one by streaming it through zlib in 256 KiB steps into a
 * temporary file, which is renamed to the destination at the end. inflate() drives the whole path:
 * read a block, drain what zlib makes of it, test the limits, write. TemporaryFile and
 * InflateStream live on its stack, so an early return closes the descriptor, unlinks the temporary
 * file and frees the zlib state.
 */
#include "download/GzipFileInflater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <string>
#include <vector>

#include "download/LocalFileAccess.h"
#include "platform/FdGuard.h"

namespace zevado {

namespace {

constexpr size_t kChunkBytes = 256 * 1024;
// Free space is checked whenever this much more output was written.
constexpr uint64_t kSpaceCheckInterval = 4 * 1024 * 1024;

// The temporary output: removed unless it was moved into place.
class TemporaryFile {
 public:
  ~TemporaryFile() {
    fd.close();
    // An empty path means that no file was made; committed keeps the unlink away once the file was
    // renamed.
    if (!path.empty() && !committed) ::unlink(path.c_str());
  }
  std::string path;
  zzplatform::FdGuard fd;
  bool committed = false;
};

class InflateStream {
 public:
  // Adding 16 to the window bits makes zlib accept the gzip wrapper and nothing else: a zlib or
  // raw deflate stream is a data error.
  InflateStream() { ok_ = ::inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }
  ~InflateStream() {
    if (ok_) ::inflateEnd(&stream_);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  bool ok() const { return ok_; }
  z_stream& get() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

bool writeAll(int fd, const unsigned char* data, size_t length, int& error) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so a full disk is reported instead of a stale number.
      error = n == 0 ? ENOSPC : errno;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool openTemporaryBeside(const std::string& destination, TemporaryFile& temp, int& error) {
  for (int n = 0; n < 100; ++n) {
    std::string path =
        destination + ".inflating." + std::to_string(::getpid()) + "." + std::to_string(n);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      temp.path = path;
      temp.fd.reset(fd);
      return true;
    }
    // A taken name moves on to the next number; another error ends the search at once.
    if (errno != EEXIST) break;
  }
  error = errno;
  return false;
}

}  // namespace

GzipFileInflater::GzipFileInflater(uint64_t maxOutput, uint64_t minFreeBytes, IQuotaProvider& quota)
    : maxOutput_(maxOutput), minFreeBytes_(minFreeBytes), quota_(quota) {}

InflateStatus GzipFileInflater::inflate(const std::string& source, const std::string& destination) {
  written_ = 0;
  errorNumber_ = 0;
  struct stat info {};
  // lstat() does not follow links, so even a dangling symbolic link counts as an occupied
  // destination.
  if (::lstat(destination.c_str(), &info) == 0) return InflateStatus::kDestinationExists;

  zzplatform::FdGuard in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    errorNumber_ = errno;
    return InflateStatus::kReadFailed;
  }
  TemporaryFile temp;
  if (!openTemporaryBeside(destination, temp, errorNumber_)) return InflateStatus::kWriteFailed;
  InflateStream inflater;
  if (!inflater.ok()) return InflateStatus::kCorrupt;
  z_stream& zs = inflater.get();

  std::vector<unsigned char> input(kChunkBytes);
  std::vector<unsigned char> output(kChunkBytes);
  bool sawInput = false;
  bool ended = false;
  uint64_t nextSpaceCheck = 0;
  while (!ended) {
    ssize_t got = ::read(in.get(), input.data(), input.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      errorNumber_ = errno;
      return InflateStatus::kReadFailed;
    }
    if (got == 0) break;
    sawInput = true;
    zs.next_in = input.data();
    zs.avail_in = static_cast<uInt>(got);
    // Drain everything this input yields; output beyond the buffer stays in
    // zlib until the next round.
    do {
      zs.next_out = output.data();
      zs.avail_out = static_cast<uInt>(output.size());
      int rc = ::inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return InflateStatus::kCorrupt;
      }
      size_t produced = output.size() - zs.avail_out;
      // Here continue jumps to the loop condition, where avail_out is still the full size, so the
      // inner loop ends.
      if (produced == 0) continue;
      // Subtracting avoids a sum that could wrap, and the first test keeps the subtraction from
      // wrapping. With maxOutput_ 100, 90 written and 20 produced, 90 > 80 stops it.
      if (produced > maxOutput_ || written_ > maxOutput_ - produced)
        return InflateStatus::kTooLarge;
      // Starting from 0, the first output is checked too. The 4 MiB and one buffer added to the
      // reserve cover what is written before the next check.
      if (written_ + produced > nextSpaceCheck) {
        if (!hasEnoughSpace(temp.path, minFreeBytes_ + kSpaceCheckInterval + kChunkBytes, quota_))
          return InflateStatus::kNoSpace;
        nextSpaceCheck = written_ + kSpaceCheckInterval;
      }
      if (!writeAll(temp.fd.get(), output.data(), produced, errorNumber_))
        return InflateStatus::kWriteFailed;
      written_ += produced;
    } while (zs.avail_out == 0 && !ended);
  }
  // Only the first gzip member counts; an empty answer stays empty.
  if (sawInput && !ended) return InflateStatus::kCorrupt;

  // Closed before the rename, because some file systems report a failed write at close().
  if (!temp.fd.close()) {
    errorNumber_ = errno;
    return InflateStatus::kWriteFailed;
  }
  int code = 0;
  if (!renameFile(destination, temp.path, code)) {
    errorNumber_ = code;
    // EEXIST here means that something took the destination after the lstat() above.
    return code == EEXIST ? InflateStatus::kDestinationExists : InflateStatus::kWriteFailed;
  }
  temp.committed = true;
  return InflateStatus::kOk;
}

}  // namespace zevado
