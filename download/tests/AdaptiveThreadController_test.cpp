/*
 * Checks how the controller turns received bytes and the serialization backlog into advice to add,
 * keep or remove a thread. Most tests drive it through a Rig, where a fake clock and a fake source
 * replace real time and a real download, so rates come out as exact numbers. A sample fills the
 * windows, decide judges them against the previous mean, report hands the result to the source,
 * and step does all three with the manager's counter and thread limits. The last test connects the
 * real rate source to a download state and a listener.
 */
#include "download/AdaptiveThreadController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "download/DownloadRateSource.h"
#include "download/tests/support/DownloadFixture.h"
#include "download/tests/support/EngineLogCapture.h"
#include "download/tests/support/FakeClock.h"

namespace zevado {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using testing::EngineLogCapture;
using testing::FakeClock;

// One report as the source received it. The texts are copied into strings, so they can be compared
// after the reported state is gone.
struct Delivered {
  uint64_t meanRate, previousMean, variance;
  std::string state, second, backlog, divergence;
  bool changed;
};

// Stands in for the download: tests set bytes and queue directly, and delivered collects the
// reports in order.
class FakeRateSource : public IAdaptiveRateSource {
 public:
  uint64_t bytesReceivedTotal() override { return bytes; }
  uint64_t serializationQueueLength() override { return queue; }
  void deliverAdaptiveState(const DLEAdaptiveState& s) override {
    delivered.push_back({s.meanRate, s.previousMean, s.variance, s.stateName, s.secondStateName,
                         s.backlogStateName, s.divergenceText, s.changed});
  }

  uint64_t bytes = 0;
  uint64_t queue = 0;
  std::vector<Delivered> delivered;
};

// A controller on a fake clock (time moves only through advance) and a fake
// source.
struct Rig {
  // One sample taken ms after the previous point in time, with bytes more
  // received.
  void sampleAfter(uint64_t ms, uint64_t bytes) {
    clock.advance(milliseconds(ms));
    source.bytes += bytes;
    ctl.sample();
  }
  // Once a second at a steady rate (kB/s) until both windows hold only that
  // rate.
  void settleAt(uint64_t rate) {
    // With windows of 8 this takes 16 samples, which is just enough from a new controller: sample
    // 1 only sets the reference and reads 0, sample 9 is the first whose 8 rates are all equal,
    // and samples 9 to 16 fill the window of means.
    for (int i = 0; i < 2 * kAdaptiveWindowSize; ++i) sampleAfter(1000, rate * 1000);
  }
  // Takes no sample of its own, so calling it again without one compares the same mean with
  // itself, which reads as a flat rate.
  int32_t decide(bool* flag = nullptr) {
    bool changed = false;
    int32_t result = ctl.decide(changed);
    if (flag) *flag = changed;
    return result;
  }

