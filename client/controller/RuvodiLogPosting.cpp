/*
 * Uploads the client's log files from one background thread and deletes those that were accepted,
 * are too large or exceed the number kept. The loop reads the log-control settings once, then
 * serves two timers, the upload interval and the size check, which differ in the total size they
 * require. Both call PostLogFile, which collects the files, adds up their sizes, gets one token
 * and sends the files one by one. loopMutex_ guards the due times and is released only while the
 * loop waits. Stop raises a flag, wakes the loop and waits for the thread to end.
 */
#include "client/controller/RuvodiLogPosting.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

#include "client/controller/RuvodiAppLib.h"
#include "client/controller/RuvodiLibFactory.h"
#include "client/controller/ThreadWrapper.h"
#include "client/platform/HttpRequest.h"
#include "client/platform/LogCall.h"
#include "client/platform/LogControl.h"
#include "client/platform/LogLevel.h"
#include "client/platform/OSUtils.h"
#include "client/platform/StorageManager.h"
#include "core/JsonDocument.h"

namespace zaruz::ruvodicontroller {

using ruvodi::internal::HttpRequestStatus;
using ruvodi::internal::HttpRestResponseData;
using ruvodi::internal::kLogError;
using ruvodi::internal::kLogInfo;
using ruvodi::internal::OSUtils;
using ruvodi::internal::RuvodiLog;

namespace {

constexpr char kLogPostingComponent[] = "RuvodiController";

// Settings values are milliseconds from a file: a huge one must not overflow
// the clock's time points, and a zero interval must not make the loop spin.
constexpr uint64_t kLogPostingLongestPeriodMs = 10ull * 365 * 24 * 3600 * 1000;
constexpr uint64_t kLogPostingShortestIntervalMs = 1000;

// Clamps to between one second and ten years: 0 becomes 1000 ms. Ten years are about 3.2e17 ns,
// which still fits a signed 64-bit nanosecond count (about 9.2e18) when added to the clock.
std::chrono::milliseconds logPostingInterval(uint64_t ms) {
  return std::chrono::milliseconds(std::clamp(ms, kLogPostingShortestIntervalMs, kLogPostingLongestPeriodMs));
}

// Saturates instead of wrapping: 2 gives 2048, while a huge setting gives the largest value and so
// a limit no real file reaches, not a tiny one.
uint64_t logPostingKilobytes(uint64_t kb) {
  return kb > std::numeric_limits<uint64_t>::max() / 1024 ? std::numeric_limits<uint64_t>::max() : kb * 1024;
}

// The size of a regular file that is no link; false otherwise.
bool logPostingRegularFileSize(const std::string& path, uint64_t& size) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

// The whole file, read only when the name itself is a regular file (no link
// followed).
bool logPostingReadFile(const std::string& path, std::string& content) {
  // O_NONBLOCK keeps the open from hanging on a pipe that has no writer. The type is then checked
  // on the descriptor, so it concerns the very file that is read, even if the name is changed in
  // between.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[65536];
  while (ok) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) ok = false;
    if (n <= 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

// Deletes the name only while it names a regular file: never a link's target,
// never a folder.
void logPostingRemove(const std::string& path) {
  uint64_t size = 0;
  if (logPostingRegularFileSize(path, size)) ::unlink(path.c_str());
}

// Gives an empty token for text that does not parse, for a root that is no object and for a
// missing or non-string member. The object test must come before the lookup, because jsoncpp does
// not allow a lookup by key on an array or a plain value.
std::string logPostingAccessTokenOf(const std::string& answer) {
  Json::Value root;
  if (!zevozo::ParseJsonDocument(answer, root) || !root.isObject()) return {};
  const Json::Value& token = root["access_token"];
  return token.isString() ? token.asString() : std::string();
}

// Appends to the list, so the caller can gather several folders in it. A prefix may stand anywhere
// in the name, and a name whose path cannot be built is left out.
void logPostingScanFolder(const std::string& folder, const std::string& prefix1, const std::string& prefix2,
                          std::vector<std::string>& files) {
  std::vector<std::string> names;
  OSUtils::ListFilesInDirectory(folder, names);
  for (const auto& name : names) {
    if (name.find(prefix1) == std::string::npos && name.find(prefix2) == std::string::npos) continue;
    std::string path = folder;
    if (OSUtils::AppendPathComponent(path, name)) files.push_back(path);
  }
}

}  // namespace

RuvodiLogPosting::RuvodiLogPosting(StopCheck controllerStopped, LogPostingTimings timings, TokenSource tokenSource)
    : controllerStopped_(std::move(controllerStopped)), timings_(timings), tokenSource_(std::move(tokenSource)) {}

// The thread uses this object through its captured pointer, so it must have ended before the
// members go.
RuvodiLogPosting::~RuvodiLogPosting() { Stop(); }

// Checked between files as well as between rounds. The controller's check has no means to wake the
// loop, so a waiting loop notices it at its next wake; Stop wakes it at once.
bool RuvodiLogPosting::Stopped() const { return stopping_.load() || (controllerStopped_ && controllerStopped_()); }

void RuvodiLogPosting::Start() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  // One start per object: a second call does nothing, and so does a call after Stop, which sets
  // the same flag.
  if (started_) return;
  started_ = true;
  thread_ = ruvodi::ThreadWrapper::RunAsync([this] { RecurringLogPosting(); }, "RecurringLogPosting");
}

// Must not be called on the posting thread, for instance from the token source, since it would
// wait for itself. It returns only after a request in progress has ended. A repeated call finds no
// valid future and has nothing to wait for.
void RuvodiLogPosting::Stop() {
  stopping_ = true;
  {
    // Taking the loop's mutex after setting the flag closes the gap between the loop's check of
    // Stopped and its wait; without it the notification could fall in that gap and be lost.
    std::lock_guard<std::mutex> lock(loopMutex_);
    nextSizeCheck_ = std::chrono::steady_clock::now();
  }
  loopWake_.notify_all();
  std::future<void> thread;
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    started_ = true;
    // Moved out under the lock but waited for outside it, so a concurrent Start is not blocked
    // meanwhile.
    thread = std::move(thread_);
  }
  if (thread.valid()) thread.wait();
}

