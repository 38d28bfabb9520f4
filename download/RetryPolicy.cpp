/*
 * Turns each failure into a decision by raising a counter for its type and, where a limit applies,
 * comparing the new count with it. decide() fills a single record, which copyDecision() hands out
 * until the next decide() overwrites it. Request failures of a segment must also pass a
 * per-segment count that outlives resets of the type counts, and validation failures have a
 * per-segment map of their own. Nothing here sleeps or retries: the caller acts on the returned
 * action and reports progress through the reset methods.
 */
#include "download/RetryPolicy.h"

#include <cerrno>

#include "download/DLEErrorCode.h"
#include "download/DownloadJob.h"
#include "download/EngineLog.h"
#include "download/LocalFileAccess.h"

namespace zevado {

namespace {

constexpr uint64_t kRetryLimit = 12;
constexpr uint64_t kBackoffLimit = 2;
constexpr uint64_t kSegmentValidationLimit = 10;

}  // namespace

RetryPolicy::RetryPolicy(RandomSource& random)
    : random_(random),
      intermittentTypes_{http_timeout_error, ERROR_HTTP_PARSE_FAILURE, ERROR_HTTP_INTERMITTENT,
                         ERROR_HTTP_CONNECTION_ERR} {}

int32_t RetryPolicy::decide(const DownloadError& error) {
  decision_.extendedErrorCode = error.code;
  decision_.message = error.message;
  // These defaults stand for every case that sets only an error type: pause, and let the user try
  // again.
  decision_.userRetryable = true;
  decision_.recoveryAction = ACTION_PAUSE;
  // A wait belongs only to the decision that asks for it.
  decision_.retryWaitSeconds = 0;

  // A type seen for the first time starts at zero. The reference points into the map, so a case
  // below restarts its count by assigning to it.
  uint64_t& counter = typeCounts_[error.type];
  uint64_t previous = counter;
  // count is a copy and keeps its value for the log lines after counter is set back to 0.
  uint64_t count = ++counter;

  switch (error.type) {
    case ERROR_TYPE_NONE:
      decision_.errorType = ERROR_NONE;
      decision_.recoveryAction = ACTION_NONE;
      break;
    case ERROR_FILE_SYSTEM:
      // Replaces the message copied above with the mapped text, and turns userRetryable off for a
      // code it does not recognise.
      mapFileSystemError(error.code, "", decision_);
      decision_.recoveryAction = ACTION_PAUSE;
      break;
    case ERROR_FILE_ACCESS_DENIED:
      decision_.errorType = ERROR_WRITE_PERMISSION;
      break;
    case ERROR_FILE_DISK_FULL:
      decision_.errorType = ERROR_OUTPUT_DISK_FULL;
      break;
    case ERROR_HTTP_PROXY_AUTHENTICATION:
      decision_.errorType = ERROR_PROXY_AUTHENTICATION_REQUIRED;
      break;
    case ERROR_DEAD_CONNECTIONS:
      decision_.errorType = ERROR_SERVER_UNRESPONSIVE;
      break;
    case ERROR_HTTP_NOT_FOUND:
      decision_.errorType = ERROR_HTTP_INVALID_URL;
      decision_.userRetryable = false;
      decision_.recoveryAction = ACTION_FATAL;
      break;
    case ERROR_HTTP_AUTHENTICATION:
      engineLogger().info("Setting Fatal error for status code 401");
      decision_.errorType = ERROR_CLIENT_AUTHENTICATION_REQUIRED;
      decision_.userRetryable = false;
      decision_.recoveryAction = ACTION_FATAL;
      break;
    case ERROR_HTTP_SERVER_UNREACHABLE:
      decision_.errorType = ERROR_NETWORK_UNAVAILABLE;
      // This type is not among intermittentTypes_, so resetIntermittentCounts() leaves its count
      // alone and only clearTypeCounts() brings the retries back.
      if (count <= kRetryLimit) {
        decision_.recoveryAction = ACTION_RETRY_NOW;
      } else {
        // The count stays: every later unreachable error of this run pauses too.
        engineLogger().error("RetryPolicy",
                             "Retry count overshoot for ERROR_HTTP_SERVER_UNREACHABLE - %llu",
                             static_cast<unsigned long long>(count));
      }
      break;
    case ERROR_HTTP_CONNECTION_ERR:
    case http_timeout_error:
    case ERROR_HTTP_INTERMITTENT:
    case ERROR_HTTP_PARSE_FAILURE: {
      bool connection = error.type == ERROR_HTTP_CONNECTION_ERR || error.type == http_timeout_error;
      decision_.errorType = connection ? ERROR_SERVER_UNRESPONSIVE : ERROR_HTTP_FAILURE;
      // Evaluated before the condition, not inside it: short-circuiting there would leave the
      // segment's failure uncounted whenever the type is over its own limit.
      bool segmentOverLimit = segmentFailureOverLimit(error);
      if (count <= kRetryLimit && !segmentOverLimit) {
        decision_.recoveryAction = ACTION_RETRY_NOW;
      } else if (count <= kRetryLimit) {
        // Prints the limit plus one because the segment's count has already gone back to 0. The
        // type count is left as it is, since only the segment reached its limit.
        engineLogger().info("Retry count overshoot for segment %llu - %llu",
                            static_cast<unsigned long long>(error.segmentIndex),
                            static_cast<unsigned long long>(kRetryLimit + 1));
      } else {
        // The next failure of this type counts as 1 again, so a resumed download gets twelve more
        // retries.
        counter = 0;
        const char* name = error.type == ERROR_HTTP_CONNECTION_ERR ? "ERROR_HTTP_CONNECTION_ERR"
                           : error.type == http_timeout_error      ? "http_timeout_error"
                                                                   : "ERROR_HTTP_INTERMITTENT";
        engineLogger().info("Retry count overshoot for %s - %llu", name,
                            static_cast<unsigned long long>(count));
      }
      break;
    }
    case http_backoff_error:
      decision_.errorType = ERROR_HTTP_FAILURE;
      if (count <= kBackoffLimit) {
        // Drawn even when Retry-After wins below, so an injected source advances by one draw for
        // each wait granted.
        uint32_t r = random_.next();
        // The random part keeps clients that failed together from coming back together. With r = 7
        // the first wait is 10 + 7 % 5 = 12 s and the second 30 + 7 % 10 = 37 s.
        int64_t wait = previous == 0 ? 10 + r % 5 : 30 + r % 10;
        // The server's Retry-After (already within the client's limit) is
        // what it asks for: waited as it is, instead of the engine's own guess.
        uint64_t serverWait = error.retryAfterSeconds;
        // Zero means the server named no wait, so a Retry-After of 0 also falls back to the
        // engine's own value.
        decision_.retryWaitSeconds = serverWait > 0 ? static_cast<int64_t>(serverWait) : wait;
        decision_.recoveryAction = ACTION_WAIT_AND_RETRY;
        engineLogger().info("Retrying in http_backoff_error. Retry Count- %llu, Retry Val- %lld",
                            static_cast<unsigned long long>(count), static_cast<long long>(wait));
      } else {
        // The decision stays at the default pause with no wait, and the next back-off error finds
        // previous == 0 and starts again with the short wait.
        counter = 0;
        engineLogger().info("Retry count overshoot for http_backoff_error - %llu",
                            static_cast<unsigned long long>(count));
      }
      break;
    case ERROR_SEGMENT_VALIDATION_FAILURE: {
      decision_.errorType = ERROR_DOWNLOAD_FILE_INVALID;
      // Keyed by segment, so single failures spread over many segments do not add up to a fatal
      // one; the type count raised above plays no part here.
      uint64_t& segment = segmentCounts_[error.segmentIndex];
      uint64_t segmentFailures = ++segment;
      if (segmentFailures <= kSegmentValidationLimit) {
        decision_.recoveryAction = ACTION_RETRY_NOW;
      } else {
        // The only place that lowers this count: neither clearTypeCounts() nor segmentCompleted()
        // touches segmentCounts_.
        segment = 0;
        decision_.recoveryAction = ACTION_FATAL;
        engineLogger().info("Retry count overshoot for ERROR_SEGMENT_VALIDATION_FAILURE - %llu",
                            static_cast<unsigned long long>(segmentFailures));
      }
      break;
    }
    default:  // 4, 5, 15, 17, 19 and every unknown type
      decision_.errorType = ERROR_HTTP_FAILURE;
      decision_.userRetryable = false;
      decision_.recoveryAction = ACTION_FATAL;
      break;
  }
  return decision_.recoveryAction;
}

void RetryPolicy::copyDecision(DLEErrorInfo& out) const {
  out.errorType = decision_.errorType;
  out.extendedErrorCode = decision_.extendedErrorCode;
  out.message = decision_.message;
  out.retryWaitSeconds = decision_.retryWaitSeconds;
  out.userRetryable = decision_.userRetryable;
  out.recoveryAction = decision_.recoveryAction;
}

bool RetryPolicy::segmentFailureOverLimit(const DownloadError& error) {
  // Leaving before the lookup keeps failures without a segment request from creating an entry in
  // the map.
  if (!error.fromSegment) return false;
  SegmentFailures& segment = segmentFailures_[error.segmentIndex];
  // Data flowing on other connections resets the type counts; only getting
  // further than before shows that asking this segment again helps. A whole
  // chunk further, not a byte: a cut that moves on by a few bytes per answer
  // would otherwise restart the count at every answer and never end.
  if (error.bytesReached >= segment.progressMark + kSerializationChunkBytes) {
    // With a 256 KiB chunk, a first failure at 300 KiB moves the mark from 0 to 300 KiB; a second
    // at 500 KiB is no progress, as 556 KiB would be needed.
    segment.progressMark = error.bytesReached;
    segment.count = 0;
  }
  // Raised after the possible reset, so a failure that made progress counts as 1, not 0.
  if (++segment.count <= kRetryLimit) return false;
  // Only the count restarts. The mark stays, so bytes already reached before the pause do not pass
  // for progress after it.
  segment.count = 0;
  return true;
}

// Drops the progress mark along with the count. Validation failures are kept, so a segment that
// arrives whole each time but fails validation still reaches its limit.
void RetryPolicy::segmentCompleted(uint64_t segmentIndex) { segmentFailures_.erase(segmentIndex); }

void RetryPolicy::clearTypeCounts() { typeCounts_.clear(); }

// Leaves segmentFailures_ alone; otherwise data on one connection would keep clearing the limit of
// a segment stuck on another.
void RetryPolicy::resetIntermittentCounts() {
  for (int32_t type : intermittentTypes_) {
    auto it = typeCounts_.find(type);
    if (it == typeCounts_.end()) continue;
    engineLogger().info("resetting intermitent error %d from to %llu to 0", type,
                        static_cast<unsigned long long>(it->second));
    // Erasing equals zeroing: typeCount() reports 0 for a missing entry and decide() creates it
    // anew.
    typeCounts_.erase(it);
  }
}

uint64_t RetryPolicy::typeCount(int32_t type) const {
  auto it = typeCounts_.find(type);
  return it == typeCounts_.end() ? 0 : it->second;
}

uint64_t RetryPolicy::segmentCount(uint64_t segmentIndex) const {
  auto it = segmentCounts_.find(segmentIndex);
  return it == segmentCounts_.end() ? 0 : it->second;
}

uint64_t RetryPolicy::segmentFailureCount(uint64_t segmentIndex) const {
  auto it = segmentFailures_.find(segmentIndex);
  return it == segmentFailures_.end() ? 0 : it->second.count;
}

// Narrower than ACTION_FATAL from decide(), which also covers unknown types and a segment's
// eleventh validation failure.
bool RetryPolicy::isJobFatalType(int32_t type) {
  return type == ERROR_HTTP_REQUEST_FAILED || type == ERROR_HTTP_FATAL ||
         type == ERROR_HTTP_NOT_FOUND || type == ERROR_HTTP_AUTHENTICATION;
}

// Does not write out.retryWaitSeconds; decide() has already zeroed it before calling.
void RetryPolicy::mapFileSystemError(int64_t code, const std::string& path, DLEErrorInfo& out) {
  out.extendedErrorCode = code;
  out.recoveryAction = ACTION_PAUSE;
  out.userRetryable = true;
  // 513 and 514 are the codes other platforms' file managers report.
  if (code == EACCES || code == EPERM || code == EROFS || code == 513) {
    out.errorType = ERROR_WRITE_PERMISSION;
    out.message =
        "Access is denied to read or write the file (or directory) at the given location: " + path;
  } else if (code == ENAMETOOLONG || code == EINVAL || code == EILSEQ || code == 514) {
    out.errorType = ERROR_BAD_PATH_NAME;
    out.message =
        "The path used is invalid or unavailable and hence operation is not permitted at this "
        "path:" +
        path;
  } else if (code == kFileErrorNoSpace || code == ENOSPC || code == EDQUOT) {
    out.errorType = ERROR_OUTPUT_DISK_FULL;
    out.message = "The disk is full to create file at:" + path;
  } else {
    out.errorType = ERROR_FILE_HANDLING;
    out.message = "There is some error in handling the file system.";
    // The cause is unknown, so no user retry is offered, yet the action remains ACTION_PAUSE.
    out.userRetryable = false;
  }
}

// The result can be passed to mapFileSystemError() as its code, where kFileErrorNoSpace becomes
// ERROR_OUTPUT_DISK_FULL.
int64_t RetryPolicy::classifyFileFailure(const std::string& path, IQuotaProvider& quota) {
  return diagnoseFileError(path, quota);
}

}  // namespace zevado
