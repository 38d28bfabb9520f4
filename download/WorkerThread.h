#pragma once
// One engine thread that takes jobs from the queue of its kind and runs them:
// downloader threads (kind 0) take download jobs, the file-serializer thread
// (kind 1) takes serialization jobs.
//
// States: made PAUSED; start creates the thread (PAUSED); resume lets it run
// jobs (RUNNING); pause asks it to stop taking jobs (PAUSE_REQUESTED, then
// PAUSED once it noticed); stop asks it to end (STOP_REQUESTED); close ends
// it, waiting for its job (forcing it after about 3 s, giving up waiting after
// about 10 s) and joining it (STOPPED). The destructor closes a thread that
// still runs.
//
// Job results: a finished job is deleted; a failed job is reset and goes back
// to the front of its queue, unless it is in its error state (then it is
// dropped); a paused or cancelled job goes back to the front of its queue, and
// a job paused by a server back-off pauses its thread too (the manager resumes
// it after the wait). A failed serialization job stays first in the
// serialization queue, so later chunks of its segment never overtake it; its
// thread waits one poll before trying it again.
//
// Waits: idle and paused threads poll every 100 ms on the engine clock, and
// wake at once when their state changes or a job arrives in their queue.
//
// Threads: start, pause, resume, stop, close and forceTerminateCurrentJob may
// be called from any thread (not concurrently with each other for start and
// close). The thread mutex guards the current job: the controlling calls reach
// the job under it, and the worker takes or releases it under it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "download/BaseJob.h"
#include "download/Clock.h"
#include "download/DLEMutex.h"
#include "download/IThread.h"
#include "download/JobPoolContainer.h"
#include "download/StopSignal.h"

namespace zevado {

enum WorkerKind : int32_t {
  WORKER_DOWNLOADER = 0,
  WORKER_FILE_SERIALIZER = 1,
};

enum ThreadState : int32_t {
  THREAD_PAUSE_REQUESTED = 0,
  THREAD_PAUSED = 1,
  THREAD_STOP_REQUESTED = 2,
  THREAD_STOPPED = 3,
  THREAD_RUNNING = 4,
};

constexpr int64_t kWorkerPollMillis = 100;
constexpr int64_t kCloseWaitMillis = 10;
constexpr int kCloseForcePass = 299;
constexpr int kCloseGiveUpPass = 999;

class WorkerThread : public IThread {
 public:
  explicit WorkerThread(Clock& clock = Clock::system());
  ~WorkerThread() override;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Kind 0 or 1 and a job pool (not owned; outlives the thread).
  bool init(int32_t kind, JobPoolContainer* pool);
  bool start() override;
  bool pause() override;
  bool resume() override;
  bool stop() override;
  bool noOp() override { return true; }
  bool close();
  bool forceTerminateCurrentJob();

  ThreadState state() const { return static_cast<ThreadState>(state_.load()); }
  int32_t id() const { return id_.load(); }
  void setId(int32_t id) { id_.store(id); }
  int32_t kind() const { return kind_; }
  bool isInitialised() const { return initialised_; }

 private:
  void threadProc();
  void idle();
  void handBack(std::unique_ptr<BaseJob> job);
  // Moves to next unless the thread is stopping or stopped.
  bool transition(ThreadState next);

  bool initialised_ = false;
  DLEMutex mutex_;
  std::thread thread_;
  std::unique_ptr<BaseJob> current_;
  JobPoolContainer* pool_ = nullptr;
  int32_t kind_ = WORKER_DOWNLOADER;
  std::atomic<int32_t> state_{THREAD_PAUSED};
  std::atomic<int32_t> id_{0};
  Clock& clock_;
  StopSignal wake_;
};

}  // namespace zevado
