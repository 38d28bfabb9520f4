#pragma once
// Judges every engine failure: counts how often each kind happened, maps it
// to the public DLEErrorCode and decides what the download does next (retry
// now, wait and retry, pause for the user, or stop for good).
//
// Limits per run (count = errors of that type judged so far, this one included):
// - ERROR_HTTP_CONNECTION_ERR, http_timeout_error, ERROR_HTTP_INTERMITTENT,
//   ERROR_HTTP_PARSE_FAILURE: retry while count <= 12; the 13th pauses and the
//   count restarts;
// - ERROR_HTTP_SERVER_UNREACHABLE: retry while count <= 12; the 13th and every
//   later one pause;
// - http_backoff_error: the 1st waits 10..14 s, the 2nd 30..39 s, or either waits
//   the server's Retry-After when it gave one; the 3rd pauses and the count restarts;
// - the same four types, raised by a segment's request (fromSegment), also
//   count per segment: the segment's 13th failure pauses with that type's
//   decision even while data flowing elsewhere keeps the type count low, and
//   the segment's count restarts. A segment's count goes back to 0 only when
//   it completes (segmentCompleted) or at a failure that counts as progress:
//   one that held at least one whole hand-over chunk (kSerializationChunkBytes,
//   256 KiB) more of the segment than the failure last counted as progress
//   (than none, before the first). A segment asked for again from its first
//   byte that breaks at the same place, or a few bytes later each time, ends
//   the download instead of fetching the same bytes forever.
//   The bound: each progress moves the mark on by a chunk or more and the mark
//   never passes the segment's length L, so in one run a segment's count
//   restarts at most floor(L / 256 KiB) times and the segment gets at most
//   12 * (floor(L / 256 KiB) + 1) + 1 failed answers, the last one pausing.
//   Answers that break off before the segment's last byte (every cut answer)
//   keep a segment of C chunks within 12 * C + 1: 13 below one chunk, 97 for
//   the default 2 MiB segment, 193 for the largest (4 MiB);
// - ERROR_SEGMENT_VALIDATION_FAILURE: per segment, retry while that segment's
//   count <= 10; the 11th is fatal (still user-retryable) and that segment's
//   count restarts;
// - ERROR_FILE_SYSTEM, ERROR_FILE_ACCESS_DENIED, ERROR_FILE_DISK_FULL,
//   ERROR_HTTP_PROXY_AUTHENTICATION, ERROR_DEAD_CONNECTIONS pause;
//   ERROR_HTTP_REQUEST_FAILED, ERROR_HTTP_FATAL, ERROR_HTTP_NOT_FOUND,
//   ERROR_HTTP_AUTHENTICATION, ERROR_HTTP_REDIRECTION_LOOP,
//   ERROR_HTTP_STREAM_UNKNOWN, ERROR_HTTP_INTERNAL and unknown types are fatal.
//
// Not locked: the download's policy is used under the download's statistics
// lock; a private policy belongs to one thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "download/DLEErrorInfo.h"
#include "download/DownloadError.h"
#include "download/IQuotaProvider.h"
#include "download/RandomSource.h"

namespace zevado {

class RetryPolicy {
 public:
  explicit RetryPolicy(RandomSource& random = RandomSource::system());

  // Judges one error; returns the action (a DLERecoveryAction) and keeps the
  // whole decision, retrievable with copyDecision.
  int32_t decide(const DownloadError& error);
  void copyDecision(DLEErrorInfo& out) const;
  const DLEErrorInfo& decision() const { return decision_; }

  // Forgets the type counts (not the per-segment counts): a run started well.
  void clearTypeCounts();
  // Data flowed again: forgets the counts of http_timeout_error,
  // ERROR_HTTP_PARSE_FAILURE, ERROR_HTTP_INTERMITTENT and ERROR_HTTP_CONNECTION_ERR.
  void resetIntermittentCounts();

  // The segment was received whole: its failure count is forgotten.
  void segmentCompleted(uint64_t segmentIndex);

  uint64_t typeCount(int32_t type) const;
  uint64_t segmentCount(uint64_t segmentIndex) const;
  // Request failures counted for the segment (connection, time-out,
  // intermittent and parse failures).
  uint64_t segmentFailureCount(uint64_t segmentIndex) const;

  // Types whose job ends in its error state: ERROR_HTTP_REQUEST_FAILED,
  // ERROR_HTTP_FATAL, ERROR_HTTP_NOT_FOUND and ERROR_HTTP_AUTHENTICATION.
  static bool isJobFatalType(int32_t type);

  // The public record of a file-system error code (ACTION_PAUSE): access
  // denied (EACCES, EPERM, EROFS; 13, 513) ERROR_WRITE_PERMISSION; a bad path
  // (ENAMETOOLONG, EINVAL, EILSEQ; 514) ERROR_BAD_PATH_NAME; no space
  // (kFileErrorNoSpace, ENOSPC, EDQUOT) ERROR_OUTPUT_DISK_FULL; anything else
  // ERROR_FILE_HANDLING, not user-retryable.
  static void mapFileSystemError(int64_t code, const std::string& path, DLEErrorInfo& out);

  // kFileErrorNoSpace when nothing is left on the volume or in the quota at
  // the path (or the quota cannot be read), else kFileErrorOther.
  static int64_t classifyFileFailure(const std::string& path,
                                     IQuotaProvider& quota = systemQuotaProvider());

 private:
  RandomSource& random_;
  std::vector<int32_t> intermittentTypes_;
  DLEErrorInfo decision_;
  std::map<int32_t, uint64_t> typeCounts_;
  std::map<uint64_t, uint64_t> segmentCounts_;
  struct SegmentFailures {
    uint64_t count = 0;
    // Bytes held at the failure last counted as progress (0: none yet).
    uint64_t progressMark = 0;
  };
  std::map<uint64_t, SegmentFailures> segmentFailures_;
  // Counts a request failure of the segment; true at its limit (count reset).
  bool segmentFailureOverLimit(const DownloadError& error);
};

}  // namespace zevado
