// The event's ordered property list.

#include "analytics/AnalyticsEvent.h"

#include <gtest/gtest.h>

namespace AnalyticsFramework {
namespace {

using Props = std::vector<AnalyticsEvent::Property>;

// Setting "a" again drops its old place as well as its value: a, b, c becomes b, c, a, so a name
// occurs once and the order follows the latest setting.
TEST(AnalyticsEventTest, SettingANameAgainMovesItLastWithTheNewValue) {
  AnalyticsEvent event;
  EXPECT_TRUE(event.setProperty("a", "1"));
  EXPECT_TRUE(event.setProperty("b", "2"));
  EXPECT_TRUE(event.setProperty("c", "3"));
  EXPECT_TRUE(event.setProperty("a", "4"));
  EXPECT_EQ(event.properties(), (Props{{"b", "2"}, {"c", "3"}, {"a", "4"}}));
}

// Null is refused and leaves the list untouched, whereas an empty name or value is accepted.
TEST(AnalyticsEventTest, MissingTextsAreRefused) {
  AnalyticsEvent event;
  EXPECT_FALSE(event.setProperty(nullptr, "v"));
  EXPECT_FALSE(event.setProperty("n", nullptr));
  EXPECT_TRUE(event.properties().empty());
  EXPECT_TRUE(event.setProperty("", ""));  // empty texts are texts
}

// A property set to "" is stored but reported as absent, so code that fills in defaults will
// replace it.
TEST(AnalyticsEventTest, HasPropertyNeedsANonEmptyValue) {
  AnalyticsEvent event;
  event.setProperty("empty", "");
  event.setProperty("full", "x");
  EXPECT_FALSE(event.hasProperty("empty"));
  EXPECT_TRUE(event.hasProperty("full"));
  EXPECT_FALSE(event.hasProperty("missing"));
  EXPECT_FALSE(event.hasProperty(nullptr));
}

// The base class returns false from both conversions and must leave the output text as it was.
TEST(AnalyticsEventTest, TheBaseHasNoServiceForm) {
  AnalyticsEvent event;
  std::string out = "kept";
  EXPECT_FALSE(event.toXml(out));
  EXPECT_FALSE(event.toJson(out));
  EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace AnalyticsFramework
