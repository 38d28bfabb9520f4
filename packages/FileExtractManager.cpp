#include "packages/FileExtractManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>

#include "packages/ExtractionPath.h"
#include "packages/PDMLogger.h"
#include "packages/ZipEntryLayout.h"
#include "platform/FdIo.h"

namespace zzpackages {

namespace {

constexpr const char* kFileExtractManagerTag = "FileExtractManager";
constexpr int kWorkers = 3;

uint16_t extractLe16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// A first-in first-out queue of entries; a null entry is the end marker.
class FileExtractManager::Queue {
 public:
  void push(const Entry* entry) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      items_.push_back(entry);
    }
    ready_.notify_one();
  }
  // Waits for an item or for `stop` to hold; false when stopped with nothing.
  template <typename Stop>
  bool pop(const Entry*& out, Stop stop, std::chrono::milliseconds poll) {
    std::unique_lock<std::mutex> lock(lock_);
    while (items_.empty()) {
      if (stop()) return false;
      ready_.wait_for(lock, poll);
    }
    out = items_.front();
    items_.pop_front();
    return true;
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<const Entry*> items_;
};

FileExtractManager::FileExtractManager() = default;

FileExtractManager::~FileExtractManager() {
  stop();
  archiveFd_.reset();
}

void FileExtractManager::reset() {
  std::lock_guard<std::mutex> lock(segmentsLock_);
  written_.clear();
  allWritten_ = false;
  entries_.clear();
  knownRanges_.clear();
  centralDirectory_ = 0;
  state_ = kIdle;
  extractedBytes_ = 0;
  downloadComplete_ = false;
}

bool FileExtractManager::setup(const std::string& assetUrl, const std::string& workingFolder,
                               const std::string& assetFileName,
                               const ExtractionParameters& parameters) {
  if (thread_.hasThread()) return false;
  reset();
  assetUrl_ = assetUrl;
  workingFolder_ = workingFolder;
  assetFileName_ = assetFileName;
  parameters_ = parameters;
  if (parameters_.segmentSize == 0) parameters_.segmentSize = 0x200000;
  return true;
}

bool FileExtractManager::start() {
  if (thread_.hasThread()) return false;
  state_ = kRunning;
  if (!thread_.createThread(
          [](void* self) { static_cast<FileExtractManager*>(self)->extractionThreadProc(); },
          this)) {
    state_ = kFailed;
    return false;
  }
  return true;
}

void FileExtractManager::stop() {
  int32_t expected = kRunning;
  state_.compare_exchange_strong(expected, kStopRequested);
  segmentsChanged();
  if (thread_.hasThread()) thread_.joinThread();
}

void FileExtractManager::segmentsChanged() {
  {
    std::lock_guard<std::mutex> lock(segmentsLock_);
    ++segmentsGeneration_;
  }
  segmentsChangedSignal_.notify_all();
}

void FileExtractManager::waitForSegments(uint64_t& seen, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(segmentsLock_);
  segmentsChangedSignal_.wait_for(lock, timeout, [&] { return segmentsGeneration_ != seen; });
  seen = segmentsGeneration_;
}

uint64_t FileExtractManager::segmentsGeneration() const {
  std::lock_guard<std::mutex> lock(segmentsLock_);
  return segmentsGeneration_;
}

void FileExtractManager::segmentWritten(uint64_t segmentIndex) {
  {
    std::lock_guard<std::mutex> lock(segmentsLock_);
    written_.insert(segmentIndex);
    ++segmentsGeneration_;
  }
  segmentsChangedSignal_.notify_all();
}

void FileExtractManager::markAllSegmentsWritten() {
  {
    std::lock_guard<std::mutex> lock(segmentsLock_);
    allWritten_ = true;
    ++segmentsGeneration_;
  }
  segmentsChangedSignal_.notify_all();
}

void FileExtractManager::downloadComplete() {
  markAllSegmentsWritten();
  downloadComplete_ = true;
}

bool FileExtractManager::allWritten() const {
  std::lock_guard<std::mutex> lock(segmentsLock_);
  return allWritten_;
}

bool FileExtractManager::hasSegment(uint64_t index) const {
  std::lock_guard<std::mutex> lock(segmentsLock_);
  return allWritten_ || written_.count(index) != 0;
}

bool FileExtractManager::allSegmentsPresent(uint64_t first, uint64_t last) const {
  std::lock_guard<std::mutex> lock(segmentsLock_);
  if (allWritten_ || first > last) return true;
  for (uint64_t i = first; i <= last; ++i) {
    if (written_.count(i) == 0) return false;
  }
  return true;
}

bool FileExtractManager::stopping() const {
  const int32_t s = state_.load();
  return s == kStopRequested || s == kFailed;
}

std::string FileExtractManager::sourcePath() const {
  std::string folder = workingFolder_;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const std::string partial = folder + assetFileName_ + ".vpxdownload";
  struct stat st {};
  // A download that was not fetched tail first is renamed when it completes.
  if (::lstat(partial.c_str(), &st) != 0 && errno == ENOENT) return folder + assetFileName_;
  return partial;
}

int FileExtractManager::progressCallback(UnzipProgress* progress) {
  auto* manager = static_cast<FileExtractManager*>(progress->context);
  if (progress->state == kUnzipBytesWritten) manager->extractedBytes_ += progress->bytes;
  return manager->stopping() ? 1 : 0;
}

bool FileExtractManager::buildFileList(UnzipHandler& handler) {
  const uint64_t s = parameters_.segmentSize;
  if (!handler.goToFirstFile()) return false;
  do {
    UnzipEntryInfo info;
    if (!handler.getCurrentFileInfo(info)) return false;
    std::string relative;
    if (!normaliseEntryName(info.name, relative)) {
      PDMLog(zevozo::kLogError, kFileExtractManagerTag, "Entry %s leaves the extraction folder",
             info.name.c_str());
      return false;
    }
    // A folder is an entry like a file: it waits for its local header, which
    // must tell the central record's story as on the whole-archive road.
    Entry entry;
    if (!handler.getFilePos(entry.position, entry.number)) return false;
    entry.headerOffset = info.localHeaderOffset;
    entry.compressedSize = info.compressedSize;
    entries_[entry.headerOffset / s].push_back(entry);
  } while (handler.goToNextFile());
  return true;
}

// An entry is ready when every byte of it is on disk: first its local header
// (to learn the lengths of its name and extra field), then all up to the end
// of its data and data descriptor. A local header that can never be read
// whole fails the extraction, as it fails the whole-archive road: the
// dispatch would otherwise wait for it for ever.
bool FileExtractManager::entryReady(Entry& entry) {
  const uint64_t s = parameters_.segmentSize;
  if (!entry.endKnown) {
    const uint64_t t = parameters_.assetSize;
    // Past the archive's end no segment will ever bring its bytes.
    const bool pastTheEnd = entry.headerOffset > t || t - entry.headerOffset < 30;
    if (!pastTheEnd &&
        !allSegmentsPresent(entry.headerOffset / s, (entry.headerOffset + 29) / s)) {
      return false;
    }
    unsigned char header[30];
    if (pastTheEnd ||
        !zzplatform::ReadFullyAt(archiveFd_.get(), header, sizeof header, entry.headerOffset)) {
      // Short while segments are still due: asked again at the next pass.
      // Once every segment is on disk it stays short.
      if (!pastTheEnd && !allWritten()) return false;
      PDMLog(zevozo::kLogError, kFileExtractManagerTag, "Archive entry at %llu: local header unreadable",
             static_cast<unsigned long long>(entry.headerOffset));
      fail();
      return false;
    }
    const uint32_t signature = static_cast<uint32_t>(header[0]) | (header[1] << 8) |
                               (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24);
    const uint64_t dataEnd = entry.headerOffset + 30 + extractLe16(header + 26) +
                             extractLe16(header + 28) + entry.compressedSize;
    // Entries sharing bytes with each other or with the directory are how small
    // archives unpack to huge outputs.
    const bool overlaps = signature != 0x04034b50 || dataEnd > centralDirectory_ ||
                          !knownRanges_.addIfDisjoint(entry.headerOffset, dataEnd);
    if (overlaps) {
      PDMLog(zevozo::kLogError, kFileExtractManagerTag,
             "Archive entry at %llu overlaps another entry or the central directory",
             static_cast<unsigned long long>(entry.headerOffset));
      int32_t expected = kRunning;
      state_.compare_exchange_strong(expected, kFailed);
      return false;
    }
    uint64_t end = dataEnd;
    if (header[6] & 0x8) end += 24;  // data descriptor: the larger, zip64 form, to be safe
    end = std::min<uint64_t>(end, parameters_.assetSize);
    entry.endSegment = end == 0 ? 0 : (end - 1) / s;
    entry.endKnown = true;
  }
  return allSegmentsPresent(entry.headerOffset / s, entry.endSegment);
}

void FileExtractManager::worker(Queue* queue, std::shared_ptr<UnzipHandler> handler) {
  try {
    work(queue, *handler);
  } catch (const std::exception& e) {
    // An allocation failure (or a thread that could not start) fails the
    // extraction; it never ends the process.
    PDMLog(zevozo::kLogError, kFileExtractManagerTag, "Extraction worker failed: %s", e.what());
    fail();
  }
}

void FileExtractManager::fail() {
  int32_t expected = kRunning;
  state_.compare_exchange_strong(expected, kFailed);
  segmentsChanged();
}

void FileExtractManager::work(Queue* queue, UnzipHandler& handler) {
  PDMLog(zevozo::kLogDebug, "", "Starting helper thread function for unzipping %s at %s",
         sourcePath().c_str(), parameters_.extractionFolder.c_str());
  while (true) {
    const Entry* entry = nullptr;
    if (!queue->pop(entry, [this] { return stopping(); }, poll_) || !entry) break;
    if (stopping()) break;
    bool ok = handler.goToFilePos(entry->position, entry->number) &&
              handler.extractCurrentFile(parameters_.extractionFolder.c_str(), false, -1, true);
    if (!ok) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      PDMLog(zevozo::kLogWarn, kFileExtractManagerTag,
             "Error in extracting file position %lu numfile %lu with end segment %lu (retrying)",
             static_cast<unsigned long>(entry->position), static_cast<unsigned long>(entry->number),
             static_cast<unsigned long>(entry->endSegment));
      ok = handler.goToFilePos(entry->position, entry->number) &&
           handler.extractCurrentFile(parameters_.extractionFolder.c_str(), false, -1, true);
    }
    if (!ok) {
      PDMLog(zevozo::kLogError, kFileExtractManagerTag,
             "Error in extracting file position %lu numfile %lu with end segment %lu",
             static_cast<unsigned long>(entry->position), static_cast<unsigned long>(entry->number),
             static_cast<unsigned long>(entry->endSegment));
      int32_t expected = kRunning;
      state_.compare_exchange_strong(expected, kFailed);
      break;
    }
  }
  PDMLog(zevozo::kLogDebug, "", "Ending helper thread function for unzipping");
}

