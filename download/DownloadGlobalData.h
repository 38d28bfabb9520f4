#pragma once
// The state of one download that every engine thread shares: settings,
// listeners, the output file, the HTTP session, the retry policy with its
// error queue, progress and current error, the resume file, the segment pool,
// the remote size and range, response headers and per-thread statistics. It
// is the job pool container of the download too (both job queues).
//
// Lifetime: made with its file download manager; initialize once per handle,
// initializeFileDownload at every start (see the second half below), close
// after a run ends, reset when the manager stops for good.
//
// Locks (all plain DLEMutex; a failing mutex ends the process):
// - the pool lock, inside SegmentPool;
// - the statistics lock: error queue, retry policy, thread statistics,
//   current error, progress, response headers and the stream bookkeeping;
// - the listener lock: only the registration and the taking of a snapshot of
//   the listener lists. Delivery runs outside any engine lock (see
//   IDleIntercept.h): listeners of one event type are called in registration
//   order from a snapshot, and calls on different threads may overlap.
// The job queues have their own locks (JobPoolContainer).
//
// Fields set by the preparation (remote size, range, the single-stream flag
// in the settings) are written while no engine thread of the download runs
// and only read while they do.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "download/Clock.h"
#include "download/DLEErrorInfo.h"
#include "download/DLEEvents.h"
#include "download/DLEFileHandle.h"
#include "download/DLEInputStructure.h"
#include "download/DLEMutex.h"
#include "download/DownloadError.h"
#include "download/DownloadSettings.h"
#include "download/IDleIntercept.h"
#include "download/IDownloadSession.h"
#include "download/IHttpCommunicatorFactory.h"
#include "download/IQuotaProvider.h"
#include "download/JobPoolContainer.h"
#include "download/RandomSource.h"
#include "download/RetryPolicy.h"
#include "download/SegmentPool.h"
#include "download/StopSignal.h"
#include "download/ThreadStats.h"
#include "download/VPXDFileManager.h"

namespace zevado {

// Download states kept in DLEProgress::downloadState (the manager's states).
constexpr int32_t kDownloadStateReady = 3;
constexpr int32_t kDownloadStateComplete = DLE_DOWNLOAD_STATE_COMPLETE;

// The gzip answer of a single stream is inflated into at most this many bytes
// unless setGunzipOutputLimit says otherwise, and never while the volume
// would keep less than kGunzipMinFreeBytes free.
constexpr uint64_t kDefaultGunzipOutputLimit = uint64_t{16} << 30;
constexpr uint64_t kGunzipMinFreeBytes = uint64_t{64} << 20;

class DownloadGlobalData : public JobPoolContainer {
 public:
  using ListenerMap = std::map<int32_t, std::vector<IDleIntercept*>>;
  using HeaderMap = std::map<std::string, std::string>;

  // Every dependency outlives the object; the session is owned.
  DownloadGlobalData(IHttpCommunicatorFactory& communicators,
                     std::unique_ptr<IDownloadSession> session, Clock& clock = Clock::system(),
                     RandomSource& random = RandomSource::system(),
                     IQuotaProvider& quota = systemQuotaProvider());
  ~DownloadGlobalData() override;

  // ---- Download state ----

  // Takes over the client's input into the settings, then sets up the HTTP
  // session. False with the current error set when either fails.
  bool initialize(const DLEInputStructure& input);
  // Ends a run: closes the output and resume files, deletes the queued jobs
  // and frees the segments. Files on disk stay. True.
  bool close();
  // close, and the state is no longer initialised.
  void reset();
  // The session gets a new proxy manager (a paused download resumes).
  bool recreateProxyManager();
  bool isInitialised() const { return initialised_.load(); }

  DownloadSettings& settings() { return settings_; }
  IDownloadSession& session() { return *session_; }
  HttpSession* httpSession() { return session_->httpSession(); }
  IHttpCommunicatorFactory& communicatorFactory() { return communicators_; }
  DLEFileHandle& outputFile() { return outputFile_; }
  VPXDFileManager& resumeFile() { return resumeFile_; }
  SegmentPool& segmentPool() { return segmentPool_; }
  Clock& clock() { return clock_; }
  IQuotaProvider& quota() { return quota_; }
  // Requested when the download must stop: every wait of the preparation and
  // the finalisation ends early. The manager resets it before a new run.
  StopSignal& stopSignal() { return stop_; }

  // Appends the listener for the event type. A null listener: current error
  // -10 "target object is null" (user-retryable), false.
  bool addDLEIntercept(int32_t eventType, IDleIntercept* listener);
  // Calls the listeners of the event type in registration order, stopping
  // after one that returns -5; the last result, 0 when none was called.
  int32_t dispatchEvent(int32_t eventType, const void* data, uint64_t size);

