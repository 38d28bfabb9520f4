// The file, environment and time operations of OSUtils.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "client/platform/DescriptorCopy.h"
#include "client/platform/LibraryClock.h"
#include "client/platform/OSUtils.h"
#include "client/platform/TimeTexts.h"
#include "client/platform/TrustedFile.h"
#include "core/FileUtils.h"
#include "platform/ConsoleUser.h"
#include "platform/FolderMap.h"
#include "platform/FdIo.h"

namespace zaruz::ruvodi::internal {

namespace {

int openForWriting(const std::string& path) {
  // The mode applies to a newly created file; an existing one keeps its own. O_NOFOLLOW looks at
  // the last path component, so links among the parent folders are still followed. Old content is
  // gone as soon as the open succeeds, even if the write then fails.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

bool OSUtils::FileExists(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link counts as what it points to and a dangling one as missing.
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool OSUtils::DirectoryExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool OSUtils::CreateDirectory(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  // Returns false without an error when the folder already exists, so a false result is not by
  // itself a failure.
  bool made = std::filesystem::create_directories(path, ec);
  return made && !ec;
}

bool OSUtils::GetFileSize(const std::string& path, uint64_t& size) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool OSUtils::GetFileModificationTime(const std::string& path, int64_t& seconds) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  seconds = static_cast<int64_t>(st.st_mtime);
  return true;
}

bool OSUtils::ListFilesInDirectory(const std::string& folder, std::vector<std::string>& names) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  DIR* dir = fdopendir(fd);
  // Until fdopendir succeeds the descriptor is ours to close; afterwards it belongs to the stream,
  // and closedir closes it.
  if (!dir) {
    ::close(fd);
    return true;
  }
  while (struct dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Looked up relative to the open folder, so the check holds even if the folder is renamed
    // meanwhile. Links are reported as links and so fail the regular-file test.
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      names.push_back(name);
  }
  closedir(dir);
  return true;
}

bool OSUtils::ReadFile(const std::string& path, std::string& text) {
  // The library's files live in the user's home: a root process reads them
  // only as the user's own regular files, through no link, without waiting on
  // a FIFO and within a size limit (FileUtils::readFileBytes).
  std::string content;
  if (!FileUtils::readFileBytes(path, content)) return false;
  text += content;
  return true;
}

bool OSUtils::WriteFile(const std::string& path, const std::string& text) {
  int fd = openForWriting(path);
  if (fd < 0) return false;
  bool ok = zzplatform::WriteAllToFd(fd, text);
  // The close comes first in the expression, so it happens after a failed write too. Its result
  // counts because some file systems report a write error only then.
  return ::close(fd) == 0 && ok;
}

bool OSUtils::CopyFile(const std::string& source, const std::string& destination) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // Opened after the source, so a missing source does not empty an existing destination.
  int out = openForWriting(destination);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = CopyDescriptor(in, out);
  ::close(in);
  if (::close(out) != 0) ok = false;
  return ok;
}

bool OSUtils::RemoveFile(const std::string& path) { return std::remove(path.c_str()) == 0; }

bool OSUtils::ReadFirstLineFromTmpFile(const std::string& name, std::string& line) {
  // Refusing folder parts keeps the read inside the temporary folder, as the name is simply
  // appended to it.
  if (!IsBareFileName(name)) return false;
  std::string folder;
  if (GetTempFolder(folder) != 0) return false;
  zzplatform::UserInfo home;
  uid_t owner = zzplatform::FolderMap::HomeUser(&home) ? home.uid : static_cast<uid_t>(-1);
  return ReadFirstLineOfTrustedFile(folder + name, line, owner);
}

bool OSUtils::GetEnvVariable(const std::string& name, std::string& value) {
  const char* v = std::getenv(name.c_str());
  if (!v) return false;
  // Copied at once, since a later change of the environment may invalidate the pointer. A variable
  // set to "" still gives true.
  value = v;
  return true;
}

void OSUtils::InitializePlatform() {}

int OSUtils::GetTimeOfDay(int64_t& seconds, int64_t& microseconds) {
  int64_t now = LibraryClock::Current().WallMillis();
  seconds = now / 1000;
  microseconds = (now % 1000) * 1000;
  // Division rounds toward zero, so times before 1970 need a correction: -1 ms gives 0 s and -1000
  // us, which becomes -1 s and 999000 us.
  if (microseconds < 0) {
    seconds -= 1;
    microseconds += 1000000;
  }
  return 0;
}

bool OSUtils::GetTimeStampForFileName(std::string& text) {
  int64_t seconds = 0, micros = 0;
  GetTimeOfDay(seconds, micros);
  char ms[8];
  // GetTimeOfDay keeps the microseconds within 0 to 999999, so this is always a dash and three
  // digits: 48000 gives "-048".
  std::snprintf(ms, sizeof ms, "-%03d", static_cast<int>(micros / 1000));
  text = FormatLocalTime(seconds * 1000, "%Y-%m-%d %H-%M-%S") + ms;
  return true;
}

}  // namespace zaruz::ruvodi::internal
