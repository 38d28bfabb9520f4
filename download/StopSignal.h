#pragma once
// A stop request that wakes every sleeper waiting on it.
//
// Every wait the engine makes (back-off, Retry-After, file retries, worker
// polls) sleeps on the StopSignal of the activity that may have to end it, so
// that close, cancel and pause never wait out a sleep. Once requested the
// signal stays requested until reset(). All members may be called from any
// thread; the object must outlive every waiter.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace zevado {

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Marks the signal requested and wakes every waiter.
  void request();
  // Clears the request (for an activity that starts again).
  void reset();
  bool requested() const;

  // Waits in real time. True when the whole duration passed, false as soon as
  // a stop is (or already was) requested.
  bool waitFor(std::chrono::microseconds duration);

  // Waits until done() is true (then true) or a stop is requested (then
  // false). done() is evaluated under the signal's lock, after every wake();
  // test clocks use it to let a sleeper see time they move forward.
  bool waitUntil(const std::function<bool()>& done);

  // Makes waitUntil() callers evaluate done() again.
  void wake();

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool requested_ = false;
};

}  // namespace zevado