  // Any engine thread: keeps a copy of the error for the monitor. Returns the
  // ticket that waitForErrorJudgement takes.
  uint64_t queueError(const DownloadError& error);
  // A job that failed waits here, before its segment is asked for again,
  // until the monitor has judged the queued errors once more after the error
  // of `ticket`, or `stop` is requested (then false). Without a monitor
  // judging (setErrorJudge) it returns at once. A job that retried on its
  // own asked a dead or broken server again as fast as it answered (thousands
  // of requests before the policy's count saw the thirteenth error); now
  // every failure is counted before the next attempt.
  bool waitForErrorJudgement(uint64_t ticket, StopSignal& stop);
  // The monitor judges queued errors from now on (true) or no more (false,
  // which releases every waiter).
  void setErrorJudge(bool judging);
  // Judges the queued errors of the lowest type (each one counts) until a
  // pause or fatal decision, drops that type's list and returns the last
  // action; 7 (nothing) when the queue is empty. errorType is set for a
  // decision other than 7.
  int32_t takeNextErrorDecision(DLEErrorInfo& decision, int32_t& errorType);
  void dropQueuedErrors(int32_t errorType);
  uint64_t queuedErrorCount();
  // Overwrites type, message, extended code and user-retryable of the current error.
  void setCurrentError(int32_t code, const std::string& message, int64_t extendedCode,
                       bool userRetryable);
  void setCurrentErrorRecord(const DLEErrorInfo& record);
  DLEErrorInfo currentError();
  // The download's retry policy judges the error; its decision becomes the
  // current error. Returns the action.
  int32_t decideIntoCurrentError(const DownloadError& error);
  // The retry policy, for a caller that holds no other lock of this object
  // and uses it only from the monitor (tests, counters).
  uint64_t retryTypeCount(int32_t type);

  void noteJobStarted(int32_t thread);
  void noteThreadActivity(int32_t thread);
  void noteJobEnded(int32_t thread);
  // Bytes handed to the serializer by the thread. Unless a single stream was
  // asked for, data flowing again resets the intermittent error counts.
  void addThreadBytes(int32_t thread, uint64_t count);
  // A segment arrived whole: its request failures are forgotten.
  void segmentReceived(uint64_t segmentIndex);
  std::map<int32_t, ThreadStats> threadStats();
  void setThreadStats(int32_t thread, const ThreadStats& stats);
  void clearThreadStats();

  DLEProgress progress();
  void setProgress(const DLEProgress& progress);
  void setDownloadState(int32_t state);
  // A single stream cannot resume: pausing or an error zeroes the bytes written.
  void resetProgressIfSingleStream();

  // "" when absent.
  std::string responseHeader(const std::string& name);
  void setResponseHeader(const std::string& name, const std::string& value);
  HeaderMap responseHeaders();

  uint64_t remoteFileSize() const { return remoteFileSize_; }
  uint64_t downloadStart() const { return downloadStart_; }
  uint64_t bytesToDownload() const { return bytesToDownload_; }
  bool singleStreamRequested() const { return singleStreamRequested_; }
  bool remoteSizeKnown() const { return remoteSizeKnown_; }
  bool createdOutputFolder() const { return createdOutputFolder_; }
  bool createdOutputFile() const { return createdOutputFile_; }
  // The length the partial output file had when this run took it over to
  // resume (before it was brought to the download's length); records that
  // reach past it are not trusted.
  uint64_t resumedOutputLength() const { return resumedOutputLength_; }

  // What tells one version of the file from another: a strong ETag, else the
  // Last-Modified date, else "" (weak ETags cannot be used in If-Range). A
  // segmented or resumed download needs one; the session sends it as If-Range.
  static std::string validatorOf(const std::string& etag, const std::string& lastModified);
  // The validator of this run (from the size request's answer).
  std::string runValidator();

  // Network bytes of this run, all threads (read by the adaptive controller).
  void addReceivedBytes(uint64_t count) { bytesReceivedTotal_.fetch_add(count); }
  uint64_t bytesReceivedTotal() const { return bytesReceivedTotal_.load(); }
  void setBytesReceivedTotal(uint64_t count) { bytesReceivedTotal_.store(count); }

  // Segments not yet completely written; the manager finalises at 0.
  int64_t segmentsRemaining() const { return segmentsRemaining_.load(); }
  void setSegmentsRemaining(int64_t count) { segmentsRemaining_.store(count); }
  void segmentHandedOver() { segmentsRemaining_.fetch_add(1); }
  void segmentCompleted() { segmentsRemaining_.fetch_sub(1); }
  // Bytes of completely written segments.
  uint64_t bytesDone() const { return bytesDone_.load(); }
  void setBytesDone(uint64_t bytes) { bytesDone_.store(bytes); }
  // Adds a written segment's bytes. A stream chunk (generation > 0) counts
  // only while its stream attempt is the current one.
  void addBytesDone(uint64_t bytes, uint64_t generation);

