#pragma once
// Opens a disk image of the project's own format (see DiskImageFormat.h) and
// gives its property list and payload. Every range is checked against the file
// size before it is read.

#include <cstdint>
#include <string>

#include "platform/DiskImageFormat.h"
#include "platform/FdGuard.h"

namespace zzplatform {

class DiskImageReader {
 public:
  DiskImageReader() = default;
  DiskImageReader(const DiskImageReader&) = delete;
  DiskImageReader& operator=(const DiskImageReader&) = delete;
  ~DiskImageReader();

  // kDiskImageOk, kDiskImageIoError (cannot open a regular file; a FIFO,
  // device or folder is refused at once, never waited on) or
  // kDiskImageBadFormat (no valid trailer). A second open replaces the first.
  int open(const std::string& path);

  const DiskImageTrailer& trailer() const { return trailer_; }

  // Device and inode number of the open image file; false when none is open.
  bool fileIdentity(uint64_t* device, uint64_t* inode) const;

  // The property list text, byte for byte.
  int readPropertyList(std::string* xml) const;

  // Unpacks the payload into the folder open as rootFd (see PayloadUnpacker).
  int unpackInto(int rootFd, std::string* error) const;

 private:
  void close();

  FdGuard fd_;
  DiskImageTrailer trailer_;
};

}  // namespace zzplatform
