#pragma once
// Waits for a condition another thread or process brings about; false when it
// never came within a generous bound that a working run never reaches.

#include <chrono>
#include <functional>
#include <thread>

namespace zzapp::testing {

inline bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace zzapp::testing
