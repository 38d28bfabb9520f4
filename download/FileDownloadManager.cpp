// FileDownloadManager, first half: the public operations and the start of a
// run (preparation, segments and jobs, threads). The monitor thread and what
// it does are in FileDownloadMonitor.cpp.

#include "download/FileDownloadManager.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/LogRedaction.h"
#include "download/DownloadHttpSession.h"
#include "download/DownloadJob.h"
#include "download/EngineLog.h"
#include "download/HttpCommunicatorFactory.h"
#include "download/LocalFileAccess.h"

namespace zevado {

namespace {

constexpr const char* kFileDownloadManagerComponent = "FileDownloadManager";
constexpr const char* kNotInitialised = "download yet not initialized";
constexpr const char* kRunning =
    "download is in running state. Should be paused before any preference can be set";
// Segments of the end of the file that tailSegmentsFirst queues first.
constexpr uint64_t kTailSegments = 5;

}  // namespace

FileDownloadManager::FileDownloadManager() : FileDownloadManager(Clock::system()) {}

FileDownloadManager::FileDownloadManager(Clock& clock)
    : FileDownloadManager(std::make_unique<HttpCommunicatorFactory>(), nullptr,
                          std::make_unique<DownloadHttpSession>(), clock, RandomSource::system(),
                          systemQuotaProvider()) {}

FileDownloadManager::FileDownloadManager(IHttpCommunicatorFactory& communicators,
                                         std::unique_ptr<IDownloadSession> session, Clock& clock,
                                         RandomSource& random, IQuotaProvider& quota)
    : FileDownloadManager(nullptr, &communicators, std::move(session), clock, random, quota) {}

FileDownloadManager::FileDownloadManager(std::unique_ptr<IHttpCommunicatorFactory> ownedFactory,
                                         IHttpCommunicatorFactory* communicators,
                                         std::unique_ptr<IDownloadSession> session, Clock& clock,
                                         RandomSource& random, IQuotaProvider& quota)
    : ownedFactory_(std::move(ownedFactory)),
      clock_(clock),
      data_(communicators ? *communicators : *ownedFactory_, std::move(session), clock, random,
            quota),
      rateSource_(data_),
      pool_(&data_, clock) {}

FileDownloadManager::~FileDownloadManager() {
  // Also joins a monitor of a run that ended by itself, even when the manager
  // was never initialised again.
  close();
}

void FileDownloadManager::setStatus(int32_t status) { data_.setDownloadState(status); }

void FileDownloadManager::setStateAndStatus(ManagerState state) {
  setState(state);
  setStatus(state);
}

void FileDownloadManager::setInvalidConfiguration(const char* message) {
  data_.setCurrentError(ERROR_INVALID_CONFIGURATION, message, 0, true);
}

int32_t FileDownloadManager::init(const DLEInputStructure& input) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (initialised_.load() || state() != MANAGER_READY) {
    engineLogger().info("FileDownloadManager::init : already initialized");
    return DLE_ALREADY_DONE;
  }
  // The monitor of an earlier run is gone before this handle starts anew.
  joinMonitor();
  closing_.store(false);
  data_.stopSignal().reset();
  if (!data_.initialize(input)) return DLE_FAILURE;
  initialised_.store(true);
  setStateAndStatus(MANAGER_READY);
  engineLogger().info("The file to be downloaded is %s",
                      zevozo::redactUrlForLog(data_.settings().serverPath).c_str());
  engineLogger().info("Going to download the file at %s/%s", data_.settings().targetFolder.c_str(),
                      data_.settings().fileName.c_str());
  return DLE_OK;
}

int32_t FileDownloadManager::addIntercept(int32_t eventType, IDleIntercept* listener) {
  data_.addDLEIntercept(eventType, listener);
  return DLE_OK;
}

int32_t FileDownloadManager::getLastError(DLEErrorInfo& error) {
  error = data_.currentError();
  return DLE_OK;
}

