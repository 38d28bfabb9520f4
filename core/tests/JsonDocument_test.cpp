/*
 * Tests the contract of ParseJsonDocument: a failed parse returns false, gives an error text and
 * leaves the output untouched, while a good one replaces the output and clears old error text.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/JsonDocument.h"

namespace {

TEST(JsonDocumentTest, TextThatDoesNotParseIsAFailureNeverAnException) {
  struct Case {
    const char* name;
    std::string text;
  };
  // JsonCpp's reader throws when nesting passes its limit, so the first two cases need that
  // exception turned into a plain failure.
  const Case cases[] = {
      {"arrays nested past the reader's limit", std::string(5000, '[')},
      {"objects nested past the reader's limit", [] {
         std::string text;
         for (int i = 0; i < 5000; ++i) text += "{\"a\":";
         return text;
       }()},
      {"not JSON", "<html>"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    Json::Value out("kept");
    std::string errors;
    EXPECT_FALSE(zevozo::ParseJsonDocument(c.text, out, &errors)) << c.name;
    EXPECT_FALSE(errors.empty()) << c.name;
    EXPECT_EQ(out, Json::Value("kept")) << c.name;
  }
}

TEST(JsonDocumentTest, ParsesWithTheGivenReaderSettings) {
  Json::Value out;
  std::string errors = "stale";
  ASSERT_TRUE(zevozo::ParseJsonDocument("{\"a\": [1, 2]} trailing", out, &errors));
  EXPECT_EQ(out["a"][1].asInt(), 2);
  EXPECT_EQ(errors, "");
  // The defaults let comments through (the pages' messages rely on it).
  Json::Value commented;
  ASSERT_TRUE(zevozo::ParseJsonDocument("/* c */ {\"b\": 3} // end", commented));
  EXPECT_EQ(commented["b"].asInt(), 3);

  Json::CharReaderBuilder strict;
  strict["failIfExtra"] = true;
  // The same kind of trailing text that passed under the defaults is refused once failIfExtra is
  // set.
  EXPECT_FALSE(zevozo::ParseJsonDocument("{\"a\": 1} trailing", out, &errors, &strict));
  EXPECT_EQ(out["a"][1].asInt(), 2);  // unchanged
}

}  // namespace
