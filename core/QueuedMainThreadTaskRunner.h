#pragma once
// MainThreadTaskRunner over a plain queue, for processes without windows and
// for tests: the owner thread runs what was posted by calling runPending or
// runUntil. The owner is the thread that creates the runner.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/MainThreadTaskRunner.h"
#include "core/ThreadChecker.h"

namespace zevozo {

class QueuedMainThreadTaskRunner final : public MainThreadTaskRunner {
 public:
  static std::shared_ptr<QueuedMainThreadTaskRunner> create();
  QueuedMainThreadTaskRunner(const QueuedMainThreadTaskRunner&) = delete;
  QueuedMainThreadTaskRunner& operator=(const QueuedMainThreadTaskRunner&) = delete;

  bool post(Task task) override;
  bool runsTasksOnCurrentThread() const override;

  // Owner thread. Runs the tasks that were waiting when it was called (not the
  // ones they post: those wait for the next call) and gives their number.
  size_t runPending();

  // Owner thread. Runs tasks as they come, waiting for them, until done() is
  // true (asked before the first wait and after every task) or the runner is
  // shut down. Another thread that makes done() true posts a task afterwards
  // so that the loop looks again. True when done() ended it.
  bool runUntil(const std::function<bool()>& done);

  // Any thread; once. Refuses later posts, drops the waiting tasks (destroyed
  // on this thread, after the queue let go of them) and ends runUntil.
  void shutdown();
  bool isShutDown() const;

 private:
  QueuedMainThreadTaskRunner() = default;
  bool takeNext(Task* task);

  ThreadChecker ownerThread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool shutDown_ = false;
};

}  // namespace zevozo
