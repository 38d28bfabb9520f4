#pragma once
// The downloader threads of a download, by index. Threads are created paused
// and inactive; the manager activates the lowest inactive one, deactivates the
// highest active one, or runs them all.
//
// The pool mutex guards the thread map and the active flags; every operation
// holds it for its whole run (pauseAll too, while it waits). Lock order: the
// pool mutex, then a thread's mutex, then the queues and the download state.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "download/Clock.h"
#include "download/DLEMutex.h"
#include "download/JobPoolContainer.h"
#include "download/WorkerThread.h"

namespace zevado {

constexpr int64_t kThreadCreationGapMillis = 10;
constexpr int64_t kPausePollMillis = 10;

class WorkerThreadPool {
 public:
  // The job pool (the download state's queues) outlives the pool.
  explicit WorkerThreadPool(JobPoolContainer* jobs, Clock& clock = Clock::system());
  ~WorkerThreadPool();
  WorkerThreadPool(const WorkerThreadPool&) = delete;
  WorkerThreadPool& operator=(const WorkerThreadPool&) = delete;

  // Replaces the threads with count new downloader threads (indexes 0 ..
  // count-1, paused, inactive), 10 ms apart. A failed start tears all down.
  bool createThreads(int32_t count);
  // Stops, closes and deletes every thread.
  void destroyThreads();
  // Pauses every thread and waits (10 ms polls, no limit) until each is
  // paused (or has ended).
  void pauseAll();
  void activate();
  void deactivate();
  void activateAll();
  void resumeActive();
  int32_t getActiveThreadCount() const { return activeCount_.load(); }
  // Forces the current job of the thread with that index to end.
  bool cancelJobOfThread(int32_t index);

  // For statistics: the number of threads and one thread's state (-1 when
  // there is no such thread).
  int32_t threadCount();
  int32_t threadState(int32_t index);
  bool isActive(int32_t index);
  bool isInitialised();

 private:
  struct Entry {
    std::unique_ptr<WorkerThread> thread;
    bool active = false;
  };
  void destroyLocked();

  std::atomic<int32_t> activeCount_{0};
  JobPoolContainer* jobs_;
  DLEMutex mutex_;
  bool initialised_ = false;
  std::map<int32_t, Entry> threads_;
  Clock& clock_;
};

}  // namespace zevado
