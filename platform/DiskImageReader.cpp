#include "platform/DiskImageReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/PayloadUnpacker.h"

namespace zzplatform {

namespace {

bool preadAll(int fd, void* buf, size_t size, uint64_t at) {
  char* p = static_cast<char*>(buf);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

DiskImageReader::~DiskImageReader() { close(); }

void DiskImageReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  trailer_ = DiskImageTrailer();
}

bool DiskImageReader::fileIdentity(uint64_t* device, uint64_t* inode) const {
  struct stat st;
  if (fd_ < 0 || !device || !inode || ::fstat(fd_, &st) != 0) return false;
  *device = static_cast<uint64_t>(st.st_dev);
  *inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

int DiskImageReader::open(const std::string& path) {
  close();
  // Non-blocking until the file is known to be a regular one: opening a FIFO
  // for reading would otherwise wait for a writer that never comes.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return kDiskImageIoError;
  struct stat st;
  const int flags = ::fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return kDiskImageIoError;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  unsigned char raw[kDiskImageTrailerSize];
  DiskImageTrailer t;
  if (size < kDiskImageTrailerSize ||
      !preadAll(fd, raw, sizeof raw, size - kDiskImageTrailerSize) ||
      DecodeDiskImageTrailer(raw, size, &t) != kDiskImageOk) {
    ::close(fd);
    return kDiskImageBadFormat;
  }
  fd_ = fd;
  trailer_ = t;
  return kDiskImageOk;
}

int DiskImageReader::readPropertyList(std::string* xml) const {
  if (fd_ < 0 || !xml) return kDiskImageBadArguments;
  std::string text(static_cast<size_t>(trailer_.plistLength), '\0');
  if (!preadAll(fd_, text.data(), text.size(), trailer_.plistOffset)) return kDiskImageIoError;
  *xml = std::move(text);
  return kDiskImageOk;
}

int DiskImageReader::unpackInto(int rootFd, std::string* error) const {
  if (fd_ < 0 || rootFd < 0) return kDiskImageBadArguments;
  PayloadUnpacker unpacker(fd_, trailer_.payloadOffset, trailer_.payloadLength);
  return unpacker.unpackInto(rootFd, error);
}

}  // namespace zzplatform
