/*
 * Starts tasks on threads of their own, waited for or detached, all passing through one body that
 * names the thread and contains exceptions; request runs also leave their id in a thread-local
 * marker.
 */
#include "client/controller/ThreadWrapper.h"

#include <thread>
#include <utility>

#include "client/platform/ScopedThreadName.h"

namespace zaruz::ruvodi {

namespace {

thread_local uint64_t t_threadWrapperRequestRun = 0;

}  // namespace

void ThreadWrapper::NamedTaskThreadBody(const Task& task, const std::string& name) {
  internal::ScopedThreadName scopedName(name);
  // Without this catch, an exception would end the process from a detached thread, or come out of
  // get() on a RunAsync future.
  try {
    if (task) task();
  } catch (...) {
    // A failed task ends quietly: its owner learns the outcome from what the
    // task stored, never from the thread.
  }
}

std::future<void> ThreadWrapper::RunAsync(Task task, std::string name) {
  return std::async(std::launch::async, [task = std::move(task), name = std::move(name)] {
    NamedTaskThreadBody(task, name);
  });
}

void ThreadWrapper::RunDetached(Task task, std::string name) {
  std::thread([task = std::move(task), name = std::move(name)] { NamedTaskThreadBody(task, name); })
      .detach();
}

std::future<void> ThreadWrapper::RunRequestAsync(uint64_t requestId, Task task) {
  return RunAsync(
      [requestId, task = std::move(task)] {
        // Set before the task so that callbacks on this thread see it; threads the task starts
        // read 0.
        t_threadWrapperRequestRun = requestId;
        if (task) task();
      },
      "");
}

uint64_t ThreadWrapper::CurrentRequestRun() { return t_threadWrapperRequestRun; }

}  // namespace zaruz::ruvodi
