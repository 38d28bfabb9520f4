// The ZozovEventRecord form of an event.

#include "analytics/ZozovEvent.h"

#include <gtest/gtest.h>

namespace AnalyticsFramework {
namespace {

// No property was set, yet the parameter list is written, because the guid and the end time are
// added to it from the event's own fields. Optional fields left empty, such as the source and the
// blob, get no element at all.
TEST(ZozovEventTest, MinimalEventKeepsAnEmptyParameterListThenGuidAndEnd) {
  ZozovEvent event;
  event.setGuid("g-1");
  event.timestamp = "T";
  event.eventCode = "VIVO_SERVICE";
  event.subCode = "NULL_SUB_CODE";
  std::string xml;
  ASSERT_TRUE(event.toXml(xml));
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ZozovEventRecord>\n"
            "  <eventGuid>g-1</eventGuid>\n"
            "  <eventDts>T</eventDts>\n"
            "  <eventCode>VIVO_SERVICE</eventCode>\n"
            "  <eventSubCode>NULL_SUB_CODE</eventSubCode>\n"
            "  <eventParamData>\n"
            "    <eventParam name=\"event.guid\">g-1</eventParam>\n"
            "    <eventParam name=\"event.dts_end\">T</eventParam>\n"
            "  </eventParamData>\n"
            "</ZozovEventRecord>\n");
}

// Properties keep the order in which they were set and come before the added parameters. The
// event.user_guid parameter appears here because userGuid is set; the minimal event has none.
// Escaping covers attribute values as well as element text: the name q" becomes q&quot;.
TEST(ZozovEventTest, EveryFieldInOrderPropertiesFirstAndTextsEscaped) {
  ZozovEvent event;
  event.setGuid("g");
  event.timestamp = "T";
  event.eventCode = "C";
  event.subCode = "S";
  event.source = "vivo.vivo_client.2.7.0.15";
  event.userGuid = "u";
  event.requestActionCode = "r";
  event.userTid = "t";
  event.blob = "<b&>";
  event.setProperty("OS", "mac");
  event.setProperty("q\"", "a<b");
  std::string xml;
  ASSERT_TRUE(event.toXml(xml));
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ZozovEventRecord>\n"
            "  <eventGuid>g</eventGuid>\n"
            "  <eventDts>T</eventDts>\n"
            "  <eventCode>C</eventCode>\n"
            "  <eventSubCode>S</eventSubCode>\n"
            "  <eventSource>vivo.vivo_client.2.7.0.15</eventSource>\n"
            "  <userGuid>u</userGuid>\n"
            "  <eventReqActionCode>r</eventReqActionCode>\n"
            "  <userTID>t</userTID>\n"
            "  <blob>&lt;b&amp;&gt;</blob>\n"
            "  <eventParamData>\n"
            "    <eventParam name=\"OS\">mac</eventParam>\n"
            "    <eventParam name=\"q&quot;\">a&lt;b</eventParam>\n"
            "    <eventParam name=\"event.guid\">g</eventParam>\n"
            "    <eventParam name=\"event.dts_end\">T</eventParam>\n"
            "    <eventParam name=\"event.user_guid\">u</eventParam>\n"
            "  </eventParamData>\n"
            "</ZozovEventRecord>\n");
}

TEST(ZozovEventTest, TextThatXmlCannotHoldFails) {
  ZozovEvent event;
  // XML 1.0 has no way to write the control character U+0001, not even as a character reference,
  // so the whole conversion has to fail rather than escape it.
  event.eventCode = std::string("bad\x01", 4);
  std::string xml;
  EXPECT_FALSE(event.toXml(xml));
  ZozovEvent other;
  other.setProperty("bad name", "v");  // a parameter's name is an attribute value: fine
  EXPECT_TRUE(other.toXml(xml));
  // The two forms have different rules for names: the same property that passes as XML makes the
  // JSON form fail.
  EXPECT_FALSE(other.toJson(xml));
}

}  // namespace
}  // namespace AnalyticsFramework