  FakeClock clock{false};
  FakeRateSource source;
  // Declared last because it is built from source and clock, which must exist before it and
  // outlive it.
  AdaptiveThreadController ctl{source, clock};
};

TEST(AdaptiveThreadControllerTest, FirstSampleSetsTheReferenceAndReadsZero) {
  Rig rig;  // the fake monotonic clock reads 0: a valid reference time
  rig.source.bytes = 5000;
  rig.ctl.sample();
  EXPECT_EQ(rig.ctl.windowIndex(), 0);
  EXPECT_EQ(rig.ctl.sampleCount(), 1);
  EXPECT_EQ(rig.ctl.rateWindow()[0], 0u);
  EXPECT_TRUE(rig.ctl.hasReference());
  EXPECT_EQ(rig.ctl.lastSampleTime(), 0u);
  EXPECT_EQ(rig.ctl.lastSampleBytes(), 5000u);

  rig.sampleAfter(1000, 2'000'000);
  EXPECT_EQ(rig.ctl.rateWindow()[1], 2000u) << "measured from the reference at time 0";
  // The reference sample counts as a rate of 0, so the mean is (0 + 2000) / 2.
  EXPECT_EQ(rig.ctl.meanRate(), 1000u);
  EXPECT_EQ(rig.ctl.lastSampleTime(), 1000u);
}

TEST(AdaptiveThreadControllerTest, SameMillisecondReadsZeroAndKeepsTheReference) {
  Rig rig;
  rig.ctl.sample();
  rig.sampleAfter(1000, 1'000'000);
  EXPECT_EQ(rig.ctl.rateWindow()[1], 1000u);

  rig.sampleAfter(0, 400'000);
  rig.clock.advance(microseconds(900));  // still the same millisecond
  rig.source.bytes += 100'000;
  rig.ctl.sample();
  // A rate needs at least one whole millisecond to divide by. The 500,000 bytes that came
  // meanwhile are not lost: the reference stays at 1,000,000 bytes, so the next measurable sample
  // includes them.
  EXPECT_EQ(rig.ctl.rateWindow()[2], 0u);
  EXPECT_EQ(rig.ctl.rateWindow()[3], 0u);
  EXPECT_EQ(rig.ctl.lastSampleTime(), 1000u);
  EXPECT_EQ(rig.ctl.lastSampleBytes(), 1'000'000u);

  rig.clock.advance(microseconds(100));
  rig.sampleAfter(499, 500'000);  // 1 MB since the reference, 500 ms ago
  EXPECT_EQ(rig.ctl.rateWindow()[4], 2000u);
  EXPECT_EQ(rig.ctl.lastSampleTime(), 1500u);
}

TEST(AdaptiveThreadControllerTest, RateIsBytesPerMillisecondRoundedDown) {
  struct Case {
    uint64_t ms, bytes, rate;
  };
  const Case cases[] = {
      {1000, 5'000'000, 5000},
      {3, 10'000, 3333},
      {1000, 999, 0},
      {2, 1999, 999},
      {333, 1'000'000, 3003},
      {1, 0, 0},
      {60'000, 1'500'000'000'000, 25'000'000},
  };
  // A new rig for each case puts the reference in slot 0 and the measured rate in slot 1. For
  // example, 10,000 bytes in 3 ms give 3333, and 999 bytes in 1000 ms give 0.
  for (const Case& c : cases) {
    Rig rig;
    rig.ctl.sample();
    rig.sampleAfter(c.ms, c.bytes);
    EXPECT_EQ(rig.ctl.rateWindow()[1], c.rate) << c.bytes << " bytes in " << c.ms << " ms";
  }
}

TEST(AdaptiveThreadControllerTest, ASmallerByteCounterReadsZeroAndBecomesTheReference) {
  Rig rig;
  rig.source.bytes = 10'000'000;
  rig.ctl.sample();
  rig.clock.advance(milliseconds(1000));
  rig.source.bytes = 1000;  // a new run started counting again
  rig.ctl.sample();
  EXPECT_EQ(rig.ctl.rateWindow()[1], 0u) << "no wrapped difference";
  EXPECT_EQ(rig.ctl.lastSampleBytes(), 1000u);
  rig.sampleAfter(1000, 2'000'000);
  // The counter now stands at 2,001,000, so the rate is 2,000,000 bytes over 1000 ms. Had the
  // reference stayed at 10,000,000, this sample would read 0 as well.
  EXPECT_EQ(rig.ctl.rateWindow()[2], 2000u);
}

// The running sums with eviction against a plain recomputation over the
// last (at most) 8 values of each window.
TEST(AdaptiveThreadControllerTest, WindowStatisticsMatchARecomputation) {
  // With the reference these make 21 samples, so the 8 slots wrap around twice and old values of
  // very different size have to leave the sums.
  const uint64_t rates[] = {100, 5000,  7, 12345, 999,   0,  42,  100000, 3,     3,
                            3,   77777, 1, 2,     65536, 10, 400, 4000,   40000, 40000};
  Rig rig;
  rig.ctl.sample();  // reference: rate 0
  std::vector<uint64_t> raw{0};
  std::vector<uint64_t> means;
  auto lastN = [](const std::vector<uint64_t>& v, size_t n) {
    return std::vector<uint64_t>(v.end() - static_cast<ptrdiff_t>(n), v.end());
  };
  // Must run exactly once after each sample, as it also appends the new mean. That keeps raw and
  // means equally long, so one n fits both windows.
  auto check = [&](size_t k) {
    size_t n = std::min<size_t>(raw.size(), kAdaptiveWindowSize);
    uint64_t sum = 0;
    for (uint64_t r : lastN(raw, n)) sum += r;
    // The mean is rounded down before it enters the second window, so the statistics below are
    // built on rounded means and not on exact ones.
    means.push_back(sum / n);
    uint64_t meanSum = 0, squareSum = 0;
    for (uint64_t m : lastN(means, n)) {
      meanSum += m;
      squareSum += m * m;
    }
    // Both averages are rounded down before the subtraction. The variance still cannot wrap below
    // 0, because the mean of squares is at least the whole number mom * mom. Rates 0 and 100 give
    // means 0 and 50, so mom is 25, square is 1250 and the variance is 625.
    uint64_t mom = meanSum / n, square = squareSum / n;
    EXPECT_EQ(rig.ctl.windowIndex(), static_cast<int32_t>(k % kAdaptiveWindowSize)) << k;
    EXPECT_EQ(rig.ctl.sampleCount(), static_cast<int32_t>(n)) << k;
    EXPECT_EQ(rig.ctl.rateSum(), sum) << k;
    EXPECT_EQ(rig.ctl.meanRate(), sum / n) << k;
    EXPECT_EQ(rig.ctl.meanOfMeans(), mom) << k;
    EXPECT_EQ(rig.ctl.meanSquare(), square) << k;
    EXPECT_EQ(rig.ctl.variance(), square - mom * mom) << k;
  };
  check(0);
  for (size_t k = 0; k < std::size(rates); ++k) {
    rig.sampleAfter(1000, rates[k] * 1000);
    raw.push_back(rates[k]);
    check(k + 1);
  }
}

TEST(AdaptiveThreadControllerTest, ABacklogOf501JobsForcesARemovalWhateverTheRate) {
  struct Case {
    uint64_t queue;
    int32_t result;
    bool flag;
    int32_t state;
    const char* backlog;
  };
  const Case cases[] = {
      {0, kAdaptiveKeepThreads, false, ADAPTIVE_EXCITE, "NOP"},
      {500, kAdaptiveKeepThreads, false, ADAPTIVE_EXCITE, "NOP"},
      {501, kAdaptiveRemoveThread, true, ADAPTIVE_DAMP, "DAMP"},
      {100000, kAdaptiveRemoveThread, true, ADAPTIVE_DAMP, "DAMP"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.ctl.sample();
    // The means 0 and 500 give a variance of 125,000 - 250 * 250 = 62,500, so the rate alone would
    // lead to no decision, and a removal can only come from the queue.
    rig.sampleAfter(1000, 1'000'000);  // means 0 and 500: far from stable
    rig.source.queue = c.queue;
    bool flag = !c.flag;
    EXPECT_EQ(rig.decide(&flag), c.result) << c.queue;
    EXPECT_EQ(flag, c.flag) << c.queue;
    EXPECT_EQ(rig.ctl.state(), c.state) << c.queue;
    EXPECT_FALSE(rig.ctl.changed()) << "the backlog is not a stable evaluation";
    EXPECT_EQ(rig.ctl.previousMean(), 0u);
    rig.ctl.report();
    ASSERT_EQ(rig.source.delivered.size(), 1u);
    EXPECT_EQ(rig.source.delivered[0].backlog, c.backlog) << c.queue;
    // The report carries the state of the last stable evaluation, and there has been none. The
    // controller's own state may already be DAMP here, which shows only in the backlog name.
    EXPECT_EQ(rig.source.delivered[0].state, "NOP") << "lastState untouched";
  }
}

TEST(AdaptiveThreadControllerTest, OnlyAStableRateIsEvaluated) {
  struct Case {
    uint64_t settled, spike;         // a settled rate, then one sample at spike
    uint64_t meanOfMeans, variance;  // what the windows then hold
    bool stable;
  };
  const Case cases[] = {
      {5, 5, 5, 0, true},  // tolerance 0: only a variance of 0 passes
      {5, 13, 5, 1, false},
      {100, 180, 101, 61, true},  // tolerance 10: up to 100
      {100, 400, 104, 280, false},
  };
  // Tracing 100 then 180: the rates sum to 880, so the newest mean is 110; the means sum to 810,
  // which gives 101; the squares average 10,262, and 10,262 - 101 * 101 = 61. A spike to 400 gives
  // a newest mean of 137 and a variance of 280, beyond the 100 allowed.
  for (const Case& c : cases) {
    Rig rig;
    rig.settleAt(c.settled);
    rig.sampleAfter(1000, c.spike * 1000);
    ASSERT_EQ(rig.ctl.meanOfMeans(), c.meanOfMeans) << c.spike;
    ASSERT_EQ(rig.ctl.variance(), c.variance) << c.spike;
    // The value to be remembered is the mean of the rate window, 110 in the case of 180, and not
    // the mean of means, 101.
    uint64_t mean = rig.ctl.meanRate();
    bool flag = !c.stable;
    int32_t result = rig.decide(&flag);
    EXPECT_EQ(flag, c.stable) << c.spike;
    EXPECT_EQ(rig.ctl.changed(), c.stable) << c.spike;
    if (c.stable) {
      EXPECT_EQ(result, kAdaptiveAddThread) << "a rise from nothing in EXCITE";
      EXPECT_EQ(rig.ctl.previousMean(), mean);
    } else {
      EXPECT_EQ(result, kAdaptiveKeepThreads);
      EXPECT_EQ(rig.ctl.previousMean(), 0u) << "an unstable rate changes nothing";
      EXPECT_EQ(rig.ctl.state(), ADAPTIVE_EXCITE);
      EXPECT_EQ(rig.ctl.divergenceText(), "");
    }
  }
}

// From each state, a stable rate compared with a previous mean of 1000 kB/s
// (threshold 100, or 50 while probing).
TEST(AdaptiveThreadControllerTest, TransitionTable) {
  // The difference must exceed the threshold: 1100 against 1000 is still flat, 1101 is a rise. A
  // probe that does not pay is undone: PROBE_EXCITE removes its thread unless the rate rose, and
  // PROBE_DAMP adds one back only when the rate fell, otherwise it goes on damping.
  struct Case {
    int32_t from;
    uint64_t rate;
    int32_t to, result;
    const char* divergence;
  };
  const char* up = "Positive Divergence";
  const char* down = "negative Divergence";
  const char* flat = "Equal Divergence";
  const Case cases[] = {
      {ADAPTIVE_DAMP, 1101, ADAPTIVE_DAMP, kAdaptiveRemoveThread, up},
      {ADAPTIVE_DAMP, 899, ADAPTIVE_EXCITE, kAdaptiveAddThread, down},
      {ADAPTIVE_DAMP, 1000, ADAPTIVE_DAMP, kAdaptiveRemoveThread, flat},
      {ADAPTIVE_NOP, 1101, ADAPTIVE_EXCITE, kAdaptiveAddThread, up},
      {ADAPTIVE_NOP, 899, ADAPTIVE_DAMP, kAdaptiveRemoveThread, down},
      {ADAPTIVE_NOP, 1100, ADAPTIVE_NOP, kAdaptiveKeepThreads, flat},
      {ADAPTIVE_NOP, 900, ADAPTIVE_NOP, kAdaptiveKeepThreads, flat},
      {ADAPTIVE_EXCITE, 1101, ADAPTIVE_EXCITE, kAdaptiveAddThread, up},
      {ADAPTIVE_EXCITE, 899, ADAPTIVE_DAMP, kAdaptiveRemoveThread, down},
      {ADAPTIVE_EXCITE, 1000, ADAPTIVE_NOP, kAdaptiveKeepThreads, flat},
      {ADAPTIVE_PROBE_EXCITE, 1060, ADAPTIVE_EXCITE, kAdaptiveAddThread, up},  // 6 %
      {ADAPTIVE_PROBE_EXCITE, 1050, ADAPTIVE_NOP, kAdaptiveRemoveThread, flat},
      {ADAPTIVE_PROBE_EXCITE, 949, ADAPTIVE_NOP, kAdaptiveRemoveThread, down},
      {ADAPTIVE_PROBE_DAMP, 1051, ADAPTIVE_DAMP, kAdaptiveRemoveThread, up},
      {ADAPTIVE_PROBE_DAMP, 949, ADAPTIVE_NOP, kAdaptiveAddThread, down},
      {ADAPTIVE_PROBE_DAMP, 950, ADAPTIVE_DAMP, kAdaptiveRemoveThread, flat},
      {9, 1101, ADAPTIVE_EXCITE, kAdaptiveAddThread, up},  // unknown: acts as NOP
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(AdaptiveThreadController::stateName(c.from)) + " at " +
                 std::to_string(c.rate));
    Rig rig;
    rig.settleAt(1000);
    // Sets the previous mean to 1000, which the case is then compared with. The state this leaves
    // is replaced by setState below.
    ASSERT_EQ(rig.decide(), kAdaptiveAddThread);
    ASSERT_EQ(rig.ctl.previousMean(), 1000u);
    rig.ctl.setState(c.from);
    // Pushes the old rate out of both windows, so the variance is 0 and the mean is exactly the
    // rate of the case.
    rig.settleAt(c.rate);
    bool flag = false;
    EXPECT_EQ(rig.decide(&flag), c.result);
    EXPECT_TRUE(flag);
    EXPECT_EQ(rig.ctl.state(), c.to);
    EXPECT_EQ(rig.ctl.lastState(), c.to);
    EXPECT_EQ(rig.ctl.divergenceText(), c.divergence);
    // The comparison value moves along even after a flat result, so a slow drift is measured from
    // the latest evaluation and not from the first one.
    EXPECT_EQ(rig.ctl.previousMean(), c.rate);
  }
}

TEST(AdaptiveThreadControllerTest, AFlatRateInNopProbesDampingFirstThenExciting) {
  EngineLogCapture log;
  Rig rig;
  rig.settleAt(1000);
  ASSERT_EQ(rig.decide(), kAdaptiveAddThread);    // EXCITE, rising from nothing
  ASSERT_EQ(rig.decide(), kAdaptiveKeepThreads);  // EXCITE, equal -> NOP
  EXPECT_EQ(rig.ctl.stabilityCount(), 0);

  // First flat evaluation in NOP: it is only counted. The one that turned EXCITE into NOP does not
  // count, as the 0 above shows.
  EXPECT_EQ(rig.decide(), kAdaptiveKeepThreads);
  EXPECT_EQ(rig.ctl.state(), ADAPTIVE_NOP);
  EXPECT_EQ(rig.ctl.stabilityCount(), 1);
  EXPECT_TRUE(log.contains("the stability count is 1"));

  // The second flat evaluation in NOP starts a probe and sets the count back to 0.
  EXPECT_EQ(rig.decide(), kAdaptiveRemoveThread);
  EXPECT_EQ(rig.ctl.state(), ADAPTIVE_PROBE_DAMP);
  EXPECT_EQ(rig.ctl.lastProbe(), ADAPTIVE_PROBE_DAMP);
  EXPECT_EQ(rig.ctl.stabilityCount(), 0);
  EXPECT_TRUE(log.contains("the stability count is 2"));
  EXPECT_TRUE(log.contains("probe damping the system - 2"));

  // The damping probe cost rate: back to NOP with a thread added.
  rig.settleAt(800);
  // 800 lies 200 below the previous 1000, well past the probe threshold of 50, so the removed
  // thread is asked for again.
  EXPECT_EQ(rig.decide(), kAdaptiveAddThread);
  EXPECT_EQ(rig.ctl.state(), ADAPTIVE_NOP);

  EXPECT_EQ(rig.decide(), kAdaptiveKeepThreads);
  // Two flat evaluations at 800 lead to a probe once more, this time in the other direction,
  // because the last one was damping.
  EXPECT_EQ(rig.decide(), kAdaptiveAddThread);
  EXPECT_EQ(rig.ctl.state(), ADAPTIVE_PROBE_EXCITE);
  EXPECT_EQ(rig.ctl.lastProbe(), ADAPTIVE_PROBE_EXCITE);
  EXPECT_TRUE(log.contains("probe exciting the system - 2"));

  // Nothing gained: back to NOP with the thread removed, and the next probe
  // damps.
  EXPECT_EQ(rig.decide(), kAdaptiveRemoveThread);
  EXPECT_EQ(rig.ctl.state(), ADAPTIVE_NOP);
  rig.decide();
  EXPECT_EQ(rig.decide(), kAdaptiveRemoveThread);
  EXPECT_EQ(rig.ctl.state(), ADAPTIVE_PROBE_DAMP);
  EXPECT_EQ(log.count("probe damping the system - 2"), 2);
}

TEST(AdaptiveThreadControllerTest, ReportCarriesTheLastEvaluation) {
  Rig rig;
  // Reporting has to work before any sample or decision; the values then read as zero, NOP and an
  // empty text.
  rig.ctl.report();
  rig.settleAt(1000);
  rig.decide();
  rig.ctl.report();
  ASSERT_EQ(rig.source.delivered.size(), 2u);
  const Delivered& first = rig.source.delivered[0];
  EXPECT_EQ(first.meanRate, 0u);
  EXPECT_EQ(first.state, "NOP");
  EXPECT_EQ(first.second, "NOP");
  EXPECT_EQ(first.backlog, "NOP");
  EXPECT_EQ(first.divergence, "");
  EXPECT_FALSE(first.changed);
  const Delivered& second = rig.source.delivered[1];
  EXPECT_EQ(second.meanRate, 1000u);
  // Equal to the current mean although the rate rose from 0: decide has already stored the new
  // mean when the report is made.
  EXPECT_EQ(second.previousMean, 1000u);
  EXPECT_EQ(second.variance, 0u);
  EXPECT_EQ(second.state, "EXCITE");
  EXPECT_EQ(second.divergence, "Positive Divergence");
  EXPECT_TRUE(second.changed);
}

TEST(AdaptiveThreadControllerTest, StateNames) {
  const std::pair<int32_t, const char*> names[] = {
      {ADAPTIVE_DAMP, "DAMP"},
      {ADAPTIVE_NOP, "NOP"},
      {ADAPTIVE_EXCITE, "EXCITE"},
      {ADAPTIVE_PROBE_EXCITE, "PROBE_EXCITE"},
      {ADAPTIVE_PROBE_DAMP, "PROBE_DAMP"},
      {-1, "NOP"},
      {5, "NOP"},
  };
  // The rows for -1 and 5 expect the fallback name NOP, in line with the transition table, where
  // the unknown state 9 behaves as NOP.
  for (auto& [state, name] : names)
    EXPECT_STREQ(AdaptiveThreadController::stateName(state), name) << state;
}

// The manager's step: counter, gate a / 4 + 4, limits of the thread count.
TEST(AdaptiveThreadControllerTest, StepGatesAndFollowsTheDecision) {
  enum Setup { kRising, kBacklog, kUnstable, kFlat };
  struct Case {
    const char* name;
    Setup setup;
    int32_t active, threadCount;
    bool adaptive;
    uint64_t counterBefore;
    AdaptiveStepAction action;
    uint64_t counterAfter;
    int32_t state;
    const char* logLine;  // nullptr: no thread-count line
  };
  using A = AdaptiveStepAction;
  // The counter is raised first and must then exceed the gate. With 4 active threads the gate is 4
  // / 4 + 4 = 5, so a counter of 4 becomes 5 and waits, while 5 becomes 6 and passes. With 8
  // threads the gate is 6. An evaluation sets the counter to 0; an unstable rate leaves it at 10,
  // so the next step can try again. When a thread limit blocks the change, the state goes to NOP.
  const Case cases[] = {
      {"adaptive off", kRising, 4, 12, false, 10, A::kNone, 11, ADAPTIVE_EXCITE, nullptr},
      {"at the gate", kRising, 4, 12, true, 4, A::kNone, 5, ADAPTIVE_EXCITE, nullptr},
      {"past the gate", kRising, 4, 12, true, 5, A::kAddThread, 0, ADAPTIVE_EXCITE,
       "incrementing the thread. now the active thread count is 5"},
      {"gate grows with a", kRising, 8, 12, true, 5, A::kNone, 6, ADAPTIVE_EXCITE, nullptr},
      {"past the larger gate", kRising, 8, 12, true, 6, A::kAddThread, 0, ADAPTIVE_EXCITE,
       "incrementing the thread. now the active thread count is 9"},
      {"all threads run", kRising, 12, 12, true, 7, A::kNone, 0, ADAPTIVE_NOP, nullptr},
      {"backlog", kBacklog, 4, 12, true, 5, A::kRemoveThread, 0, ADAPTIVE_DAMP,
       "decrementing the thread count. now the active thread count is 3"},
      {"one thread left", kBacklog, 1, 12, true, 4, A::kNone, 0, ADAPTIVE_NOP, nullptr},
      {"unstable", kUnstable, 4, 12, true, 9, A::kNone, 10, ADAPTIVE_EXCITE, nullptr},
      {"keep", kFlat, 4, 12, true, 9, A::kNone, 0, ADAPTIVE_NOP, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineLogCapture log;
    Rig rig;
    uint64_t stepRate = 1000;
    switch (c.setup) {
      case kRising:
        rig.settleAt(1000);
        break;
      case kBacklog:
        rig.ctl.sample();
        // The limit itself already counts as a backlog, so this is the smallest queue that forces
        // a removal.
        rig.source.queue = kAdaptiveBacklogLimit;
        break;
      case kUnstable:
        rig.settleAt(100);
        // A steady 100 followed by 400 gives the variance of 280 that the stability test above
        // shows to be too large.
        stepRate = 400;
        break;
      case kFlat:
        rig.settleAt(1000);
        // Stores 1000 as the previous mean, so the step finds an equal rate in EXCITE and keeps
        // the threads.
        ASSERT_EQ(rig.decide(), kAdaptiveAddThread);
        break;
    }
    // Time and bytes move on without a sample, because step takes its own.
    rig.clock.advance(milliseconds(1000));
    rig.source.bytes += stepRate * 1000;
    uint64_t counter = c.counterBefore;
    EXPECT_EQ(rig.ctl.step(c.active, c.threadCount, c.adaptive, counter), c.action);
    EXPECT_EQ(counter, c.counterAfter);
    EXPECT_EQ(rig.ctl.state(), c.state);
    EXPECT_EQ(rig.source.delivered.size(), 1u) << "every step samples and reports";
    EXPECT_EQ(log.count("the active thread count is"), c.logLine ? 1 : 0);
    if (c.logLine) {
      EXPECT_TRUE(log.contains(c.logLine));
    }
  }
}

// The least a job needs to sit in a queue and be counted; the test never runs one itself.
class PlainJob : public BaseJob {
 public:
  explicit PlainJob(int32_t id) : BaseJob(id) {}
  JobRunResult run(int32_t) override { return JOB_DONE; }
  bool forceTerminateJob() override { return true; }
  bool resetJob() override { return true; }
  JobQueueId homeQueue() const override { return SERIALIZATION_QUEUE; }
};

class AdaptiveListener : public IDleIntercept {
 public:
  int32_t onEvent(int32_t type, const void* data, uint64_t size) override {
    // Type and size are checked before the cast, and the state is copied, so the listener keeps no
    // pointer to the event's data.
    if (type == DLE_EVENT_ADAPTIVE_STATE && size == sizeof(DLEAdaptiveState))
      states.push_back(*static_cast<const DLEAdaptiveState*>(data));
    return 0;
  }
  std::vector<DLEAdaptiveState> states;
};

TEST(DownloadRateSourceTest, ReadsTheDownloadStateAndDeliversEvent11) {
  testing::DownloadFixture f;
  DownloadGlobalData& data = f.make();
  AdaptiveListener listener;
  ASSERT_TRUE(data.addDLEIntercept(DLE_EVENT_ADAPTIVE_STATE, &listener));
  DownloadRateSource source(data);

  data.addReceivedBytes(1234);
  EXPECT_EQ(source.bytesReceivedTotal(), 1234u);
  data.enqueueJob(std::make_unique<PlainJob>(1), SERIALIZATION_QUEUE);
  data.enqueueJob(std::make_unique<PlainJob>(2), SERIALIZATION_QUEUE);
  data.enqueueJob(std::make_unique<PlainJob>(3), DOWNLOAD_QUEUE);
  // Two, not three: the job placed in the download queue is left out, although its homeQueue names
  // the serialization queue.
  EXPECT_EQ(source.serializationQueueLength(), 2u);

  AdaptiveThreadController ctl(source, f.fakeClock);
  // Sends an unsampled controller's state through the real source, so the listener must receive
  // exactly one event with the initial texts.
  ctl.report();
  ASSERT_EQ(listener.states.size(), 1u);
  EXPECT_STREQ(listener.states[0].stateName, "NOP");
  EXPECT_STREQ(listener.states[0].divergenceText, "");
  data.clearAll();
}

}  // namespace
}  // namespace zevado
