/*
 * Unpacks the archive by running extractAll until one attempt succeeds, with a new UnzipHandler
 * for each.
 */
#include "packages/ZIPAsset.h"

#include <new>

#include "packages/PDMLogger.h"
#include "packages/UnzipHandler.h"

namespace zzpackages {

int32_t ZIPAsset::extract() {
  // The flag is set only after a successful extractAll, so a call that failed leaves it false and
  // the next call gets three new attempts.
  if (extracted_) return ACTION_DONE;
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Caught inside the loop, bad_alloc costs one attempt; other exceptions leave extract.
    try {
      UnzipHandler handler;
      if (handler.extractAll(getLocalFilePath().c_str(), extractionDestination().c_str(), false,
                             -1)) {
        extracted_ = true;
        return ACTION_DONE;
      }
    } catch (const std::bad_alloc&) {
      // Out of memory is an extraction failure like any other.
      PDMLog(zevozo::kLogError, "ZIPAsset", "Out of memory while extracting %s",
             getLocalFilePath().c_str());
    }
  }
  PDMLog(zevozo::kLogWarn, "ZIPAsset",
         "Error in unZip even after %d attempts. Source Package to unzip was: %s", kAttempts,
         getLocalFilePath().c_str());
  PDMLog(zevozo::kLogWarn, "ZIPAsset", "Error in creating the process for extraction.");
  return ACTION_FAILED;
}

}  // namespace zzpackages
