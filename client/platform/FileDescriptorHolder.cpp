#include "client/platform/FileDescriptorHolder.h"

#include <cerrno>

namespace zaruz::ruvodi::internal {

FileDescriptorHolder::~FileDescriptorHolder() {
  if (fd_.get() != -1) Close();
  fd_.release();
}

bool FileDescriptorHolder::Close() {
  errno = 0;
  const int fd = fd_.get();
  if (fd_.close()) return true;
  // The caller may try again: a descriptor whose close failed stays held.
  fd_.reset(fd);
  return false;
}

void FileDescriptorHolder::Reset(int fd) {
  Close();
  fd_.release();
  fd_.reset(fd);
}

}  // namespace zaruz::ruvodi::internal
