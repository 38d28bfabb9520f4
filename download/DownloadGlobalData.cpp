/*
 * Connects the jobs, the error monitor and the manager of one download through shared state. A
 * failing job queues its error, receives a ticket and waits on it, while the monitor judges one
 * error type per pass and wakes the waiting jobs. Stream attempts carry a generation number, which
 * tells late pieces of an earlier attempt from those of the current one. Most methods are short
 * sections under statsMutex_; helpers that take this lock must not be called while it is held,
 * because the mutex is not recursive.
 */
#include "download/DownloadGlobalData.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

#include "download/EngineLog.h"

namespace zevado {

DownloadGlobalData::DownloadGlobalData(IHttpCommunicatorFactory& communicators,
                                       std::unique_ptr<IDownloadSession> session, Clock& clock,
                                       RandomSource& random, IQuotaProvider& quota)
    : communicators_(communicators),
      session_(std::move(session)),
      clock_(clock),
      random_(random),
      quota_(quota),
      listeners_(std::make_shared<const ListenerMap>()),
      outputFile_(clock, quota),
      retryPolicy_(random),
      resumeFile_(clock, quota) {
  listenerMutex_.init();
  statsMutex_.init();
}

DownloadGlobalData::~DownloadGlobalData() {
  // Jobs hold segments and point back at this object: they go first.
  clearAll();
  outputFile_.close();
  resumeFile_.close();
  segmentPool_.freeAllSegments();
}

bool DownloadGlobalData::initialize(const DLEInputStructure& input) {
  // Works on a copy, so that the shared record changes only when a step fails and the copy is
  // stored back.
  DLEErrorInfo error = currentError();
  if (!settings_.applyInput(input, &error)) {
    setCurrentErrorRecord(error);
    return false;
  }
  if (!session_ || !session_->init(&settings_, error)) {
    engineLogger().warn("DownloadGlobalData", "failed to init the http session");
    setCurrentErrorRecord(error);
    return false;
  }
  initialised_.store(true);
  return true;
}

bool DownloadGlobalData::close() {
  outputFile_.close();
  resumeFile_.close();
  clearAll();
  segmentPool_.freeAllSegments();
  return true;
}

void DownloadGlobalData::reset() {
  close();
  initialised_.store(false);
}

bool DownloadGlobalData::recreateProxyManager() {
  return session_ && session_->recreateProxyManager();
}

bool DownloadGlobalData::addDLEIntercept(int32_t eventType, IDleIntercept* listener) {
  if (listener == nullptr) {
    setCurrentError(ERROR_INVALID_CONFIGURATION, "target object is null", 0, true);
    engineLogger().warn("DownloadGlobalData",
                        "DownloadGlobalData::addDLEIntercept : invalid param. intercept is null");
    return false;
  }
  std::lock_guard<DLEMutex> lock(listenerMutex_);
  // Deliveries under way keep the snapshot they took; the next ones see the
  // new list.
  auto next = std::make_shared<ListenerMap>(*listeners_);
  (*next)[eventType].push_back(listener);
  // The published map is const and is replaced as a whole, never edited, so a thread walking an
  // older snapshot is not disturbed. The snapshot's shared pointer keeps the old map alive until
  // that walk ends.
  listeners_ = std::move(next);
  return true;
}

int32_t DownloadGlobalData::dispatchEvent(int32_t eventType, const void* data, uint64_t size) {
  std::shared_ptr<const ListenerMap> snapshot;
  {
    std::lock_guard<DLEMutex> lock(listenerMutex_);
    // Copying the pointer is all that needs the lock. Listeners then run without it, so a listener
    // may itself call addDLEIntercept without deadlock; its addition shows from the next dispatch
    // on.
    snapshot = listeners_;
  }
  auto it = snapshot->find(eventType);
  if (it == snapshot->end()) return 0;
  int32_t result = 0;
  for (IDleIntercept* listener : it->second) {
    result = listener->onEvent(eventType, data, size);
    if (result == DLE_STOP_DELIVERY) break;
  }
  return result;
}

uint64_t DownloadGlobalData::queueError(const DownloadError& error) {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  errorQueue_[error.type].push_back(error);
  // The ticket is read under the lock that the judging pass holds while it counts itself, so the
  // pass that takes this error has a higher number. With 4 passes done the ticket is 4, and the
  // waiter is released once the count reaches 5.
  return errorPasses_.load();
}

int32_t DownloadGlobalData::takeNextErrorDecision(DLEErrorInfo& decision, int32_t& errorType) {
  int32_t action = ACTION_NONE;
  {
    std::lock_guard<DLEMutex> lock(statsMutex_);
    if (errorQueue_.empty()) return ACTION_NONE;
    // The map is ordered by type number, so with types 12 and 4 queued, 4 is judged now and 12
    // stays for a later pass.
    auto lowest = errorQueue_.begin();
    for (const DownloadError& error : lowest->second) {
      action = retryPolicy_.decide(error);
      // Copied after every judgement, so the caller's record matches the last error judged, which
      // is also the one whose action is returned.
      retryPolicy_.copyDecision(decision);
      if (action != ACTION_NONE) errorType = lowest->first;
      if (action == ACTION_PAUSE || action == ACTION_FATAL) break;
    }
    // Records of the type not yet judged go with the list: one decision per
    // type and pass is enough.
    errorQueue_.erase(lowest);
    // Counted before the waiters are woken below, since their condition compares this number with
    // their ticket.
    ++errorPasses_;
  }
  // A pause or a stop reaches the waiting jobs through their own signals,
  // which the manager requests before it acts on the decision.
  if (action != ACTION_PAUSE && action != ACTION_FATAL) wakeJudgementWaiters();
  return action;
}

void DownloadGlobalData::wakeJudgementWaiters() {
  std::lock_guard<DLEMutex> lock(judgementMutex_);
  for (StopSignal* waiter : judgementWaiters_) waiter->wake();
}

bool DownloadGlobalData::waitForErrorJudgement(uint64_t ticket, StopSignal& stop) {
  // With no monitor judging, no pass would come to release the job, so the answer depends on the
  // stop signal alone.
  if (!errorJudge_.load()) return !stop.requested();
  {
    // The waiter is entered in the list before it starts to wait, so a pass that ends from here on
    // finds it there to wake. The lock is released before the wait, because wakeJudgementWaiters
    // needs it.
    std::lock_guard<DLEMutex> lock(judgementMutex_);
    try {
      judgementWaiters_.push_back(&stop);
    } catch (const std::bad_alloc&) {
      // A job missing from the list would not be woken by a pass, so it goes on without waiting.
      return !stop.requested();
    }
  }
  bool judged =
      stop.waitUntil([&] { return errorPasses_.load() > ticket || !errorJudge_.load(); });
  std::lock_guard<DLEMutex> lock(judgementMutex_);
  // The list holds plain pointers to signals owned by the callers, so the entry must be gone
  // before this call returns.
  judgementWaiters_.erase(std::remove(judgementWaiters_.begin(), judgementWaiters_.end(), &stop),
                          judgementWaiters_.end());
  return judged;
}

void DownloadGlobalData::setErrorJudge(bool judging) {
  // Stored before the wake, so that woken jobs find the flag false and leave their wait.
  errorJudge_.store(judging);
  if (!judging) wakeJudgementWaiters();
}

void DownloadGlobalData::dropQueuedErrors(int32_t errorType) {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  errorQueue_.erase(errorType);
}

uint64_t DownloadGlobalData::queuedErrorCount() {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  uint64_t count = 0;
  for (const auto& entry : errorQueue_) count += entry.second.size();
  return count;
}

void DownloadGlobalData::setCurrentError(int32_t code, const std::string& message,
                                         int64_t extendedCode, bool userRetryable) {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  currentError_.errorType = code;
  currentError_.message = message;
  currentError_.extendedErrorCode = extendedCode;
  currentError_.userRetryable = userRetryable;
}

void DownloadGlobalData::setCurrentErrorRecord(const DLEErrorInfo& record) {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  currentError_ = record;
}

DLEErrorInfo DownloadGlobalData::currentError() {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  return currentError_;
}

int32_t DownloadGlobalData::decideIntoCurrentError(const DownloadError& error) {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  // Deciding and copying happen under one lock, so another thread's judgement cannot slip in
  // between and leave its decision in the current error.
  int32_t action = retryPolicy_.decide(error);
  retryPolicy_.copyDecision(currentError_);
  return action;
}

uint64_t DownloadGlobalData::retryTypeCount(int32_t type) {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  return retryPolicy_.typeCount(type);
}

void DownloadGlobalData::noteJobStarted(int32_t thread) {
  int64_t now = clock_.wallSeconds();
  std::lock_guard<DLEMutex> lock(statsMutex_);
  // Indexing creates a zeroed or default record for a thread seen for the first time. A known
  // thread keeps its byte count from earlier jobs, while its last activity is cleared.
  ThreadStats& stats = threadStats_[thread];
  stats.jobStartTime = now;
  stats.lastActivityTime = 0;
  stats.active = true;
}

void DownloadGlobalData::noteThreadActivity(int32_t thread) {
  int64_t now = clock_.wallSeconds();
  std::lock_guard<DLEMutex> lock(statsMutex_);
  threadStats_[thread].lastActivityTime = now;
}

void DownloadGlobalData::noteJobEnded(int32_t thread) {
  int64_t now = clock_.wallSeconds();
  std::lock_guard<DLEMutex> lock(statsMutex_);
  ThreadStats& stats = threadStats_[thread];
  stats.jobEndTime = now;
  stats.active = false;
}

void DownloadGlobalData::addThreadBytes(int32_t thread, uint64_t count) {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  threadStats_[thread].bytesReceived += count;
  // The retry policy has no lock of its own here; it is covered by statsMutex_, as in the judging
  // pass.
  if (!singleStreamRequested_) retryPolicy_.resetIntermittentCounts();
}

void DownloadGlobalData::segmentReceived(uint64_t segmentIndex) {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  retryPolicy_.segmentCompleted(segmentIndex);
}

std::map<int32_t, ThreadStats> DownloadGlobalData::threadStats() {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  return threadStats_;
}

void DownloadGlobalData::setThreadStats(int32_t thread, const ThreadStats& stats) {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  threadStats_[thread] = stats;
}

void DownloadGlobalData::clearThreadStats() {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  threadStats_.clear();
}

DLEProgress DownloadGlobalData::progress() {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  return progress_;
}

void DownloadGlobalData::setProgress(const DLEProgress& progress) {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  progress_ = progress;
}

void DownloadGlobalData::setDownloadState(int32_t state) {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  progress_.downloadState = state;
}

void DownloadGlobalData::resetProgressIfSingleStream() {
  if (!settings_.isSingleStreamFileDownload) return;
  std::lock_guard<DLEMutex> lock(statsMutex_);
  progress_.bytesWritten = 0;
}

std::string DownloadGlobalData::responseHeader(const std::string& name) {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  auto it = responseHeaders_.find(name);
  return it == responseHeaders_.end() ? std::string() : it->second;
}

void DownloadGlobalData::setResponseHeader(const std::string& name, const std::string& value) {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  responseHeaders_[name] = value;
}

DownloadGlobalData::HeaderMap DownloadGlobalData::responseHeaders() {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  return responseHeaders_;
}

void DownloadGlobalData::addBytesDone(uint64_t bytes, uint64_t generation) {
  if (generation != 0) {
    // The check and the addition share the lock with beginStream, so a new attempt cannot zero the
    // count between them. If attempt 3 has begun, a piece of generation 2 is dropped. Generation 0
    // marks ordinary segments, which skip the check; beginStream counts up before returning, so
    // its first attempt is 1.
    std::lock_guard<DLEMutex> lock(statsMutex_);
    // A piece of an abandoned stream attempt: the new attempt writes it again.
    if (generation != streamGeneration_) return;
    bytesDone_.fetch_add(bytes);
    return;
  }
  bytesDone_.fetch_add(bytes);
}

uint64_t DownloadGlobalData::beginStream() {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  ++streamGeneration_;
  streamFinished_ = false;
  streamRestart_ = false;
  bytesDone_.store(0);
  return streamGeneration_;
}

bool DownloadGlobalData::finishStream() {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  // Finishing and asking for a restart exclude each other under the lock. If the request came
  // first, the attempt learns of it here and is not marked finished.
  if (streamRestart_) return false;
  streamFinished_ = true;
  return true;
}

bool DownloadGlobalData::streamRestartRequested() {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  return streamRestart_;
}

bool DownloadGlobalData::requestStreamRestart(uint64_t generation) {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  if (generation != streamGeneration_) return true;  // an abandoned attempt: nothing to do
  if (streamFinished_) {
    // Clearing the flag makes just one caller responsible for the new stream job. If two pieces of
    // a finished attempt are rejected, the first gets false and queues the job; the second finds
    // the flag cleared, records a restart request and gets true. beginStream later forgets that
    // request.
    streamFinished_ = false;
    return false;
  }
  streamRestart_ = true;
  return true;
}

uint64_t DownloadGlobalData::streamGeneration() {
  std::lock_guard<DLEMutex> lock(statsMutex_);
  return streamGeneration_;
}

std::string DownloadGlobalData::outputPath() const {
  // The parts are joined as they stand, with no separator added, so the folder setting has to end
  // with one.
  return settings_.targetFolder + settings_.temporaryFileName;
}

std::string DownloadGlobalData::resumePath() const { return outputPath() + kResumeFileSuffix; }

std::string DownloadGlobalData::finalPath(const std::string& newName) const {
  return settings_.targetFolder + (newName.empty() ? settings_.fileName : newName);
}

}  // namespace zevado
