#pragma once
// FileDownloader: the package download manager's bridge to the download engine.
// One per PDMInstance, doing the instance's downloads one after another: the
// workflow sets it up for a file, then drives it one call per step (prepare:
// create, initialise, size; run) and watches its state, which the engine's
// events move on from the engine's threads. As the engine's listener it checks
// each received segment against the validator and tells the extraction side
// which segments are on disk.
//
// The engine library is started once per process and shared by every
// FileDownloader (a use count under one process-wide lock); each setup takes a
// use and only the destructor gives one back.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <functional>
#include <memory>

#include "download/DLEInputStructure.h"
#include "download/DLEPreference.h"
#include "download/IDleIntercept.h"
#include "packages/IEngineDownload.h"

namespace zzpackages {

class ValidatorBase;

// Told which segments of the asset are on disk (the overlapped extraction).
class ISegmentWrittenSink {
 public:
  virtual ~ISegmentWrittenSink() = default;
  virtual void segmentWritten(uint64_t segmentIndex) = 0;
};

enum FileDownloaderState : int32_t {
  FD_STATE_NONE = 0,
  FD_STATE_CREATED = 1,
  FD_STATE_INITIALISED = 2,
  FD_STATE_READY = 3,
  FD_STATE_RUNNING = 4,
  FD_STATE_PAUSED = 5,
  FD_STATE_RETRYABLE_ERROR = 7,
  FD_STATE_FATAL_ERROR = 8,
  FD_STATE_COMPLETE = 9,
};

class FileDownloader : public zevado::IDleIntercept {
 public:
  // Makes the engine download of one file; null when the engine cannot.
  using EngineFactory = std::function<std::unique_ptr<IEngineDownload>()>;

  FileDownloader();
  // Over another engine (tests); the library is then not started.
  explicit FileDownloader(EngineFactory factory);
  void setEngineFactory(EngineFactory factory) { factory_ = std::move(factory); }
  ~FileDownloader() override;
  FileDownloader(const FileDownloader&) = delete;
  FileDownloader& operator=(const FileDownloader&) = delete;

  // Takes one use of the engine library; false when it cannot be started.
  bool setup(const std::string& serverPath, const std::string& targetFolder,
             const std::string& targetFileName, const std::string& headPath);
  void setPreference(const zevado::DLEPreference& preference);
  // The validator's segment size becomes the download's.
  void setValidator(const ValidatorBase* validator);
  void setSegmentSink(ISegmentWrittenSink* sink) { sink_ = sink; }
  // Called on the engine's thread when an event ends the download (complete or
  // an error), so that whoever waits for it can look at once. Set before the
  // download runs; it must not block.
  void setEndListener(std::function<void()> listener) { endListener_ = std::move(listener); }
  void setTotalSize(uint64_t size) { totalSize_ = size; }

  // One call goes as far as it can: create, initialise, size probe.
  bool prepare();
  bool run();
  bool pause();
  bool resume();
  // Hands the credentials to a paused download (the engine accepts them only
  // then); its result, 0 without a download.
  int32_t setProxyCredentials(const std::string& user, const std::string& password);
  // Ends and destroys the engine download; false when there is none.
  bool close();
  // bytes downloaded x 100 / total size; 0 when not prepared or no total.
  float getPercent() const;

  int32_t onEvent(int32_t eventType, const void* data, uint64_t size) override;

  int32_t state() const { return state_.load(); }
  bool isPrepared() const { return prepared_; }
  int32_t errorType() const;
  int64_t extendedErrorCode() const;
  bool userRetryable() const;
  uint64_t totalSize() const { return totalSize_; }
  const zevado::DLEPreference& preference() const { return preference_; }
  // The process-wide count of uses of the engine library (tests).
  static int32_t libraryUseCount();
  // Closes the engine library for a process that is ending, whatever its use
  // count: an instance that made several downloads keeps a use for the rest
  // of the process, and without this the engine log's target would never stop
  // (its semaphore set, keyed on ZAV.log, would outlive every process that
  // wrote the file). The engine log goes too, also when a late message of the
  // engine opened it again after the library closed. Call once every
  // FileDownloader is gone; a later setup starts the library again.
  static void closeLibraryAtProcessEnd();

 private:
  void recordError();
  void storeError(int32_t type, int64_t extended, bool retryable);

  EngineFactory factory_;
  std::unique_ptr<IEngineDownload> engine_;
  zevado::DLEInputStructure input_;
  uint64_t totalSize_ = 0;
  std::atomic<uint64_t> bytesDownloaded_{0};
  bool prepared_ = false;
  bool sizeKnown_ = false;
  std::atomic<int32_t> state_{FD_STATE_NONE};
  zevado::DLEPreference preference_;
  std::atomic<const ValidatorBase*> validator_{nullptr};
  ISegmentWrittenSink* sink_ = nullptr;
  std::function<void()> endListener_;
  mutable std::mutex errorLock_;  // the three error fields change together
  int32_t errorType_ = 0;
  int64_t extendedErrorCode_ = 0;
  bool userRetryable_ = true;
  bool holdsLibraryUse_ = false;
};

}  // namespace zzpackages
