#pragma once
// Judges every engine failure: counts how often each kind happened, maps it
// to the public DLEErrorCode and decides what the download does next (retry
// now, wait and retry, pause for the user, or stop for good).
//
// Limits per run (count = errors of that type judged so far, this one included):
// - types 8, 9, 12, 14: retry while count <= 12; the 13th pauses and the count restarts;
// - type 7: retry while count <= 12; the 13th and every later one pause;
// - type 13: the 1st waits 10..14 s, the 2nd 30..39 s, or either waits the
//   server's Retry-After when it gave one; the 3rd pauses and the count restarts;
// - type 18: per segment, retry while that segment's count <= 10; the 11th is
//   fatal (still user-retryable) and that segment's count restarts;
// - types 1, 2, 3, 11, 16 pause; 4, 5, 6, 10, 15, 17, 19 and unknown types are fatal.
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
  // Data flowed again: forgets the counts of types 9, 14, 12 and 8.
  void resetIntermittentCounts();

  uint64_t typeCount(int32_t type) const;
  uint64_t segmentCount(uint64_t segmentIndex) const;

  // Types whose job ends in its error state: 4, 5, 6 and 10.
  static bool isJobFatalType(int32_t type);

  // The public record of a file-system error code (action pause): access
  // denied (EACCES, EPERM, EROFS; 13, 513) -20; a bad path (ENAMETOOLONG,
  // EINVAL, EILSEQ; 514) -80; no space (10020, ENOSPC, EDQUOT) -30; anything
  // else -70, not user-retryable.
  static void mapFileSystemError(int64_t code, const std::string& path, DLEErrorInfo& out);

  // 10020 when nothing is left on the volume or in the quota at the path
  // (or the quota cannot be read), else 10030.
  static int64_t classifyFileFailure(const std::string& path,
                                     IQuotaProvider& quota = systemQuotaProvider());

 private:
  RandomSource& random_;
  std::vector<int32_t> intermittentTypes_;
  DLEErrorInfo decision_;
  std::map<int32_t, uint64_t> typeCounts_;
  std::map<uint64_t, uint64_t> segmentCounts_;
};

}  // namespace zevado
