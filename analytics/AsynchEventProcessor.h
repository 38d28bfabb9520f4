#pragma once
// AsynchEventProcessor: the background sender of one analytics manager. A
// first-in first-out queue of submitted items and one worker thread that posts
// them through the manager's postEvents, so no installer thread waits for the
// network when it reports an event.
//
// The worker sleeps on an auto-reset event while the queue is empty. With the
// manager's batch flag it takes the front item together with every queued item
// of the same send target (in queue order) and posts them as one batch;
// without it, one item per post. Posted items are unregistered whatever the
// result; nothing is queued again.
//
// Stopping (the destructor) asks the worker to finish and joins it; the worker
// first posts everything still queued, so a stop is bounded only by the posts.
// flush(seconds) bounds it: it waits for the queue to empty and then discards
// what is left (discarded items stay registered until the manager goes).
//
// Threads: enqueue from any thread; flush and destruction from the thread
// that shuts the manager down. The queue lock is held only for single queue
// operations, never while posting.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "analytics/AnalyticsData.h"
#include "core/Logger.h"
#include "core/ThreadHelper.h"

struct Zevozo_Event_t;

namespace AnalyticsFramework {

class AnalyticsManager;

class AsynchEventProcessor {
 public:
  enum State : int { kRunning = 4, kStopRequested = 3, kFinished = 5 };
  // How flush waits between looks at the queue (10 ms).
  using Sleeper = std::function<void(std::chrono::milliseconds)>;
  static constexpr std::chrono::milliseconds kFlushPoll{10};

  // Starts the worker unless startWorker is false (a processor whose worker
  // could not be started: it refuses every item).
  explicit AsynchEventProcessor(AnalyticsManager& owner, bool startWorker = true);
  ~AsynchEventProcessor();
  AsynchEventProcessor(const AsynchEventProcessor&) = delete;
  AsynchEventProcessor& operator=(const AsynchEventProcessor&) = delete;

  bool setLogger(zevozo::Logger* logger);
  void setSleeper(Sleeper sleeper);

  // False for a missing item or one without an event (silently), and when
  // there is no worker or wake-up event (logged). Otherwise queued: true.
  bool enqueue(AnalyticsData* item);

  // Waits up to `seconds` (in steps of the poll) for the queue to empty, then
  // discards what is left. An item the worker already took is not waited for.
  // Always true.
  bool flush(int seconds);

  int state() const { return state_.load(); }
  bool hasWorker() const { return worker_.hasThread(); }
  size_t queueLength() const;

 private:
  void MainThreadProc();
  // The next post: the front item, and with batching every queued item of its
  // target. Empty when the queue is empty.
  std::vector<AnalyticsData*> takeNext();

  AnalyticsManager& owner_;
  std::atomic<int> state_{kRunning};
  std::atomic<zevozo::Logger*> logger_{nullptr};
  Sleeper sleeper_;
  mutable std::mutex queueMutex_;
  std::deque<AnalyticsData*> queue_;
  Zevozo_Event_t* wakeUp_ = nullptr;
  zevozo::ThreadHelper worker_;  // joinable; started by the constructor
};

}  // namespace AnalyticsFramework
