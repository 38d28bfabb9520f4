/*
 * Appends log lines to one file that several processes share, hides secrets in them, folds
 * repeated errors and keeps the file within a size limit. A line passes from log to writeMessage,
 * which tests the level, takes the locks and may run checkRotation, then to writeHeld, which
 * builds the text and hands it to writeLine. The turn and the shared lock, taken together by
 * takeLocks, guard the stream, the line times, the repeat list and the stored header. start has to
 * open the file before a line can be written, and stop writes the outstanding repeat counts before
 * it closes the file.
 */
#include "core/LogTargetDefault.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/FileUtils.h"
#include "core/LogFileAccess.h"
#include "core/LogLevel.h"
#include "core/LogRedaction.h"
#include "core/OSFacts.h"
#include "platform/FdIo.h"

namespace zevozo {

namespace {

constexpr size_t kCopyBlock = 4096;

// The pieces of a path from which rotation builds the names of copies and clean-up recognises
// them. "/a/b.tar.gz" gives folder "/a", base "b.tar" and extension "gz".
struct PathParts {
  std::string folder;     // without a trailing "/"
  std::string base;       // last component without its extension
  std::string extension;  // text after the last dot of the last component, "" without one
};

// A bare "x.log" gets the folder "." and "/x.log" the folder "/", so the folder is never empty. A
// name such as ".log" has an empty base, which cleanUpOldLogs has to turn away.
PathParts partsOf(const std::string& path) {
  PathParts parts;
  size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  parts.folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  size_t dot = last.rfind('.');
  if (dot == std::string::npos) {
    parts.base = last;
  } else {
    parts.base = last.substr(0, dot);
    parts.extension = last.substr(dot + 1);
  }
  return parts;
}

std::string withExtension(const std::string& stem, const std::string& extension) {
  return extension.empty() ? stem : stem + "." + extension;
}

// localtime_r fills the caller's own struct, so threads share no static buffer.
struct tm localTime(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

// strftime returns 0 when the text does not fit into the 64 bytes, so the result is then empty,
// not cut.
std::string formatTime(const struct tm& tm, const char* format) {
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

// The local date `daysAgo` days before the given time, as YYYY-MM-DD.
std::string dateDaysBefore(int64_t seconds, int daysAgo) {
  struct tm tm = localTime(seconds);
  // The day may become zero or negative; mktime carries it into the month before. The first of
  // March less one day is day 0, which becomes the last day of February.
  tm.tm_mday -= daysAgo;
  tm.tm_hour = 12;  // noon: a daylight-saving change cannot move the date
  tm.tm_min = tm.tm_sec = 0;
  // Lets mktime work out whether summer time applies on the new date instead of carrying over the
  // flag of the starting date.
  tm.tm_isdst = -1;
  ::mktime(&tm);
  return formatTime(tm, "%Y-%m-%d");
}

// Formats in two passes, one to measure and one to write. With args null the format is plain text
// and is returned as it is, so a percent sign in a header value does no harm. The second pass uses
// up *args, so the caller cannot read the list again.
std::string formatMessage(const char* format, va_list* args) {
  if (!format) return "";
  if (!args) return format;
  va_list measure;
  // Measuring consumes a list, so it works on a copy and leaves *args for the real pass.
  va_copy(measure, *args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return "";
  // The extra byte takes the terminating null that vsnprintf writes; the resize below drops it
  // again.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, *args);
  text.resize(static_cast<size_t>(length));
  return text;
}

// Changes single bytes in place and never the length, so an offset found in the lowered copy is
// valid in the original. The mask functions depend on that.
void lowerAscii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Masks the values between <key> and </key>, pairs taken in order.
void maskElements(std::string& message, std::string& lower, const std::string& key) {
  // Searches in the lowered copy and makes each replacement in both strings, which keeps their
  // offsets equal. In "<user>bob</user>" the value starts at 6 and ends at 9; once masked it ends
  // at 10, and the search goes on at 17, after the closing tag.
  const std::string open = "<" + key + ">";
  const std::string close = "</" + key + ">";
  size_t pos = 0;
  for (;;) {
    size_t start = lower.find(open, pos);
    if (start == std::string::npos) return;
    size_t value = start + open.size();
    size_t end = lower.find(close, value);
    if (end == std::string::npos) return;
    if (end > value) {
      message.replace(value, end - value, "****");
      lower.replace(value, end - value, "****");
      // The mask is four characters long whatever the value's length was, so the old end no longer
      // holds.
      end = value + 4;
    }
    pos = end + close.size();
  }
}

// Masks the string values of the JSON member "key".
void maskJsonMembers(std::string& message, std::string& lower, const std::string& key) {
  const std::string quoted = "\"" + key + "\"";
  size_t pos = 0;
  for (;;) {
    size_t found = lower.find(quoted, pos);
    if (found == std::string::npos) return;
    size_t i = found + quoted.size();
    // Set before the tests below, so that a key without a string value moves the search on instead
    // of being found again for ever.
    pos = found + 1;
    while (i < lower.size() && isJsonSpace(lower[i])) ++i;
    if (i >= lower.size() || lower[i] != ':') continue;
    ++i;
    while (i < lower.size() && isJsonSpace(lower[i])) ++i;
    // Numbers, objects and other values that are not strings stay as they are.
    if (i >= lower.size() || lower[i] != '"') continue;
    size_t value = i + 1;
    // The walk to the closing quote steps two characters over a backslash, so an escaped quote
    // does not end the value.
    size_t end = value;
    while (end < message.size() && message[end] != '"') end += message[end] == '\\' ? 2 : 1;
    // A backslash as the last character carries the walk one past the end. A string without a
    // closing quote is masked up to the end of the message.
    end = std::min(end, message.size());
    if (end > value) {
      message.replace(value, end - value, "****");
      lower.replace(value, end - value, "****");
      end = value + 4;
    }
    pos = end;
  }
}

// Removes a link at the path and refuses a linked parent folder or a file
// with several hard links.
bool clearLinks(const std::string& path) {
  switch (FileUtils::checkPathForLinks(path, true, true)) {
    case kPathNoLink: return true;
    case kPathIsLink: return logfile::RemoveLink(path) == 0;
    // Every other answer of the check refuses the path, so a new result code is refused until it
    // gets a case of its own.
    default: return false;
  }
}

// Copies until read reports the end of the file. False can leave part of the data in `out`, so the
// caller may empty the source only after true.
bool copyBlocks(int in, int out) {
  char block[kCopyBlock];
  for (;;) {
    ssize_t n = ::read(in, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!zzplatform::WriteAllToFd(out, block, static_cast<size_t>(n))) return false;
  }
}

}  // namespace

// The keys must be in lower case, because they are looked up in a lowered copy of the message. The
// facts and the clock are kept as references, not copied.
LogTargetDefault::LogTargetDefault(const char* name, const LogSystemFacts* facts,
                                   const LogClock* clock)
    : sensitiveKeys_{"proxyusername",  "proxy-user",    "proxyuser", "user",     "username",
                     "proxy-password", "proxypassword", "password",  "proxypass"},
      facts_(facts ? *facts : LogSystemFacts::getDefault()),
      clock_(clock ? *clock : LogClock::system()) {
  setLogLevel(kLogInfo);
  if (name) setName(name);
  // Every supported system has thread ids to show.
  showThreadId_ = true;
  fillHeader();
  // A plain start owes no header block; checkRotation asks for one when the file has reached its
  // limit.
  headerPending_ = false;
}

// Neither waits for a turn nor writes the repeat counts, as stop does. stop must therefore have
// run, and no thread may still be logging here.
LogTargetDefault::~LogTargetDefault() {
  if (semaphore_) semaphore_->close();
  semaphore_.reset();
  stream_.close();
}

void LogTargetDefault::fillHeader() {
  header_.topLine = std::string(78, '*');
  header_.bottomLine = header_.topLine;
  int major = 0, minor = 0, patch = 0;
  // A failed query may have filled some of the numbers, so all three go back to zero.
  if (!facts_.getOSVersion(major, minor, patch)) major = minor = patch = 0;
  OSVersion version{major, minor, patch};
  std::string name;
  std::string text;
  GetCurrentOSName(version, name);
  GetOSVersionStringFromOSVersion(version, text);
  header_.entries["OS Name: "] = name;
  header_.entries["OS Version: "] = text;
  header_.entries["OS Locale: "] = facts_.getProductLocale();
  header_.entries["Bit: "] = std::to_string(facts_.getOSBitness());
  std::string bundle;
  std::string ruvVersion;
  // The conditions run left to right and `bundle` grows into the full path on the way. The entry
  // appears only when the bundle exists and its version could be read.
  if (FileUtils::getSpecialFolderPath(SpecialFolder::kFamilyUtilities, bundle) &&
      FileUtils::appendPathComponent(bundle, "RUV/Zadarizizo.app") &&
      FileUtils::pathExists(bundle) && FileUtils::getBundleShortVersion(bundle, ruvVersion)) {
    header_.entries["RUV Version: "] = ruvVersion;
  }
}

bool LogTargetDefault::openStream(LogFileStream& stream) {
  if (filePath_.empty() || !clearLinks(filePath_)) return false;
  // Comes after the link check, so a refused path leaves the stream as it was. When the open below
  // fails, the stream stays closed.
  stream.close();
  int fd = -1;
  int rc = logfile::OpenForWriting(filePath_, true, &fd, nullptr);
  if (rc != 0) {
    // This is the log: why nothing is logged can only go to standard error.
    std::fprintf(stderr, "Not logging to %s: it cannot be opened as a regular log file: %s\n",
                 filePath_.c_str(), std::strerror(rc));
    return false;
  }
  stream.attach(fd);
  return true;
}

bool LogTargetDefault::start() {
  if (!enabled_) return false;
  if (filePath_.empty()) {
    std::string folder;
    // appendPathComponent extends `folder` in place, so it then holds the whole file path.
    // filePath_ keeps it for later starts.
    if (!userLogsFolder(false, folder) || !FileUtils::appendPathComponent(folder, fileName_))
      return false;
    filePath_ = folder;
  }
  // Has to come before the semaphore set is opened: ftok makes its key from an existing file, and
  // this call creates the file when it is missing.
  if (!openStream(stream_)) return false;
  if (!semaphore_) {
    semaphore_ = std::make_unique<LogFileSemaphore>();
    // Without the set the file's own lock stands in for it (takeLocks): ftok
    // keys of different files can meet, and a set of another user that
    // happens to hold this key must not silence the log. A refused set is
    // said where someone may read it.
    if (!semaphore_->open(filePath_) && !semaphore_->refusal().empty()) {
      std::fprintf(stderr, "\n Log file lock unavailable: %s\n", semaphore_->refusal().c_str());
    }
  }
  // Both times start at now, so the 900 seconds count from the start and the first line does not
  // set off a second check.
  lastRotationCheck_ = lastLineTime_ = clock_.nowMilliseconds() / 1000;
  // Failing to get the locks only skips the size check; the target starts all the same.
  if (takeLocks()) {
    checkRotation();
    releaseLocks();
  }
  started_ = true;
  return true;
}

bool LogTargetDefault::stop() {
  // Repeats not written yet are written now, under the locks like any line.
  if (started_ && takeLocks()) {
    writeRepeatCounts();
    releaseLocks();
  }
  // A line in progress is finished first.
  {
    // Waits without a limit, unlike takeTurn, because the stream must not be closed while another
    // thread writes to it.
    std::unique_lock<std::mutex> lock(turnMutex_);
    turnFree_.wait(lock, [this] { return !turnTaken_; });
    turnTaken_ = true;
  }
  if (stream_.good()) stream_.close();
  if (semaphore_) {
    semaphore_->close();
    semaphore_.reset();
  }
  started_ = false;
  // Threads still waiting in takeLocks now find neither a semaphore nor an open stream, so they
  // give the turn back and their lines are dropped.
  giveTurn();
  return true;
}

// The turn cannot be taken twice by one thread: a holder that asks again waits until the deadline
// and gets false. Code that runs under the locks must therefore pass takeSharedLock as false.
bool LogTargetDefault::takeTurn(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(turnMutex_);
  if (!turnFree_.wait_until(lock, deadline, [this] { return !turnTaken_; })) return false;
  turnTaken_ = true;
  return true;
}

void LogTargetDefault::giveTurn() {
  {
    std::lock_guard<std::mutex> lock(turnMutex_);
    turnTaken_ = false;
  }
  // Notified after the mutex is free, so the woken thread need not wait for it.
  turnFree_.notify_one();
}

// The turn comes first because flock belongs to the open file, not to a thread: threads using the
// same descriptor would all be granted it. The order also guards fileLockHeld_.
bool LogTargetDefault::takeLocks() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lockWaitMs_.load());
  if (!takeTurn(deadline)) return false;
  // One deadline covers both waits. If the turn took 3000 of 5000 ms, the semaphore may take 2000;
  // a negative rest counts as 0.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (semaphore_ && semaphore_->id() != -1) {
    if (semaphore_->take(static_cast<int>(std::max<int64_t>(0, left.count())))) return true;
  } else if (stream_.isOpen()) {
    // flock has no time limit of its own: try until the lock wait is over.
    for (;;) {
      if (::flock(stream_.fd(), LOCK_EX | LOCK_NB) == 0) {
        fileLockHeld_ = true;
        return true;
      }
      // Only a lock held elsewhere or an interrupted call is worth another try; waiting does not
      // cure other errors.
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  giveTurn();
  return false;
}

void LogTargetDefault::releaseLocks() {
  if (fileLockHeld_) {
    // A rotation in between reopened the file; closing the old one let go of its lock.
    if (stream_.isOpen()) ::flock(stream_.fd(), LOCK_UN);
    fileLockHeld_ = false;
  } else if (semaphore_) {
    semaphore_->release();
  }
  // Given back last, since fileLockHeld_ and the stream may be touched only by the holder of the
  // turn.
  giveTurn();
}

bool LogTargetDefault::log(int level, const char* label1, const char* label2, const char* module,
                           const char* component, const char* errorId, const char* subTag,
                           const char* format, va_list args, int64_t timeMs, bool takeSharedLock) {
  va_list copy;
  // Formatting uses up a list, and the caller's must stay usable. The local copy also has a true
  // va_list address to pass on; a va_list parameter may have decayed to a pointer.
  va_copy(copy, args);
  writeMessage(level, label1, label2, module, component, errorId, subTag, format, &copy, timeMs,
               takeSharedLock);
  va_end(copy);
  return true;
}

bool LogTargetDefault::writeMessage(int level, const char* label1, const char* label2,
                                    const char* module, const char* component, const char* errorId,
                                    const char* subTag, const char* format, va_list* args,
                                    int64_t timeMs, bool takeSharedLock) {
  if (level < level_) return true;
  // The caller holds the locks already. No size check is made on this path, so the lines of a
  // header block cannot set off a rotation.
  if (!takeSharedLock) {
    writeHeld(level, label1, label2, module, component, errorId, subTag, format, args, timeMs);
    return true;
  }
  if (!takeLocks()) return true;
  const uint64_t checkBytes = rotationCheckBytes_.load();
  if (checkBytes != 0 && bytesSinceRotationCheck_ >= checkBytes) {
    // Reset before the check, so after a failed check the byte rule waits for another full amount.
    // The time rule below leaves its mark alone on failure and tries again before the next line.
    bytesSinceRotationCheck_ = 0;
    if (checkRotation()) lastRotationCheck_ = lastLineTime_;
  } else if (lastLineTime_ - lastRotationCheck_ >= kRotationCheckSeconds && checkRotation()) {
    lastRotationCheck_ = lastLineTime_;
    bytesSinceRotationCheck_ = 0;
  }
  writeHeld(level, label1, label2, module, component, errorId, subTag, format, args, timeMs);
  releaseLocks();
  return true;
}

std::string LogTargetDefault::lineStamp(int64_t ms, int64_t* secondsOut) {
  int64_t seconds = ms / 1000;
  int64_t millis = ms % 1000;
  // Division rounds toward zero, so times before the epoch need a correction: -1 ms becomes second
  // -1 and 999 ms.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  if (secondsOut) *secondsOut = seconds;
  // "%x %X" of the C locale, spelt out so the process locale cannot change it.
  std::string stamp = formatTime(localTime(seconds), "%m/%d/%y %H:%M:%S");
  char millisText[8];
  std::snprintf(millisText, sizeof millisText, ":%.3d", static_cast<int>(millis));
  return stamp + millisText;
}

void LogTargetDefault::writeHeld(int level, const char* label1, const char* label2,
                                 const char* module, const char* component, const char* errorId,
                                 const char* subTag, const char* format, va_list* args,
                                 int64_t timeMs) {
  // printHeader clears the flag first and comes back here through writeMessage without asking for
  // the locks, so this nesting ends after one level.
  if (headerPending_) printHeader(kLogInfo, label1, label2, module, component, nullptr, false);

  int64_t ms = timeMs != 0 ? timeMs : clock_.nowMilliseconds();
  std::string stamp = lineStamp(ms, &lastLineTime_);

  // Redact the whole message first: a secret must not survive because the cut
  // below took its closing tag away.
  std::string message = formatMessage(format, args);
  bool token = redactMessage(message);
  if (message.size() > kMaxMessageLength) message.resize(kMaxMessageLength);

  auto text = [](const char* s) { return s ? s : ""; };
  const std::string& sep = separator_;
  std::string head = sep + "[" + (token ? "WARN" : LogLevelName(level)) + "]";
  for (const char* column : {label1, label2, module, component, errorId, subTag}) {
    head += sep;
    head += text(column);
  }
  head += sep;
  std::string tail = sep + std::to_string(::geteuid()) + sep + message;
  // The key leaves out time and thread, so the same error from another thread counts as a repeat.
  // Token lines are always written, since their original text is gone.
  if (level >= kRepeatLevel && !token) {
    if (countRepeat(head + tail)) return;
    // Remembered last, so that the counts of lines it pushed out come first.
    if (recentErrors_.size() == kRepeatMemory) {
      // Index 0 is the oldest entry. A fifth distinct error first writes that entry's count, then
      // drops it and takes the free place.
      writeRepeatCount(stamp, 0);
      recentErrors_.erase(recentErrors_.begin());
    }
    recentErrors_.push_back(RecentError{head + tail, head, tail, 0});
  }
  std::string line = stamp + head;
  if (showThreadId_)
    line += std::to_string(static_cast<int32_t>(static_cast<uint32_t>(::syscall(SYS_gettid))));
  line += tail;
  // After the cut, so that the cut cannot split an escape.
  writeLine(escapeControlsForLog(line));
}

// A match leaves the entry where it is, so entries leave in the order they were first written,
// however often they repeat.
bool LogTargetDefault::countRepeat(const std::string& body) {
  for (RecentError& recent : recentErrors_) {
    if (recent.key == body) {
      ++recent.repeats;
      return true;
    }
  }
  return false;
}

// An error that came three times was written once and counted twice, so the line says "repeated 2
// times". Time and thread id are those of the writing of the count, not of the last repeat.
void LogTargetDefault::writeRepeatCount(const std::string& stamp, size_t index) {
  RecentError& recent = recentErrors_[index];
  if (recent.repeats == 0) return;
  std::string line = stamp + recent.head;
  if (showThreadId_)
    line += std::to_string(static_cast<int32_t>(static_cast<uint32_t>(::syscall(SYS_gettid))));
  line += recent.tail + " \u2026 repeated " + std::to_string(recent.repeats) + " times";
  writeLine(escapeControlsForLog(line));
  recent.repeats = 0;
}

void LogTargetDefault::writeRepeatCounts() {
  if (recentErrors_.empty()) return;
  const std::string stamp = lineStamp(clock_.nowMilliseconds(), nullptr);
  for (size_t i = 0; i < recentErrors_.size(); ++i) writeRepeatCount(stamp, i);
  // After a stop and a new start, the same error is written out in full again.
  recentErrors_.clear();
}

bool LogTargetDefault::writeLine(const std::string& text) {
  // The 1 stands for the line feed. Bytes count even when the write fails, and an override that
  // does not call this leaves the byte rule of the size check without its count.
  bytesSinceRotationCheck_ += text.size() + 1;
  return stream_.writeLine(text);
}

void LogTargetDefault::printHeader(int level, const char* label1, const char* label2,
                                   const char* module, const char* component,
                                   const LogHeader* header, bool takeSharedLock) {
  // Must be cleared before the first line goes out, or writeHeld would call printHeader again
  // without end.
  headerPending_ = false;
  const LogHeader* use = &header_;
  if (header && header->merge) {
    // An empty top or bottom line in the merged header keeps the stored one; entries with a known
    // key replace the stored value.
    if (!header->topLine.empty()) header_.topLine = header->topLine;
    if (!header->bottomLine.empty()) header_.bottomLine = header->bottomLine;
    for (const auto& [key, value] : header->entries) header_.entries[key] = value;
  } else if (header) {
    use = header;
  }
  // With takeSharedLock each line takes the locks by itself, so lines of other threads or
  // processes can come between the lines of the block.
  auto line = [&](const std::string& text) {
    writeMessage(level, label1, label2, module, component, nullptr, nullptr, text.c_str(), nullptr,
                 0, takeSharedLock);
  };
  if (!use->topLine.empty()) line(use->topLine);
  for (const auto& [key, value] : use->entries) line(key + value);
  if (!use->bottomLine.empty()) line(use->bottomLine);
}

bool LogTargetDefault::redactMessage(std::string& message) const {
  if (containsSignedToken(message)) {
    message = kTokenMessage;
    return true;
  }
  // A lowered twin of the message; the mask functions edit both, so each call finds the offsets
  // still matching.
  std::string lower = message;
  lowerAscii(lower);
  for (const std::string& key : sensitiveKeys_) maskElements(message, lower, key);
  for (const char* key : {"password", "proxypassword", "proxy-password"})
    maskJsonMembers(message, lower, key);
  return false;
}

// Runs under the locks. True means that the size was below the limit or the file was opened again;
// false means that the size could not be read or the reopening failed.
bool LogTargetDefault::checkRotation() {
  PathParts parts = partsOf(filePath_);

  // The keep-logs marker: only its first 9 bytes are read, from a regular
  // file reached without following a link.
  char marker[10] = {};
  int markerFd = -1;
  if (logfile::OpenForReading(parts.folder + "/vuz.trace", &markerFd) == 0) {
    ssize_t n = ::read(markerFd, marker, 9);
    if (n < 0) marker[0] = '\0';
    ::close(markerFd);
  }

  uint64_t threshold = level_ == 10 ? 52428800u : level_ == 20 ? 20971520u : 10485760u;
  uint64_t size = 0;
  if (!FileUtils::getFileSize(filePath_, size)) return false;
  if (size < threshold) return true;

  headerPending_ = true;
  if (stream_.good()) stream_.close();
  int64_t now = clock_.nowMilliseconds() / 1000;
  std::string copyPath = withExtension(
      parts.folder + "/" + parts.base + " " + formatTime(localTime(now), "%Y-%m-%d %H-%M-%S"),
      parts.extension);
  // When the copy fails the log is not emptied, so it stays over the limit and a later check tries
  // again. The file is reopened in either case, so logging goes on.
  copyAndEmptyLog(copyPath);
  bool result = openStream(stream_);
  if (std::strcmp(marker, "keeplogs") != 0) cleanUpOldLogs(kKeepDays);
  return result;
}

bool LogTargetDefault::copyAndEmptyLog(const std::string& copyPath) {
  if (!clearLinks(copyPath)) return false;
  int in = -1;
  if (logfile::OpenForReading(filePath_, &in) != 0) return false;
  int out = -1;
  bool created = false;
  if (logfile::OpenForWriting(copyPath, false, &out, &created) != 0) {
    ::close(in);
    return false;
  }
  // A file left under the same name is emptied first, so no old tail remains behind a shorter
  // copy.
  bool copied = (created || ::ftruncate(out, 0) == 0) && copyBlocks(in, out);
  ::close(in);
  // close can report a write error that came late, and the log must not be emptied on the strength
  // of an incomplete copy.
  if (::close(out) != 0) copied = false;
  if (!copied) return false;

  // Emptied in place: the other process keeps writing to the same file.
  if (!clearLinks(filePath_)) return false;
  int log = -1;
  if (logfile::OpenForWriting(filePath_, false, &log, nullptr) != 0) return false;
  bool emptied = ::ftruncate(log, 0) == 0;
  ::close(log);
  return emptied;
}

void LogTargetDefault::cleanUpOldLogs(int days) {
  PathParts parts = partsOf(filePath_);
  // An empty base would match every entry in the folder, and the loop below would delete them.
  if (parts.base.empty()) return;
  int64_t now = clock_.nowMilliseconds() / 1000;
  std::vector<std::string> keepPrefixes;
  for (int i = 0; i < days; ++i) keepPrefixes.push_back(parts.base + " " + dateDaysBefore(now, i));
  const std::string live = withExtension(parts.base, parts.extension);

  std::vector<std::string> entries;
  if (logfile::ListEntries(parts.folder, &entries) != 0) return;
  std::vector<std::string> kept;
  for (const std::string& entry : entries) {
    // Only the start of the name is compared: for "ROZ.log", a file "ROZtest.txt" is deleted too.
    if (entry.compare(0, parts.base.size(), parts.base) != 0) continue;
    bool keep = entry == live;
    for (const std::string& prefix : keepPrefixes) {
      if (entry.compare(0, prefix.size(), prefix) == 0) keep = true;
    }
    if (keep) {
      kept.push_back(entry);
    } else {
      logfile::RemoveEntry(parts.folder, entry);
    }
  }
  // A blank sorts before a dot, so the live file comes last and stays.
  std::sort(kept.begin(), kept.end());
  size_t stay = static_cast<size_t>(days) + 1;
  // With two days, three names stay: of four copies and the live file, indexes 0 and 1 go. Adding
  // `stay` to i, instead of subtracting it from the size, avoids unsigned wrap-around when fewer
  // are kept.
  for (size_t i = 0; i + stay < kept.size(); ++i) logfile::RemoveEntry(parts.folder, kept[i]);
}

}  // namespace zevozo