int32_t FileDownloadManager::runThisThread() {
  std::unique_lock<std::mutex> lock(mutex_);
  engineLogger().info("Starting download.");
  startMicros_ = clock_.monotonicMicros();
  if (!initialised_.load()) {
    setInvalidConfiguration(kNotInitialised);
    return DLE_NOT_INITIALISED;
  }
  int32_t current = state_.load();
  if (current != MANAGER_READY && current != MANAGER_COMPLETE) {
    setInvalidConfiguration(kRunning);
    return DLE_ALREADY_DONE;
  }
  // The monitor of the previous run may still be sending its last event; a
  // listener of that event cannot start the next run on the monitor itself.
  if (monitor_.joinable() && monitor_.get_id() == std::this_thread::get_id()) {
    engineLogger().warn(kFileDownloadManagerComponent,
                        "a run cannot start from the monitor thread");
    return DLE_ALREADY_DONE;
  }
  if (monitor_.joinable()) {
    engineLogger().info(
        "FileDownloadManager::runThisThread thread is already running. Closing it first");
    joinMonitor();
  }
  if (!closing()) {
    data_.stopSignal().reset();
    monitorStop_.reset();
  }
  data_.setBytesReceivedTotal(0);
  data_.setBytesDone(0);
  deadConnections_.store(0);
  samplesSinceChange_ = 0;

  if (!data_.initializeFileDownload()) {
    engineLogger().error(kFileDownloadManagerComponent,
                         "failed to init the global file data for downloading");
    return DLE_FAILURE;
  }

  int32_t created = DLE_OK;
  if (!data_.settings().startFresh) {
    created = createJobsFromResumeData();
    if (created != DLE_OK) {
      // Nothing of the failed attempt may stay queued beside the fresh jobs.
      data_.clearAll();
      data_.segmentPool().freeAllSegments();
      data_.setBytesDone(0);
      VPXDFileManager::KeyValueMap headers;
      data_.fillResumeHeaders(headers);
      uint64_t segmentSize = data_.settings().preference.segmentSize;
      if (!data_.resumeFile().reset(headers, data_.bytesToDownload() / segmentSize))
        engineLogger().warn(kFileDownloadManagerComponent, "Failed to reset the vpxd file");
      data_.settings().startFresh = true;
      created = createSegmentsAndJobs();
    }
  } else {
    created = createSegmentsAndJobs();
  }
  if (created != DLE_OK) {
    DLEErrorInfo error = data_.currentError();
    error.errorType = ERROR_UNKNOWN;
    error.extendedErrorCode = 0;
    error.recoveryAction = ACTION_FATAL;
    error.message = "Failed to create the download jobs for the current file. Some unknown error.";
    data_.setCurrentErrorRecord(error);
    stopDownload();
    return created;
  }

  serializer_ = std::make_unique<WorkerThread>(clock_);
  if (!serializer_->init(WORKER_FILE_SERIALIZER, &data_)) {
    engineLogger().error(kFileDownloadManagerComponent, "failed to init file serializer thread");
    stopDownload();
    return DLE_FAILURE;
  }
  if (!serializer_->start()) {
    stopDownload();
    return DLE_FAILURE;
  }
  serializer_->resume();
  engineLogger().info("file serializer thread id is %d", serializer_->id());

  // Never more threads than jobs. A run with nothing left to fetch keeps the
  // preference as it was, so that a later run still gets threads.
  uint64_t jobs = static_cast<uint64_t>(std::max<int64_t>(data_.segmentsRemaining(), 0));
  uint64_t threads = std::min<uint64_t>(data_.settings().preference.threadCount, jobs);
  if (threads > 0) data_.settings().preference.threadCount = threads;
  // A buffer per downloader and a couple in the write queue cover a steady run.
  data_.segmentPool().setRecycledBuffers(static_cast<size_t>(threads) + 2);
  // One buffer per downloader: a downloader waits for the segment it finished
  // last to be written before it takes another, while the other downloaders
  // keep receiving. With few downloaders that wait idles the writer (each
  // write waits for a whole segment to arrive), so up to two of them may go
  // on in a second buffer meanwhile, as long as all stay within the default
  // thread count's buffers.
  data_.segmentPool().bufferRecycler().setSpareBuffers(DownloadJob::spareBuffers(threads));
  data_.clearThreadStats();
  for (uint64_t i = 0; i < threads; ++i) data_.setThreadStats(static_cast<int32_t>(i), {});
  engineLogger().info("Number of downloader threads are %d", static_cast<int>(threads));
  data_.dispatchEvent(DLE_EVENT_STARTED, nullptr, 0);

  if (!pool_.createThreads(static_cast<int32_t>(threads))) {
    engineLogger().error(kFileDownloadManagerComponent, "failed to init thread pool");
    stopDownload();
    return DLE_FAILURE;
  }

  setStateAndStatus(MANAGER_RUNNING);
  engineLogger().info("starting the mac thread");
  try {
    monitor_ = std::thread(&FileDownloadManager::monitorThreadProc, this);
  } catch (const std::system_error& error) {
    engineLogger().error(kFileDownloadManagerComponent,
                         "failed to create the file download thread. Fatal Error. %d",
                         error.code().value());
    stopDownload();
    return DLE_FAILURE;
  }
  return DLE_OK;
}

