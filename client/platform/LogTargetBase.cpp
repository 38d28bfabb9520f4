/*
 * Keeps what a log target needs besides formatting: its level, its file path, the rotation of the
 * file and a reference count. ConfigureLogLevel looks in the logs folder for settings, SetLogFile
 * picks the path, and Rotate copies the file and empties it, reopening through the derived class's
 * OpenStream. Rotate, SetLogFile and CloseStream share stream_ and take no lock themselves, so the
 * caller has to keep them apart from writers. Only the reference count has a mutex here.
 */
#include "client/platform/LogTargetBase.h"

#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "client/platform/DescriptorCopy.h"
#include "client/platform/LogControl.h"
#include "client/platform/LogLevel.h"
#include "client/platform/OSUtils.h"
#include "core/JsonDocument.h"
#include "core/LogFileAccess.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr mode_t kLogFileMode = 0600;

std::string withoutExtension(const std::string& fileName) {
  std::string stem = fileName;
  OSUtils::RemovePathExtension(stem);
  return stem;
}

}  // namespace

// An empty name skips the log-control file, so at this point only the marker files can change the
// level. The stem is that of kDefaultFileName.
LogTargetBase::LogTargetBase() { ConfigureLogLevel(kLogInfo, ""); }

LogTargetBase::~LogTargetBase() { stream_.close(); }

bool LogTargetBase::SetName(const char* name) {
  if (!name) return false;
  name_ = name;
  return true;
}

void LogTargetBase::ConfigureLogLevel(int level, const std::string& name) {
  // Set before any lookup, so the given level stands when there is no logs folder, no usable
  // settings and no marker.
  level_ = level;
  std::string folder;
  if (OSUtils::GetRuvodiLogsFolder(folder) != 0) return;

  std::string controlName = "RuvodiClient_" + name + ".ruvodilogcontrolconfig";
  if (!name.empty() && OSUtils::IsBareFileName(controlName)) {
    std::string text;
    OSUtils::ReadFile(folder + "/" + controlName, text);
    Json::Value root;
    if (!text.empty() && zevozo::ParseJsonDocument(text, root)) {
      try {
        LogControl control;
        control.Deserialize(root);
        // Milliseconds become seconds, and the interval can only go down: 600000 gives 600, while
        // the default 86400000 gives 86400 and leaves 1800 in place. The inner min keeps the
        // unsigned value within int64_t before the cast. Deserialize has finished by now, so a
        // throw there changes neither the interval nor the level.
        checkInterval_ = std::min<int64_t>(
            checkInterval_.load(),
            static_cast<int64_t>(std::min<uint64_t>(control.GetUploadInterval() / 1000, INT64_MAX)));
        level_ = control.GetLevel();
        return;
      } catch (const std::exception&) {
        // A value of the wrong kind: the markers decide.
      }
    }
  }

  std::string stem = withoutExtension(fileName_);
  auto marker = [&](const std::string& file) { return OSUtils::FileExists(folder + "/" + file); };
  if (marker(stem + ".trace")) {
    level_ = kLogTrace;
  } else if (marker(stem + ".debug")) {
    // Never makes a target less verbose: a given level of 10 stays 10, 30 becomes 20.
    if (level > kLogDebug) level_ = kLogDebug;
  } else if (marker("vuz.trace")) {
    level_ = kLogTrace;
  } else if (marker("vuz.debug")) {
    if (level > kLogDebug) level_ = kLogDebug;
  }
}

