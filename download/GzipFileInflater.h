#pragma once
// Inflates a gzip file into another file as a stream, never holding more than
// a few hundred KiB of either in memory. The output goes to a new temporary
// file beside the destination, which is moved into place (never replacing an
// existing file) only when the whole first gzip member inflated within the
// limits; on any failure nothing is left at the destination and the temporary
// file is gone.
//
// Limits: at most maxOutput bytes are produced, and writing stops before the
// volume holding the destination would keep less than minFreeBytes free (or
// the user's quota would run out). An empty source gives an empty file.

#include <cstdint>
#include <string>

#include "download/IQuotaProvider.h"

namespace zevado {

enum class InflateStatus {
  kOk,
  kReadFailed,         // the source cannot be opened or read
  kCorrupt,            // not gzip, cut short or damaged
  kTooLarge,           // the output would exceed maxOutput
  kNoSpace,            // the volume or the quota would fall below the reserve
  kWriteFailed,        // the temporary file cannot be made or written
  kDestinationExists,  // something is at the destination already
};

class GzipFileInflater {
 public:
  GzipFileInflater(uint64_t maxOutput, uint64_t minFreeBytes,
                   IQuotaProvider& quota = systemQuotaProvider());

  InflateStatus inflate(const std::string& source, const std::string& destination);
  // Bytes produced by the last inflate.
  uint64_t bytesWritten() const { return written_; }
  // errno of the last failing system call (0 when none).
  int lastErrorNumber() const { return errorNumber_; }

 private:
  const uint64_t maxOutput_;
  const uint64_t minFreeBytes_;
  IQuotaProvider& quota_;
  uint64_t written_ = 0;
  int errorNumber_ = 0;
};

}  // namespace zevado
