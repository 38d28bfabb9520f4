#pragma once
// A unit of work run by a worker thread: a download job fetches a segment, a
// serialization job writes a chunk of one to the output file.
//
// Threads: run, resetJob and the destructor are called by the thread that
// owns the job (a worker thread, or a queue). pauseJob, resumeJob, stopJob and
// forceTerminateJob may come from any thread while it runs; the state is an
// atomic value written by both sides.

#include <atomic>
#include <cstdint>

namespace zevado {

enum JobState : int32_t {
  PAUSING_STATE = 0,    // pause asked while running; the read loop ends at its next check
  IDLE_STATE = 1,       // constructed, or paused while not running
  STOPPING_STATE = 2,   // stop or forced termination asked
  STOPPED_STATE = 3,    // the last run ended without finishing the job
  RUNNING_STATE = 4,    // running on a worker thread
  COMPLETED_STATE = 5,  // finished
  ERROR_STATE = 7,      // ended by an unrecoverable error; never run again
  PAUSED_STATE = 8,     // ended by a server back-off; waits for the back-off to pass
};

enum JobRunResult : int32_t {
  JOB_DONE = 0,
  JOB_FAILED = 1,
  JOB_PAUSED = 2,
  JOB_CANCELLED = 3,
};

// Queue ids of JobPoolContainer.
enum JobQueueId : int32_t {
  DOWNLOAD_QUEUE = 0,
  SERIALIZATION_QUEUE = 1,
};

class BaseJob {
 public:
  explicit BaseJob(int32_t id) : id_(id) {}
  virtual ~BaseJob() = default;
  BaseJob(const BaseJob&) = delete;
  BaseJob& operator=(const BaseJob&) = delete;

  virtual JobRunResult run(int32_t threadIndex) = 0;
  // RUNNING becomes PAUSING, any other state IDLE; false while stopping, stopped or done.
  virtual bool pauseJob();
  // RUNNING; false while stopping, stopped or done.
  virtual bool resumeJob();
  // STOPPED and COMPLETED become STOPPED, every other state STOPPING. True.
  virtual bool stopJob();
  virtual bool forceTerminateJob() = 0;
  virtual bool resetJob() = 0;

  // The queue a job handed back by its worker goes to (a failed write stays in
  // the serialization queue, so the chunks of a segment keep their order).
  virtual JobQueueId homeQueue() const = 0;

  int32_t id() const { return id_; }
  JobState state() const { return static_cast<JobState>(state_.load()); }
  void setState(JobState state) { state_.store(state); }

 protected:
  // Hook for jobs that must wake their own waits when asked to pause or stop.
  virtual void onStateRequest() {}
  // Moves to next unless the job is STOPPED or COMPLETED; then it becomes (or
  // stays) STOPPED and the result is false.
  bool transitionUnlessEnded(JobState next);
  // Moves to next unless a stop was asked (STOPPING); then it becomes STOPPED
  // and the result is false.
  bool transitionUnlessStopping(JobState next);

 private:
  const int32_t id_;
  std::atomic<int32_t> state_{IDLE_STATE};
};

}  // namespace zevado
