#pragma once
// The recurring upload of the library's closed (rotated) log files to the
// maker's log-collection service, run by the controller for its whole life on
// the thread "RecurringLogPosting".
//
// Settings: "<Ruvodi logs>/RuvodiClient_<appId>.ruvodilogcontrolconfig"
// (LogControl), read once when the loop starts; the text up to the first byte
// 0xFF. A missing or unparsable file gives the defaults; a value of the wrong
// kind logs "Invalid Json" and keeps the settings as they were.
//
// The loop: a size check (threshold maxFileUploadSize) first after 5 s (after
// 300 s without uploadOnSessionStart), then every 30 minutes; an interval
// upload (threshold minFileUploadSize) every uploadInterval. A pass
// (PostLogFile) lists the pending files, deletes those over 20000 KB, and when
// the pending total reaches the threshold posts each file with an access
// token: 200/201/204 and 413 delete it, anything else keeps it. At most 50
// files are kept for later (the oldest go).
//
// Pending files: regular files (never a link) whose names contain
// "RuvodiClient_<appId><appVersion> " or "RuvodiClientWF_<appId><appVersion> "
// in the Ruvodi logs folder and the user's Logs folder; the blank leaves out
// the file in use. A file is opened without following a link and deleted only
// while its name still names a regular file, so a planted link never makes
// the library read, send or delete another file. Neither the token nor the
// files' content reach the log.
//
// Shutdown: the loop ends when Stop is called or the controller's stop check
// answers true; Stop wakes it and waits for its thread. HTTP traffic in flight
// is the controller's to cancel (HttpRequest::CancelAllRequests) before.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "client/platform/HttpRequestParams.h"

namespace zaruz::ruvodicontroller {

// The loop's fixed periods; tests shorten them.
struct LogPostingTimings {
  std::chrono::milliseconds firstCheckOnSessionStart{5000};
  std::chrono::milliseconds firstCheckLater{300000};
  std::chrono::milliseconds sizeCheckPeriod{1800000};
};

class RuvodiLogPosting {
 public:
  using StopCheck = std::function<bool()>;
  // The access token for the uploads, "" when there is none.
  using TokenSource = std::function<std::string()>;

  static constexpr uint64_t kLargestFileKb = 20000;
  static constexpr size_t kMostFilesKept = 50;

  // Empty stop check: only Stop ends the loop. Empty token source: the
  // library's (LibraryAccessToken).
  explicit RuvodiLogPosting(StopCheck controllerStopped = {}, LogPostingTimings timings = {},
                            TokenSource tokenSource = {});
  ~RuvodiLogPosting();  // Stop()
  RuvodiLogPosting(const RuvodiLogPosting&) = delete;
  RuvodiLogPosting& operator=(const RuvodiLogPosting&) = delete;

  // Starts the loop once; later calls do nothing.
  void Start();
  // Ends the loop promptly (a pass in progress ends at its next file) and
  // waits for its thread. For good: a later Start does nothing.
  void Stop();

  // The loop itself (what Start runs on its thread).
  void RecurringLogPosting();
  // Reads the settings file into the settings below.
  void ReadLogControlSettings();
  // One pass; false only when the shutdown came during it.
  bool PostLogFile(uint64_t thresholdKb, uint64_t largestKb, size_t mostKept);
  // Full paths of the pending files, oldest first (CompareLogFileNames).
  std::vector<std::string> CollectLogFiles() const;
  // From the first blank of each path when both have one, else whole paths,
  // byte by byte.
  static bool CompareLogFileNames(const std::string& a, const std::string& b);
  // POSTs the content to "<log-collection base URL>/obrim/v1" (60 s, no
  // retry); NOT_RUN when no request could be built.
  ruvodi::internal::HttpRequestStatus UploadLogData(const std::string& content, const std::string& token,
                                                    ruvodi::internal::HttpRestResponseData& response);
  // The cached access token, else the "access_token" of a fresh one.
  static std::string LibraryAccessToken();

  uint64_t GetMinFileUploadSize() const { return minFileUploadSize_.load(); }
  uint64_t GetMaxFileUploadSize() const { return maxFileUploadSize_.load(); }
  uint64_t GetUploadInterval() const { return uploadInterval_.load(); }
  bool GetUploadOnSessionStart() const { return uploadOnSessionStart_.load(); }

 private:
  bool Stopped() const;

  const StopCheck controllerStopped_;
  const LogPostingTimings timings_;
  const TokenSource tokenSource_;
  std::atomic<uint64_t> minFileUploadSize_{500};
  std::atomic<uint64_t> maxFileUploadSize_{1000};
  std::atomic<uint64_t> uploadInterval_{86400000};
  std::atomic<bool> uploadOnSessionStart_{true};
  std::atomic<bool> stopping_{false};
  std::mutex loopMutex_;
  std::condition_variable loopWake_;
  std::chrono::steady_clock::time_point nextIntervalUpload_;  // under loopMutex_
  std::chrono::steady_clock::time_point nextSizeCheck_;       // under loopMutex_
  std::mutex threadMutex_;
  std::future<void> thread_;  // under threadMutex_
  bool started_ = false;      // under threadMutex_
};

}  // namespace zaruz::ruvodicontroller
