#pragma once
// A file opened for reading and writing at given offsets: the engine's
// temporary output file and its resume file. Every operation holds the
// handle's mutex for its whole run, so the serializer thread and a thread
// reading a partial segment back may share one handle.
//
// Failures are kept as the last error: ERROR_FILE_SYSTEM with code
// 10020 when the system answered "no space" (ENOSPC, EDQUOT) or the volume or
// the user's quota is full, else 10030. The last
// error keeps the latest failure until another one replaces it.

#include <cstdint>
#include <string>
#include <vector>

#include "download/Clock.h"
#include "download/DLEMutex.h"
#include "download/DownloadError.h"
#include "download/IQuotaProvider.h"
#include "platform/FdGuard.h"

namespace zevado {

class DLEFileHandle {
 public:
  explicit DLEFileHandle(Clock& clock = Clock::system(),
                         IQuotaProvider& quota = systemQuotaProvider());
  ~DLEFileHandle();
  DLEFileHandle(const DLEFileHandle&) = delete;
  DLEFileHandle& operator=(const DLEFileHandle&) = delete;

  // What open accepts: the engine's files are regular files only; a device
  // (such as /dev/full, a disk that is always full) serves tests.
  enum class Kind { kRegularFile, kRegularFileOrDevice };

  // Opens an existing regular file (it is never created here): two attempts
  // 0.5 s apart. A symbolic link at the path, or anything but a regular file
  // (or with kRegularFileOrDevice a device), is refused at once and never
  // followed. An open handle is closed first. On success the path is kept.
  bool open(const std::string& path, Kind kind = Kind::kRegularFile);

  // Writes all length bytes at offset (short writes and EINTR are retried).
  bool writeAt(uint64_t offset, const void* data, uint32_t length);

  // Reads up to length bytes at offset; fewer only at the end of the file
  // (bytesRead tells how many; the rest of the buffer is left as it was).
  bool readAt(uint64_t offset, void* buffer, uint32_t length, uint32_t* bytesRead = nullptr);

  // Reads from offset to the end of the file: buffer holds length + 1 bytes,
  // the last one zero. At or past the end: length 0, buffer {0}.
  bool readToEnd(uint64_t offset, std::vector<char>& buffer, uint64_t& length);

  // The file's current length.
  bool size(uint64_t& length);

  // Sets the file's length (shorter, or longer with zero bytes).
  bool setLength(uint64_t length);

  // Closes the file when open. Always true; the handle can be opened again.
  bool close();

  DownloadError getLastError();
  bool isOpen();

 private:
  void setFileError(int error, const std::string& message);

  Clock& clock_;
  IQuotaProvider& quota_;
  zzplatform::FdGuard fd_;
  DLEMutex mutex_;
  DownloadError lastError_;
  std::string path_;
};

}  // namespace zevado
