#pragma once
// Hands work to the thread that owns the windows (the main thread): any thread
// posts a task, the owner runs it. Implementations: GLibMainThreadTaskRunner
// (core/glib/, over a GMainContext, for processes that run GTK) and
// QueuedMainThreadTaskRunner (a plain queue, for windowless processes and tests).
//
// Runners are shared (std::shared_ptr): a thread that posts keeps its
// reference, so posting never touches a freed runner. Once the owner has shut
// a runner down, every post is refused and its task dropped; tasks still
// waiting at shutdown are dropped too.

#include <functional>

namespace zevozo {

class MainThreadTaskRunner {
 public:
  using Task = std::function<void()>;

  virtual ~MainThreadTaskRunner() = default;

  // Queues the task for the owner thread; callable from any thread. Tasks run
  // one at a time, in the order their posts returned (so those of one thread
  // in that thread's order), never inside post itself. False when the runner is
  // shut down or the task is empty: the task is dropped (destroyed here).
  virtual bool post(Task task) = 0;

  // True on the owner thread, the one that runs the tasks.
  virtual bool runsTasksOnCurrentThread() const = 0;
};

}  // namespace zevozo
