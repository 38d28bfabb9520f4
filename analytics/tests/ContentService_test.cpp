// The content service's addresses and the page envelopes of its answers.

#include "analytics/ContentService.h"

#include <gtest/gtest.h>

#include "zz/InstallerVersion.h"

namespace zzanalytics {
namespace {

// The colon in osVersion is there on purpose: it has to be escaped in a query, so the expected
// addresses show whether that happens.
ContentServiceInputs ContentSampleInputs() {
  ContentServiceInputs in;
  in.baseUrl = "https://content.example";
  in.prodCode = "PRODX";
  in.locale = "en_US";
  in.osVersion = "10.15.7:64";
  in.platform = "mac";
  return in;
}

TEST(ContentServiceUrls, CarryTheKindProductAndQuery) {
  // ":" becomes %3A. The version macro is a string literal, joined to its neighbours when
  // compiled.
  EXPECT_EQ(ContentFetchUrl(ContentSampleInputs(), "onboarding"),
            "https://content.example/tvk/v3/users/me/surfaces/bfdi/contents/onboarding/context/"
            "PRODX?locale=en_US&productVersion=" ZZ_INSTALLER_VERSION
            "&osVersion=10.15.7%3A64&platform=mac");
  EXPECT_EQ(ContentAnswersUrl(ContentSampleInputs()),
            "https://content.example/int/v1/users/me/surfaces/bfdi/context/PRODX/answers");
}

// Reserved characters inside a value are escaped, so a value stays within its own place:
// "../X?admin=1#" becomes "..%2FX%3Fadmin%3D1%23", and the "&" of the locale becomes %26 instead
// of starting a new member.
TEST(ContentServiceUrls, ValuesCannotAddPathSegmentsOrQueryMembers) {
  ContentServiceInputs in = ContentSampleInputs();
  in.prodCode = "../X?admin=1#";
  in.locale = "en&platform=evil";
  EXPECT_EQ(ContentFetchUrl(in, "questionnaire"),
            "https://content.example/tvk/v3/users/me/surfaces/bfdi/contents/questionnaire/context/"
            "..%2FX%3Fadmin%3D1%23?locale=en%26platform%3Devil&productVersion=" ZZ_INSTALLER_VERSION
            "&osVersion=10.15.7%3A64&platform=mac");
  EXPECT_EQ(ContentAnswersUrl(in),
            "https://content.example/int/v1/users/me/surfaces/bfdi/context/..%2FX%3Fadmin%3D1%23/answers");
}

// The text has to be JSON to its end: {"a":1} followed by other text is refused as a whole, as is
// an empty answer.
TEST(ContentEnvelope, WrapsJsonAndRefusesTheRest) {
  struct Case {
    const char* answer;
    const char* envelope;
    bool json;
  } cases[] = {
      {R"({"cards":[1,2]})", R"({"data":{"cards":[1,2]},"error":false})", true},
      {"[true]", R"({"data":[true],"error":false})", true},
      {"not json", R"({"data":{},"error":true})", false},
      {R"({"a":1} trailing)", R"({"data":{},"error":true})", false},
      {"", R"({"data":{},"error":true})", false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so the check fails if the function leaves the
    // flag unwritten.
    bool json = !c.json;
    EXPECT_EQ(ContentDataEnvelope(c.answer, &json), c.envelope) << c.answer;
    EXPECT_EQ(json, c.json) << c.answer;
  }
  EXPECT_EQ(ContentErrorEnvelope(), R"({"data":{},"error":true})");
}

// Numbers and booleans read as their text; null, objects and missing members read as empty.
TEST(ContentPageMessage, MembersReadAsText) {
  Json::Value message;
  ASSERT_TRUE(ParsePageMessage(R"({"s":"x","n":3,"b":true,"z":null,"o":{}})", message));
  EXPECT_EQ(PageMessageText(message, "s"), "x");
  EXPECT_EQ(PageMessageText(message, "n"), "3");
  EXPECT_EQ(PageMessageText(message, "b"), "true");
  EXPECT_EQ(PageMessageText(message, "z"), "");
  EXPECT_EQ(PageMessageText(message, "o"), "");
  EXPECT_EQ(PageMessageText(message, "missing"), "");
  // Valid JSON is not enough: the message must be an object.
  EXPECT_FALSE(ParsePageMessage("[1]", message));
  EXPECT_FALSE(ParsePageMessage("nope", message));
}

}  // namespace
}  // namespace zzanalytics