void FileExtractManager::dispatch(UnzipHandler& handler) {
  const std::string source = sourcePath();
  std::vector<std::shared_ptr<UnzipHandler>> handlers;
  // One queue for all workers: whichever is free takes the next entry that is
  // on disk, so one large entry holds up only the worker that unpacks it.
  Queue queue;
  std::vector<std::thread> workers;
  // Should anything below throw (an allocation, a thread that does not
  // start), the extraction fails and the workers that run see it and end.
  struct JoinOnUnwind {
    FileExtractManager* manager;
    std::vector<std::thread>& threads;
    ~JoinOnUnwind() {
      if (std::uncaught_exceptions() == 0) return;
      manager->fail();
      for (std::thread& t : threads) {
        if (t.joinable()) t.join();
      }
    }
  } joinOnUnwind{this, workers};
  for (int i = 0; i < kWorkers; ++i) {
    auto workerHandler = std::make_shared<UnzipHandler>(source.c_str());
    if (!workerHandler->isOpen()) {
      PDMLog(zevozo::kLogError, kFileExtractManagerTag,
             "failed to open zip file %s in seperate thread", source.c_str());
      fail();
      break;
    }
    workerHandler->setEntryMode(parameters_.unzipEntryMode);
    workerHandler->setLimits(limits_);
    workerHandler->shareTotalWith(handler);
    workerHandler->shareDirectoryWith(handler);
    workerHandler->setProgressCallback(&FileExtractManager::progressCallback, this);
    handlers.push_back(workerHandler);
  }
  if (!stopping()) {
    for (int i = 0; i < kWorkers; ++i) {
      workers.emplace_back(&FileExtractManager::worker, this, &queue, handlers[i]);
    }
    while (!stopping()) {
      // Taken before the pass: a segment written during it ends the wait below at once.
      uint64_t seen = segmentsGeneration();
      bool pending = false;
      for (auto& [start, list] : entries_) {
        for (Entry& entry : list) {
          if (entry.queued) continue;
          if (entryReady(entry)) {
            queue.push(&entry);
            entry.queued = true;
          } else {
            pending = true;
          }
        }
      }
      if (!pending) break;
      waitForSegments(seen, poll_);
    }
  }
  PDMLog(zevozo::kLogDebug, "", "All are added and waiting for helper threads to complete");
  // One end marker for each worker; each takes one and ends.
  for (size_t i = 0; i < workers.size(); ++i) queue.push(nullptr);
  for (std::thread& worker : workers) worker.join();
  PDMLog(zevozo::kLogDebug, "", "All helper threads have completed");
  if (stopping()) return;
  // Links only now, when nothing else will be written.
  for (auto& workerHandler : handlers) handler.adoptPendingSymlinks(*workerHandler);
  handler.createPendingSymlinks();
  int32_t expected = kRunning;
  state_.compare_exchange_strong(expected, kCompleted);
}

