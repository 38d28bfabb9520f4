/*
 * Keeps the connector's throttling entries in one process-wide object and rebuilds three of them
 * from JSON settings. Getters copy an entry under the mutex that a reload holds from its first
 * read to its last, so a copy comes from before or after the reload, not from its middle.
 */
#include "client/identity/DovThrottlingConfig.h"

#include "client/platform/LogCall.h"

namespace zaruz::ruvodi::internal {

namespace {

constexpr char kDovThrottlingConfigComponent[] = "DovThrottlingConfig";

// For kind "Profile", the settings {"dovProfileWindowDuration": 60} give a window of 60 and the
// defaults 10 and 10 for the rest. A value that asInt cannot convert throws, and
// DeserialiseAndReset catches it.
ThrottlingConfig DovThrottlingConfigRead(const Json::Value& settings, const char* kind) {
  const std::string prefix = std::string("dov") + kind;
  ThrottlingConfig entry;
  entry.windowDurationSeconds = settings.get(prefix + "WindowDuration", 30).asInt();
  entry.thresholdCount = settings.get(prefix + "ThresholdCount", 10).asInt();
  entry.blockDurationSeconds = settings.get(prefix + "BlockDuration", 10).asInt();
  return entry;
}

}  // namespace

DovThrottlingConfig& DovThrottlingConfig::GetInstance() {
  // Created once under the runtime's own guard; never destroyed, so a late
  // request thread still finds it.
  static auto* instance = new DovThrottlingConfig();
  return *instance;
}

ThrottlingConfig DovThrottlingConfig::GetProfileConfig() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return profile_;
}

ThrottlingConfig DovThrottlingConfig::GetAccessTokenConfig() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return accessToken_;
}

ThrottlingConfig DovThrottlingConfig::GetContinueTokenConfig() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return continueToken_;
}

// Needs no lock: the entry is const and set at construction.
ThrottlingConfig DovThrottlingConfig::GetFallbackConfig() const { return fallback_; }

void DovThrottlingConfig::DeserialiseAndReset(const Json::Value& settings) {
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    try {
      profile_ = DovThrottlingConfigRead(settings, "Profile");
      accessToken_ = DovThrottlingConfigRead(settings, "AccessToken");
      continueToken_ = DovThrottlingConfigRead(settings, "ContinueToken");
    } catch (const Json::Exception&) {
      // Entries are replaced one by one, so a bad ContinueToken member is met after the first two
      // have changed. Resetting all three under the same lock keeps that mixture from the getters.
      SetDefaultsLocked();
      failed = true;
    }
  }
  // Logged after the settings mutex is released: nothing that logs runs under it.
  if (failed)
    RuvodiLog(kDovThrottlingConfigComponent, kLogError, "",
              "Failed in parsing Dov Throttling data %s", "DeserialiseAndReset");
}

void DovThrottlingConfig::SetDefaults() {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  SetDefaultsLocked();
}

// The caller must hold settingsMutex_. The catch block uses this form because SetDefaults would
// lock the non-recursive mutex a second time.
void DovThrottlingConfig::SetDefaultsLocked() {
  profile_ = ThrottlingConfig();
  accessToken_ = ThrottlingConfig();
  continueToken_ = ThrottlingConfig();
}

}  // namespace zaruz::ruvodi::internal
