#include "analytics/AnalyticsHelpers.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/OSFacts.h"
#include "core/StringUtils.h"

namespace AnalyticsFramework {

std::string FormatISOTimestamp(const struct timespec& when) {
  struct tm local {};
  {
    // The zone is read from TZ on every call (localtime_r alone keeps the
    // first zone it saw). Both senders stamp events at once; the C library
    // locks its zone state inside, where the thread checker cannot see it.
    static std::mutex zoneMutex;
    std::lock_guard<std::mutex> lock(zoneMutex);
    tzset();
    if (!localtime_r(&when.tv_sec, &local)) return std::string();
  }
  char date[64];
  char zone[16];
  if (strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local) == 0) return std::string();
  if (strftime(zone, sizeof zone, "%z", &local) != 5) return std::string();
  char out[128];
  snprintf(out, sizeof out, "%s.%03ld%.3s:%s", date, when.tv_nsec / 1000000L, zone, zone + 3);
  return out;
}

void getISOTimestamp(std::string& out) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  out = FormatISOTimestamp(now);
}

bool generateLowerCaseGuid(std::string& out) {
  std::string guid;
  if (!zevozo::StringUtils::generateUUIDString(guid) || guid.empty()) return false;
  out = zevozo::StringUtils::toLower(guid);
  return true;
}

std::string PlatformStringForTranslationState(int state, bool armHardware) {
  if (state == 1) return "Mac-x86:64";
  if (state == 2 && armHardware) return "Mac-ARM-x86:64";
  return "NA";
}

std::string getPlatformString() {
  int state = 0;
  zevozo::GetProcessTranslationState(state);
  return PlatformStringForTranslationState(state, state == 2 && zevozo::IsArmHardware());
}

}  // namespace AnalyticsFramework
