/*
 * Keeps posted tasks in a deque under one mutex and runs them in posting order on the owner
 * thread. runPending() and runUntil() take one task at a time and call it with the mutex free, so
 * a task may itself post or shut the runner down. shutdown() drops the queue and wakes a waiting
 * runUntil().
 */
#include "core/QueuedMainThreadTaskRunner.h"

#include <utility>

namespace zevozo {

std::shared_ptr<QueuedMainThreadTaskRunner> QueuedMainThreadTaskRunner::create() {
  return std::shared_ptr<QueuedMainThreadTaskRunner>(new QueuedMainThreadTaskRunner());
}

bool QueuedMainThreadTaskRunner::post(Task task) {
  if (!task) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutDown_) return false;  // `task` goes when this returns, outside the lock
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

bool QueuedMainThreadTaskRunner::runsTasksOnCurrentThread() const {
  return ownerThread_.calledOnValidThread();
}

bool QueuedMainThreadTaskRunner::takeNext(Task* task) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shutDown_ || tasks_.empty()) return false;
  *task = std::move(tasks_.front());
  tasks_.pop_front();
  return true;
}

size_t QueuedMainThreadTaskRunner::runPending() {
  ZZ_DCHECK_CALLED_ON_VALID_THREAD(ownerThread_);
  size_t waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting = tasks_.size();
  }
  size_t ran = 0;
  Task task;
  // A task may shut the runner down: what is left then is dropped.
  while (ran < waiting && takeNext(&task)) {
    task();
    // Destroys what the task captured before the next one is taken.
    task = nullptr;
    ++ran;
  }
  return ran;
}

bool QueuedMainThreadTaskRunner::runUntil(const std::function<bool()>& done) {
  ZZ_DCHECK_CALLED_ON_VALID_THREAD(ownerThread_);
  for (;;) {
    if (done()) return true;
    Task task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate covers spurious wake-ups and a post made before the wait began.
      wake_.wait(lock, [this] { return shutDown_ || !tasks_.empty(); });
      if (shutDown_) return false;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void QueuedMainThreadTaskRunner::shutdown() {
  // Outlives the locked block: a dropped task's destructor may call post(), which would lock
  // mutex_ again on this thread.
  std::deque<Task> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shutDown_ = true;
    dropped.swap(tasks_);
  }
  wake_.notify_all();
}

bool QueuedMainThreadTaskRunner::isShutDown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shutDown_;
}

}  // namespace zevozo
