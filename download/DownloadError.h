#pragma once
// The engine's internal description of one failure, judged by RetryPolicy.

#include <cstdint>
#include <string>

namespace zevado {

enum DownloadErrorType : int32_t {
  ERROR_TYPE_NONE = 0,
  ERROR_FILE_SYSTEM = 1,  // code: errno, or 10020 / 10030 from the file layer
  ERROR_FILE_ACCESS_DENIED = 2,
  ERROR_FILE_DISK_FULL = 3,
  ERROR_HTTP_REQUEST_FAILED = 4,
  ERROR_HTTP_FATAL = 5,
  ERROR_HTTP_NOT_FOUND = 6,
  ERROR_HTTP_SERVER_UNREACHABLE = 7,
  ERROR_HTTP_CONNECTION_ERR = 8,
  http_timeout_error = 9,
  ERROR_HTTP_AUTHENTICATION = 10,
  ERROR_HTTP_PROXY_AUTHENTICATION = 11,
  ERROR_HTTP_INTERMITTENT = 12,
  http_backoff_error = 13,
  ERROR_HTTP_PARSE_FAILURE = 14,
  ERROR_HTTP_REDIRECTION_LOOP = 15,
  ERROR_DEAD_CONNECTIONS = 16,
  ERROR_HTTP_STREAM_UNKNOWN = 17,
  ERROR_SEGMENT_VALIDATION_FAILURE = 18,
  ERROR_HTTP_INTERNAL = 19,
};

// Extended codes of file-layer failures (type ERROR_FILE_SYSTEM).
constexpr int64_t kFileErrorNoSpace = 10020;  // no room on the volume or in the quota
constexpr int64_t kFileErrorOther = 10030;    // any other file failure

// The message of the ERROR_HTTP_FATAL error a ranged request reports when the
// server's answer shows that the file changed since the run's size request
// (another strong ETag, or the whole file for an If-Range request). The
// manager reports such an error as a changed file.
constexpr const char* kFileChangedDuringRunMessage =
    "file changed on the server during the download";

struct DownloadError {
  int32_t type = ERROR_TYPE_NONE;  // a DownloadErrorType
  int64_t code = 0;                // HTTP status, errno, stream or engine code
  uint64_t retryAfterSeconds = 0;  // the server's Retry-After (back-off errors)
  std::string message;
  uint64_t segmentIndex = 0;  // the segment concerned (validation failures)
  // Set by the job whose segment's request failed: segmentIndex is that
  // segment, bytesReached the bytes of it held when the request failed.
  bool fromSegment = false;
  uint64_t bytesReached = 0;
};

}  // namespace zevado
