#pragma once
// Background work of the client library, each piece on a new thread of its
// own that carries a readable name while the work runs
// ("com.zaruz.ruvodi-<name>-<handle>", OSUtils::SetThreadName). The work
// never leaves an exception behind: whatever it throws is dropped, and an
// empty task counts as a failed one.
//
// RunAsync: the caller keeps the future. It is an asynchronous launch (never
// deferred), so the last future of a run waits for the run's end when it is
// destroyed: replacing a kept future waits for the previous run.
// RunDetached: nobody waits; a detached task that uses an object must make
// sure that object still lives (check its state under its owner's lock).
//
// Request runs: RunRequestAsync marks its thread as the run of one request
// for the run's whole length, callbacks included, so that the registry can
// refuse a request that is run again from inside its own run, which would
// wait for itself.

#include <cstdint>
#include <functional>
#include <future>
#include <string>

namespace zaruz::ruvodi {

class ThreadWrapper {
 public:
  using Task = std::function<void()>;

  static std::future<void> RunAsync(Task task, std::string name);
  static void RunDetached(Task task, std::string name);
  // An unnamed run of the given request (ids start at 1).
  static std::future<void> RunRequestAsync(uint64_t requestId, Task task);
  // The request whose run the calling thread is; 0 on any other thread.
  static uint64_t CurrentRequestRun();

  // What every launched thread runs: names the thread, runs the task,
  // drops what it throws, gives the thread back its previous name.
  static void NamedTaskThreadBody(const Task& task, const std::string& name);
};

}  // namespace zaruz::ruvodi
