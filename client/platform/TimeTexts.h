#pragma once
// Clock readings and time texts of the client library, all from the library
// clock (LibraryClock.h) and the process's local time zone.

#include <cstdint>
#include <string>

namespace zaruz::ruvodi::internal {

// Milliseconds since the epoch, never less than `floor`.
int64_t GetCurrentTimeMillis(int64_t floor);

// Local time as "2026-12-13T11:05:48.123+0100" (milliseconds after ".", the
// offset as "%z" writes it).
std::string GetCurrentLocalTimeString();

// Whole seconds, truncated towards zero: 1999 -> "1", -1500 -> "-1".
std::string MillisecondsToSecondsString(int64_t milliseconds);

// The local time of a clock reading, formatted with strftime (`pattern` must
// not use locale-dependent conversions), for the texts above and the log
// records.
std::string FormatLocalTime(int64_t wallMillis, const char* pattern);

}  // namespace zaruz::ruvodi::internal
