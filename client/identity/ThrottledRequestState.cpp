/*
 * Limits how often one keyed request may run: a count and a start time, both guarded by the
 * state's mutex, describe the current window. ValidateNextRequest decides about a further request:
 * it counts it, opens a new window with it, or refuses it while a block lasts.
 */
#include "client/identity/ThrottledRequestState.h"

#include "client/platform/LibraryClock.h"
#include "client/platform/LogCall.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kThrottledRequestStateComponent[] = "ThrottledRequestState";
constexpr int64_t kNanosPerSecond = 1000000000;

int64_t ThrottledRequestNowNanos() { return LibraryClock::Current().MonotonicMillis() * 1000000; }

}  // namespace

// The request that creates the state counts as the first, so ValidateNextRequest decides from the
// second on.
ThrottledRequestState::ThrottledRequestState(const std::string& key, int32_t type)
    : key_(key), type_(type) {
  int64_t now = ThrottledRequestNowNanos();
  std::lock_guard<std::mutex> lock(mutex_);
  count_ = 1;
  firstTime_ = now;
}

int32_t ThrottledRequestState::GetCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

int64_t ThrottledRequestState::GetFirstTime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return firstTime_;
}

bool ValidateNextRequest(ThrottledRequestState& state, const ThrottlingConfig& config) {
  const int64_t now = ThrottledRequestNowNanos();
  const char* key = state.key_.c_str();
  const int type = state.type_;
  std::lock_guard<std::mutex> lock(state.mutex_);
  const int64_t windowEnd =
      state.firstTime_ + static_cast<int64_t>(config.windowDurationSeconds) * kNanosPerSecond;
  // Example with threshold 3, window 10 s and block 20 s: requests at 0, 1 and 2 s pass; one at 3
  // s finds count 3 and is refused, as are later ones before 0 + 10 + 20 = 30 s. A refused request
  // changes nothing, so retries do not lengthen the block.
  if (state.count_ >= config.thresholdCount) {
    const int64_t blockEnd =
        windowEnd + static_cast<int64_t>(config.blockDurationSeconds) * kNanosPerSecond;
    if (now < blockEnd) {
      RuvodiLog(kThrottledRequestStateComponent, kLogInfo, "",
                "%s: Throttle Request: %s Type: %d will blocked till: %ld. Current time: %ld",
                "ValidateNextRequest", key, type, static_cast<long>(blockEnd),
                static_cast<long>(now));
      return false;
    }
    state.count_ = 1;
    state.firstTime_ = now;
    RuvodiLog(kThrottledRequestStateComponent, kLogInfo, "",
              "%s: Throttle Request: %s Type: %d blocked status removed. First & Current time: %ld",
              "ValidateNextRequest", key, type, static_cast<long>(now));
    return true;
  }
  if (now < windowEnd) {
    ++state.count_;
    RuvodiLog(
        kThrottledRequestStateComponent, kLogInfo, "",
        "%s: Throttle Request: %s Type: %d Req_count: %d and Max_Thershold: %d. Current time: %ld",
        "ValidateNextRequest", key, type, state.count_, config.thresholdCount,
        static_cast<long>(now));
    return true;
  }
  // The window ran out below the threshold, so this request becomes the first of a new one; a
  // request exactly at windowEnd already belongs here.
  state.count_ = 1;
  state.firstTime_ = now;
  RuvodiLog(kThrottledRequestStateComponent, kLogInfo, "",
            "%s: Throttle Request: %s Type: %d reset current state. First & Current time: %ld",
            "ValidateNextRequest", key, type, static_cast<long>(now));
  return true;
}

}  // namespace zaruz::ruvodi::internal
