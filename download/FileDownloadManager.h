#pragma once
// Drives one download from start to finish: prepares a run, cuts the file into
// segments and download jobs (fresh, or from the resume file), starts the file
// serializer and the downloader threads, and supervises them from a monitor
// thread that sends progress and statistics, acts on reported errors through
// the retry policy, cancels dead connections, adapts the number of active
// threads and, once every segment is written, gives the file its final name
// (rename, or gunzip for a gzip single stream).
//
// Every public operation except addIntercept, getLastError and the early
// refusals of resume holds the manager lock for its whole run.
//
// Threads: the caller's; the monitor thread; the downloader threads and the
// file-serializer thread. The manager state and the status are atomic. The
// monitor never blocks on the manager lock once close (or the destructor) has
// begun: close marks the manager as closing and wakes every wait of the
// monitor before it takes the lock, and the monitor gives up any step that
// needs the lock as soon as it sees the mark. Every thread is joined by close
// and by the destructor.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "download/AdaptiveThreadController.h"
#include "download/Clock.h"
#include "download/DLEErrorInfo.h"
#include "download/DLEInputStructure.h"
#include "download/DLEPreference.h"
#include "download/DownloadGlobalData.h"
#include "download/DownloadRateSource.h"
#include "download/IDleIntercept.h"
#include "download/IDownloadSession.h"
#include "download/IHttpCommunicatorFactory.h"
#include "download/IQuotaProvider.h"
#include "download/RandomSource.h"
#include "download/StopSignal.h"
#include "download/WorkerThread.h"
#include "download/WorkerThreadPool.h"

namespace zevado {

enum ManagerState : int32_t {
  MANAGER_PAUSE_REQUESTED = 0,
  MANAGER_PAUSED = 1,
  MANAGER_STOPPING = 2,
  MANAGER_READY = 3,
  MANAGER_RUNNING = 4,
  MANAGER_COMPLETE = 5,
  MANAGER_FINALISE_FAILED = 6,
  MANAGER_FATAL_ERROR = 7,
};

// Monitor timing: one tick, the tick counter's period, the extra sleep of a
// paused tick, and the wait between two final-rename attempts.
constexpr int64_t kMonitorTickMillis = 10;
constexpr int kMonitorTicksPerCycle = 100;
constexpr int64_t kPausedTickMillis = 100;
constexpr int64_t kRenameRetryMillis = 1000;
constexpr int kRenameAttempts = 6;
// A running job that received nothing for longer than this is cancelled;
// more than kMaxDeadConnections such cancellations without data in between
// are reported as ERROR_DEAD_CONNECTIONS.
constexpr int64_t kDeadConnectionSeconds = 100;
constexpr int32_t kMaxDeadConnections = 100;

class FileDownloadManager {
 public:
  // The real HTTP communicators and session, the process's clock.
  FileDownloadManager();
  // The real HTTP communicators and session on the given clock (tools). It outlives the manager.
  explicit FileDownloadManager(Clock& clock);
  // Injected communicators and session (tests, tools). Every reference outlives the manager.
  FileDownloadManager(IHttpCommunicatorFactory& communicators,
                      std::unique_ptr<IDownloadSession> session, Clock& clock = Clock::system(),
                      RandomSource& random = RandomSource::system(),
                      IQuotaProvider& quota = systemQuotaProvider());
  // Stops the download and joins every thread.
  ~FileDownloadManager();
  FileDownloadManager(const FileDownloadManager&) = delete;
  FileDownloadManager& operator=(const FileDownloadManager&) = delete;

  // 0; 30 already initialised or not ready; -1 the input or the HTTP session was refused.
  int32_t init(const DLEInputStructure& input);
  // 0 (a missing listener only sets the current error).
  int32_t addIntercept(int32_t eventType, IDleIntercept* listener);
  // Starts a run. 0 started; -4 not initialised; 30 neither ready nor
  // complete; -1 preparation or a thread failed to start; -2 no jobs.
  int32_t runThisThread();
  // 0 paused (waits until every downloader thread is paused); 10 not running; -4.
  int32_t pause();
  // 0 (also when not paused); -2 the ETag request failed; -999 the file
  // changed on the server (the download stays paused); -4.
  int32_t resume();
  // Stops the download, joins every thread; a new init is needed. 0.
  int32_t close();
  // 0; 20 running; -3 refused; -4 not initialised.
  int32_t setPreference(const DLEPreference& preference);
  // 0 with the remote size and whether it is known (false for a single
  // stream); -2 the size request failed; -4.
  int32_t getFileSize(uint64_t& size, bool& known);
  // 0, a copy of the current error.
  int32_t getLastError(DLEErrorInfo& error);

