#pragma once
// Owner of one file descriptor (-1 when none). The library factory keeps one
// for the process and closes it at shutdown and at the library reset. Unlike
// the plain descriptor guard, it keeps a descriptor whose close failed.

#include "platform/FdGuard.h"

namespace zaruz::ruvodi::internal {

class FileDescriptorHolder {
 public:
  FileDescriptorHolder() = default;
  explicit FileDescriptorHolder(int fd) : fd_(fd) {}
  ~FileDescriptorHolder();
  FileDescriptorHolder(const FileDescriptorHolder&) = delete;
  FileDescriptorHolder& operator=(const FileDescriptorHolder&) = delete;

  // Clears errno; true at once when there is no descriptor. Otherwise closes
  // it: on success the holder is empty; when close fails, false and the
  // descriptor is kept.
  bool Close();
  // Takes a descriptor, closing the one it held.
  void Reset(int fd);
  int Get() const { return fd_.get(); }

 private:
  zzplatform::FdGuard fd_;
};

}  // namespace zaruz::ruvodi::internal
