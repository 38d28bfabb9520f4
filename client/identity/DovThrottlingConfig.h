#pragma once
// The process-wide throttling settings of the identity connector: one entry
// per request kind (profile, access token, continue token) that a settings
// object may replace, and a fallback entry that never changes. Readers get
// copies, so a decision never reads an entry while it is replaced.

#include <json/json.h>

#include <cstdint>
#include <mutex>

namespace zaruz::ruvodi::internal {

struct ThrottlingConfig {
  int32_t windowDurationSeconds = 30;  // the counting window, from a key's first request
  int32_t blockDurationSeconds = 10;   // added to the window once the threshold was reached
  int32_t thresholdCount = 10;         // requests of one key allowed in one window
};

class DovThrottlingConfig {
 public:
  static DovThrottlingConfig& GetInstance();

  ThrottlingConfig GetProfileConfig() const;
  ThrottlingConfig GetAccessTokenConfig() const;
  ThrottlingConfig GetContinueTokenConfig() const;
  ThrottlingConfig GetFallbackConfig() const;

  // Replaces the three entries from the members "dov<Kind>WindowDuration",
  // "dov<Kind>ThresholdCount" and "dov<Kind>BlockDuration" (Kind: Profile,
  // AccessToken, ContinueToken; 30, 10 and 10 when absent). A member that is
  // no 32-bit integer (text, array, object, out of range), or an argument that
  // is neither an object nor null, puts all three back to their defaults and
  // logs an ERROR line. Values are taken as they are, zero and negative ones
  // included; null counts as 0.
  void DeserialiseAndReset(const Json::Value& settings);
  // All three configurable entries back to {30, 10, 10}.
  void SetDefaults();

 private:
  DovThrottlingConfig() = default;
  void SetDefaultsLocked();

  mutable std::mutex settingsMutex_;
  const ThrottlingConfig fallback_;
  ThrottlingConfig profile_;
  ThrottlingConfig accessToken_;
  ThrottlingConfig continueToken_;
};

}  // namespace zaruz::ruvodi::internal