  // Single stream bookkeeping. A stream attempt starts (returns its
  // generation, zeroes bytes done, forgets a restart request) and finishes:
  // finishStream is false when a written piece was rejected meanwhile (the
  // attempt must start again). requestStreamRestart, for a rejected piece of
  // the current attempt: true when the running attempt will start again by
  // itself; false when the attempt had already finished, so the caller must
  // queue a new stream job (and count its placeholder segment).
  uint64_t beginStream();
  bool finishStream();
  bool streamRestartRequested();
  bool requestStreamRestart(uint64_t generation);
  uint64_t streamGeneration();

  // ---- Run preparation and finalisation ----

  // Prepares a run: size request (or the single-stream set-up), partial
  // range, resume from the resume file or a fresh output file, new resume
  // file, output handle. False with the current error describing the failure.
  bool initializeFileDownload();
  // The size request (once per handle): HEAD with its own short retry loop,
  // the ETag (DLE_EVENT_ETAG) and the byte-range probe.
  bool retrieveRemoteFileSize();
  bool validatePartialRange();
  bool validateResumeHeaders(const VPXDFileManager::KeyValueMap& stored);
  void fillResumeHeaders(VPXDFileManager::KeyValueMap& headers);
  // After a fatal termination: what this download created goes.
  void cleanOutputFiles();
  // The finished temporary file gets its final name; never replaces a file.
  bool renameToFinalName(const std::string& newName);
  // A finished download whose final name stays taken: its temporary file goes.
  void dropFinishedOutput();
  // The finished gzip answer of a single stream is inflated, as a stream, into
  // a temporary file beside the target that is then moved into place; the
  // temporary output file is deleted either way.
  bool gunzipToFinalName(const std::string& newName);
  void setGunzipOutputLimit(uint64_t bytes) { gunzipOutputLimit_ = bytes; }

  // targetFolder + temporaryFileName; + ".vpxd"; targetFolder + (newName or fileName).
  std::string outputPath() const;
  std::string resumePath() const;
  std::string finalPath(const std::string& newName) const;

 private:
  bool tryResume();
  bool matchResumedOutputLength();
  // The current error: the final name is taken (type -> rename failed, pause).
  void setFinalNameTaken(const char* message);
  bool startFreshOutput();
  void writeNewResumeFile();
  bool sourceAndDestination(const std::string& newName, std::string& source,
                            std::string& destination);

  IHttpCommunicatorFactory& communicators_;
  std::unique_ptr<IDownloadSession> session_;
  Clock& clock_;
  RandomSource& random_;
  IQuotaProvider& quota_;
  StopSignal stop_;

  DownloadSettings settings_;
  DLEMutex listenerMutex_;
  std::shared_ptr<const ListenerMap> listeners_;
  DLEFileHandle outputFile_;
  std::atomic<bool> initialised_{false};
  bool createdOutputFolder_ = false;
  bool createdOutputFile_ = true;
  uint64_t resumedOutputLength_ = 0;
  bool remoteSizeKnown_ = false;

  DLEMutex statsMutex_;
  RetryPolicy retryPolicy_;
  DLEProgress progress_{0, 0, kDownloadStateReady};
  DLEErrorInfo currentError_;
  std::map<int32_t, std::vector<DownloadError>> errorQueue_;
  // Judging passes that found errors (written under statsMutex_).
  std::atomic<uint64_t> errorPasses_{0};
  std::atomic<bool> errorJudge_{false};
  void wakeJudgementWaiters();
  DLEMutex judgementMutex_;
  std::vector<StopSignal*> judgementWaiters_;
  HeaderMap responseHeaders_;
  std::map<int32_t, ThreadStats> threadStats_;
  uint64_t streamGeneration_ = 0;
  bool streamFinished_ = false;
  bool streamRestart_ = false;

  VPXDFileManager resumeFile_;
  SegmentPool segmentPool_;
  uint64_t remoteFileSize_ = 0;
  uint64_t downloadStart_ = 0;
  uint64_t bytesToDownload_ = 0;
  bool singleStreamRequested_ = false;
  std::atomic<uint64_t> bytesReceivedTotal_{0};
  std::atomic<int64_t> segmentsRemaining_{0};
  std::atomic<uint64_t> bytesDone_{0};
  uint64_t gunzipOutputLimit_ = kDefaultGunzipOutputLimit;
};

}  // namespace zevado
