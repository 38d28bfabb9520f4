#pragma once
// MainThreadTaskRunner over a GLib main context: the tasks run when the
// thread that iterates the context (GTK's main loop, for the default context)
// gets to them. Create the runner on that thread: it is the owner.
//
// Posts are queued in the runner and dispatched by one idle source at a time
// (default priority, so input and redraws are not starved), a bounded batch
// per dispatch. The source holds a reference to the runner: a queued dispatch
// never reaches a freed one. Shut the runner down before the context stops
// being iterated; that also detaches its pending source.

#include <glib.h>

#include <deque>
#include <memory>
#include <mutex>

#include "core/MainThreadTaskRunner.h"
#include "core/ThreadChecker.h"

namespace zevozo {

class GLibMainThreadTaskRunner final
    : public MainThreadTaskRunner,
      public std::enable_shared_from_this<GLibMainThreadTaskRunner> {
 public:
  // Null: the default main context (the one GTK runs).
  static std::shared_ptr<GLibMainThreadTaskRunner> create(GMainContext* context = nullptr);
  ~GLibMainThreadTaskRunner() override;
  GLibMainThreadTaskRunner(const GLibMainThreadTaskRunner&) = delete;
  GLibMainThreadTaskRunner& operator=(const GLibMainThreadTaskRunner&) = delete;

  bool post(Task task) override;
  bool runsTasksOnCurrentThread() const override;

  // Any thread; once. Refuses later posts, drops the waiting tasks (destroyed
  // on this thread) and destroys the pending source.
  void shutdown();
  bool isShutDown() const;

 private:
  explicit GLibMainThreadTaskRunner(GMainContext* context);
  static gboolean dispatch(gpointer data);
  static void releaseReference(gpointer data);
  bool runBatch();

  GMainContext* context_;  // one reference held
  ThreadChecker ownerThread_;
  mutable std::mutex mutex_;
  std::deque<Task> tasks_;
  GSource* pending_ = nullptr;  // one reference held while scheduled
  bool shutDown_ = false;
};

}  // namespace zevozo
