#pragma once
// The open log file of a target: a descriptor that the target opened for
// appending (see LogFileAccess.h). A line is handed to the system in one
// write, so it reaches the file at once and, with O_APPEND, never lands inside
// a line of another writer.

#include <string>

#include "platform/FdGuard.h"

namespace zevozo {

class LogFileStream {
 public:
  LogFileStream() = default;
  ~LogFileStream();
  LogFileStream(const LogFileStream&) = delete;
  LogFileStream& operator=(const LogFileStream&) = delete;

  // Takes the descriptor over (a held one is closed first) and clears the
  // failed state.
  void attach(int fd);
  bool isOpen() const { return fd_.get() >= 0; }
  // The descriptor, -1 when nothing is open; still the stream's.
  int fd() const { return fd_.get(); }
  // Open and no write or close has failed.
  bool good() const { return fd_.get() >= 0 && !failed_; }
  // Closes the file; false (and failed) when the system reports an error.
  // True when nothing is open.
  bool close();
  // Writes the text and a line feed; false (and failed) on a write error.
  bool writeLine(const std::string& text);

 private:
  zzplatform::FdGuard fd_;
  bool failed_ = false;
};

}  // namespace zevozo
