/*
 * Opens a path once, checks the opened descriptor instead of the path, and reads up to the first
 * line feed, so the file that was checked is the file that is read.
 */
#include "client/platform/TrustedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zaruz::ruvodi::internal {

bool ReadFirstLineOfTrustedFile(const std::string& path, std::string& line, uid_t alsoOwner) {
  constexpr size_t kMaxLine = 64 * 1024;
  // O_NOFOLLOW fails on a final link; O_NONBLOCK keeps a FIFO without a writer from blocking the
  // open.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 022) == 0 &&
                 (st.st_uid == geteuid() || st.st_uid == 0 || st.st_uid == alsoOwner);
  std::string text;
  bool ok = trusted;
  char buf[4096];
  // Size is tested before each read, so text may pass kMaxLine by one buffer; substr cuts it.
  while (ok && text.size() <= kMaxLine && text.find('\n') == std::string::npos) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok) return false;
  size_t end = text.find('\n');
  if (end == std::string::npos) end = text.size();
  line = text.substr(0, std::min(end, kMaxLine));
  return true;
}

}  // namespace zaruz::ruvodi::internal
