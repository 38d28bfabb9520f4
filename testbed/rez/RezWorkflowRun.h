#pragma once
// One call of the stand-in library's install workflow: the status records it
// sends, the answers it honours, and what it installs.
//
// Records, in order: download started (kind 1), `steps` progress reports
// (kind 4), download finished (kind 2), install started (kind 5), `steps`
// progress reports; then, when the result is 0, the desktop application and the
// library's own copy are installed. Percent runs 0..50 through the download
// and 50..100 through the install.
//
// Answers:
//   2 pause    the library waits: it sends keep-alive records (kind 0, current
//              percent; paused at an error report: that record's error code
//              and retryable byte, else no error) every few milliseconds
//              until the answer is 3
//              (resume), 5 (retry) or 4 (cancel). Keep-alives are not of kind
//              4 because the installer's callback holds a pending cancel back
//              from kind-4 records, which would leave a paused library paused
//              for good.
//   4 cancel   the workflow ends with 215 (REZ_STATUS_DOWNLOAD_CANCELED); a
//              cancel during the download first sends a download-failed record
//              (kind 3) with error 215 and cancelShare = percent of the
//              download done (0..100).
//   5 retry    the proxy user name and password the callback wrote into the
//              record (offsets 40 and 48, when not null) are copied at once and
//              used from then on.
//   0, other   go on.
//
// The failing record (scenario "failAt") is a kind-4 report with the
// scenario's error code and retryable byte. Its answer decides:
//   5, or 2 followed by 3 or 5   the step is tried again (counted in "retries");
//   4                            a retryable error ends as cancelled (215), a
//                                non-retryable one as failed;
//   anything else                failed.
// Failed: the workflow returns the error code, after a download-failed record
// when the download was running. A step is tried at most 100 times.
//
// Status parameters (see RezStatusText.h): "result", "errorCode" (last error
// reported, 0 for none), "retries", "proxyCredentialsReceived" ("true" once a
// retry handed credentials over; the credentials themselves are never put
// into the text), "scenario" (its file, or "none"), "installMode",
// "desktopAppVersion" (installed after the call, may be empty) and, when the
// install failed, "installError".

#include <cstdint>
#include <string>

#include "app/rez_abi.h"
#include "testbed/rez/RezScenario.h"
#include "testbed/rez/RezStatusText.h"

namespace zzrez {

class RezWorkflowRun {
 public:
  // Kind of the records sent while paused.
  static constexpr int32_t kKeepAliveKind = 0;
  static constexpr int kMaxAttempts = 100;

  // params must carry a callback; its texts are copied here. root: the private
  // root (RezLocations::privateRoot); "" refuses to install (result 44).
  // libraryPath: the file to install as the machine's copy.
  RezWorkflowRun(const REZWorkflowParams& params, const RezScenario& scenario,
                 const std::string& root, const std::string& libraryPath);

  // Runs the workflow on the calling thread; returns its result.
  int32_t run();

  const RezStatusText::Params& statusParams() const { return status_; }

 private:
  enum Flow { kGoOn, kCancelled, kFailed };
  enum Pause { kResumed, kRetried, kCancelledWhilePaused };

  REZProgressInfo record(int32_t kind, float percent) const;
  int32_t send(REZProgressInfo& r);
  Flow announce(REZProgressInfo r);
  Flow answered(int32_t answer, const REZProgressInfo& r);
  // error/retryable: what the keep-alives carry (the error that paused it).
  Pause waitWhilePaused(int32_t error = 0, bool retryable = false);
  Flow progress(int index, float percent);
  bool stillFailing(int attempt) const;
  void takeCredentials(const REZProgressInfo& r);
  int32_t end(Flow flow);
  bool installAll();
  int32_t finish(int32_t result);

  REZStatusCallback callback_;
  int32_t installMode_;
  RezScenario scenario_;
  std::string root_;
  std::string libraryPath_;
  std::string user_;
  std::string password_;
  bool credentialsReceived_ = false;
  int retries_ = 0;
  int32_t reportedError_ = 0;
  bool downloading_ = false;
  float percent_ = 0.0f;
  int64_t downloadStartMs_ = 0;
  uint32_t sequence_ = 0;
  std::string installError_;
  RezStatusText::Params status_;
};

}  // namespace zzrez
