/*
 * Moves bytes from one open descriptor to another through a stack buffer, from their current
 * offsets on, and leaves both open.
 */
#include "client/platform/DescriptorCopy.h"

#include <unistd.h>

#include <cerrno>

#include "platform/FdIo.h"

namespace zaruz::ruvodi::internal {

bool CopyDescriptor(int in, int out) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || !zzplatform::WriteAllToFd(out, buf, static_cast<size_t>(n))) return false;
    // A source of exactly 4096 bytes takes a second read, which gives 0 and ends the loop.
    if (static_cast<size_t>(n) < sizeof buf) return true;
  }
}

}  // namespace zaruz::ruvodi::internal
