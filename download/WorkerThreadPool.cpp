/*
 * Keeps a numbered set of downloader threads and decides which of them may run. createThreads
 * builds the set; activate and deactivate then change it by one thread at a time, while pauseAll
 * and resumeActive halt and continue it without touching the active flags. The flags and
 * activeCount_ change together under the pool mutex, and the count is atomic so that it can be
 * read without that mutex.
 */
#include "download/WorkerThreadPool.h"

#include <mutex>
#include <new>

#include "download/EngineLog.h"

namespace zevado {

WorkerThreadPool::WorkerThreadPool(JobPoolContainer* jobs, Clock& clock)
    : jobs_(jobs), clock_(clock) {
  mutex_.init();
}

WorkerThreadPool::~WorkerThreadPool() { destroyThreads(); }

bool WorkerThreadPool::createThreads(int32_t count) {
  destroyThreads();
  std::lock_guard<DLEMutex> lock(mutex_);
  bool ok = true;
  for (int32_t index = 0; index < count; ++index) {
    std::unique_ptr<WorkerThread> thread(new (std::nothrow) WorkerThread(clock_));
    clock_.sleepMillis(kThreadCreationGapMillis);
    // A thread that fails here is not yet in the map; its unique_ptr destroys it on the way out of
    // the loop. A count of 0 never gets here and leaves an empty but initialised pool.
    if (!thread || !thread->init(WORKER_DOWNLOADER, jobs_) || !thread->start()) {
      engineLogger().error("WorkerThreadPool", "Failed to create a new worker thead .");
      ok = false;
      break;
    }
    // Has to follow start, which sets the id back to 0.
    thread->setId(index);
    threads_[index].thread = std::move(thread);
  }
  // Whatever was made goes again when the pool cannot be complete.
  if (!ok) destroyLocked();
  initialised_ = ok;
  return ok;
}

void WorkerThreadPool::destroyThreads() {
  std::lock_guard<DLEMutex> lock(mutex_);
  destroyLocked();
}

void WorkerThreadPool::destroyLocked() {
  // Also after a failed creation: every thread made is ended and joined.
  for (auto& [index, entry] : threads_) entry.thread->stop();
  for (auto& [index, entry] : threads_) entry.thread->close();
  threads_.clear();
  activeCount_.store(0);
  initialised_ = false;
}

void WorkerThreadPool::pauseAll() {
  std::lock_guard<DLEMutex> lock(mutex_);
  if (!initialised_) return;
  // Requests go to all threads before the wait begins. A thread still inside a job stays in
  // PAUSE_REQUESTED until that job's run returns.
  for (auto& [index, entry] : threads_) entry.thread->pause();
  if (threads_.empty()) return;
  while (true) {
    bool allPaused = true;
    for (auto& [index, entry] : threads_) {
      ThreadState state = entry.thread->state();
      // A thread that has ended can no longer pause; it is not waited for.
      if (state != THREAD_PAUSED && state != THREAD_STOPPED) allPaused = false;
    }
    if (allPaused) return;
    clock_.sleepMillis(kPausePollMillis);
  }
}

void WorkerThreadPool::activate() {
  engineLogger().trace("inside activate next thread api");
  std::lock_guard<DLEMutex> lock(mutex_);
  // The map is ordered by index, so the first inactive entry is the lowest. Nothing happens when
  // all are active.
  for (auto& [index, entry] : threads_) {
    if (entry.active) continue;
    engineLogger().info("activating a thread - %d", index);
    entry.thread->resume();
    entry.active = true;
    activeCount_.fetch_add(1);
    return;
  }
}

void WorkerThreadPool::deactivate() {
  std::lock_guard<DLEMutex> lock(mutex_);
  // Walks from the highest index down: with 0 to 3 active, thread 3 is paused, and the next
  // activate picks 3 again. Does not wait for the pause to take effect.
  for (auto it = threads_.rbegin(); it != threads_.rend(); ++it) {
    if (!it->second.active) continue;
    engineLogger().info("deactivating a thread - %d", it->first);
    it->second.thread->pause();
    it->second.active = false;
    activeCount_.fetch_sub(1);
    return;
  }
}

void WorkerThreadPool::activateAll() {
  std::lock_guard<DLEMutex> lock(mutex_);
  for (auto& [index, entry] : threads_) {
    entry.thread->resume();
    entry.active = true;
  }
  // Stored rather than added, since some threads may have been active before.
  activeCount_.store(static_cast<int32_t>(threads_.size()));
}

void WorkerThreadPool::resumeActive() {
  std::lock_guard<DLEMutex> lock(mutex_);
  for (auto& [index, entry] : threads_)
    if (entry.active) entry.thread->resume();
}

bool WorkerThreadPool::cancelJobOfThread(int32_t index) {
  std::lock_guard<DLEMutex> lock(mutex_);
  auto it = threads_.find(index);
  if (it == threads_.end()) return false;
  // Also false when the thread has no current job. The active flag stays as it is, so the thread
  // can go on with other jobs.
  return it->second.thread->forceTerminateCurrentJob();
}

int32_t WorkerThreadPool::threadCount() {
  std::lock_guard<DLEMutex> lock(mutex_);
  return static_cast<int32_t>(threads_.size());
}

int32_t WorkerThreadPool::threadState(int32_t index) {
  std::lock_guard<DLEMutex> lock(mutex_);
  auto it = threads_.find(index);
  // The ThreadState values run from 0 to 4, so -1 cannot be mistaken for one of them.
  return it == threads_.end() ? -1 : it->second.thread->state();
}

bool WorkerThreadPool::isActive(int32_t index) {
  std::lock_guard<DLEMutex> lock(mutex_);
  auto it = threads_.find(index);
  return it != threads_.end() && it->second.active;
}

bool WorkerThreadPool::isInitialised() {
  std::lock_guard<DLEMutex> lock(mutex_);
  return initialised_;
}

}  // namespace zevado
