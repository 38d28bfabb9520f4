#include "core/LogFileStream.h"

#include <unistd.h>

#include <cerrno>

namespace zevozo {

LogFileStream::~LogFileStream() { close(); }

void LogFileStream::attach(int fd) {
  close();
  fd_ = fd;
  failed_ = false;
}

bool LogFileStream::close() {
  if (fd_ < 0) return true;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    failed_ = true;
    return false;
  }
  return true;
}

bool LogFileStream::writeLine(const std::string& text) {
  if (fd_ < 0) return false;
  std::string line = text;
  line.push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace zevozo
