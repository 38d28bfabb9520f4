#pragma once
// What the package workflow needs of the overlapped extraction (operation mode
// 3: a ZIP asset unpacked while it downloads): set up, start, stop, its state
// and the bytes it has unpacked. It learns which segments are on disk through
// ISegmentWrittenSink.

#include <cstdint>
#include <functional>
#include <string>

#include "packages/FileDownloader.h"

namespace zzpackages {

// What the extraction needs of the package beyond the file's place.
struct ExtractionParameters {
  uint64_t assetSize = 0;
  uint32_t segmentSize = 0x200000;  // the download's own segment size
  std::string extractionFolder;
  int32_t unzipEntryMode = -1;
  // Called on the extraction's own thread once it has ended (completed, failed
  // or stopped), so that the workflow waiting for it looks at once; must not block.
  std::function<void()> onEnd;
};

class IOverlappedExtraction : public ISegmentWrittenSink {
 public:
  enum State : int32_t { kIdle = 0, kStopRequested = 1, kRunning = 2, kCompleted = 3, kFailed = 4 };

  virtual bool setup(const std::string& assetUrl, const std::string& workingFolder,
                     const std::string& assetFileName, const ExtractionParameters& parameters) = 0;
  // The download has ended: an archive that does not open now never will.
  virtual void downloadComplete() = 0;
  virtual bool start() = 0;
  // Ends its threads; safe to call more than once.
  virtual void stop() = 0;
  // Every segment counts as on disk (the asset was already there and valid).
  virtual void markAllSegmentsWritten() = 0;
  virtual int32_t state() const = 0;
  virtual uint64_t extractedBytes() const = 0;
};

}  // namespace zzpackages
