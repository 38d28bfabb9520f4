// Timestamps, GUIDs and the platform text.

#include "analytics/AnalyticsHelpers.h"

#include <gtest/gtest.h>


#include "testbed/ScopedEnv.h"
#include "testbed/TextPatterns.h"

namespace AnalyticsFramework {
namespace {

// POSIX zone texts count westward, so their sign is the reverse of the printed offset: "IST-5:30"
// lies east, and 08:35 becomes 14:05 with "+05:30", while "NST+3:30" gives 05:05 with "-03:30".
// The 42000000 nanoseconds are 42 milliseconds and must be padded to ".042".
TEST(AnalyticsHelpersTest, TimestampCarriesMillisecondsAndTheZoneWithAColon) {
  // 2020-03-01T08:35:09.042Z; zones in the POSIX form, which needs no zone files.
  struct timespec when {1583051709, 42000000};
  struct Case {
    const char* zone;
    const char* expected;
  } cases[] = {
      {"UTC0", "2020-03-01T08:35:09.042+00:00"},
      {"IST-5:30", "2020-03-01T14:05:09.042+05:30"},
      {"NST+3:30", "2020-03-01T05:05:09.042-03:30"},
  };
  for (const Case& c : cases) {
    zztestbed::ScopedEnv tz("TZ", c.zone);
    EXPECT_EQ(FormatISOTimestamp(when), c.expected) << c.zone;
  }
}

// The clock's value cannot be predicted, so only the shape is checked; the fixed zone makes the
// offset a known "+00:00".
TEST(AnalyticsHelpersTest, CurrentTimestampHasTheForm) {
  zztestbed::ScopedEnv tz("TZ", "UTC0");
  std::string now;
  getISOTimestamp(now);
  EXPECT_TRUE(zztestbed::MatchesPattern(now, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+00:00)"))
      << now;
}

TEST(AnalyticsHelpersTest, GuidsAreLowerCaseAndNew) {
  std::string a;
  std::string b;
  ASSERT_TRUE(generateLowerCaseGuid(a));
  ASSERT_TRUE(generateLowerCaseGuid(b));
  EXPECT_TRUE(zztestbed::MatchesPattern(
      a, "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"))
      << a;
  EXPECT_NE(a, b);
}

// The flag matters for state 2, where it decides between the translated text and "NA"; state 0
// without it gives "NA" as well.
TEST(AnalyticsHelpersTest, PlatformTextByTranslationState) {
  EXPECT_EQ(PlatformStringForTranslationState(1, false), "Mac-x86:64");
  EXPECT_EQ(PlatformStringForTranslationState(2, true), "Mac-ARM-x86:64");
  EXPECT_EQ(PlatformStringForTranslationState(2, false), "NA");
  EXPECT_EQ(PlatformStringForTranslationState(0, false), "NA");
  EXPECT_EQ(getPlatformString(), "Mac-x86:64");  // a native process here
}

}  // namespace
}  // namespace AnalyticsFramework