// Runs once, at the start of the posting thread, so later edits of the file have no effect on a
// running loop. Without a configuration, an application id or a logs folder the members keep their
// values.
void RuvodiLogPosting::ReadLogControlSettings() {
  auto config = ruvodi::RuvodiLibFactory::GetLibConfig();
  if (!config || config->GetAppId().empty()) return;
  std::string folder;
  if (OSUtils::GetRuvodiLogsFolder(folder) != 0) return;
  try {
    // The user's folder: read as the user's own regular file (OSUtils::ReadFile).
    std::string text;
    OSUtils::ReadFile(folder + "/RuvodiClient_" + config->GetAppId() + ".ruvodilogcontrolconfig", text);
    // Drops everything from the first 0xFF byte on. That byte never occurs in valid UTF-8, so no
    // proper text is cut; when it is absent, find gives npos and the whole text stays.
    text = text.substr(0, text.find('\xff'));
    ruvodi::internal::LogControl record;
    Json::Value root;
    // Text that does not parse leaves the record as constructed, and those values are then stored
    // below.
    if (zevozo::ParseJsonDocument(text, root)) record.Deserialize(root);
    minFileUploadSize_ = record.GetMinFileUploadSize();
    maxFileUploadSize_ = record.GetMaxFileUploadSize();
    uploadInterval_ = record.GetUploadInterval();
    uploadOnSessionStart_ = record.GetUploadOnSessionStart();
  } catch (const std::exception&) {
    RuvodiLog(kLogPostingComponent, kLogInfo, "", "%s: Invalid Json", "RecurringLogPosting");
  }
}

void RuvodiLogPosting::RecurringLogPosting() {
  if (!Stopped()) ReadLogControlSettings();
  std::unique_lock<std::mutex> lock(loopMutex_);
  const auto start = std::chrono::steady_clock::now();
  // The session-start setting only chooses the delay before the first size check; later checks
  // follow sizeCheckPeriod.
  nextSizeCheck_ = start + (uploadOnSessionStart_ ? timings_.firstCheckOnSessionStart : timings_.firstCheckLater);
  nextIntervalUpload_ = start + logPostingInterval(uploadInterval_);
  while (!Stopped()) {
    const auto t = std::chrono::steady_clock::now();
    if (t >= nextIntervalUpload_) {
      // The next due time is set before posting, so a failed post is tried again at the next
      // interval and not at once.
      nextIntervalUpload_ = t + logPostingInterval(uploadInterval_);
      if (!PostLogFile(minFileUploadSize_, kLargestFileKb, kMostFilesKept))
        RuvodiLog(kLogPostingComponent, kLogInfo, "", "%s: posting at upload interval failed", "RecurringLogPosting");
    }
    if (t >= nextSizeCheck_) {
      nextSizeCheck_ = t + timings_.sizeCheckPeriod;
      if (!PostLogFile(maxFileUploadSize_, kLargestFileKb, kMostFilesKept))
        RuvodiLog(kLogPostingComponent, kLogInfo, "", "%s: posting failed", "RecurringLogPosting");
    }
    const auto wait = std::min(nextIntervalUpload_, nextSizeCheck_) - t;
    // The wait releases the mutex, which is how Stop gets in. An early wake does no harm: the loop
    // compares both due times again and posts only what is due.
    if (wait > std::chrono::steady_clock::duration::zero()) loopWake_.wait_for(lock, wait);
  }
}

