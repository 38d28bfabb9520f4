/*
 * Opens GTK once for the process and lets other threads run work on its main thread. The outcome
 * of the first start and the runner sit in one mutex-guarded static, which the other functions
 * here read. RunOnDisplayThreadAndWait posts a task and blocks until that task has run or been
 * dropped.
 */
#include "ui/DisplayToolkit.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>

#include "core/glib/GLibMainThreadTaskRunner.h"
#include "ui/DisplayLoss.h"
#include "ui/MainScreenScale.h"

namespace zzui {

namespace {

struct Toolkit {
  std::mutex mutex;
  bool attempted = false;
  bool started = false;
  std::shared_ptr<zevozo::GLibMainThreadTaskRunner> runner;
};

Toolkit& toolkit() {
  static Toolkit t;
  return t;
}

}  // namespace

bool StartDisplayToolkit(int* argc, char*** argv) {
  Toolkit& t = toolkit();
  std::lock_guard<std::mutex> lock(t.mutex);
  // A failed first start is final: attempted is already set, so later calls return false without
  // trying the display again.
  if (t.attempted) return t.started;
  t.attempted = true;
  gtk_disable_setlocale();
  if (!gtk_init_check(argc, argv)) return false;
  EndTheRunWhenTheDisplayGoes();
  PublishMainScreenScaleFactor();
  t.runner = zevozo::GLibMainThreadTaskRunner::create();
  t.started = true;
  return true;
}

bool IsDisplayToolkitStarted() {
  Toolkit& t = toolkit();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.started;
}

std::shared_ptr<zevozo::MainThreadTaskRunner> DisplayTaskRunner() {
  Toolkit& t = toolkit();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.runner;
}

void StopDisplayTaskRunner() {
  std::shared_ptr<zevozo::GLibMainThreadTaskRunner> runner;
  {
    Toolkit& t = toolkit();
    std::lock_guard<std::mutex> lock(t.mutex);
    runner = t.runner;
  }
  // Called with the mutex released, so code set off by the shutdown can call DisplayTaskRunner
  // without a deadlock.
  if (runner && !runner->isShutDown()) runner->shutdown();
}

bool RunOnDisplayThreadAndWait(const std::function<void()>& task) {
  std::shared_ptr<zevozo::MainThreadTaskRunner> runner = DisplayTaskRunner();
  if (!runner) return false;
  if (runner->runsTasksOnCurrentThread()) {
    task();
    return true;
  }
  struct Wait {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
  };
  // Signals when the posted task goes, whether it ran or the runner dropped it
  // at shutdown, so the caller never waits for a task that will not run.
  struct Release {
    std::shared_ptr<Wait> wait;
    ~Release() {
      std::lock_guard<std::mutex> lock(wait->mutex);
      wait->finished = true;
      wait->done.notify_all();
    }
  };
  auto wait = std::make_shared<Wait>();
  auto ran = std::make_shared<bool>(false);
  {
    // The block ends the caller's own hold on Release before the wait; otherwise its destructor
    // could not run and the wait would never end.
    auto release = std::make_shared<Release>();
    release->wait = wait;
    if (!runner->post([task, release, ran] {
          task();
          *ran = true;
        })) {
      return false;
    }
  }
  std::unique_lock<std::mutex> lock(wait->mutex);
  wait->done.wait(lock, [&wait] { return wait->finished; });
  // Still false when the runner dropped the task instead of running it.
  return *ran;
}

}  // namespace zzui
