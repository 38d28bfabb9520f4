#pragma once
// The request counter of one throttling key (the identity connector's gate
// keeps one per key) and the decision whether the key's next request may go.
// Times are monotonic nanoseconds of the library clock.

#include <cstdint>
#include <mutex>
#include <string>

#include "client/identity/DovThrottlingConfig.h"

namespace zaruz::ruvodi::internal {

class ThrottledRequestState {
 public:
  // The request that makes the state is the first of its window (count 1,
  // first time now).
  ThrottledRequestState(const std::string& key, int32_t type);

  const std::string& GetKey() const { return key_; }
  int32_t GetType() const { return type_; }
  int32_t GetCount() const;
  int64_t GetFirstTime() const;

 private:
  friend bool ValidateNextRequest(ThrottledRequestState& state, const ThrottlingConfig& config);

  const std::string key_;
  const int32_t type_;  // 0 profile, 1 access token, 2 continue token
  mutable std::mutex mutex_;
  int32_t count_ = 0;
  int64_t firstTime_ = 0;
};

// True when the request may be sent. Below the threshold a request inside
// the window counts, one after it starts a new window; once the threshold is
// reached every request is refused until window end plus block duration, and
// the first one after that starts a new window.
bool ValidateNextRequest(ThrottledRequestState& state, const ThrottlingConfig& config);

}  // namespace zaruz::ruvodi::internal
