#include "client/platform/FileDescriptorHolder.h"

#include <unistd.h>

#include <cerrno>

namespace zaruz::ruvodi::internal {

FileDescriptorHolder::~FileDescriptorHolder() {
  if (fd_ != -1) Close();
  fd_ = -1;
}

bool FileDescriptorHolder::Close() {
  errno = 0;
  if (fd_ == -1) return true;
  if (::close(fd_) != 0) return false;
  fd_ = -1;
  return true;
}

void FileDescriptorHolder::Reset(int fd) {
  Close();
  fd_ = fd;
}

}  // namespace zaruz::ruvodi::internal