// False means that a stop cut the work short; refused uploads or a missing token still give true,
// as their files simply stay for a later round. Sizes are in kilobytes, and mostKept limits the
// files left after the round.
bool RuvodiLogPosting::PostLogFile(uint64_t thresholdKb, uint64_t largestKb, size_t mostKept) {
  const auto files = CollectLogFiles();
  if (files.empty() || Stopped()) return true;
  struct Pending {
    std::string path;
    uint64_t size;
  };
  std::vector<Pending> pending;
  uint64_t total = 0;
  for (const auto& path : files) {
    if (Stopped()) return false;
    uint64_t size = 0;
    // A file without a readable size is not added to the pending list, so this round neither
    // counts, sends nor deletes it.
    if (!logPostingRegularFileSize(path, size)) {
      RuvodiLog(kLogPostingComponent, kLogError, "", "%s: File Size Calculation Failed", "PostLogFile");
    } else if (size > logPostingKilobytes(largestKb)) {
      RuvodiLog(kLogPostingComponent, kLogError, "", "%s: Log file too large to attempt upload, discarding it", "PostLogFile");
      logPostingRemove(path);
    } else {
      pending.push_back({path, size});
      total += size;
    }
  }
  // The threshold applies to the sum, not to each file: with 100 it is 102400 bytes, so files of
  // 60000 and 50000 bytes are sent together, while either alone would wait. The token is requested
  // only after this test, which spares a request when little has gathered.
  if (total >= logPostingKilobytes(thresholdKb)) {
    const std::string token = tokenSource_ ? tokenSource_() : LibraryAccessToken();
    if (!token.empty()) {
      std::vector<Pending> refused;
      for (const auto& file : pending) {
        if (Stopped()) return false;
        std::string content;
        HttpRestResponseData response;
        if (logPostingReadFile(file.path, content)) UploadLogData(content, token, response);
        const int code = response.httpResponseCode;
        if (code == 200 || code == 201 || code == 204) {
          logPostingRemove(file.path);
        } else if (code == 413) {
          // 413 is final for this file, as sending the same content again would be refused again;
          // other failures keep the file for a retry.
          RuvodiLog(kLogPostingComponent, kLogError, "", "%s: Upload got request-too-large error, discarding log file",
                    "PostLogFile");
          logPostingRemove(file.path);
        } else {
          RuvodiLog(kLogPostingComponent, kLogError, "", "%s: Failed to post logs with status %lu", "PostLogFile",
                    static_cast<unsigned long>(static_cast<long>(code)));
          refused.push_back(file);
        }
      }
      // From here on pending holds only the refused files. Without a token or below the threshold
      // it still holds them all, so the limit below applies in those cases too.
      pending = std::move(refused);
    }
  }
  if (pending.size() > mostKept) {
    const size_t excess = pending.size() - mostKept;
    RuvodiLog(kLogPostingComponent, kLogInfo, "", "%s: Too many log files for later retry, discarding %lu files",
              "PostLogFile", static_cast<unsigned long>(excess));
    // The list is sorted oldest first, so the excess is taken from the front: with 12 files and 10
    // to keep, entries 0 and 1 go.
    for (size_t i = 0; i < excess; ++i) {
      if (Stopped()) return false;
      logPostingRemove(pending[i].path);
    }
  }
  return true;
}

