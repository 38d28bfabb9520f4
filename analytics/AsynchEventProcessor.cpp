/*
 * Runs the queue between the submitting threads and a single worker that posts. enqueue adds a
 * pointer and signals; the worker takes one event or one batch, has the owner post it and
 * unregister its events, and repeats. It stops only once the queue is empty, so destruction waits
 * for queued posts, and flush beforehand bounds that wait by discarding what is left.
 */
#include "analytics/AsynchEventProcessor.h"

#include <system_error>

#include "analytics/AnalyticsLog.h"
#include "analytics/AnalyticsManager.h"
#include "core/ZevozoEvents.h"

namespace AnalyticsFramework {

using zevozo::kLogDebug;
using zevozo::kLogInfo;
using zevozo::kLogWarn;

AsynchEventProcessor::AsynchEventProcessor(AnalyticsManager& owner, bool startWorker)
    : owner_(owner),
      sleeper_([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }) {
  wakeUp_ = CreateEvnt();
  if (!startWorker || !wakeUp_) return;
  // Without a worker every enqueue is refused and the destructor does not wait.
  worker_.createThread(
      [](void* self) { static_cast<AsynchEventProcessor*>(self)->MainThreadProc(); }, this);
}

AsynchEventProcessor::~AsynchEventProcessor() {
  zevozo::Logger* logger = logger_.load();
  AnalyticsLog(logger, kLogInfo, "", "Waiting for the async thread to get the task completed");
  // Stored before the signal: a worker woken first could still see the old state, go back to
  // waiting and leave the join below hanging.
  state_.store(kStopRequested);
  if (wakeUp_) SetEvnt(wakeUp_);
  // Joined before the event is destroyed, because the worker waits on it.
  if (worker_.hasThread()) worker_.joinThread();
  AnalyticsLog(logger, kLogDebug, "", "Cleaning up the event queue");
  if (wakeUp_) DestroyEvent(wakeUp_);
  std::lock_guard<std::mutex> lock(queueMutex_);
  queue_.clear();
}

bool AsynchEventProcessor::setLogger(zevozo::Logger* logger) {
  logger_.store(logger);
  return true;
}

void AsynchEventProcessor::setSleeper(Sleeper sleeper) {
  if (sleeper) sleeper_ = std::move(sleeper);
}

size_t AsynchEventProcessor::queueLength() const {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return queue_.size();
}

bool AsynchEventProcessor::enqueue(AnalyticsData* item) {
  if (!item || !item->event) return false;
  if (!worker_.hasThread() || !wakeUp_) {
    AnalyticsLog(logger_.load(), kLogInfo, "",
                 "Thread is not live or event is not created. So event will NOT not be sent");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(item);
  }
  // Signalled after the push, so the woken worker finds the item. One wake-up can serve several
  // pushes, as the worker empties the queue before it waits again.
  SetEvnt(wakeUp_);
  return true;
}

bool AsynchEventProcessor::flush(int seconds) {
  zevozo::Logger* logger = logger_.load();
  AnalyticsLog(logger, kLogInfo, "",
               "Waiting for maximum %d seconds before discarding all queued up events.", seconds);
  long long limitMs = seconds > 0 ? static_cast<long long>(seconds) * 1000 : 0;
  long long polls = limitMs / kFlushPoll.count();
  // Zero or negative seconds give no polls and discard at once. Only the queue is watched, so a
  // batch the worker has already taken may still be posting when this returns.
  for (long long i = 0; i < polls && queueLength() > 0; ++i) sleeper_(kFlushPoll);
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (!queue_.empty()) {
    AnalyticsLog(logger, kLogInfo, "",
                 "Discarding all the queued up events. Total %d events will be discared",
                 static_cast<int>(queue_.size()));
    queue_.clear();
  }
  return true;
}

std::vector<AnalyticsData*> AsynchEventProcessor::takeNext() {
  std::vector<AnalyticsData*> batch;
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (queue_.empty()) return batch;
  batch.push_back(queue_.front());
  queue_.pop_front();
  if (!owner_.isBatch()) return batch;
  // Refers into the item, not into the vector, so it stays valid when push_back makes the batch
  // reallocate.
  const std::string& target = batch.front()->sendTarget;
  std::deque<AnalyticsData*> rest;
  // With targets A, B, A, C the batch becomes both A events and B, C stay queued in their order.
  for (AnalyticsData* item : queue_) {
    if (item->sendTarget == target) {
      batch.push_back(item);
    } else {
      rest.push_back(item);
    }
  }
  queue_.swap(rest);
  return batch;
}

void AsynchEventProcessor::MainThreadProc() {
  for (;;) {
    std::vector<AnalyticsData*> next = takeNext();
    if (next.empty()) {
      if (state_.load() == kStopRequested) break;
      if (WaitforEvent(wakeUp_, -1) == 2) {
        AnalyticsLog(logger_.load(), kLogWarn, "", "failure in WaitforEvent");
      }
      continue;
    }
    if (!owner_.isBatch()) {
      AnalyticsLog(logger_.load(), kLogInfo, "", "Event with guid '%s' is being sent",
                   next.front()->event->guid().c_str());
    }
    // The result is not used: the events are unregistered either way, so a failed post is not
    // queued again here.
    owner_.postEvents(next);
    for (AnalyticsData* item : next) owner_.removeEvent(item->handle);
  }
  state_.store(kFinished);
  AnalyticsLog(logger_.load(), kLogInfo, "",
               "Async thread is completed. Now exiting from function.");
}

}  // namespace AnalyticsFramework
