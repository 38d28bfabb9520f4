// FileDownloadManager, second half: the monitor thread and what it does on its
// ticks (progress, statistics, errors, dead connections, the adaptive thread
// count) and the finalisation of a finished file.

#include <chrono>
#include <string>

#include "download/EngineLog.h"
#include "download/FileDownloadManager.h"

namespace zevado {

namespace {

constexpr const char* kFileDownloadMonitorComponent = "FileDownloadManager";
constexpr int64_t kDeadConnectionCode = 503;
// How long the monitor waits for the manager lock between two looks at the closing mark.
constexpr auto kMonitorLockPoll = std::chrono::milliseconds(2);

}  // namespace

// Polls with try_lock instead of blocking on the mutex, so a thread that holds the lock while it
// waits for the monitor to end cannot deadlock with it. On true the caller's lock object owns the
// mutex; on false it owns nothing and the step must be abandoned.
bool FileDownloadManager::lockForMonitor(std::unique_lock<std::mutex>& lock) {
  lock = std::unique_lock<std::mutex>(mutex_, std::defer_lock);
  while (!closing()) {
    if (lock.try_lock()) {
      // The closing mark may have been set between the loop test and try_lock, so it is read again
      // with the lock held; in that case the lock is given back at once.
      if (!closing()) return true;
      lock.unlock();
      break;
    }
    // Waiting on the stop signal rather than sleeping lets close cut the pause short.
    monitorStop_.waitFor(kMonitorLockPoll);
  }
  return false;
}

// Only the byte count is refreshed; the download state is carried over from the stored progress.
// The new progress is stored before the event goes out, so a listener that asks for it sees the
// same numbers.
void FileDownloadManager::sendProgress() {
  DLEProgress progress{data_.bytesDone(), 0, data_.progress().downloadState};
  data_.setProgress(progress);
  data_.dispatchEvent(DLE_EVENT_PROGRESS, &progress, sizeof progress);
}

// The record becomes the current error before the event is sent, so a listener that calls
// getLastError gets the error it is being told about.
void FileDownloadManager::fireError(const DLEErrorInfo& record) {
  data_.setCurrentErrorRecord(record);
  data_.dispatchEvent(DLE_EVENT_ERROR, &record, sizeof record);
}

// The state is stored last: a thread that sees MANAGER_FATAL_ERROR there finds the status and the
// error record already in place.
void FileDownloadManager::endWithFatalError(const DLEErrorInfo& record) {
  setStatus(MANAGER_FATAL_ERROR);
  data_.setCurrentErrorRecord(record);
  setState(MANAGER_FATAL_ERROR);
}

void FileDownloadManager::monitorThreadProc() {
  // The controller's window starts empty at every run and every resume from disk.
  controller_ = std::make_unique<AdaptiveThreadController>(rateSource_, clock_);
  // A guard object, because the function has several exits: the controller is freed on each of
  // them. Guards unwind in reverse order, so error judging is switched off before the controller
  // goes.
  struct ControllerEnd {
    std::unique_ptr<AdaptiveThreadController>& controller;
    ~ControllerEnd() { controller.reset(); }
  } controllerEnd{controller_};
  // Failed jobs wait for this thread's judgement before they ask again.
  data_.setErrorJudge(true);
  struct JudgeEnd {
    DownloadGlobalData& data;
    ~JudgeEnd() { data.setErrorJudge(false); }
  } judgeEnd{data_};
  int32_t threads = pool_.threadCount();
  if (data_.settings().adaptiveThreadControl) {
    // Adaptive control starts with half of the threads, rounded up, and lets adjustThreadCount
    // find the rest: 8 threads give 4 calls, 5 threads give 3 (i = 0, 2, 4).
    for (int32_t i = 0; i < threads; i += 2) pool_.activate();
  } else {
    pool_.activateAll();
  }
  if (state() == MANAGER_READY) return;

  int tick = 0;
  bool done = false;
  while (!done && !closing()) {
    int32_t current = state_.load();
    if (current == MANAGER_STOPPING) break;
    // The counter runs from 0 to 99 and sets the pace of every step below. At 10 ms a tick a cycle
    // lasts about a second, plus the time the steps take: tick % 20 fires about every 200 ms, tick
    // % 50 twice a cycle, and a test for one value once.
    tick = (tick + 1) % kMonitorTicksPerCycle;
    clock_.sleepMillis(kMonitorTickMillis, &monitorStop_);
    if (closing()) break;

    if (tick % 20 == 0 && initialised_.load()) sendProgress();
    if (tick == 10) publishStatistics();
    // Read again because the sleep and the listeners called above leave time for the state to
    // change.
    current = state_.load();
    if (current == MANAGER_PAUSE_REQUESTED) {
      setStateAndStatus(MANAGER_PAUSED);
      current = MANAGER_PAUSED;
    }
    if (current == MANAGER_PAUSED) {
      clock_.sleepMillis(kPausedTickMillis, &monitorStop_);
      // A paused run still sends progress and statistics, but skips errors, dead connections,
      // thread changes and finalisation until it is resumed.
      continue;
    }

    bool stop = false;
    const DownloadSettings& settings = data_.settings();
    bool singleStream = settings.isSingleStreamFileDownload;
    if (data_.segmentsRemaining() > 0 && tick % 50 == 0) stop = processErrors();
    if (data_.segmentsRemaining() > 0 && tick == 20 && !stop) checkDeadConnections();
    if (!stop && data_.segmentsRemaining() > 0 && !singleStream) {
      bool adaptiveTick = settings.preference.useAdaptiveAlgorithm
                              ? (tick == 33 || tick == 66 || tick == 99)
                              : tick == 50;
      if (adaptiveTick) adjustThreadCount();
    }
    // The state is tested again so that a run paused or stopped during the steps above is not
    // finalised. The loop ends whatever finaliseDownload returns, since the outcome is kept in the
    // manager state.
    if (!stop && data_.segmentsRemaining() == 0 && state() == MANAGER_RUNNING) {
      finaliseDownload();
      stop = true;
    }
    done = stop;
    if (state() == MANAGER_READY) break;
  }
}

// Takes one error per call, so further queued errors wait for the next call, half a cycle later in
// the monitor loop.
bool FileDownloadManager::processErrors() {
  DLEErrorInfo record;
  int32_t errorType = 0;
  int32_t action = data_.takeNextErrorDecision(record, errorType);
  if (action == ACTION_NONE) return false;
  return handleErrorDecision(action, record, errorType);
}

// The record is a copy because its action, type and message are rewritten here before listeners
// see it. True also comes back when the lock was refused because close has begun, so the monitor
// loop ends then too.
bool FileDownloadManager::handleErrorDecision(int32_t action, DLEErrorInfo record,
                                              int32_t errorType) {
  if (action == ACTION_NONE) return false;
  // A stream that stops or waits starts again from its first byte. A stream
  // retried at once restarts by itself and counts its bytes anew; zeroing
  // here could wipe bytes the new attempt already wrote.
  if (action != ACTION_RETRY_NOW && data_.settings().isSingleStreamFileDownload) {
    data_.setBytesDone(0);
    data_.resetProgressIfSingleStream();
  }
  record.recoveryAction = action;
  switch (action) {
    case ACTION_PAUSE: {
      std::unique_lock<std::mutex> lock;
      if (!lockForMonitor(lock)) return true;
      pauseLocked();
      // Dropped after the pause, so that errors of this type queued by other threads while they
      // were pausing go as well and do not pause the download again after a resume.
      data_.dropQueuedErrors(errorType);
      // Listeners run without the manager lock: they may call the handle back.
      lock.unlock();
      fireError(record);
      return false;
    }
    case ACTION_RETRY_NOW:
      engineLogger().info(
          "some intermittent error. Retrying now. Error code is %lld and error type is %d",
          static_cast<long long>(record.extendedErrorCode), record.errorType);
      return false;
    case ACTION_FATAL: {
      std::unique_lock<std::mutex> lock;
      if (!lockForMonitor(lock)) return true;
      terminate();
      bool changed = record.message == kFileChangedDuringRunMessage;
      // The HEAD request is made only when the message does not already report a change, and never
      // for a single stream or during close. It runs with the manager lock held, so public
      // operations that need the lock wait for it.
      if (!changed && !data_.singleStreamRequested() && !closing()) changed = hasETagChanged();
      if (changed) {
        cleanAndReset();
        record.errorType = ERROR_BITS_SWAPPED_ON_SERVER;
        record.recoveryAction = ACTION_FILE_CHANGED;
        record.message =
            "Bits have changed on the server. All files should be downloaded again now";
        record.userRetryable = false;
      }
      engineLogger().error(kFileDownloadMonitorComponent,
                           "Fatal error has occurred. Error code is %lld and error type is %d",
                           static_cast<long long>(record.extendedErrorCode), record.errorType);
      // The state is final before the lock goes: a new run cannot start in between.
      endWithFatalError(record);
      lock.unlock();
      // Dispatched directly rather than through fireError, because endWithFatalError has already
      // stored the record.
      data_.dispatchEvent(DLE_EVENT_ERROR, &record, sizeof record);
      return true;
    }
    case ACTION_FATAL_CLEANUP: {
      std::unique_lock<std::mutex> lock;
      if (!lockForMonitor(lock)) return true;
      engineLogger().error(kFileDownloadMonitorComponent,
                           "Fatal termination error has occurred. Error code is %lld and error "
                           "type is %d. Downloaded files would be cleaned now",
                           static_cast<long long>(record.extendedErrorCode), record.errorType);
      // Unlike ACTION_FATAL, no validator is compared here: the output files are removed in any
      // case, and only after the run has been terminated.
      terminate();
      data_.cleanOutputFiles();
      // The state is final before the lock goes: a new run cannot start in between.
      endWithFatalError(record);
      lock.unlock();
      data_.dispatchEvent(DLE_EVENT_ERROR, &record, sizeof record);
      return true;
    }
    case ACTION_WAIT_AND_RETRY: {
      // Woken by close at once; a client pause meanwhile keeps the threads paused.
      if (!clock_.sleepFor(std::chrono::seconds(record.retryWaitSeconds), &monitorStop_))
        return closing();
      engineLogger().info(
          "some intermittent error. Retrying now (after wait). Error code is %lld and error type "
          "is %d",
          static_cast<long long>(record.extendedErrorCode), record.errorType);
      if (state() == MANAGER_RUNNING) pool_.resumeActive();
      return false;
    }
    case ACTION_RETRY_LIMIT: {
      std::unique_lock<std::mutex> lock;
      if (!lockForMonitor(lock)) return true;
      record.userRetryable = false;
      engineLogger().error(kFileDownloadMonitorComponent,
                           "Number of retry exceeds the limit. The error is considered as fatal "
                           "now. The error type is %d and error code is %lld",
                           record.errorType, static_cast<long long>(record.extendedErrorCode));
      // Ends like ACTION_FATAL, but without the validator check and without cleaning the output
      // files.
      terminate();
      // The state is final before the lock goes: a new run cannot start in between.
      endWithFatalError(record);
      lock.unlock();
      data_.dispatchEvent(DLE_EVENT_ERROR, &record, sizeof record);
      return true;
    }
    default:  // ACTION_FILE_CHANGED and anything unknown: nothing to do
      return false;
  }
}

void FileDownloadManager::checkDeadConnections() {
  if (data_.settings().isSingleStreamFileDownload) return;
  int64_t now = clock_.wallSeconds();
  for (const auto& [index, stats] : data_.threadStats()) {
    if (!stats.active) continue;
    // A job that has received nothing yet is measured from its start. With now = 1000, a reference
    // of 900 gives 100 silent seconds and is left alone, while 899 gives 101 and the job is
    // cancelled.
    int64_t reference = stats.lastActivityTime != 0 ? stats.lastActivityTime : stats.jobStartTime;
    int64_t silent = now - reference;
    if (silent > kDeadConnectionSeconds) {
      engineLogger().info(
          "Canceling the job for thread %d. The thread seems to be hanged since no activity for "
          "the last %ld seconds. time reported is %ld",
          index, static_cast<long>(silent), static_cast<long>(reference));
      pool_.cancelJobOfThread(index);
      deadConnections_.fetch_add(1);
    } else if (stats.lastActivityTime != 0) {
      // One active thread that received data within the limit clears the whole count, including
      // cancellations counted earlier in this same pass. A new job still without data neither adds
      // nor clears.
      deadConnections_.store(0);
    }
  }
  // The test is strict, so the 101st cancellation is the one that reports.
  if (deadConnections_.load() > kMaxDeadConnections) {
    engineLogger().error(kFileDownloadMonitorComponent,
                         "dead connections count reached maximum limit of %d", kMaxDeadConnections);
    DownloadError error;
    error.type = ERROR_DEAD_CONNECTIONS;
    error.code = kDeadConnectionCode;
    error.message =
        "Dead connections maximum limit reached. Either the server is not responding or the "
        "network bandwidth is too low. Try after some time.";
    // Queued like a downloader's error so that the retry policy judges it: the check runs at tick
    // 20 and processErrors takes errors from tick 50 on. The count restarts at zero, so another
    // report needs 101 new cancellations.
    data_.queueError(error);
    deadConnections_.store(0);
  }
}

void FileDownloadManager::adjustThreadCount() {
  // Needed when this step is called outside the monitor thread, which makes its own controller for
  // each run.
  if (!controller_) controller_ = std::make_unique<AdaptiveThreadController>(rateSource_, clock_);
  int32_t limit = static_cast<int32_t>(data_.settings().preference.threadCount);
  AdaptiveStepAction action =
      controller_->step(pool_.getActiveThreadCount(), limit, data_.settings().adaptiveThreadControl,
                        samplesSinceChange_);
  if (action == AdaptiveStepAction::kAddThread) pool_.activate();
  if (action == AdaptiveStepAction::kRemoveThread) pool_.deactivate();
}

void FileDownloadManager::publishStatistics() {
  DLEQueueSizes sizes{static_cast<int32_t>(data_.getQueueLength(SERIALIZATION_QUEUE)),
                      pool_.getActiveThreadCount(),
                      static_cast<int32_t>(data_.getQueueLength(DOWNLOAD_QUEUE))};
  data_.dispatchEvent(DLE_EVENT_QUEUE_SIZES, &sizes, sizeof sizes);
  for (const auto& [index, stats] : data_.threadStats()) {
    DLEThreadState thread{index, pool_.threadState(index), stats.bytesReceived};
    data_.dispatchEvent(DLE_EVENT_THREAD_STATE, &thread, sizeof thread);
  }
}

// Returns false without touching the state when close has begun before the lock is taken. After
// that the lock is held through the rename or gunzip, retries included.
bool FileDownloadManager::finaliseDownload() {
  if (initialised_.load()) sendProgress();
  publishStatistics();
  std::unique_lock<std::mutex> lock;
  if (!lockForMonitor(lock)) return false;
  if (!data_.resumeFile().deleteFile())
    engineLogger().warn(kFileDownloadMonitorComponent,
                        "[WARN]: Failed to delete the vpxd file. May be due to some unclosed "
                        "handle.");
  terminate();

  bool finished = false;
  // Only a single stream is unpacked; a segmented download is renamed as it is, even if its
  // response names gzip.
  if (data_.settings().isSingleStreamFileDownload &&
      data_.responseHeader("Content-Encoding") == "gzip") {
    engineLogger().info("gzip encoding received in respose header. Going to unzip...");
    finished = data_.gunzipToFinalName("");
  } else {
    engineLogger().info("No encoding received in respose header. Going to rename...");
    finished = data_.renameToFinalName("");
    // One attempt above plus at most five here makes kRenameAttempts = 6, with a second before
    // each retry, so the lock can be held for about five seconds.
    for (int attempt = 0; !finished && attempt < kRenameAttempts - 1; ++attempt) {
      // Clears the error of the failed attempt, so that a later success does not leave it behind
      // as the current error.
      data_.setCurrentErrorRecord(DLEErrorInfo{});
      if (!clock_.sleepMillis(kRenameRetryMillis, &monitorStop_)) break;
      engineLogger().info("Renaming the file failed... retrying attempt: (%d)", attempt);
      finished = data_.renameToFinalName("");
    }
  }

  // The state is final before the lock goes (a new run cannot start in
  // between); listeners run without the lock, so they may call the handle back.
  DLEErrorInfo error = data_.currentError();
  // The finished output is dropped only for a rename failure without tailSegmentsFirst; after
  // another failure, such as one while unpacking, it stays.
  if (!finished && error.errorType == ERROR_RENAME_FAILED &&
      !data_.settings().preference.tailSegmentsFirst)
    data_.dropFinishedOutput();
  // runThisThread accepts a complete manager again, but refuses one whose finalisation failed.
  setStateAndStatus(finished ? MANAGER_COMPLETE : MANAGER_FINALISE_FAILED);
  lock.unlock();
  if (finished) {
    std::string path = data_.finalPath("");
    // The payload is the path's characters, and the size does not count a terminating zero.
    data_.dispatchEvent(DLE_EVENT_COMPLETE, path.data(), path.size());
    double elapsed = static_cast<double>(clock_.monotonicMicros() - startMicros_) / 1000.0;
    engineLogger().info("File download complete: %s size: %llu Bytes, Time Taken:%lf milliseconds ",
                        data_.settings().fileName.c_str(),
                        static_cast<unsigned long long>(data_.bytesDone()), elapsed);
  } else {
    engineLogger().error(
        kFileDownloadMonitorComponent,
        "An error has occurred while renaming the temporary named downloaded file.");
    // Sends the copy taken under the lock, since the current error may have changed after the
    // unlock.
    data_.dispatchEvent(DLE_EVENT_ERROR, &error, sizeof error);
  }
  if (initialised_.load()) sendProgress();
  return finished;
}

}  // namespace zevado
