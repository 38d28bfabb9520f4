#pragma once
// Source of the random numbers behind the back-off waits, injectable so that
// tests can fix the draws. next() may be called from any thread.

#include <cstdint>

namespace zevado {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A uniformly distributed 32-bit value.
  virtual uint32_t next() = 0;

  // Process-wide generator seeded from the system's entropy source.
  static RandomSource& system();
};

}  // namespace zevado
