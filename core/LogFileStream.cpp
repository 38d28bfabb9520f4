#include "core/LogFileStream.h"

#include <unistd.h>

#include <cerrno>

#include "platform/FdIo.h"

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
  if (zzplatform::WriteAllToFd(fd_, line)) return true;
  failed_ = true;
  return false;
}

}  // namespace zevozo