std::vector<std::string> RuvodiLogPosting::CollectLogFiles() const {
  std::string appId, appVersion;
  if (auto config = ruvodi::RuvodiLibFactory::GetLibConfig()) {
    appId = config->GetAppId();
    appVersion = config->GetAppVersion();
  }
  // The closing blank ends the version: for id "App" and version "1.2" the prefix does not match
  // "RuvodiClient_App1.25 x", nor "RuvodiClient_App1.2.log", which has no blank there.
  const std::string prefix1 = "RuvodiClient_" + appId + appVersion + " ";
  const std::string prefix2 = "RuvodiClientWF_" + appId + appVersion + " ";
  std::vector<std::string> files;
  std::string folder;
  if (OSUtils::GetRuvodiLogsFolder(folder) == 0) logPostingScanFolder(folder, prefix1, prefix2, files);
  folder.clear();
  if (OSUtils::GetUserLogsFolder(folder) == 0) logPostingScanFolder(folder, prefix1, prefix2, files);
  // Sorted across both folders together, because PostLogFile discards from the front of the list.
  std::sort(files.begin(), files.end(), CompareLogFileNames);
  return files;
}

bool RuvodiLogPosting::CompareLogFileNames(const std::string& a, const std::string& b) {
  // From the first blank of the file name: a blank in a folder name (a home
  // folder's, say) must not decide which file is the oldest.
  auto blankOf = [](const std::string& path) {
    const size_t name = path.rfind('/');
    return path.find(' ', name == std::string::npos ? 0 : name + 1);
  };
  const size_t blankA = blankOf(a);
  const size_t blankB = blankOf(b);
  if (blankA == std::string::npos || blankB == std::string::npos) return a < b;
  // Compares only the text from the blank on, so folder and prefix do not count:
  // "/b/RuvodiClientWF_A1 1" comes before "/a/RuvodiClient_A1 2".
  return a.compare(blankA, std::string::npos, b, blankB, std::string::npos) < 0;
}

HttpRequestStatus RuvodiLogPosting::UploadLogData(const std::string& content, const std::string& token,
                                                  HttpRestResponseData& response) {
  auto endpoints = ruvodi::RuvodiLibFactory::MakeEndpointConfig();
  const std::string base = endpoints ? endpoints->GetLogCollectionServiceBaseUrl() : std::string();
  // NOT_RUN leaves the response untouched. PostLogFile ignores the returned status and judges by
  // the response code alone.
  if (base.empty()) return HttpRequestStatus::NOT_RUN;
  auto config = ruvodi::RuvodiLibFactory::GetLibConfig();
  const ruvodi::internal::HttpFieldList headers = {
      {"Content-Type", "text/plain; charset=utf-8"},
      {"X-Api-Key", config ? config->GetClientId() : std::string()},
      {"Authorization", "Bearer " + token},
  };
  auto request = ruvodi::internal::HttpRestConnectorForPost(base + endpoints->GetLogCollectionPath(), headers, {},
                                                             content);
  if (!request) return HttpRequestStatus::NOT_RUN;
  // Storage is optional here: without it, or without a stored pair, the request goes out with no
  // proxy credentials.
  if (auto storage = ruvodi::RuvodiLibFactory::GetInstance()->MakeStorageManager(1)) {
    std::string user, password;
    // The stored pair belongs to the workflow service's proxy.
    if (storage->GetProxyCredentials(user, password) == 0)
      request->SetProxyCredentials(user, password, endpoints->GetWorkflowServiceBaseUrl());
  }
  const int timeoutSeconds = 60;
  return ruvodi::internal::SendHttpRequestSync(*request, response, timeoutSeconds, 0);
}

std::string RuvodiLogPosting::LibraryAccessToken() {
  auto library = ruvodi::RuvodiAppLib::GetInstance();
  const auto cached = library->DovCachedAccessToken();
  // The cached answer is the token itself, whereas the fresh one below is a JSON document from
  // which the token must be taken.
  if (cached.status.value() == 0 && !cached.answer.empty()) return cached.answer;
  RuvodiLog(kLogPostingComponent, kLogError, "", "%s: No Cached Access Token found with Status %lu", "PostLogFile",
            static_cast<unsigned long>(cached.status.value()));
  const auto fresh = library->DovAccessToken(true, false);
  std::string token;
  if (fresh.status.value() == 0 && fresh.result && !fresh.result->answer.empty())
    token = logPostingAccessTokenOf(fresh.result->answer);
  if (token.empty())
    RuvodiLog(kLogPostingComponent, kLogError, "", "%s: No Access Token found with Status %lu", "PostLogFile",
              static_cast<unsigned long>(fresh.status.value()));
  // May be empty; PostLogFile then sends nothing in this round.
  return token;
}

}  // namespace zaruz::ruvodicontroller
