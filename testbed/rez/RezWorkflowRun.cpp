/*
 * Plays an install workflow against a status callback: every record goes out through one sending
 * step, and the answer becomes a flow value that tells the run to go on, stop as cancelled or stop
 * as failed. Pauses, retries and credential handovers happen inside that exchange and update the
 * object's fields. The run ends by collecting those fields into the status parameters, which are
 * empty until then. Steps are numbered straight through download and install, so one scenario
 * index can pick a failing step in either half.
 */
#include "testbed/rez/RezWorkflowRun.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "testbed/rez/RezLocations.h"
#include "testbed/rez/RezMachineInstaller.h"
#include "testbed/rez/RezPayload.h"

namespace zzrez {

namespace {

constexpr size_t kMaxCredentialBytes = 4096;
constexpr auto kKeepAliveInterval = std::chrono::milliseconds(5);

// Reads at most 4096 bytes, so a text with no terminator in that range is cut there; null becomes
// the empty string.
std::string bounded(const char* text) {
  return text ? std::string(text, ::strnlen(text, kMaxCredentialBytes)) : std::string();
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

RezWorkflowRun::RezWorkflowRun(const REZWorkflowParams& params, const RezScenario& scenario,
                               const std::string& root, const std::string& libraryPath)
    : callback_(params.statusCallback),
      installMode_(params.installMode),
      scenario_(scenario),
      root_(root),
      libraryPath_(libraryPath),
      user_(bounded(params.proxyUser)),
      password_(bounded(params.proxyPassword)) {}

REZProgressInfo RezWorkflowRun::record(int32_t kind, float percent) const {
  REZProgressInfo r;
  std::memset(&r, 0, sizeof r);
  r.percent = percent;
  r.kind = kind;
  return r;
}

int32_t RezWorkflowRun::send(REZProgressInfo& r) {
  if (scenario_.stepDelayMs > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(scenario_.stepDelayMs));
  // The counter is raised first, so the first record carries 1; keep-alives count too. Both
  // pointers are then cleared, so a non-null one after the callback was put there by the callback.
  ++sequence_;
  std::memcpy(r.libPrivate, &sequence_, sizeof sequence_);
  r.proxyUser = nullptr;
  r.proxyPassword = nullptr;
  return callback_(&r);
}

RezWorkflowRun::Flow RezWorkflowRun::announce(REZProgressInfo r) {
  int32_t answer = send(r);
  return answered(answer, r);
}

RezWorkflowRun::Flow RezWorkflowRun::answered(int32_t answer, const REZProgressInfo& r) {
  switch (answer) {
    case REZ_ANSWER_PAUSE:
      return waitWhilePaused() == kCancelledWhilePaused ? kCancelled : kGoOn;
    case REZ_ANSWER_CANCEL:
      return kCancelled;
    case REZ_ANSWER_RETRY:
      takeCredentials(r);
      return kGoOn;
    default:
      return kGoOn;
  }
}

RezWorkflowRun::Pause RezWorkflowRun::waitWhilePaused(int32_t error, bool retryable) {
  // Leaves only on resume, retry or cancel; a repeated pause or any other answer sends a fresh
  // keep-alive after the next 5 ms sleep.
  for (;;) {
    std::this_thread::sleep_for(kKeepAliveInterval);
    REZProgressInfo r = record(kKeepAliveKind, percent_);
    // The installer hands proxy credentials over only with a retry answered to
    // a record of error 212, so the error that paused the workflow stays on
    // every record until it is answered.
    r.errorCode = error;
    r.retryable = retryable ? 1 : 0;
    switch (send(r)) {
      case REZ_ANSWER_RESUME:
        return kResumed;
      case REZ_ANSWER_RETRY:
        takeCredentials(r);
        return kRetried;
      case REZ_ANSWER_CANCEL:
        return kCancelledWhilePaused;
      default:
        break;  // still paused
    }
  }
}

bool RezWorkflowRun::stillFailing(int attempt) const {
  // Attempts count from 0, so a fail count of 2 fails attempts 0 and 1. With required credentials,
  // later attempts go on failing until both texts match the scenario's.
  if (attempt < scenario_.effectiveFailCount()) return true;
  return scenario_.requireCredentials &&
         (user_ != scenario_.proxyUser || password_ != scenario_.proxyPassword);
}

void RezWorkflowRun::takeCredentials(const REZProgressInfo& r) {
  // A null pointer leaves the stored text as it is, so a name alone can be replaced; an empty but
  // non-null text does overwrite it and counts as received.
  if (!r.proxyUser && !r.proxyPassword) return;
  if (r.proxyUser) user_ = bounded(r.proxyUser);
  if (r.proxyPassword) password_ = bounded(r.proxyPassword);
  credentialsReceived_ = true;
}

RezWorkflowRun::Flow RezWorkflowRun::progress(int index, float percent) {
  percent_ = percent;
  // Each pass either reports the step normally and returns, or sends the failing record and lets
  // its answer decide whether another pass follows. After 100 failing passes the step is given up
  // as failed.
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    if (index != scenario_.failAt || !stillFailing(attempt))
      return announce(record(REZ_PROGRESS_REPORT, percent));

    REZProgressInfo r = record(REZ_PROGRESS_REPORT, percent);
    r.errorCode = scenario_.errorCode;
    r.retryable = scenario_.retryable ? 1 : 0;
    // Not reset when a later attempt succeeds, so the status can show this error beside a result
    // of 0.
    reportedError_ = scenario_.errorCode;
    const int32_t answer = send(r);
    if (answer == REZ_ANSWER_RETRY) {
      takeCredentials(r);
    } else if (answer == REZ_ANSWER_PAUSE) {
      if (waitWhilePaused(scenario_.errorCode, scenario_.retryable) == kCancelledWhilePaused)
        return scenario_.retryable ? kCancelled : kFailed;
    } else if (answer == REZ_ANSWER_CANCEL && scenario_.retryable) {
      return kCancelled;
    } else {
      return kFailed;
    }
    ++retries_;
  }
  return kFailed;
}

int32_t RezWorkflowRun::end(Flow flow) {
  const int32_t code =
      flow == kCancelled ? static_cast<int32_t>(REZ_STATUS_DOWNLOAD_CANCELED) : scenario_.errorCode;
  if (downloading_) {
    REZProgressInfo r = record(REZ_PROGRESS_DOWNLOAD_FAILED, percent_);
    r.errorCode = code;
    if (flow == kCancelled) {
      // Download percent runs to 50, so doubling gives the share of the download: 25 becomes 50.
      r.cancelShare = percent_ * 2.0f;
    } else {
      r.subErrorCode = scenario_.subErrorCode;
      r.errorDetail = scenario_.errorDetail.empty() ? nullptr : scenario_.errorDetail.c_str();
    }
    r.timeValue = static_cast<int32_t>(nowMs() - downloadStartMs_);
    send(r);  // the answer to a failure report changes nothing
  }
  return code;
}

bool RezWorkflowRun::installAll() {
  if (root_.empty()) {
    installError_ = "no private root (ZADARIZIZO_ROOT): the stand-in installs nowhere else";
    return false;
  }
  return RezMachineInstaller::installDesktopApp(RezLocations::utilitiesFolder(root_),
                                                &installError_) &&
         RezMachineInstaller::installLibraryCopy(libraryPath_, RezLocations::coreFolder(root_),
                                                 &installError_) &&
         RezMachineInstaller::writeLaunchAgent(root_, RezLocations::utilitiesFolder(root_),
                                               &installError_);
}

int32_t RezWorkflowRun::finish(int32_t result) {
  status_.clear();
  status_.emplace_back("result", std::to_string(result));
  status_.emplace_back("errorCode", std::to_string(reportedError_));
  status_.emplace_back("retries", std::to_string(retries_));
  status_.emplace_back("proxyCredentialsReceived", credentialsReceived_ ? "true" : "false");
  status_.emplace_back("scenario", scenario_.source.empty() ? "none" : scenario_.source);
  status_.emplace_back("installMode", std::to_string(installMode_));
  status_.emplace_back("desktopAppVersion", root_.empty()
                                                ? ""
                                                : RezMachineInstaller::installedDesktopAppVersion(
                                                      RezLocations::utilitiesFolder(root_)));
  if (!installError_.empty()) status_.emplace_back("installError", installError_);
  return result;
}

int32_t RezWorkflowRun::run() {
  // An already installed desktop application of the same version ends the run before the first
  // record, unless the scenario fixes a result.
  if (!scenario_.hasResult && !root_.empty() &&
      RezMachineInstaller::installedDesktopAppVersion(RezLocations::utilitiesFolder(root_)) ==
          kDesktopAppVersion) {
    return finish(REZ_WORKFLOW_UP_TO_DATE);
  }
  const int steps = scenario_.steps;

  downloading_ = true;
  downloadStartMs_ = nowMs();
  Flow flow = announce(record(REZ_PROGRESS_DOWNLOAD_STARTED, 0.0f));
  // The float factor comes first, which avoids integer division: with 4 steps the reports read
  // 12.5, 25, 37.5 and 50.
  for (int i = 1; flow == kGoOn && i <= steps; ++i) flow = progress(i, 50.0f * i / steps);
  if (flow != kGoOn) return finish(end(flow));

  // Cleared before the finished record goes out, so a cancel from here on ends without a
  // download-failed record.
  downloading_ = false;
  REZProgressInfo done = record(REZ_PROGRESS_DOWNLOAD_FINISHED, 50.0f);
  const int64_t elapsed = nowMs() - downloadStartMs_;
  done.timeValue = static_cast<int32_t>(elapsed);
  // An elapsed time of 0 ms is taken as 1 to avoid dividing by zero; 4 ms gives 262144.
  done.downloadRate = 1048576.0f / static_cast<float>(elapsed > 0 ? elapsed : 1);
  flow = announce(done);
  if (flow == kGoOn) flow = announce(record(REZ_PROGRESS_INSTALL_STARTED, 50.0f));
  // Install steps continue the numbering: with 4 steps, index 6 is the second install step, at 75
  // percent.
  for (int i = 1; flow == kGoOn && i <= steps; ++i)
    flow = progress(steps + i, 50.0f + 50.0f * i / steps);
  if (flow != kGoOn) return finish(end(flow));

  // A nonzero scenario result skips the installation and is returned as it stands.
  int32_t result = scenario_.hasResult ? scenario_.result : 0;
  if (result == 0 && !installAll()) result = REZ_STATUS_FILE_CREATE_ERROR;
  return finish(result);
}

}  // namespace zzrez