int32_t FileDownloadManager::createSegmentsAndJobs() {
  uint64_t bytes = data_.bytesToDownload();
  if (bytes == 0 || data_.settings().isSingleStreamFileDownload) return createSingleStreamSegment();

  const DLEPreference& preference = data_.settings().preference;
  uint64_t size = preference.segmentSize;
  engineLogger().info("Segment Size for current session is %d", static_cast<int>(size));
  uint64_t whole = bytes / size;
  bool tailFirst = preference.tailSegmentsFirst;
  uint64_t start = data_.downloadStart();
  SegmentPool& pool = data_.segmentPool();
  if (!pool.allocatePool(whole + 1)) return DLE_REQUEST_FAILED;

  int32_t result = DLE_OK;
  auto add = [&](uint64_t index, uint64_t length, bool atFront, const char* failure) {
    SegmentPool::SegmentPtr segment;
    if (!pool.createAndGetSegmentFromPool(index, &segment)) {
      engineLogger().error(kFileDownloadManagerComponent, "%s", failure);
      return false;
    }
    segment->set(start + index * size, length, index);
    if (!data_.createAndAddDownloadingJob(&data_, segment, index, 0, atFront)) {
      pool.freeSegmentInPool(index);
      result = DLE_REQUEST_FAILED;
    }
    return true;
  };
  for (uint64_t i = 0; i < whole; ++i) {
    if (!add(i, size, tailFirst && i + kTailSegments >= whole, "failed to create a new segment"))
      return DLE_REQUEST_FAILED;
  }
  uint64_t count = whole;
  if (whole * size != bytes) {
    if (!add(whole, bytes - whole * size, tailFirst, "failed to create the last segment"))
      return DLE_REQUEST_FAILED;
    count = whole + 1;
  }
  engineLogger().info("number of segments created %d", static_cast<int>(count));
  // Only queued jobs can complete: a segment whose job could not be made is not counted.
  data_.setSegmentsRemaining(static_cast<int64_t>(data_.getQueueLength(DOWNLOAD_QUEUE)));
  return result;
}

int32_t FileDownloadManager::createSingleStreamSegment() {
  SegmentPool& pool = data_.segmentPool();
  SegmentPool::SegmentPtr segment;
  if (!pool.allocatePool(1) || !pool.createAndGetSegmentFromPool(0, &segment)) {
    engineLogger().error(kFileDownloadManagerComponent, "failed to create a new segment");
    return DLE_REQUEST_FAILED;
  }
  segment->set(0, 0, 0);
  if (!data_.createAndAddDownloadingJob(&data_, segment, 0, 0, false)) {
    pool.freeSegmentInPool(0);
    return DLE_REQUEST_FAILED;
  }
  data_.setSegmentsRemaining(1);
  engineLogger().info("number of segments created %d", 1);
  return DLE_OK;
}

