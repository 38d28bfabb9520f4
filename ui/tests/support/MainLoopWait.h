#pragma once
// Runs the GLib main loop of the test's thread until a condition holds, for
// the GUI tests: the views answer through that loop.

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace zzui::testing {

// False when the condition still fails after a minute: a generous limit that
// only keeps a broken build from hanging, no measure of speed.
inline bool SpinMainLoopUntil(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

}  // namespace zzui::testing
