/*
 * Opens an image file, validates its trailer and then serves the property list and payload from
 * the ranges found there. A successful open comes first: until then the descriptor is negative and
 * the other calls refuse to work. Reads of the trailer and property list go to explicit offsets,
 * so they don't depend on an earlier read's position.
 */
#include "platform/DiskImageReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/FdIo.h"
#include "platform/PayloadUnpacker.h"

namespace zzplatform {

DiskImageReader::~DiskImageReader() { close(); }

void DiskImageReader::close() {
  fd_.reset();
  trailer_ = DiskImageTrailer();
}

bool DiskImageReader::fileIdentity(uint64_t* device, uint64_t* inode) const {
  struct stat st;
  if (fd_.get() < 0 || !device || !inode || ::fstat(fd_.get(), &st) != 0) return false;
  *device = static_cast<uint64_t>(st.st_dev);
  *inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

int DiskImageReader::open(const std::string& path) {
  // Drops the previous image before anything can fail, so a failed open leaves the reader closed,
  // not on the old file.
  close();
  // Non-blocking until the file is known to be a regular one: opening a FIFO
  // for reading would otherwise wait for a writer that never comes.
  FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return kDiskImageIoError;
  struct stat st;
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return kDiskImageIoError;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  unsigned char raw[kDiskImageTrailerSize];
  DiskImageTrailer t;
  if (size < kDiskImageTrailerSize ||
      !ReadFullyAt(fd.get(), raw, sizeof raw, size - kDiskImageTrailerSize) ||
      DecodeDiskImageTrailer(raw, size, &t) != kDiskImageOk) {
    return kDiskImageBadFormat;
  }
  // Members change only once the trailer has passed; on the earlier returns the local guard still
  // owns the descriptor.
  fd_ = std::move(fd);
  trailer_ = t;
  return kDiskImageOk;
}

int DiskImageReader::readPropertyList(std::string* xml) const {
  if (fd_.get() < 0 || !xml) return kDiskImageBadArguments;
  // The decoder capped this length at kMaxImagePlistLength, which bounds the allocation.
  std::string text(static_cast<size_t>(trailer_.plistLength), '\0');
  if (!ReadFullyAt(fd_.get(), text.data(), text.size(), trailer_.plistOffset)) return kDiskImageIoError;
  *xml = std::move(text);
  return kDiskImageOk;
}

int DiskImageReader::unpackInto(int rootFd, std::string* error) const {
  if (fd_.get() < 0 || rootFd < 0) return kDiskImageBadArguments;
  // The unpacker borrows the descriptor, which stays in fd_, and is confined to the payload range
  // by offset and length.
  PayloadUnpacker unpacker(fd_.get(), trailer_.payloadOffset, trailer_.payloadLength);
  return unpacker.unpackInto(rootFd, error);
}

}  // namespace zzplatform
