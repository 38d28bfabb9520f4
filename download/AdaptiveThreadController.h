#pragma once
// Decides, while a segmented download runs, whether one more downloader
// thread should run, one fewer, or the same number.
//
// Each sample measures the receive rate since the previous sample, smooths it
// twice over a window of the last 8 samples (the mean of the raw rates, then
// the mean and variance of those means) and a decision is taken only when the
// smoothed rate is stable (variance <= (meanOfMeans / 10)^2). A stable rate
// is compared with the rate at the previous stable decision (thresholds 10 %,
// 5 % while probing) and walks the states NOP, DAMP, EXCITE, PROBE_EXCITE,
// PROBE_DAMP: threads are added while the rate improves and removed when it
// drops; a rate that stays flat in NOP is probed in alternating directions,
// damping first. A serialization backlog of kAdaptiveBacklogLimit jobs or
// more always asks for one thread fewer.
//
// Rates are kilobytes (1000 bytes) per second, measured on the monotonic
// clock in milliseconds: bytes since the last sample / milliseconds since it,
// rounded down. A whole-second clock would read most samples of the
// three-per-second schedule as zero and the window would never settle. A
// sample taken in the same millisecond as the previous one counts as rate 0
// and keeps the previous reference; a byte counter smaller than at the last
// sample (a new run reset it) counts as rate 0 and becomes the new reference.
// All other arithmetic is unsigned 64-bit with division rounding down.
//
// One controller per run of the monitor thread; it is used only by that
// thread and is not thread-safe. The source and the clock outlive it.

#include <array>
#include <cstdint>
#include <string>

#include "download/Clock.h"
#include "download/DLEEvents.h"
#include "download/IAdaptiveRateSource.h"

namespace zevado {

// Controller states; their names are the texts of DLE_EVENT_ADAPTIVE_STATE.
enum AdaptiveControlState : int32_t {
  ADAPTIVE_DAMP = 0,
  ADAPTIVE_NOP = 1,
  ADAPTIVE_EXCITE = 2,
  ADAPTIVE_PROBE_EXCITE = 3,
  ADAPTIVE_PROBE_DAMP = 4,
};

// Results of decide.
constexpr int32_t kAdaptiveRemoveThread = 0;
constexpr int32_t kAdaptiveKeepThreads = 1;
constexpr int32_t kAdaptiveAddThread = 2;

// A serialization queue this long forces a thread to be removed.
constexpr uint64_t kAdaptiveBacklogLimit = 501;
constexpr int32_t kAdaptiveWindowSize = 8;

// What the manager does after one adaptive step.
enum class AdaptiveStepAction { kNone, kAddThread, kRemoveThread };

class AdaptiveThreadController {
 public:
  AdaptiveThreadController(IAdaptiveRateSource& source, Clock& clock);
  AdaptiveThreadController(const AdaptiveThreadController&) = delete;
  AdaptiveThreadController& operator=(const AdaptiveThreadController&) = delete;

  // Takes one rate measurement and updates the window statistics.
  void sample();
  // Delivers DLE_EVENT_ADAPTIVE_STATE (DLEAdaptiveState) through the source.
  void report();
  // kAdaptiveRemoveThread / kAdaptiveKeepThreads / kAdaptiveAddThread.
  // changed: true when the result is a decision to act on (a stable rate, or
  // the backlog limit); false means the result is kAdaptiveKeepThreads and
  // nothing was evaluated.
  int32_t decide(bool& changed);
  // The manager's fall-back to NOP when it cannot follow a decision.
  void setState(int32_t state) { state_ = state; }
  // "DAMP", "NOP", "EXCITE", "PROBE_EXCITE", "PROBE_DAMP"; "NOP" for any
  // other value. The text is static.
  static const char* stateName(int32_t state);

  // The manager's adaptive step, run on its adaptive tick:
  // the step counter grows by one; sample and report; then, when
  // adaptiveThreadControl is set and the counter is above activeThreads / 4 +
  // 4, decide. A decision to act resets the counter and gives kAddThread while
  // activeThreads < threadCount, kRemoveThread while activeThreads > 1 (each
  // logged), else sets the state to NOP. stepCounter is the manager's count
  // of samples since the last thread-count change.
  AdaptiveStepAction step(int32_t activeThreads, int32_t threadCount, bool adaptiveThreadControl,
                          uint64_t& stepCounter);

  // ---- Read-only view, for traces and tests ----
  int32_t state() const { return state_; }
  int32_t windowIndex() const { return windowIndex_; }
  int32_t sampleCount() const { return sampleCount_; }
  int32_t lastState() const { return lastState_; }
  int32_t secondState() const { return secondState_; }
  int32_t backlogState() const { return backlogState_; }
  const std::array<uint64_t, kAdaptiveWindowSize>& rateWindow() const { return rateWindow_; }
  const std::array<uint64_t, kAdaptiveWindowSize>& meanWindow() const { return meanWindow_; }
  // Monotonic milliseconds of the reference sample; meaningful only with
  // hasReference().
  uint64_t lastSampleTime() const { return lastSampleTime_; }
  bool hasReference() const { return hasReference_; }
  const std::string& divergenceText() const { return divergenceText_; }
  bool changed() const { return changed_; }
  uint64_t lastSampleBytes() const { return lastSampleBytes_; }
  uint64_t rateSum() const { return rateSum_; }
  uint64_t meanRate() const { return meanRate_; }
  uint64_t meanSum() const { return meanSum_; }
  uint64_t meanSquareSum() const { return meanSquareSum_; }
  uint64_t meanOfMeans() const { return meanOfMeans_; }
  uint64_t meanSquare() const { return meanSquare_; }
  uint64_t variance() const { return variance_; }
  uint64_t previousMean() const { return previousMean_; }
  int32_t stabilityCount() const { return stabilityCount_; }
  int32_t lastProbe() const { return lastProbe_; }

 private:
  uint64_t measureRate();
  int32_t evaluate();
  int32_t probe();

  IAdaptiveRateSource& source_;
  Clock& clock_;

  int32_t state_ = ADAPTIVE_EXCITE;
  int32_t windowIndex_ = kAdaptiveWindowSize - 1;
  int32_t sampleCount_ = 0;
  int32_t lastState_ = ADAPTIVE_NOP;
  int32_t secondState_ = ADAPTIVE_NOP;
  int32_t backlogState_ = ADAPTIVE_NOP;
  std::array<uint64_t, kAdaptiveWindowSize> rateWindow_{};
  std::array<uint64_t, kAdaptiveWindowSize> meanWindow_{};
  // A separate flag rather than time 0: a monotonic clock may well read 0.
  uint64_t lastSampleTime_ = 0;
  bool hasReference_ = false;
  std::string divergenceText_;
  bool changed_ = false;
  uint64_t lastSampleBytes_ = 0;
  uint64_t rateSum_ = 0;
  uint64_t meanRate_ = 0;
  uint64_t meanSum_ = 0;
  uint64_t meanSquareSum_ = 0;
  uint64_t meanOfMeans_ = 0;
  uint64_t meanSquare_ = 0;
  uint64_t variance_ = 0;
  uint64_t previousMean_ = 0;
  int32_t stabilityCount_ = 0;
  int32_t lastProbe_ = ADAPTIVE_PROBE_EXCITE;
};

}  // namespace zevado
