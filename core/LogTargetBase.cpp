/*
 * Holds what log targets share: a registration count under its own mutex, the level, and the
 * choice of log file. openLogFile settles on a path, stores it with its last component as the file
 * name, and has the derived target's openStream open it. setLogLevel builds marker names from the
 * file name stored at that moment, so a level set before the file is chosen goes by the earlier
 * name.
 */
#include "core/LogTargetBase.h"

#include <sys/stat.h>

#include "core/FileUtils.h"
#include "core/LogFileAccess.h"
#include "core/LoginUserSwitch.h"
#include "platform/OwnedPath.h"
#include "platform/PathText.h"

namespace zevozo {

namespace {

// A marker counts when something that is not a folder is there.
bool markerPresent(const std::string& folder, const std::string& name) {
  struct stat st{};
  std::string path = folder + "/" + name;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

LogTargetBase::LogTargetBase() = default;
LogTargetBase::~LogTargetBase() = default;

// The base opens nothing, so openLogFile leaves the target disabled unless a derived class
// overrides this.
bool LogTargetBase::openStream(LogFileStream&) { return false; }

void LogTargetBase::printHeader(int, const char*, const char*, const char*, const char*,
                                const LogHeader*, bool) {}

void LogTargetBase::incrementRegistrationCount() {
  std::lock_guard<std::mutex> lock(registrationMutex_);
  ++registrationCount_;
}

void LogTargetBase::decrementRegistrationCount() {
  std::lock_guard<std::mutex> lock(registrationMutex_);
  --registrationCount_;
}

int LogTargetBase::getRegistrationCount() const {
  std::lock_guard<std::mutex> lock(registrationMutex_);
  return registrationCount_;
}

bool LogTargetBase::userLogsFolder(bool byConsoleName, std::string& folder) {
  if (!byConsoleName) return FileUtils::getSpecialFolderPath(SpecialFolder::kUserLogs, folder);
  LoginUserSwitch loginUser;
  std::string home;
  if (!FileUtils::getSpecialFolderPath(SpecialFolder::kConsoleUserHome, home) || home.empty() ||
      home[0] != '/')
    return false;
  zzplatform::UserInfo owner = logfile::Owner();
  zzplatform::PathOwner pathOwner{owner.uid, owner.gid};
  // Links above the home (a linked root prefix, say) are not the user's doing;
  // inside it the walk follows none.
  std::string real = zzplatform::RealPathOf(home);
  std::string walk = real.empty() ? zzplatform::LexicallyNormal(home) : real;
  if (zzplatform::MakeOwnedFolders(walk + "/Library", pathOwner, 0700) != 0 ||
      zzplatform::MakeOwnedFolders(walk + "/Library/Logs", pathOwner, 0700) != 0)
    return false;
  // The folders were made through the resolved home, while the caller gets the home as it was
  // reported, links above it included.
  folder = zzplatform::LexicallyNormal(home) + "/Library/Logs";
  return true;
}

bool LogTargetBase::setLogLevel(int level) {
  // Stored first, so the level holds even when no logs folder is found and false is returned.
  level_ = level;
  std::string folder;
  if (!userLogsFolder(true, folder) && !userLogsFolder(false, folder)) return false;
  // The file's own markers come before the shared vuz ones, and trace before debug; the first one
  // found decides. A debug marker can only lower the level: 30 becomes 20, while 10 stays 10.
  if (markerPresent(folder, FileUtils::replaceFileExtension(fileName_, ".trace"))) {
    level_ = kLogTrace;
    return true;
  }
  if (markerPresent(folder, FileUtils::replaceFileExtension(fileName_, ".debug"))) {
    if (level > kLogDebug) level_ = kLogDebug;
    return true;
  }
  if (markerPresent(folder, "vuz.trace")) {
    level_ = kLogTrace;
    return true;
  }
  if (markerPresent(folder, "vuz.debug") && level > kLogDebug) level_ = kLogDebug;
  return true;
}

bool LogTargetBase::openLogFile(const char* fileName, const char* folder) {
  std::string name = fileName ? fileName : "";
  std::string path;
  if (folder && *folder) {
    path = folder;
  } else {
    if (!userLogsFolder(false, path)) {
      enabled_ = false;
      return false;
    }
    path += "/Zadarizizo/RUV";
    bool isFolder = false;
    if ((!FileUtils::isDirectory(path, isFolder) || !isFolder) && logfile::MakeFolders(path) != 0) {
      enabled_ = false;
      return false;
    }
  }
  if (!name.empty()) {
    std::string last = name;
    FileUtils::getLastPathComponent(name, last);
    // A name with a folder in it, such as "a/b.log", differs from its last component "b.log" and
    // is refused.
    if (last != name) {
      enabled_ = false;
      return false;
    }
  } else {
    name = fileName_;
  }
  if (!FileUtils::appendPathComponent(path, name)) {
    enabled_ = false;
    return false;
  }
  filePath_ = path;
  FileUtils::getLastPathComponent(filePath_, fileName_);
  if (started_) {
    enabled_ = openStream(stream_);
  } else {
    // Before the start the file is only opened to learn whether that works, then closed again;
    // stream_ is not touched.
    LogFileStream probe;
    enabled_ = openStream(probe);
    probe.close();
  }
  return enabled_;
}

}  // namespace zevozo
