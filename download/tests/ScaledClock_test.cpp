/*
 * Tests a clock laid over another one: a sleep is divided by the factor before it reaches the
 * clock below, and time that passes below is multiplied by it on the way back. A FakeClock stands
 * below and records the sleeps it is given, so both sides can be compared.
 */
#include "download/ScaledClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "download/StopSignal.h"
#include "download/tests/support/FakeClock.h"

namespace zevado {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

TEST(ScaledClockTest, SleepsTheScaledDurationBelowAndSeesTheWholeDurationPass) {
  FakeClock below;
  below.advance(5s);  // the scaled clock counts from when it was made
  ScaledClock clock(below, 100);
  uint64_t start = clock.monotonicMicros();
  int64_t wallStart = clock.wallSeconds();

  EXPECT_TRUE(clock.sleepFor(16s, nullptr));
  EXPECT_EQ(below.sleeps().back(), 160ms);
  EXPECT_EQ(clock.monotonicMicros() - start, 16000000u);
  EXPECT_EQ(clock.wallSeconds() - wallStart, 16);
}

TEST(ScaledClockTest, ShortSleepsRoundUpToAWholeMicrosecondBelow) {
  // Columns: factor, duration, the sleep below.
  struct Case {
    uint64_t factor;
    int64_t micros;
    int64_t below;
  };
  // Rounding down would show a caller less time than it asked for: 150 us at factor 100 sleeps 2
  // us and shows 200, while 1 us would show only 100. Factor 0 acts like 1.
  for (const Case& c : std::vector<Case>{{100, 1, 1}, {100, 150, 2}, {100, 200, 2}, {3, 10, 4},
                                         {1, 7, 7}, {0, 7, 7}}) {
    FakeClock below;
    ScaledClock clock(below, c.factor);
    uint64_t start = clock.monotonicMicros();
    clock.sleepFor(std::chrono::microseconds(c.micros), nullptr);
    EXPECT_EQ(below.sleeps().back().count(), c.below) << c.factor << " " << c.micros;
    EXPECT_GE(clock.monotonicMicros() - start, static_cast<uint64_t>(c.micros));
  }
}

TEST(ScaledClockTest, StopRequestsAndEmptySleepsPassThrough) {
  FakeClock below;
  ScaledClock clock(below, 50);
  StopSignal stop;
  EXPECT_TRUE(clock.sleepFor(0us, &stop));
  stop.request();
  EXPECT_FALSE(clock.sleepFor(10s, &stop));
  EXPECT_FALSE(clock.sleepFor(0us, &stop));
  // At factor 50 any time slept below would set the two readings apart, so equality shows that no
  // call here slept.
  EXPECT_EQ(clock.monotonicMicros(), below.monotonicMicros());
}

}  // namespace
}  // namespace zevado
