/*
 * Turns readings of the library clock into numbers and texts, with localtime_r and strftime doing
 * the zone and format work.
 */
#include "client/platform/TimeTexts.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "client/platform/LibraryClock.h"

namespace zaruz::ruvodi::internal {

namespace {

// Floor division, so that a time before the epoch keeps a millisecond part in 0..999.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

int64_t GetCurrentTimeMillis(int64_t floor) {
  return std::max(LibraryClock::Current().WallMillis(), floor);
}

std::string FormatLocalTime(int64_t wallMillis, const char* pattern) {
  time_t seconds = static_cast<time_t>(floorDiv(wallMillis, 1000));
  struct tm local {};
  if (!localtime_r(&seconds, &local)) return {};
  // strftime returns 0 when the text and its ending NUL exceed 256 bytes, so such a pattern yields
  // an empty string.
  char buf[256];
  size_t n = strftime(buf, sizeof buf, pattern, &local);
  return std::string(buf, n);
}

std::string GetCurrentLocalTimeString() {
  // Read once, so that seconds, milliseconds and offset belong to the same moment.
  int64_t now = LibraryClock::Current().WallMillis();
  char ms[8];
  // For now = -1 the floor division gives -1, and -1 + 1000 makes ".999".
  std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>(now - floorDiv(now, 1000) * 1000));
  return FormatLocalTime(now, "%Y-%m-%dT%H:%M:%S") + ms + FormatLocalTime(now, "%z");
}

std::string MillisecondsToSecondsString(int64_t milliseconds) {
  return std::to_string(milliseconds / 1000);
}

}  // namespace zaruz::ruvodi::internal
