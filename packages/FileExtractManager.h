#pragma once
// FileExtractManager: unpacks a ZIP asset while it is still downloading
// (operation mode 3). The engine writes the asset segment by segment into its
// partial file ("<name>.vpxdownload"), the tail first when asked, so the
// central directory arrives early. The manager learns which segments are on
// disk (segmentWritten), reads the file list once the directory is complete,
// maps each entry (file, folder or link) to the segments that hold every byte
// of it (local header, name, extra field, data and data descriptor), and
// hands each entry whose segments are all present to one of three workers, each with its own
// UnzipHandler on the partial file. Links are made after every worker has
// been joined. Entry names pass the containment rule of UnzipHandler.
//
// Threads: the extraction thread (start .. join in stop or the destructor),
// its three workers, the engine's threads calling segmentWritten, and the
// package workflow reading state() and extractedBytes().

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ThreadHelper.h"
#include "packages/DisjointRanges.h"
#include "packages/IOverlappedExtraction.h"
#include "packages/UnzipHandler.h"
#include "platform/FdGuard.h"

namespace zzpackages {

class FileExtractManager : public IOverlappedExtraction {
 public:
  FileExtractManager();
  ~FileExtractManager() override;
  FileExtractManager(const FileExtractManager&) = delete;
  FileExtractManager& operator=(const FileExtractManager&) = delete;

  bool setup(const std::string& assetUrl, const std::string& workingFolder,
             const std::string& assetFileName, const ExtractionParameters& parameters) override;
  bool start() override;
  // Asks the threads to end and joins them; the state becomes 1 unless the
  // extraction had already ended.
  void stop() override;
  void markAllSegmentsWritten() override;
  void downloadComplete() override;
  void segmentWritten(uint64_t segmentIndex) override;
  int32_t state() const override { return state_.load(); }
  uint64_t extractedBytes() const override { return extractedBytes_.load(); }

  bool hasSegment(uint64_t index) const;
  // Every segment is on disk (the download is complete, or the asset was whole already).
  bool allWritten() const;
  // True when first > last, else when every segment from first to last is on disk.
  bool allSegmentsPresent(uint64_t first, uint64_t last) const;
  // Attempts and pauses of the waits (tests make them short).
  void setPollInterval(std::chrono::milliseconds interval) { poll_ = interval; }
  // The extraction limits of the whole archive, for all workers together.
  void setLimits(const UnzipLimits& limits) { limits_ = limits; }

 private:
  struct Entry {
    uint64_t position = 0;     // in the central directory
    uint64_t number = 0;       // entry number
    uint64_t headerOffset = 0;
    uint64_t compressedSize = 0;
    uint64_t endSegment = 0;   // known once the local header is on disk
    bool endKnown = false;
    bool queued = false;
  };
  class Queue;

  void reset();
  void extractionThreadProc();
  bool stopping() const;
  std::string sourcePath() const;
  bool buildFileList(UnzipHandler& handler);
  bool entryReady(Entry& entry);
  // The tail and every zip64 end record a locator there may name are on disk.
  bool endRecordsOnDisk() const;
  void dispatch(UnzipHandler& handler);
  void extract();
  void worker(Queue* queue, std::shared_ptr<UnzipHandler> handler);
  void work(Queue* queue, UnzipHandler& handler);
  // Running -> failed (a stop asked for stays a stop).
  void fail();
  // Segments arriving (or a stop) end the extraction's waits at once; `seen`
  // is the count of changes the caller has looked at.
  void segmentsChanged();
  uint64_t segmentsGeneration() const;
  void waitForSegments(uint64_t& seen, std::chrono::milliseconds timeout);
  static int progressCallback(UnzipProgress* progress);

  std::atomic<int32_t> state_{kIdle};
  std::atomic<uint64_t> extractedBytes_{0};
  mutable std::mutex segmentsLock_;
  std::set<uint64_t> written_;
  bool allWritten_ = false;
  uint64_t segmentsGeneration_ = 0;
  std::condition_variable segmentsChangedSignal_;
  std::atomic<bool> downloadComplete_{false};
  std::map<uint64_t, std::vector<Entry>> entries_;  // by start segment
  std::string assetUrl_, workingFolder_, assetFileName_;
  ExtractionParameters parameters_;
  zevozo::ThreadHelper thread_;  // the extraction thread, joinable
  std::chrono::milliseconds poll_{10};
  zzplatform::FdGuard archiveFd_;  // the source, for reading local headers
  uint64_t centralDirectory_ = 0;
  DisjointRanges knownRanges_;  // entries' bytes, as they become known
  UnzipLimits limits_;
};

}  // namespace zzpackages