void FileExtractManager::extractionThreadProc() {
  try {
    extract();
  } catch (const std::exception& e) {
    PDMLog(zevozo::kLogError, kFileExtractManagerTag, "Overlapped extraction failed: %s", e.what());
    fail();
  }
  if (parameters_.onEnd) parameters_.onEnd();
}

bool FileExtractManager::endRecordsOnDisk() const {
  const uint64_t t = parameters_.assetSize;
  const uint64_t s = parameters_.segmentSize;
  if (t == 0) return true;
  const uint64_t last = (t - 1) / s;
  if (!allSegmentsPresent((t - std::min(t, kZipTailSize)) / s, last)) return false;
  for (const uint64_t target : zipEndRecordTargets(archiveFd_.get(), t)) {
    if (target >= t) continue;  // nothing there to wait for
    const uint64_t end = std::min<uint64_t>(t, target + 56);
    if (!allSegmentsPresent(target / s, (end - 1) / s)) return false;
  }
  return true;
}

void FileExtractManager::extract() {
  PDMLog(zevozo::kLogDebug, "", "Starting the overlapped extraction.");
  const uint64_t t = parameters_.assetSize;
  const uint64_t s = parameters_.segmentSize;
  const uint64_t last = t == 0 ? 0 : (t - 1) / s;
  UnzipHandler handler;
  handler.setEntryMode(parameters_.unzipEntryMode);
  handler.setRetryPolicy(3, std::chrono::milliseconds(10));
  bool opened = false, directoryComplete = false;
  while (!stopping()) {
    // Every wait below ends early when a segment arrives (or a stop is asked for).
    uint64_t seen = segmentsGeneration();
    if (!hasSegment(last) || (last > 0 && !hasSegment(last - 1))) {
      waitForSegments(seen, poll_ * 10);
      continue;
    }
    if (!opened) {
      const bool complete = downloadComplete_.load();
      const std::string source = sourcePath();
      if (handler.open(source.c_str())) {
        PDMLog(zevozo::kLogDebug, "", "zip central directory marker is downloaded.");
        opened = true;
        if (archiveFd_.get() < 0)
          archiveFd_.reset(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      } else if (complete) {
        // Everything is on disk and it still is no archive: it never will be.
        PDMLog(zevozo::kLogError, kFileExtractManagerTag,
               "The downloaded asset %s is not a readable archive", source.c_str());
        state_ = kFailed;
        break;
      } else {
        waitForSegments(seen, poll_);
        continue;
      }
    }
    if (!directoryComplete) {
      // Where the directory starts, and which end record minizip takes, may
      // rest on bytes before the last segments (a long comment, a zip64 end
      // record): read once they are all on disk, so that every handler opened
      // from now on reads the archive as the checks below do.
      if (!endRecordsOnDisk()) {
        waitForSegments(seen, poll_);
        continue;
      }
      uint64_t directory = 0;  // none readable: everything is waited for, then refused
      std::string error;
      if (!readZipDirectoryOffset(archiveFd_.get(), t, directory, error)) directory = 0;
      if (allSegmentsPresent(directory / s, last)) {
        PDMLog(zevozo::kLogDebug, "", "zip central directory and filelist are downloaded ");
        directoryComplete = true;
        // Opened while the directory was not yet on disk, the archive reader
        // may still hold what it read then: the directory is read afresh.
        const std::string source = sourcePath();
        if (!handler.open(source.c_str())) {
          PDMLog(zevozo::kLogError, kFileExtractManagerTag,
                 "The downloaded asset %s is not a readable archive", source.c_str());
          state_ = kFailed;
          break;
        }
      } else {
        waitForSegments(seen, poll_);
        continue;
      }
    }
    centralDirectory_ = handler.getCentralDirectoryOffset();
    // The directory is whole on disk: it is checked as the whole-archive
    // extraction checks it, so both decide alike.
    if (!handler.checkDirectory()) {
      PDMLog(zevozo::kLogError, kFileExtractManagerTag, "The central directory of %s is refused",
             sourcePath().c_str());
      state_ = kFailed;
      break;
    }
    // The local headers are not all on disk yet: each entry's is checked when it is.
    if (archiveFd_.get() < 0 || !buildFileList(handler)) {
      PDMLog(zevozo::kLogError, kFileExtractManagerTag, "The file list of %s could not be read",
             sourcePath().c_str());
      state_ = kFailed;
      break;
    }
    PDMLog(zevozo::kLogDebug, "", "zip file list is populated");
    // The handler's destination for the links made after the workers.
    handler.createFolder(parameters_.extractionFolder);
    dispatch(handler);
    break;
  }
  handler.close();
}

}  // namespace zzpackages
