/*
 * Lists processes from the numeric entries of /proc, and finds one process's executable through
 * its exe link. The listing collects and sorts the ids first, then reads status and comm for each,
 * so a process may vanish in between. An entry whose files cannot be read or parsed is skipped and
 * the listing still succeeds.
 */
#include "platform/ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace zzplatform {

namespace {

bool readSmallFile(const std::string& path, std::string* text) {
  text->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text->append(buf, static_cast<size_t>(n));
      // The size is checked after the append, so the text can pass 1 MiB by up to one buffer, and
      // a file cut off here still counts as read.
      if (text->size() > (1u << 20)) break;
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok;
}

// The effective uid: the second number of the "Uid:" line.
bool effectiveUidFromStatus(const std::string& status, uid_t* uid) {
  // The leading newline ties the match to the start of a line; pos + 5 is then just past the
  // colon.
  size_t pos = status.find("\nUid:");
  if (pos == std::string::npos) return false;
  const char* p = status.c_str() + pos + 5;
  char* end = nullptr;
  std::strtoul(p, &end, 10);  // real uid
  if (end == p) return false;
  p = end;
  errno = 0;
  unsigned long v = std::strtoul(p, &end, 10);
  if (end == p || errno != 0) return false;
  *uid = static_cast<uid_t>(v);
  return true;
}

bool parsePid(const char* name, pid_t* pid) {
  // The first-digit test also keeps out the blanks and signs strtol would accept: "self" and "+5"
  // fail, "42" gives 42.
  if (!name || *name < '1' || *name > '9') return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(name, &end, 10);
  if (*end != '\0' || errno != 0 || v <= 0 || v > 0x7fffffffL) return false;
  *pid = static_cast<pid_t>(v);
  return true;
}

}  // namespace

bool ReadProcessTable(std::vector<ProcessRecord>* table) {
  if (!table) return false;
  table->clear();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc"), &closedir);
  if (!dir) return false;
  std::vector<pid_t> pids;
  while (struct dirent* entry = readdir(dir.get())) {
    pid_t pid;
    if (parsePid(entry->d_name, &pid)) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  std::string text;
  for (pid_t pid : pids) {
    ProcessRecord record;
    record.pid = pid;
    std::string base = "/proc/" + std::to_string(pid);
    if (!readSmallFile(base + "/status", &text) ||
        !effectiveUidFromStatus(text, &record.effectiveUid))
      continue;
    if (!readSmallFile(base + "/comm", &record.command)) continue;
    if (!record.command.empty() && record.command.back() == '\n') record.command.pop_back();
    table->push_back(std::move(record));
  }
  return true;
}

bool ReadProcessExecutable(pid_t pid, std::string* path) {
  if (!path) return false;
  path->clear();
  if (pid <= 0) return false;
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buf(4096, '\0');
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    // readlink neither terminates the text nor reports truncation, so a completely filled buffer
    // counts as cut off and is doubled, from 4096 up to 65536 bytes; an answer that fills even
    // that fails.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    if (buf.size() >= (1u << 16)) return false;
    buf.resize(buf.size() * 2);
  }
  static const std::string kDeleted = " (deleted)";
  if (buf.size() > kDeleted.size() &&
      buf.compare(buf.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    buf.resize(buf.size() - kDeleted.size());
  *path = buf;
  return !path->empty();
}

}  // namespace zzplatform
