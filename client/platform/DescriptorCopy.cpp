#include "client/platform/DescriptorCopy.h"

#include <unistd.h>

#include <cerrno>

namespace zaruz::ruvodi::internal {

bool WriteAllTo(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool CopyDescriptor(int in, int out) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || !WriteAllTo(out, buf, static_cast<size_t>(n))) return false;
    if (static_cast<size_t>(n) < sizeof buf) return true;
  }
}

}  // namespace zaruz::ruvodi::internal