bool LogTargetBase::SetLogFile(const char* name, const char* folder) {
  bool nameGiven = name && *name;
  std::string file = nameGiven ? name : fileName_;
  std::string dir;
  if (folder && *folder) {
    dir = folder;
  } else {
    // The getter makes the folder when it is missing; its status is that of
    // handing it to the console user, which the file does not need.
    OSUtils::GetRuvodiLogsFolder(dir);
    if (dir.empty() || !OSUtils::DirectoryExists(dir)) {
      enabled_ = false;
      return false;
    }
  }
  if (nameGiven && !OSUtils::IsBareFileName(file)) {
    enabled_ = false;
    return false;
  }
  std::string path = dir;
  if (!OSUtils::AppendPathComponent(path, file)) {
    enabled_ = false;
    return false;
  }
  filePath_ = path;
  stream_.close();
  // The file name changes only once the path is accepted. A later ConfigureLogLevel looks for
  // markers with the new stem.
  OSUtils::GetFileName(path, fileName_);
  if (started_) {
    enabled_ = OpenStream(stream_);
  } else {
    // Before Start the file is opened on a stream of its own, which creates it and shows whether
    // it can be opened; stream_ stays closed.
    zevozo::LogFileStream once;
    enabled_ = OpenStream(once);
    once.close();
  }
  return enabled_;
}

bool LogTargetBase::Rotate() {
  uint64_t size = 0;
  if (!OSUtils::GetFileSize(filePath_, size)) return false;
  // Nothing to copy counts as done, so the caller may start a new interval.
  if (size == 0) return true;
  if (filePath_.find("RuvodiClient_default.log") != std::string::npos) return false;
  stream_.close();

  // "/logs/App.log" gives "/logs/App 2026-12-13 11-05-48-123.log"; a path without an extension
  // gets only the stamp.
  std::string copyPath = filePath_, extension, stamp;
  OSUtils::RemovePathExtension(copyPath);
  OSUtils::GetTimeStampForFileName(stamp);
  copyPath += " " + stamp;
  if (OSUtils::GetFileExtension(filePath_, extension)) OSUtils::AppendPathExtension(copyPath, extension);
  if (CopyLogTo(copyPath)) TruncateLogFile();
  // Reopened even after a failed copy, so logging goes on in the uncut file. The result tells
  // whether the stream is open, not whether a copy was made.
  return OpenStream(stream_);
}

bool LogTargetBase::CopyLogTo(const std::string& copyPath) {
  int in = -1;
  if (zevozo::logfile::OpenForReading(filePath_, &in) != 0) return false;
  int out = -1;
  bool created = false;
  if (zevozo::logfile::OpenForWriting(copyPath, false, &out, &created, kLogFileMode) != 0) {
    ::close(in);
    return false;
  }
  // A file that already had this name is emptied first; otherwise the tail of a longer old copy
  // would stay behind the new content.
  bool ok = (created || ::ftruncate(out, 0) == 0) && CopyDescriptor(in, out);
  ::close(in);
  // close can report a write error that came late. It must count, because Rotate empties the
  // original on the strength of this result.
  if (::close(out) != 0) ok = false;
  return ok;
}

bool LogTargetBase::TruncateLogFile() {
  // Leaves the stream closed; the caller opens it again, as Rotate does.
  stream_.close();
  int fd = -1;
  if (zevozo::logfile::OpenForWriting(filePath_, false, &fd, nullptr, kLogFileMode) != 0) return false;
  bool ok = ::ftruncate(fd, 0) == 0;
  ::close(fd);
  return ok;
}

std::string LogTargetBase::JoinFields(const Fields& fields) const {
  std::string out;
  for (const auto& [key, value] : fields) {
    // Keys and values are joined as they come, with no quoting: A=1 and B=2 give "A=1 B=2".
    // Escaping is left to the caller.
    if (!out.empty()) out += separator_;
    out += key + "=" + value;
  }
  return out;
}

void LogTargetBase::CloseStream() { stream_.close(); }

void LogTargetBase::AddReference() {
  std::lock_guard<std::mutex> lock(referenceMutex_);
  ++references_;
}

void LogTargetBase::ReleaseReference() {
  std::lock_guard<std::mutex> lock(referenceMutex_);
  // Only counts: reaching zero frees nothing here.
  --references_;
}

int LogTargetBase::GetReferenceCount() const {
  std::lock_guard<std::mutex> lock(referenceMutex_);
  return references_;
}

}  // namespace zaruz::ruvodi::internal