int32_t FileDownloadManager::resumeSegment(uint64_t index, uint64_t firstByte, uint64_t length,
                                           uint64_t segmentSize, uint64_t& jobs) {
  SegmentPool& pool = data_.segmentPool();
  uint64_t onDisk = 0;
  if (!data_.resumeFile().readSegmentRecord(index, onDisk)) onDisk = 0;
  // A record is trusted only when it lies inside its segment and inside the
  // partial file as this run found it; anything else is fetched again whole.
  const uint64_t fileOffset = index * segmentSize;
  const uint64_t fileLength = data_.resumedOutputLength();
  if (onDisk > length) {
    engineLogger().warn(kFileDownloadManagerComponent,
                        "The resume record of segment %llu (%llu bytes) is larger than the "
                        "segment (%llu bytes): the segment is fetched again.",
                        static_cast<unsigned long long>(index),
                        static_cast<unsigned long long>(onDisk),
                        static_cast<unsigned long long>(length));
    onDisk = 0;
  } else if (onDisk > 0 && (fileOffset > fileLength || onDisk > fileLength - fileOffset)) {
    engineLogger().warn(kFileDownloadManagerComponent,
                        "The resume record of segment %llu reaches past the end of the partial "
                        "file (%llu bytes): the segment is fetched again.",
                        static_cast<unsigned long long>(index),
                        static_cast<unsigned long long>(fileLength));
    onDisk = 0;
  }
  if (onDisk == length) {
    data_.setBytesDone(data_.bytesDone() + length);
    pool.freeSegmentInPool(index);
    engineLogger().info("already downloaded bytes for segment %d is %d", static_cast<int>(index),
                        static_cast<int>(onDisk));
    return DLE_OK;
  }
  SegmentPool::SegmentPtr segment;
  if (!pool.createAndGetSegmentFromPool(index, &segment)) return DLE_REQUEST_FAILED;
  segment->set(firstByte, length, index);
  if (onDisk > 0) {
    engineLogger().info("partially downloaded bytes for segment %d is %d", static_cast<int>(index),
                        static_cast<int>(onDisk));
    if (!segment->allocateBuffer()) return DLE_REQUEST_FAILED;
    uint32_t read = 0;
    // The bytes on disk come back into the buffer: the segment is offered to
    // the listeners whole, and fast read writes it whole.
    if (!data_.outputFile().readAt(fileOffset, segment->buffer(),
                                   static_cast<uint32_t>(onDisk), &read) ||
        read != onDisk)
      onDisk = 0;
    segment->setBytesPresent(onDisk);
  }
  if (!data_.createAndAddDownloadingJob(&data_, segment, index, onDisk, false)) {
    pool.freeSegmentInPool(index);
    return DLE_REQUEST_FAILED;
  }
  ++jobs;
  return DLE_OK;
}

int32_t FileDownloadManager::createJobsFromResumeData() {
  uint64_t size = data_.settings().preference.segmentSize;
  uint64_t bytes = data_.bytesToDownload();
  uint64_t start = data_.downloadStart();
  uint64_t whole = bytes / size;
  if (!data_.segmentPool().allocatePool(whole + 1)) return DLE_REQUEST_FAILED;
  engineLogger().info("num of jobs to be created is %d", static_cast<int>(whole));
  data_.setBytesDone(0);
  uint64_t jobs = 0;
  int32_t result = DLE_OK;
  for (uint64_t i = 0; i < whole && result == DLE_OK; ++i)
    result = resumeSegment(i, start + i * size, size, size, jobs);
  if (result == DLE_OK && whole * size != bytes)
    result = resumeSegment(whole, start + whole * size, bytes - whole * size, size, jobs);
  if (result != DLE_OK) return result;

  sendProgress();
  engineLogger().info("number of jobs created when resuming from disk  are %d",
                      static_cast<int>(jobs));
  data_.setSegmentsRemaining(static_cast<int64_t>(jobs));
  return DLE_OK;
}

