#pragma once
// A test clock. Time moves only when told to:
// - auto-advance mode (default): sleepFor moves the monotonic and wall time
//   forward by the duration at once and returns (false when the stop signal
//   is requested), so timing paths run without real waiting;
// - manual mode: sleepFor blocks until advance() has moved time past its
//   deadline or its stop signal is requested; waitForSleepers() lets a test
//   wait until engine threads are asleep before acting.
// Every sleep request is recorded.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "download/Clock.h"
#include "download/StopSignal.h"

namespace zevado::testing {

class FakeClock : public Clock {
 public:
  explicit FakeClock(bool autoAdvance = true, int64_t wallStart = 1700000000)
      : autoAdvance_(autoAdvance), wallStart_(wallStart) {}

  int64_t wallSeconds() override {
    return wallStart_ + static_cast<int64_t>(micros_.load() / 1000000);
  }
  uint64_t monotonicMicros() override { return micros_.load(); }

  bool sleepFor(std::chrono::microseconds duration, StopSignal* stop) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sleeps_.push_back(duration);
    }
    if (stop && stop->requested()) return false;
    if (duration.count() <= 0) return true;
    uint64_t deadline = micros_.load() + static_cast<uint64_t>(duration.count());
    if (autoAdvance_) {
      advanceTo(deadline);
      return true;
    }
    StopSignal own;
    StopSignal* signal = stop ? stop : &own;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sleepers_.push_back(signal);
    }
    sleepersChanged_.notify_all();
    bool full = signal->waitUntil([&] { return micros_.load() >= deadline; });
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = sleepers_.begin(); it != sleepers_.end(); ++it) {
        if (*it == signal) {
          sleepers_.erase(it);
          break;
        }
      }
    }
    sleepersChanged_.notify_all();
    return full;
  }

  // Moves time forward and wakes sleepers whose deadline has come.
  void advance(std::chrono::microseconds duration) {
    advanceTo(micros_.load() + static_cast<uint64_t>(duration.count()));
  }

  // Blocks (in real time) until at least count threads sleep on this clock.
  void waitForSleepers(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    sleepersChanged_.wait(lock, [&] { return sleepers_.size() >= count; });
  }

  std::vector<std::chrono::microseconds> sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }
  std::chrono::microseconds totalSlept() {
    std::chrono::microseconds sum{0};
    for (auto d : sleeps()) sum += d;
    return sum;
  }

 private:
  void advanceTo(uint64_t micros) {
    uint64_t current = micros_.load();
    while (current < micros && !micros_.compare_exchange_weak(current, micros)) {
    }
    // Under the lock: a sleeper unregisters (and may destroy its own signal)
    // only while holding it.
    std::lock_guard<std::mutex> lock(mutex_);
    for (StopSignal* s : sleepers_) s->wake();
  }

  const bool autoAdvance_;
  const int64_t wallStart_;
  std::atomic<uint64_t> micros_{0};
  std::mutex mutex_;
  std::condition_variable sleepersChanged_;
  std::vector<std::chrono::microseconds> sleeps_;
  std::vector<StopSignal*> sleepers_;
};

}  // namespace zevado::testing
