#pragma once
// A write and reads that do not stop short (the descriptor's owner is FdGuard.h).
// Header only; usable from any layer.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zzplatform {

// Writes every byte, going on after interrupted and partial writes; false on
// an error (or a write that makes no progress).
inline bool WriteAllToFd(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

inline bool WriteAllToFd(int fd, const std::string& data) {
  return WriteAllToFd(fd, data.data(), data.size());
}

// Reads exactly `size` bytes at `offset`, going on after interrupted and short
// reads; false on an error or at the end of the file before that.
inline bool ReadFullyAt(int fd, void* out, size_t size, uint64_t offset) {
  char* p = static_cast<char*>(out);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads `size` bytes at `offset` like ReadFullyAt, but the end of the file
// ends the read early: `*got` tells how many bytes came. False on an error,
// with errno as the read left it.
inline bool ReadUpToAt(int fd, void* out, size_t size, uint64_t offset, size_t* got) {
  char* p = static_cast<char*>(out);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  *got = done;
  return true;
}

}  // namespace zzplatform
