/*
 * Puts the system clock and a fake one through the same calls and checks one contract: a sleep
 * returns true when its time ran out and false when a stop cut it short or was already requested.
 * The threaded cases put the sleeper in a second thread, then stop it or advance time from the
 * main one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "download/Clock.h"
#include "download/StopSignal.h"
#include "download/tests/support/FakeClock.h"

namespace zevado {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

TEST(ClockTest, SystemSleepEndsWhenAStopIsRequested) {
  StopSignal stop;
  // -1 means "has not returned yet"; the returned bool overwrites it with 0 or 1, so the three
  // outcomes stay distinct.
  std::atomic<int> result{-1};
  std::thread sleeper([&] { result = Clock::system().sleepFor(std::chrono::hours(1), &stop); });
  // Nothing waits for the sleeper here, so the request may come before or during the sleep; both
  // orders must give 0.
  stop.request();
  sleeper.join();
  EXPECT_EQ(result.load(), 0);

  // Requested before the call: no sleep at all; reset makes sleeps whole again.
  EXPECT_FALSE(Clock::system().sleepFor(std::chrono::hours(1), &stop));
  EXPECT_FALSE(Clock::system().sleepFor(0us, &stop));
  stop.reset();
  EXPECT_TRUE(Clock::system().sleepFor(1ms, &stop));
  EXPECT_TRUE(Clock::system().sleepFor(0us, nullptr));
}

TEST(ClockTest, SystemTimesMoveForward) {
  Clock& clock = Clock::system();
  uint64_t before = clock.monotonicMicros();
  clock.sleepMillis(2);
  EXPECT_GE(clock.monotonicMicros(), before + 2000);
  EXPECT_GT(clock.wallSeconds(), 1600000000);
}

TEST(ClockTest, FakeClockInManualModeWakesSleepersOnlyWhenTimeIsUp) {
  FakeClock clock(false);
  std::atomic<int> result{-1};
  std::thread sleeper([&] { result = clock.sleepFor(10s, nullptr); });
  clock.waitForSleepers(1);
  clock.advance(5s);
  clock.waitForSleepers(1);  // still asleep
  EXPECT_EQ(result.load(), -1);
  clock.advance(5s);
  sleeper.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(clock.monotonicMicros(), 10000000u);
  // The fake wall clock starts at 1700000000 and moves with the monotonic one: two advances of 5 s
  // make 1700000010.
  EXPECT_EQ(clock.wallSeconds(), 1700000010);

  StopSignal stop;
  std::thread stopped([&] { result = clock.sleepFor(60s, &stop); });
  clock.waitForSleepers(1);
  stop.request();
  stopped.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(clock.monotonicMicros(), 10000000u);
}

TEST(ClockTest, FakeClockInAutoModeAdvancesAtOnce) {
  FakeClock clock;
  EXPECT_TRUE(clock.sleepMillis(500));
  EXPECT_TRUE(clock.sleepFor(2s, nullptr));
  EXPECT_EQ(clock.monotonicMillis(), 2500u);
  StopSignal stop;
  stop.request();
  EXPECT_FALSE(clock.sleepFor(1s, &stop));
  EXPECT_EQ(clock.monotonicMillis(), 2500u);
  // The refused sleep is recorded too, although it moved no time: 500 ms, 2 s and the stopped 1 s
  // make three.
  EXPECT_EQ(clock.sleeps().size(), 3u);
}

}  // namespace
}  // namespace zevado
