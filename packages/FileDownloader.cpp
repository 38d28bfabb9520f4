/*
 * Drives one engine download at a time through creation, initialisation, size probe and run, and
 * turns the engine's results and events into a state, a percentage and a last error. Callers use
 * setup, prepare and run in that order; close takes the object back to the start for the next
 * file. Events come in through onEvent, which writes the atomic state and byte count that callers
 * poll, and the error fields under their own lock. Without a factory the engine is made from a
 * process-wide library reference, which has a separate lock.
 */
#include "packages/FileDownloader.h"

#include "download/DLEErrorInfo.h"
#include "download/DLEEvents.h"
#include "download/DLELibrary.h"
#include "download/EngineLog.h"
#include "packages/EngineDownload.h"
#include "packages/PDMLogger.h"
#include "packages/ValidatorBase.h"

namespace zzpackages {

namespace {

// "PDMWorkflowManager::FileDownloader::zevadoLibRef": the engine library's
// reference and its use count, shared by every FileDownloader of the process.
std::mutex& libraryLock() {
  // A function-local static is built at its first use, and only once even when several threads
  // arrive together.
  static std::mutex lock;
  return lock;
}
// The reference and the count are read and changed only under libraryLock().
zevado::DLELibRef* g_libRef = nullptr;
int32_t g_useCount = 0;

}  // namespace

FileDownloader::FileDownloader() = default;

FileDownloader::FileDownloader(EngineFactory factory) : factory_(std::move(factory)) {}

FileDownloader::~FileDownloader() {
  // The engine download ends before the library use is given back, as it was made from that
  // library.
  close();
  std::lock_guard<std::mutex> lock(libraryLock());
  // Every setup took a use and only this gives one back: an instance that made
  // several downloads keeps the library for the rest of the process.
  if (holdsLibraryUse_ && g_libRef && --g_useCount <= 0) {
    zevado::closeLibRef(&g_libRef);
    g_useCount = 0;
  }
}

int32_t FileDownloader::libraryUseCount() {
  std::lock_guard<std::mutex> lock(libraryLock());
  return g_useCount;
}

void FileDownloader::closeLibraryAtProcessEnd() {
  std::lock_guard<std::mutex> lock(libraryLock());
  if (g_libRef) zevado::closeLibRef(&g_libRef);
  g_libRef = nullptr;
  g_useCount = 0;
  // A message of the engine after the library closed (any message opens the
  // log) opened it again.
  zevado::closeEngineLog();
}

bool FileDownloader::setup(const std::string& serverPath, const std::string& targetFolder,
                           const std::string& targetFileName, const std::string& headPath) {
  input_.serverfullpath = serverPath;
  input_.targetFolder = targetFolder;
  input_.targetFileName = targetFileName;
  input_.serverfullpathForHeadCall = headPath;
  // With a factory the library is neither started nor counted, so this setup adds no use for the
  // destructor to give back.
  if (factory_) return true;
  std::lock_guard<std::mutex> lock(libraryLock());
  if (!g_libRef) {
    const int32_t result = zevado::initializeLibRef(&g_libRef);
    // Both 0 and 30 count as started. Any other result leaves the use count as it was.
    if (result != 0 && result != 30) return false;
  }
  ++g_useCount;
  holdsLibraryUse_ = true;
  return true;
}

void FileDownloader::setPreference(const zevado::DLEPreference& preference) {
  preference_ = preference;
  const ValidatorBase* validator = validator_.load();
  // The validator's segment size wins over the one just passed in, so setPreference and
  // setValidator may be called in either order.
  if (validator) preference_.segmentSize = validator->getSegmentSize();
}

void FileDownloader::setValidator(const ValidatorBase* validator) {
  // Only the pointer is kept, so the validator must outlive its use here. Setting the same one
  // again leaves the segment size alone, and null turns the segment check off.
  const ValidatorBase* previous = validator_.exchange(validator);
  if (validator && validator != previous) preference_.segmentSize = validator->getSegmentSize();
}

void FileDownloader::storeError(int32_t type, int64_t extended, bool retryable) {
  std::lock_guard<std::mutex> lock(errorLock_);
  errorType_ = type;
  extendedErrorCode_ = extended;
  userRetryable_ = retryable;
}

// Serves calls that failed with a result code; an error that arrives as an event brings its own
// details and goes straight to storeError.
void FileDownloader::recordError() {
  zevado::DLEErrorInfo error;
  if (engine_) engine_->getLastError(error);
  else error.errorType = zevado::ERROR_INVALID_CONFIGURATION;
  storeError(error.errorType, error.extendedErrorCode, error.userRetryable);
}

int32_t FileDownloader::errorType() const {
  std::lock_guard<std::mutex> lock(errorLock_);
  return errorType_;
}

int64_t FileDownloader::extendedErrorCode() const {
  std::lock_guard<std::mutex> lock(errorLock_);
  return extendedErrorCode_;
}

bool FileDownloader::userRetryable() const {
  std::lock_guard<std::mutex> lock(errorLock_);
  return userRetryable_;
}

// Each stage that succeeds moves the state on and falls through to the next. A failure leaves the
// state at the last stage reached: after a failed size probe it is still FD_STATE_INITIALISED, so
// the next call only probes again, unless an event has changed the state meanwhile.
bool FileDownloader::prepare() {
  if (state_ <= FD_STATE_NONE) {
    if (factory_) {
      engine_ = factory_();
    } else {
      std::lock_guard<std::mutex> lock(libraryLock());
      engine_ = EngineDownload::create(g_libRef);
    }
    if (!engine_) {
      storeError(zevado::ERROR_INVALID_CONFIGURATION, 0, false);
      return false;
    }
    state_ = FD_STATE_CREATED;
  }
  if (state_ == FD_STATE_CREATED) {
    input_.keepResumeData = true;
    // The engine gets the preferences here. A later setPreference or setValidator changes only
    // this object's copy, until setProxyCredentials or the next initialisation hands it over.
    input_.preference = preference_;
    for (int32_t event : {zevado::DLE_EVENT_PROGRESS, zevado::DLE_EVENT_VALIDATE_SEGMENT,
                          zevado::DLE_EVENT_SEGMENT_WRITTEN, zevado::DLE_EVENT_ERROR}) {
      // Registered before init, so that events raised from then on reach onEvent.
      engine_->addIntercept(event, this);
    }
    if (engine_->init(input_) != 0) {
      recordError();
      return false;
    }
    state_ = FD_STATE_INITIALISED;
  }
  if (state_ == FD_STATE_INITIALISED) {
    // A single-stream download skips the probe: totalSize_ keeps the value from setTotalSize, or
    // stays 0, and then getPercent returns 0.
    if (!preference_.singleStream) {
      uint64_t size = 0;
      bool known = false;
      if (engine_->getFileSize(size, known) != 0) {
        recordError();
        return false;
      }
      totalSize_ = size;
      sizeKnown_ = known;
    }
    state_ = FD_STATE_READY;
  }
  prepared_ = true;
  return true;
}

bool FileDownloader::run() {
  if (!prepared_ || !engine_) return false;
  if (engine_->run() != 0) {
    recordError();
    return false;
  }
  // Events may already have moved the state on (a tiny file completes at once).
  int32_t expected = FD_STATE_READY;
  state_.compare_exchange_strong(expected, FD_STATE_RUNNING);
  return true;
}

bool FileDownloader::pause() {
  if (!prepared_ || !engine_) {
    PDMLog(zevozo::kLogInfo, "", "FileDownload is not initialized. So, cannot pause it");
    return false;
  }
  if (engine_->pause() != 0) {
    PDMLog(zevozo::kLogInfo, "", "Could not pause the download");
    // A refused pause records the error but leaves the state alone, unlike a failed resume.
    recordError();
    return false;
  }
  PDMLog(zevozo::kLogInfo, "", "Download Paused");
  state_ = FD_STATE_PAUSED;
  return true;
}

bool FileDownloader::resume() {
  if (!prepared_ || !engine_) {
    PDMLog(zevozo::kLogInfo, "", "Download could not be resumed isInitialize=false");
    return false;
  }
  if (engine_->resume() != 0) {
    PDMLog(zevozo::kLogWarn, "PDMWorkflowManager", "Download could not be resumed");
    recordError();
    // recordError must come first, because userRetryable() reads what it has just stored.
    state_ = userRetryable() ? FD_STATE_RETRYABLE_ERROR : FD_STATE_FATAL_ERROR;
    return false;
  }
  PDMLog(zevozo::kLogTrace, "", "Download Resumed");
  state_ = FD_STATE_RUNNING;
  return true;
}

int32_t FileDownloader::setProxyCredentials(const std::string& user, const std::string& password) {
  // Stored before the engine is looked at, so credentials given without a download are used by the
  // next one.
  preference_.proxyUserName = user;
  preference_.proxyPassword = password;
  if (!engine_) return 0;
  const int32_t result = engine_->setPreference(preference_);
  // 20: the download runs, and takes the credentials at its next pause.
  if (result != 0 && result != 20) {
    PDMLog(zevozo::kLogWarn, "PDMWorkflowManager",
           "The proxy credentials were not taken by the download (%d)", result);
    recordError();
  }
  return result;
}

bool FileDownloader::close() {
  if (!prepared_ && state_ == FD_STATE_NONE && !engine_) return false;
  if (engine_) engine_->close();
  engine_.reset();
  prepared_ = false;
  // Cleared after the engine is gone, so that an event raised while it closes leaves no old state
  // or byte count behind. FD_STATE_NONE makes the next prepare create a new engine. The error
  // fields are not reset here.
  state_ = FD_STATE_NONE;
  totalSize_ = 0;
  bytesDownloaded_ = 0;
  return true;
}

float FileDownloader::getPercent() const {
  if (!prepared_ || totalSize_ == 0) return 0.0f;
  // Worked out in double, since a float holds whole numbers exactly only up to 16777216. 50 MiB of
  // 200 MiB gives 25; the result is not capped at 100.
  return static_cast<float>(static_cast<double>(bytesDownloaded_.load()) * 100.0 /
                            static_cast<double>(totalSize_));
}

// Returns 0 for an event that was handled or is of no interest, -7 for data that is missing or
// smaller than its structure, and -5 for a segment the validator refuses. The size is compared
// before each cast, so no field is read past the end of the data.
int32_t FileDownloader::onEvent(int32_t eventType, const void* data, uint64_t size) {
  if (!data || size == 0) return -7;
  switch (eventType) {
    case zevado::DLE_EVENT_VALIDATE_SEGMENT: {
      if (size < sizeof(zevado::DLESegmentInfo)) return -7;
      const auto* segment = static_cast<const zevado::DLESegmentInfo*>(data);
      const ValidatorBase* validator = validator_.load();
      // The length is tested before it is narrowed: 4294967297 would otherwise reach the validator
      // as 1. Without a validator every segment is accepted.
      if (validator && (segment->segmentLength > UINT32_MAX ||
                        !validator->isSegmentValid(segment->buffer,
                                                   static_cast<uint32_t>(segment->segmentLength),
                                                   static_cast<uint32_t>(segment->segmentIndex)))) {
        PDMLog(zevozo::kLogError, "PDMWorkflowManager", "Segment %d of size %d is Invalid",
               static_cast<int>(segment->segmentIndex), static_cast<int>(segment->segmentLength));
        return -5;
      }
      return 0;
    }
    case zevado::DLE_EVENT_SEGMENT_WRITTEN: {
      if (size < sizeof(zevado::DLESegmentInfo)) return -7;
      // Passed on at this event and not at validation, because the extraction reads the segment
      // from the file.
      if (sink_) sink_->segmentWritten(static_cast<const zevado::DLESegmentInfo*>(data)->segmentIndex);
      return 0;
    }
    case zevado::DLE_EVENT_ERROR: {
      if (size < sizeof(zevado::DLEErrorInfo)) return -7;
      const auto* error = static_cast<const zevado::DLEErrorInfo*>(data);
      // Stored before the state changes below, so that whoever sees the error state finds the
      // details that belong to it.
      storeError(error->errorType, error->extendedErrorCode, error->userRetryable);
      if (!error->message.empty()) {
        PDMLog(zevozo::kLogError, "PDMWorkflowManager",
               "The download failed: %s (errorType = %d extendedErrorCode = %lld)",
               error->message.c_str(), error->errorType,
               static_cast<long long>(error->extendedErrorCode));
      }
      if (error->userRetryable) {
        PDMLog(zevozo::kLogWarn, "PDMWorkflowManager",
               "A user retryable error has occured while downloading the file. errotType = %d "
               "extendedErrorCode = %d",
               error->errorType, static_cast<int>(error->extendedErrorCode));
        state_ = FD_STATE_RETRYABLE_ERROR;
      } else {
        PDMLog(zevozo::kLogError, "PDMWorkflowManager",
               "Fatal error has occured. errotType = %d extendedErrorCode = %d", error->errorType,
               static_cast<int>(error->extendedErrorCode));
        state_ = FD_STATE_FATAL_ERROR;
      }
      if (endListener_) endListener_();
      return 0;
    }
    case zevado::DLE_EVENT_PROGRESS: {
      if (size < sizeof(zevado::DLEProgress)) return -7;
      const auto* progress = static_cast<const zevado::DLEProgress*>(data);
      // The engine's figure replaces the old one and is not added to it.
      bytesDownloaded_ = progress->bytesWritten;
      if (progress->downloadState == zevado::DLE_DOWNLOAD_STATE_COMPLETE) {
        // Set before the listener is called, so that whoever it wakes already finds the final
        // state.
        state_ = FD_STATE_COMPLETE;
        if (endListener_) endListener_();
      }
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace zzpackages
