#include "core/glib/GLibMainThreadTaskRunner.h"

#include <utility>

namespace zevozo {

namespace {

// Tasks one dispatch runs at most before it lets the loop serve other sources.
constexpr size_t kBatch = 64;

}  // namespace

std::shared_ptr<GLibMainThreadTaskRunner> GLibMainThreadTaskRunner::create(
    GMainContext* context) {
  return std::shared_ptr<GLibMainThreadTaskRunner>(new GLibMainThreadTaskRunner(context));
}

GLibMainThreadTaskRunner::GLibMainThreadTaskRunner(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())) {}

GLibMainThreadTaskRunner::~GLibMainThreadTaskRunner() {
  // A scheduled source holds a reference to the runner, so none is left here.
  g_main_context_unref(context_);
}

bool GLibMainThreadTaskRunner::post(Task task) {
  if (!task) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (shutDown_) return false;
  tasks_.push_back(std::move(task));
  if (pending_) return true;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &GLibMainThreadTaskRunner::dispatch,
                        new std::shared_ptr<GLibMainThreadTaskRunner>(shared_from_this()),
                        &GLibMainThreadTaskRunner::releaseReference);
  // Attached under the lock, so shutdown never meets a source that is not yet
  // attached; GLib calls back into this runner only without its own lock held.
  g_source_attach(source, context_);
  pending_ = source;  // keeps the reference g_idle_source_new gave
  return true;
}

bool GLibMainThreadTaskRunner::runsTasksOnCurrentThread() const {
  return ownerThread_.calledOnValidThread();
}

gboolean GLibMainThreadTaskRunner::dispatch(gpointer data) {
  // A task may shut the runner down, which lets go of the source's reference:
  // this one keeps the runner until the batch has returned.
  std::shared_ptr<GLibMainThreadTaskRunner> self =
      *static_cast<std::shared_ptr<GLibMainThreadTaskRunner>*>(data);
  return self->runBatch() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void GLibMainThreadTaskRunner::releaseReference(gpointer data) {
  delete static_cast<std::shared_ptr<GLibMainThreadTaskRunner>*>(data);
}

// True when tasks are left for the next dispatch of the same source.
bool GLibMainThreadTaskRunner::runBatch() {
  ZZ_DCHECK_CALLED_ON_VALID_THREAD(ownerThread_);
  for (size_t ran = 0;; ++ran) {
    Task task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (shutDown_) return false;  // shutdown destroyed the source already
      if (tasks_.empty() || ran == kBatch) {
        if (!tasks_.empty()) return true;
        // GLib holds its own reference while it dispatches.
        g_source_unref(pending_);
        pending_ = nullptr;
        return false;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void GLibMainThreadTaskRunner::shutdown() {
  std::deque<Task> dropped;
  GSource* source = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shutDown_ = true;
    dropped.swap(tasks_);
    source = std::exchange(pending_, nullptr);
  }
  if (source) {
    // Releases the source's reference to this runner (possibly the last one:
    // nothing of the runner is used after this).
    g_source_destroy(source);
    g_source_unref(source);
  }
}

bool GLibMainThreadTaskRunner::isShutDown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shutDown_;
}

}  // namespace zevozo
