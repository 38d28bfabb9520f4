#pragma once
// Polling for threaded tests. One definition for every test program: test
// programs are compiled as a few large translation units, where per-file
// copies would collide.

#include <chrono>
#include <functional>
#include <thread>

namespace zztestbed {

// Polls the condition until it holds; false when it did not within the time
// given. The default is generous: the time only matters when a test fails,
// and sanitizer runs on a loaded machine are slow.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds within = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zztestbed
