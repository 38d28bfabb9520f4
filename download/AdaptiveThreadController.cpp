#include "download/AdaptiveThreadController.h"

#include <algorithm>
#include <cstring>

#include "download/EngineLog.h"

namespace zevado {

namespace {

enum class Divergence { kPositive, kNegative, kEqual };

const char* divergenceName(Divergence d) {
  switch (d) {
    case Divergence::kPositive:
      return "Positive Divergence";
    case Divergence::kNegative:
      return "negative Divergence";
    case Divergence::kEqual:
      break;
  }
  return "Equal Divergence";
}

bool isKnownState(int32_t state) { return state >= ADAPTIVE_DAMP && state <= ADAPTIVE_PROBE_DAMP; }

}  // namespace

AdaptiveThreadController::AdaptiveThreadController(IAdaptiveRateSource& source, Clock& clock)
    : source_(source), clock_(clock) {}

const char* AdaptiveThreadController::stateName(int32_t state) {
  switch (state) {
    case ADAPTIVE_DAMP:
      return "DAMP";
    case ADAPTIVE_EXCITE:
      return "EXCITE";
    case ADAPTIVE_PROBE_EXCITE:
      return "PROBE_EXCITE";
    case ADAPTIVE_PROBE_DAMP:
      return "PROBE_DAMP";
    default:
      return "NOP";
  }
}

uint64_t AdaptiveThreadController::measureRate() {
  const uint64_t now = clock_.monotonicMillis();
  const uint64_t bytes = source_.bytesReceivedTotal();
  if (!hasReference_ || bytes < lastSampleBytes_) {
    // No reference yet, or the counter started again: a zero sample, and this
    // one is the reference from now on (a wrapped difference would read as an
    // enormous rate).
    hasReference_ = true;
    lastSampleTime_ = now;
    lastSampleBytes_ = bytes;
    return 0;
  }
  if (now <= lastSampleTime_) return 0;  // same millisecond: keep the reference
  // Bytes per millisecond are kilobytes (1000 bytes) per second.
  const uint64_t rate = (bytes - lastSampleBytes_) / (now - lastSampleTime_);
  lastSampleTime_ = now;
  lastSampleBytes_ = bytes;
  return rate;
}

void AdaptiveThreadController::sample() {
  windowIndex_ = (windowIndex_ + 1) % kAdaptiveWindowSize;
  sampleCount_ = std::min(sampleCount_ + 1, kAdaptiveWindowSize);
  const uint64_t n = static_cast<uint64_t>(sampleCount_);
  const size_t slot = static_cast<size_t>(windowIndex_);

  const uint64_t rate = measureRate();
  rateSum_ = rateSum_ - rateWindow_[slot] + rate;
  rateWindow_[slot] = rate;
  meanRate_ = rateSum_ / n;

  const uint64_t m = meanRate_;
  const uint64_t old = meanWindow_[slot];
  meanSum_ = meanSum_ - old + m;
  meanSquareSum_ = meanSquareSum_ - old * old + m * m;
  meanWindow_[slot] = m;
  meanOfMeans_ = meanSum_ / n;
  meanSquare_ = meanSquareSum_ / n;
  // Never negative for n values (the rounded-down mean squared is at most the
  // mean square); kept at 0 should the sums ever disagree.
  const uint64_t squaredMean = meanOfMeans_ * meanOfMeans_;
  variance_ = meanSquare_ >= squaredMean ? meanSquare_ - squaredMean : 0;
}

void AdaptiveThreadController::report() {
  DLEAdaptiveState record{};
  record.meanRate = meanRate_;
  record.previousMean = previousMean_;
  record.variance = variance_;
  record.stateName = stateName(lastState_);
  record.secondStateName = stateName(secondState_);
  record.backlogStateName = stateName(backlogState_);
  const size_t length = std::min(divergenceText_.size(), sizeof record.divergenceText - 1);
  std::memcpy(record.divergenceText, divergenceText_.data(), length);
  record.divergenceText[length] = '\0';
  record.changed = changed_;
  source_.deliverAdaptiveState(record);
}

int32_t AdaptiveThreadController::decide(bool& changed) {
  changed_ = false;
  secondState_ = ADAPTIVE_NOP;
  const uint64_t queued = source_.serializationQueueLength();
  backlogState_ = queued < kAdaptiveBacklogLimit ? ADAPTIVE_NOP : ADAPTIVE_DAMP;
  if (queued >= kAdaptiveBacklogLimit) {
    state_ = ADAPTIVE_DAMP;
    changed = true;
    return kAdaptiveRemoveThread;
  }
  const int32_t result = evaluate();
  changed = changed_;
  return changed_ ? result : kAdaptiveKeepThreads;
}

int32_t AdaptiveThreadController::evaluate() {
  const uint64_t tolerance = meanOfMeans_ / 10;
  // tolerance^2 beyond 64 bits exceeds every variance.
  changed_ = tolerance > UINT32_MAX || variance_ <= tolerance * tolerance;
  if (!changed_) return kAdaptiveKeepThreads;

  // An unknown state (only reachable through setState) acts as NOP, the name
  // it is reported under.
  const int32_t from = isKnownState(state_) ? state_ : ADAPTIVE_NOP;
  const bool probing = from == ADAPTIVE_PROBE_EXCITE || from == ADAPTIVE_PROBE_DAMP;
  const uint64_t threshold = probing ? previousMean_ / 20 : previousMean_ / 10;
  // Differences rather than sums, so that no comparison can overflow.
  Divergence divergence = Divergence::kEqual;
  if (meanRate_ > previousMean_ && meanRate_ - previousMean_ > threshold)
    divergence = Divergence::kPositive;
  else if (previousMean_ > meanRate_ && previousMean_ - meanRate_ > threshold)
    divergence = Divergence::kNegative;

  if (divergence != Divergence::kEqual) {
    stabilityCount_ = 0;
  } else if (from == ADAPTIVE_NOP) {
    ++stabilityCount_;
    engineLogger().trace("the stability count is %d", stabilityCount_);
  } else {
    stabilityCount_ = 0;
  }

  int32_t result = kAdaptiveKeepThreads;
  auto go = [&](int32_t next, int32_t r) {
    state_ = next;
    result = r;
  };
  switch (from) {
    case ADAPTIVE_DAMP:
      if (divergence == Divergence::kNegative)
        go(ADAPTIVE_EXCITE, kAdaptiveAddThread);
      else
        go(ADAPTIVE_DAMP, kAdaptiveRemoveThread);
      break;
    case ADAPTIVE_EXCITE:
      if (divergence == Divergence::kPositive)
        go(ADAPTIVE_EXCITE, kAdaptiveAddThread);
      else if (divergence == Divergence::kNegative)
        go(ADAPTIVE_DAMP, kAdaptiveRemoveThread);
      else
        go(ADAPTIVE_NOP, kAdaptiveKeepThreads);
      break;
    case ADAPTIVE_PROBE_EXCITE:
      if (divergence == Divergence::kPositive)
        go(ADAPTIVE_EXCITE, kAdaptiveAddThread);
      else
        go(ADAPTIVE_NOP, kAdaptiveRemoveThread);
      break;
    case ADAPTIVE_PROBE_DAMP:
      if (divergence == Divergence::kNegative)
        go(ADAPTIVE_NOP, kAdaptiveAddThread);
      else
        go(ADAPTIVE_DAMP, kAdaptiveRemoveThread);
      break;
    default:  // NOP
      if (divergence == Divergence::kPositive)
        go(ADAPTIVE_EXCITE, kAdaptiveAddThread);
      else if (divergence == Divergence::kNegative)
        go(ADAPTIVE_DAMP, kAdaptiveRemoveThread);
      else if (stabilityCount_ < 2)
        go(ADAPTIVE_NOP, kAdaptiveKeepThreads);
      else
        result = probe();
      break;
  }

  divergenceText_ = divergenceName(divergence);
  previousMean_ = meanRate_;
  lastState_ = state_;
  return result;
}

int32_t AdaptiveThreadController::probe() {
  int32_t result;
  if (lastProbe_ == ADAPTIVE_PROBE_EXCITE) {
    state_ = lastProbe_ = ADAPTIVE_PROBE_DAMP;
    engineLogger().trace("probe damping the system - %d", stabilityCount_);
    result = kAdaptiveRemoveThread;
  } else {
    state_ = lastProbe_ = ADAPTIVE_PROBE_EXCITE;
    engineLogger().trace("probe exciting the system - %d", stabilityCount_);
    result = kAdaptiveAddThread;
  }
  stabilityCount_ = 0;
  return result;
}

AdaptiveStepAction AdaptiveThreadController::step(int32_t activeThreads, int32_t threadCount,
                                                  bool adaptiveThreadControl,
                                                  uint64_t& stepCounter) {
  ++stepCounter;
  sample();
  report();
  const uint64_t gate = static_cast<uint64_t>(std::max(activeThreads, 0) / 4) + 4;
  if (!adaptiveThreadControl || stepCounter <= gate) return AdaptiveStepAction::kNone;

  bool act = false;
  const int32_t result = decide(act);
  if (!act) return AdaptiveStepAction::kNone;
  stepCounter = 0;
  if (result == kAdaptiveAddThread) {
    if (activeThreads < threadCount) {
      engineLogger().info("incrementing the thread. now the active thread count is %d",
                          activeThreads + 1);
      return AdaptiveStepAction::kAddThread;
    }
    setState(ADAPTIVE_NOP);
  } else if (result == kAdaptiveRemoveThread) {
    if (activeThreads > 1) {
      engineLogger().info("decrementing the thread count. now the active thread count is %d",
                          activeThreads - 1);
      return AdaptiveStepAction::kRemoveThread;
    }
    setState(ADAPTIVE_NOP);
  }
  return AdaptiveStepAction::kNone;
}

}  // namespace zevado
