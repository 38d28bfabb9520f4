#pragma once
// The client library's one clock. Every timed rule of the library (time texts,
// log stamps and rotation, caches, throttling, retry waits, session ids) reads
// it, so a test replaces it and never waits out a real interval.

#include <atomic>
#include <cstdint>

namespace zaruz::ruvodi::internal {

class LibraryClock {
 public:
  virtual ~LibraryClock() = default;
  // Milliseconds since the Unix epoch (the system's real-time clock).
  virtual int64_t WallMillis() const = 0;
  // Milliseconds of a clock that never goes back (for intervals).
  virtual int64_t MonotonicMillis() const = 0;

  // The clock in use: the system's, unless a test installed its own.
  static const LibraryClock& Current();
  // Installs a clock (null: the system's again). The clock must outlive its
  // use; tests install it before the code under test runs.
  static void Install(const LibraryClock* clock);
  static const LibraryClock& System();
};

// A clock that stands still until moved: for tests (any thread may read it
// while the test moves it).
class ManualClock : public LibraryClock {
 public:
  explicit ManualClock(int64_t wallMillis = 0, int64_t monotonicMillis = 0)
      : wall_(wallMillis), monotonic_(monotonicMillis) {}
  int64_t WallMillis() const override { return wall_.load(); }
  int64_t MonotonicMillis() const override { return monotonic_.load(); }
  void SetWall(int64_t millis) { wall_ = millis; }
  // Moves both clocks forwards.
  void Advance(int64_t millis) {
    wall_ += millis;
    monotonic_ += millis;
  }

 private:
  std::atomic<int64_t> wall_;
  std::atomic<int64_t> monotonic_;
};

}  // namespace zaruz::ruvodi::internal