int32_t FileDownloadManager::pause() {
  std::unique_lock<std::mutex> lock(mutex_);
  return pauseLocked();
}

int32_t FileDownloadManager::pauseLocked() {
  if (!initialised_.load()) return DLE_NOT_INITIALISED;
  if (state() != MANAGER_RUNNING) {
    engineLogger().info("DLE is not running. so, cannot pause it now");
    return DLE_NOT_RUNNING;
  }
  setState(MANAGER_PAUSE_REQUESTED);
  pool_.pauseAll();
  if (serializer_) serializer_->pause();
  setStateAndStatus(MANAGER_PAUSED);
  // A stream cannot continue where it stopped: it starts again from byte 0.
  if (data_.settings().isSingleStreamFileDownload) {
    data_.setBytesDone(0);
    data_.resetProgressIfSingleStream();
  }
  return DLE_OK;
}

int32_t FileDownloadManager::resume() {
  if (!initialised_.load()) return DLE_NOT_INITIALISED;
  int32_t current = state_.load();
  if (current != MANAGER_PAUSE_REQUESTED && current != MANAGER_PAUSED) {
    engineLogger().info("dle is not paused. So, no need to resume");
    return DLE_OK;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  current = state_.load();
  if (current != MANAGER_PAUSE_REQUESTED && current != MANAGER_PAUSED) {
    engineLogger().info("dle is not paused. So, no need to resume");
    return DLE_OK;
  }
  // Only while paused: no request of the download may be using the old proxy manager.
  data_.recreateProxyManager();
  std::string stored = data_.runValidator();
  if (!stored.empty()) {
    std::string now;
    if (!fetchETAGValueFromServer(now, true)) return DLE_REQUEST_FAILED;
    if (now != stored) {
      engineLogger().info(
          "The new ETAG (%s) is different from the previous ETAG value (%s). So, the current "
          "download is invalid.",
          now.c_str(), stored.c_str());
      DLEErrorInfo error = data_.currentError();
      error.errorType = ERROR_BITS_SWAPPED_ON_SERVER;
      error.recoveryAction = ACTION_FILE_CHANGED;
      error.userRetryable = false;
      error.message =
          "The file has changed on the server. Please close this workflow and try again.";
      data_.setCurrentErrorRecord(error);
      return DLE_FILE_CHANGED;
    }
  }
  setState(MANAGER_RUNNING);
  pool_.resumeActive();
  if (serializer_) serializer_->resume();
  setStatus(MANAGER_RUNNING);
  return DLE_OK;
}

int32_t FileDownloadManager::terminate() {
  if (!initialised_.load()) return DLE_NOT_INITIALISED;
  setState(MANAGER_STOPPING);
  pool_.destroyThreads();
  if (serializer_) {
    if (!serializer_->stop())
      engineLogger().error(kFileDownloadManagerComponent,
                           "Failed to terminate the file serializer thread.");
    engineLogger().info("waiting to terminate file serializer job");
    serializer_->close();
  }
  int32_t result = DLE_OK;
  if (!data_.close()) {
    engineLogger().error(kFileDownloadManagerComponent, "failed to close the download global data");
    result = DLE_REQUEST_FAILED;
  }
  setStateAndStatus(MANAGER_READY);
  return result;
}

void FileDownloadManager::joinMonitor() {
  if (!monitor_.joinable()) return;
  if (monitor_.get_id() == std::this_thread::get_id()) {
    // Only the monitor's own listener could get here; it cannot wait for itself.
    engineLogger().error(kFileDownloadManagerComponent,
                         "failed to join with the current worker thread");
    return;
  }
  monitor_.join();
}

void FileDownloadManager::stopDownload() {
  if (!initialised_.load()) return;
  int32_t current = state_.load();
  if (current != MANAGER_COMPLETE && current != MANAGER_READY && current != MANAGER_STOPPING &&
      current != MANAGER_FINALISE_FAILED) {
    engineLogger().info("download is not complete and hence stopping the download now");
    terminate();
  }
  // The monitor may still be ending a run (finalising, reporting): it is woken and joined
  // before the threads it may touch go.
  monitorStop_.request();
  joinMonitor();
  pool_.destroyThreads();
  if (serializer_) {
    serializer_->close();
    serializer_.reset();
  }
  data_.close();
  setStateAndStatus(MANAGER_READY);
  initialised_.store(false);
}

int32_t FileDownloadManager::close() {
  // Seen by the monitor before it would take the lock: it never waits for us.
  closing_.store(true);
  monitorStop_.request();
  data_.stopSignal().request();
  std::unique_lock<std::mutex> lock(mutex_);
  stopDownload();
  joinMonitor();
  return DLE_OK;
}

void FileDownloadManager::cleanAndReset() {
  data_.cleanOutputFiles();
  // What this handle downloaded belongs to another version of the file.
  int code = 0;
  deleteFile(data_.outputPath(), code);
  deleteFile(data_.resumePath(), code);
  setState(MANAGER_READY);
}

int32_t FileDownloadManager::setPreference(const DLEPreference& preference) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!initialised_.load()) {
    setInvalidConfiguration(kNotInitialised);
    return DLE_NOT_INITIALISED;
  }
  if (state() == MANAGER_RUNNING) {
    setInvalidConfiguration(kRunning);
    return DLE_RUNNING;
  }
  data_.settings().applyPreference(preference);
  return DLE_OK;
}

