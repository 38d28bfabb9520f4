/*
 * Runs jobs from one queue on its own thread and lets other threads steer it through an atomic
 * state, a mutex and a wake signal. init must succeed before start, and the loop in threadProc
 * takes jobs only after resume. A controlling call changes state_ before it reaches for the
 * current job under the mutex, so the loop either sees the new state or already holds a job the
 * call can reach. Only the loop sets or releases current_; close reads it while it waits for the
 * job, then joins the thread.
 */
#include "download/WorkerThread.h"

#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "download/DownloadJob.h"
#include "download/EngineLog.h"

namespace zevado {

WorkerThread::WorkerThread(Clock& clock) : clock_(clock) { mutex_.init(); }

WorkerThread::~WorkerThread() {
  // Every thread is joined before its object goes.
  if (thread_.joinable()) close();
}

bool WorkerThread::init(int32_t kind, JobPoolContainer* pool) {
  if ((kind != WORKER_DOWNLOADER && kind != WORKER_FILE_SERIALIZER) || pool == nullptr) {
    engineLogger().warn("WorkerThread", "WorkerThread::init : invalid paramters");
    initialised_ = false;
    return false;
  }
  kind_ = kind;
  pool_ = pool;
  initialised_ = true;
  return true;
}

bool WorkerThread::transition(ThreadState next) {
  int32_t current = state_.load();
  while (current != THREAD_STOP_REQUESTED && current != THREAD_STOPPED) {
    // A failed exchange loads the present state into current, so the loop condition is tested
    // again and a stop that came in between is never overwritten.
    if (state_.compare_exchange_weak(current, next)) return true;
  }
  return false;
}

bool WorkerThread::start() {
  if (!initialised_) {
    engineLogger().warn("WorkerThread", "Thread is not initialized, so it cannot run");
    return false;
  }
  if (thread_.joinable()) {
    engineLogger().info("thread (%d) is already running. Closing it first", id());
    close();
  }
  // Must be set before the thread exists: threadProc returns at once when it finds the STOPPED
  // that an earlier close left behind.
  state_.store(THREAD_PAUSED);
  wake_.reset();
  try {
    thread_ = std::thread(&WorkerThread::threadProc, this);
  } catch (const std::system_error& error) {
    engineLogger().error("WorkerThread", "failed to create a new thread. Fatal Error. %d",
                         error.code().value());
    state_.store(THREAD_STOPPED);
    return false;
  }
  // Starting clears the id, so a caller that numbers its threads has to call setId after start.
  id_.store(0);
  return true;
}

bool WorkerThread::pause() {
  if (!initialised_ || state_.load() == THREAD_STOPPED || !transition(THREAD_PAUSE_REQUESTED)) {
    engineLogger().info("thread is either stopped or not initialized");
    return false;
  }
  engineLogger().info("pausing the thread (%d)", id());
  {
    // The mutex keeps the worker from releasing the job during the call. If the worker is just
    // taking a job, this waits until current_ is set, or the worker sees the new state and hands
    // the job back.
    std::lock_guard<DLEMutex> lock(mutex_);
    if (current_) current_->pauseJob();
  }
  wake_.request();
  return true;
}

bool WorkerThread::resume() {
  if (!initialised_ || state_.load() == THREAD_STOPPED || !transition(THREAD_RUNNING)) {
    engineLogger().info("thread is either stopped or not initialized");
    return false;
  }
  engineLogger().info("running the thread (%d)", id());
  {
    std::lock_guard<DLEMutex> lock(mutex_);
    if (current_) current_->resumeJob();
  }
  wake_.request();
  return true;
}

bool WorkerThread::stop() {
  if (!initialised_ || state_.load() == THREAD_STOPPED) return true;
  // Only asks for the end and returns without waiting. From here transition refuses pause and
  // resume until start is called again.
  state_.store(THREAD_STOP_REQUESTED);
  {
    std::lock_guard<DLEMutex> lock(mutex_);
    if (current_) current_->stopJob();
  }
  wake_.request();
  return true;
}

bool WorkerThread::close() {
  if (!initialised_) return true;
  if (state_.load() != THREAD_STOPPED) state_.store(THREAD_STOP_REQUESTED);
  wake_.request();
  {
    // Held during the whole wait, so the worker cannot release current_ while its state is polled.
    // The forcing pass 299 comes after 298 sleeps of 10 ms, about 2.98 s.
    std::lock_guard<DLEMutex> lock(mutex_);
    if (current_) {
      current_->stopJob();
      for (int pass = 1;; ++pass) {
        JobState jobState = current_->state();
        if (jobState == STOPPED_STATE || jobState == COMPLETED_STATE) break;
        if (pass == kCloseForcePass) {
          engineLogger().info("forcing the job (%d) to terminate.", current_->id());
          current_->forceTerminateJob();
        }
        if (pass >= kCloseGiveUpPass) {
          engineLogger().info("job (%d) is still not terminated. Closing the thread handle now",
                              current_->id());
          break;
        }
        clock_.sleepMillis(kCloseWaitMillis);
      }
    }
  }
  // Joined only after the mutex is released: the worker needs it to give up its job before it can
  // leave the loop, so joining under it would deadlock.
  if (thread_.joinable()) {
    engineLogger().trace("trying to close the thread handle (%d)", id());
    if (thread_.get_id() == std::this_thread::get_id()) {
      engineLogger().error("WorkerThread", "failed to join with the current worker thread (%d)",
                           id());
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  state_.store(THREAD_STOPPED);
  return true;
}

bool WorkerThread::forceTerminateCurrentJob() {
  std::lock_guard<DLEMutex> lock(mutex_);
  if (!current_) return false;
  return current_->forceTerminateJob();
}

void WorkerThread::idle() {
  clock_.sleepMillis(kWorkerPollMillis, &wake_);
  // A request that comes after this is seen by the next sleep; one that came
  // before was made after the change it announces, which the next pass sees.
  wake_.reset();
}

void WorkerThread::handBack(std::unique_ptr<BaseJob> job) {
  if (!job) return;
  // Read before the call below, because the job is moved away in that call's argument list.
  JobQueueId queue = job->homeQueue();
  if (!pool_->enqueueJobAtFront(std::move(job), queue))
    engineLogger().error("WorkerThread", "failed to hand a job back to its queue");
}

void WorkerThread::threadProc() {
  if (state_.load() == THREAD_STOPPED) return;
  // The kind serves directly as the queue id, so the values of WorkerKind must stay equal to the
  // ids of the queues they serve.
  const int32_t queueId = kind_;
  std::optional<DownloadJob::OneBufferPerThread> oneBuffer;
  if (kind_ == WORKER_DOWNLOADER) oneBuffer.emplace();
  // The pool keeps a pointer to wake_ from here on, so the way out of the loop has to pass
  // removeWaiter.
  pool_->addWaiter(queueId, &wake_);
  while (true) {
    int32_t state = state_.load();
    if (state == THREAD_STOPPED || state == THREAD_STOP_REQUESTED) break;
    if (state == THREAD_PAUSE_REQUESTED) {
      // Fails when a resume or stop has replaced the request since it was read; the newer state
      // then stands and the next pass acts on it.
      state_.compare_exchange_strong(state, THREAD_PAUSED);
      continue;
    }
    if (state == THREAD_PAUSED) {
      idle();
      continue;
    }

    BaseJob* job = nullptr;
    std::unique_ptr<BaseJob> popped;
    {
      std::lock_guard<DLEMutex> lock(mutex_);
      if (current_ && current_->state() != COMPLETED_STATE) {
        job = current_.get();
      } else {
        current_.reset();
        if (pool_->popNextJob(&popped, queueId)) {
          // A job is kept only while the thread is still RUNNING. Otherwise popped stays filled
          // and is handed back below, outside the mutex.
          if (state_.load() == THREAD_RUNNING) {
            current_ = std::move(popped);
            job = current_.get();
          }
        }
      }
    }
    if (popped) {
      // Paused or stopped between taking the job and running it: it goes back untouched.
      handBack(std::move(popped));
      continue;
    }
    if (job == nullptr) {
      idle();
      continue;
    }

    // Runs without the mutex so that pause, stop and forceTerminateCurrentJob can reach the job
    // meanwhile. The plain pointer stays valid because no other thread releases current_.
    JobRunResult result = job->run(id());
    if (result != JOB_DONE && result != JOB_FAILED && result != JOB_PAUSED &&
        result != JOB_CANCELLED)
      continue;  // the job stays current and runs again
    // Comes before the state checks below, which therefore see the state that the reset leaves.
    if (result == JOB_FAILED) job->resetJob();
    bool requeue = true;
    bool retryLater = false;
    bool pauseThread = false;
    if (result == JOB_DONE) {
      requeue = false;
    } else if (result == JOB_FAILED && job->state() == ERROR_STATE) {
      engineLogger().error("WorkerThread",
                           "WorkerThread::ThreadProc Current job is in Error State which is not "
                           "recoverable");
      requeue = false;
    } else if (result == JOB_FAILED && job->homeQueue() == SERIALIZATION_QUEUE) {
      retryLater = true;
    } else if (result == JOB_PAUSED && job->state() == PAUSED_STATE) {
      pauseThread = true;
    }
    std::unique_ptr<BaseJob> finished;
    {
      std::lock_guard<DLEMutex> lock(mutex_);
      finished = std::move(current_);
    }
    if (requeue) handBack(std::move(finished));
    finished.reset();
    // Paused only once its job is back in line: whoever sees the thread
    // paused (pauseAll, the manager) finds every job in a queue.
    if (pauseThread) {
      // Changes only RUNNING to PAUSED, so a stop requested in the meantime is kept.
      int32_t running = THREAD_RUNNING;
      state_.compare_exchange_strong(running, THREAD_PAUSED);
    }
    if (retryLater) {
      // Handing the job back to this thread's own queue can have raised wake_, which would cut the
      // wait short. A stop signal cleared along with it is still found in state_ after at most one
      // poll.
      wake_.reset();
      idle();
    }
  }
  // A stop can end the loop while an unfinished job is still current; it returns to its queue
  // instead of being lost.
  std::unique_ptr<BaseJob> held;
  {
    std::lock_guard<DLEMutex> lock(mutex_);
    held = std::move(current_);
  }
  handBack(std::move(held));
  pool_->removeWaiter(queueId, &wake_);
}

}  // namespace zevado
