/*
 * Checks the text helpers behind query strings: form encoding, building and parsing of pairs,
 * splitting by a pattern, plain copies and case-insensitive comparison. The encoder, builder and
 * parser append to their output, so their tests start from filled values to show that earlier
 * content survives.
 */
#include "client/platform/RuvodiStringUtils.h"

#include <gtest/gtest.h>

namespace {

using namespace zaruz::ruvodi::internal;

// The input is handled byte by byte, so the two UTF-8 bytes c3 a9 become %c3%a9; a space becomes +
// and not %20.
TEST(RuvodiStringUtilsTest, FormUrlEncodeAppendsLowerCaseEscapes) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"a b", "a+b"},       {"&", "%26"},       {"/", "%2f"},       {"\xc3\xa9", "%c3%a9"},
               {"-._~", "-._~"},     {"Az09", "Az09"},   {"*", "%2a"},       {"", ""}};
  for (const auto& c : cases) {
    std::string out = "x=";
    EXPECT_TRUE(FormUrlEncode(c.in, out));
    EXPECT_EQ(out, std::string("x=") + c.out) << c.in;
  }
  std::string out;
  EXPECT_FALSE(FormUrlEncode(nullptr, out));
}

TEST(RuvodiStringUtilsTest, BuildQueryString) {
  QueryPairs pairs{{"grant type", "device&token"}, {"k", "v/1"}};
  std::string out;
  ASSERT_TRUE(RuvodiStringUtils::BuildQueryString(&pairs, out));
  EXPECT_EQ(out, "grant+type=device%26token&k=v%2f1");
  // Text already present gets an & before the next pair; the empty list further down adds neither
  // a pair nor an &.
  std::string more = "a=b";
  QueryPairs one{{"c", "d"}};
  ASSERT_TRUE(RuvodiStringUtils::BuildQueryString(&one, more));
  EXPECT_EQ(more, "a=b&c=d");
  QueryPairs none;
  ASSERT_TRUE(RuvodiStringUtils::BuildQueryString(&none, more));
  EXPECT_EQ(more, "a=b&c=d");
  EXPECT_FALSE(RuvodiStringUtils::BuildQueryString(nullptr, more));
}

TEST(RuvodiStringUtilsTest, ParseQueryStringKeepsOnlyTwoPiecePartsUndecoded) {
  QueryPairs pairs{{"earlier", "pair"}};
  // empty= and word count as one piece and x=y=z as three, so these are dropped; =anon has an
  // empty name and a value, which makes two pieces, and stays.
  ASSERT_TRUE(RuvodiStringUtils::ParseQueryString("code=a%20b&empty=&=anon&x=y=z&word", &pairs));
  EXPECT_EQ(pairs, (QueryPairs{{"earlier", "pair"}, {"code", "a%20b"}, {"", "anon"}}));
  ASSERT_TRUE(RuvodiStringUtils::ParseQueryString("", &pairs));
  EXPECT_EQ(pairs.size(), 3u);
  EXPECT_FALSE(RuvodiStringUtils::ParseQueryString("a=b", nullptr));
}

TEST(RuvodiStringUtilsTest, SplitByRegexEdges) {
  using V = std::vector<std::string>;
  EXPECT_EQ(RuvodiStringUtils::SplitByRegex("a&b", "&"), (V{"a", "b"}));
  EXPECT_EQ(RuvodiStringUtils::SplitByRegex("a&&b", "&"), (V{"a", "", "b"}));
  // An empty piece is dropped at the end but kept at the start and in the middle.
  EXPECT_EQ(RuvodiStringUtils::SplitByRegex("a&", "&"), (V{"a"}));
  EXPECT_EQ(RuvodiStringUtils::SplitByRegex("&a", "&"), (V{"", "a"}));
  EXPECT_EQ(RuvodiStringUtils::SplitByRegex("", "&"), (V{""}));
  EXPECT_EQ(RuvodiStringUtils::SplitByRegex("abc", "&"), (V{"abc"}));
  EXPECT_EQ(RuvodiStringUtils::SplitByRegex("a1b22c", "[0-9]+"), (V{"a", "b", "c"}));
  EXPECT_EQ(RuvodiStringUtils::SplitByRegex("a(b", "("), (V{"a(b"}));  // no valid pattern
}

TEST(RuvodiStringUtilsTest, CopiesAndCaseInsensitiveEquality) {
  std::string out;
  EXPECT_TRUE(RuvodiStringUtils::ConvertNativeStringToString("\xc3\xa9t\xc3\xa9", out));
  EXPECT_EQ(out, "\xc3\xa9t\xc3\xa9");
  EXPECT_TRUE(RuvodiStringUtils::ConvertStringToNativeString("x", out));
  EXPECT_EQ(out, "x");
  EXPECT_TRUE(RuvodiStringUtils::EqualsIgnoreCase("Bearer", "bEARER"));
  EXPECT_FALSE(RuvodiStringUtils::EqualsIgnoreCase("Bearer", "Bearer "));
  // The two letters differ in their second byte, 89 against a9, which ASCII folding does not
  // touch.
  EXPECT_FALSE(RuvodiStringUtils::EqualsIgnoreCase("\xc3\x89", "\xc3\xa9"));  // ASCII only
}

}  // namespace