int32_t FileDownloadManager::getFileSize(uint64_t& size, bool& known) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!initialised_.load()) return DLE_NOT_INITIALISED;
  // A run that started without the size (a single stream) is reading its
  // stream now: asking the server here would re-decide the run's mode and
  // entity tag under it, so the size stays unavailable until the run ends.
  const int32_t current = state();
  const bool active = current == MANAGER_RUNNING || current == MANAGER_PAUSED ||
                      current == MANAGER_PAUSE_REQUESTED;
  if (active && !data_.remoteSizeKnown()) return DLE_REQUEST_FAILED;
  if (!data_.retrieveRemoteFileSize()) return DLE_REQUEST_FAILED;
  size = data_.remoteFileSize();
  known = !data_.settings().isSingleStreamFileDownload;
  return DLE_OK;
}

bool FileDownloadManager::fetchETAGValueFromServer(std::string& etag, bool recordError) {
  etag.clear();
  auto failed = [&](const char* message, const DownloadError& error) {
    engineLogger().error(kFileDownloadManagerComponent, "%s", message);
    if (recordError) data_.decideIntoCurrentError(error);
    return false;
  };
  std::unique_ptr<IHttpCommunicator> http = data_.communicatorFactory().create();
  DownloadError internal;
  internal.type = ERROR_HTTP_INTERNAL;
  if (!http || !http->init(data_.httpSession(), &data_.settings()))
    return failed(
        "fetchETAGValueFromServer: failed to init the http downloader to get the ETAG value",
        http ? http->getLastError() : internal);
  const DownloadSettings& settings = data_.settings();
  const std::string& path =
      settings.headCallRelativePath.empty() ? settings.path : settings.headCallRelativePath;
  // An error answer comes with header fields too: only a good answer tells the ETag.
  if (!http->createAndSendRequest(path) || http->getLastError().type != ERROR_TYPE_NONE)
    return failed(
        "fetchETAGValueFromServer: failed to create and send the new request to get the ETAG "
        "value",
        http->getLastError());
  std::string lastModified;
  if (!http->getResponseHeaderValue("ETag", etag) ||
      !http->getResponseHeaderValue("Last-Modified", lastModified))
    return failed("fetchETAGValueFromServer: failed to get the ETAG value from the head request",
                  http->getLastError());
  etag = DownloadGlobalData::validatorOf(etag, lastModified);
  return true;
}

bool FileDownloadManager::hasETagChanged() {
  std::string now;
  if (!fetchETAGValueFromServer(now, false)) return false;
  return now != data_.runValidator();
}

}  // namespace zevado
