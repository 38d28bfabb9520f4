#pragma once
// Helpers every analytics user needs: the event timestamp, lower-case GUIDs
// and the platform text of the events.

#include <ctime>
#include <string>

namespace AnalyticsFramework {

// The current local time as "yyyy-MM-ddTHH:mm:ss.SSS+hh:mm", e.g.
// "2020-03-01T14:05:09.042+05:30". The time zone is read afresh on every call.
void getISOTimestamp(std::string& out);
// The same for a given instant.
std::string FormatISOTimestamp(const struct timespec& when);

// A new GUID, 36 lower-case characters; false when none could be made.
bool generateLowerCaseGuid(std::string& out);

// "Mac-x86:64" for a native process, "Mac-ARM-x86:64" for a translated one on
// Arm hardware, else "NA".
std::string getPlatformString();
std::string PlatformStringForTranslationState(int state, bool armHardware);

}  // namespace AnalyticsFramework
