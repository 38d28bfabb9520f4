/*
 * Owns one log descriptor and remembers a failed write or close until the next attach.
 */
#include "core/LogFileStream.h"

#include <unistd.h>

#include <cerrno>

#include "platform/FdIo.h"

namespace zevozo {

LogFileStream::~LogFileStream() { close(); }

void LogFileStream::attach(int fd) {
  close();
  fd_.reset(fd);
  // Cleared after close(), so that a failed close of the old file does not count against the new
  // one.
  failed_ = false;
}

bool LogFileStream::close() {
  if (fd_.close()) return true;
  failed_ = true;
  return false;
}

bool LogFileStream::writeLine(const std::string& text) {
  if (fd_.get() < 0) return false;
  std::string line = text;
  line.push_back('\n');
  if (zzplatform::WriteAllToFd(fd_.get(), line)) return true;
  failed_ = true;
  return false;
}

}  // namespace zevozo
