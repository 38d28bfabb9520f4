/*
 * Guards one flag with a mutex and pairs it with a condition variable; each wait checks the flag
 * before it sleeps, so a request made earlier is not missed.
 */
#include "download/StopSignal.h"

namespace zevado {

void StopSignal::request() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_ = true;
  }
  cv_.notify_all();
}

void StopSignal::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  requested_ = false;
}

bool StopSignal::requested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requested_;
}

bool StopSignal::waitFor(std::chrono::microseconds duration) {
  // A fixed deadline on the steady clock keeps early wake-ups from lengthening the wait and is
  // unaffected by wall-clock changes.
  auto deadline = std::chrono::steady_clock::now() + duration;
  std::unique_lock<std::mutex> lock(mutex_);
  return !cv_.wait_until(lock, deadline, [this] { return requested_; });
}

bool StopSignal::waitUntil(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [&] { return requested_ || done(); });
  return !requested_;
}

void StopSignal::wake() {
  // Taking the lock orders this wake after any waiter's check of done().
  { std::lock_guard<std::mutex> lock(mutex_); }
  cv_.notify_all();
}

}  // namespace zevado