  ManagerState state() const { return static_cast<ManagerState>(state_.load()); }
  bool isInitialised() const { return initialised_.load(); }
  DownloadGlobalData& data() { return data_; }
  WorkerThreadPool& threadPool() { return pool_; }

  // ---- Steps of a run, for the run itself and for tests ----

  // The segments and jobs of a fresh start (tailSegmentsFirst puts the short
  // last segment, then the last five whole ones from the end, at the front).
  // 0, or -2 when a segment or job could not be made.
  int32_t createSegmentsAndJobs();
  // The one placeholder segment of a single stream. 0 or -2.
  int32_t createSingleStreamSegment();
  // Segments from the resume file: whole ones count as done, partial ones
  // are read back from the output file and continue. A record is trusted only
  // when it lies inside its segment and inside the partial file as the run
  // found it; any other segment is fetched again whole. 0 or -2.
  int32_t createJobsFromResumeData();
  // Takes the next judged error and acts on it; true when the run ended.
  bool processErrors();
  // Acts on one decision of the retry policy (a DLERecoveryAction); true when the run ended.
  bool handleErrorDecision(int32_t action, DLEErrorInfo record, int32_t errorType);
  void checkDeadConnections();
  int32_t deadConnectionCount() const { return deadConnections_.load(); }
  // The adaptive step: a rate sample (DLE_EVENT_ADAPTIVE_STATE) and, once the rate is stable,
  // one thread more or fewer. The monitor makes a new controller for every run.
  void adjustThreadCount();
  void publishStatistics();
  // Rename (or gunzip) to the final name; DLE_EVENT_COMPLETE or DLE_EVENT_ERROR. True when
  // complete.
  bool finaliseDownload();
  // The server's current validator (strong ETag, else Last-Modified; see
  // DownloadGlobalData::validatorOf) through a HEAD request. False when the
  // request fails; with recordError the failure becomes the current error.
  bool fetchETAGValueFromServer(std::string& etag, bool recordError);
  // True only when a HEAD succeeded and shows another validator than the run's
  // (a failed HEAD keeps the download and its original error).
  bool hasETagChanged();

 private:
  FileDownloadManager(std::unique_ptr<IHttpCommunicatorFactory> ownedFactory,
                      IHttpCommunicatorFactory* communicators,
                      std::unique_ptr<IDownloadSession> session, Clock& clock, RandomSource& random,
                      IQuotaProvider& quota);

  void monitorThreadProc();
  // The manager lock for the monitor: false (without the lock) once close has begun.
  bool lockForMonitor(std::unique_lock<std::mutex>& lock);
  bool closing() const { return closing_.load(); }
  void setState(ManagerState state) { state_.store(state); }
  void setStatus(int32_t status);
  void setStateAndStatus(ManagerState state);
  void sendProgress();
  void fireError(const DLEErrorInfo& record);
  // The run ends with the record as public error (status 7, fatal state);
  // the caller sends DLE_EVENT_ERROR once it no longer holds the lock.
  void endWithFatalError(const DLEErrorInfo& record);

  // These expect the manager lock held.
  int32_t pauseLocked();
  int32_t terminate();
  void stopDownload();
  void cleanAndReset();
  void joinMonitor();
  void setInvalidConfiguration(const char* message);
  // A segment of the resume path: complete, partial (read back) or empty. 0 or -2.
  int32_t resumeSegment(uint64_t index, uint64_t firstByte, uint64_t length, uint64_t segmentSize,
                        uint64_t& jobs);

  std::unique_ptr<IHttpCommunicatorFactory> ownedFactory_;
  Clock& clock_;
  std::mutex mutex_;
  std::atomic<bool> initialised_{false};
  std::atomic<bool> closing_{false};
  std::atomic<int32_t> state_{MANAGER_READY};
  std::atomic<int32_t> deadConnections_{0};
  // Samples since the last change of the active thread count (monitor only).
  uint64_t samplesSinceChange_ = 0;
  std::unique_ptr<AdaptiveThreadController> controller_;
  uint64_t startMicros_ = 0;
  // Wakes the monitor's waits (ticks, back-off, rename retries) for close.
  StopSignal monitorStop_;

  DownloadGlobalData data_;
  DownloadRateSource rateSource_;
  WorkerThreadPool pool_;
  std::unique_ptr<WorkerThread> serializer_;
  std::thread monitor_;
};

}  // namespace zevado
