/*
 * Pins the exact results of the string helpers: number parsing and formatting, URL escaping, query
 * strings, splitting, UTF-8 and version comparison. Most tests run a table of inputs through one
 * helper and compare both the return value and the text left in the output argument. Helpers that
 * can refuse input are also checked for leaving that argument as it was.
 */
#include "core/StringUtils.h"
#include "testbed/TextPatterns.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace su = zevozo::StringUtils;
using zevozo::QueryParameters;
using zevozo::VersionParts;

namespace {

// Both parsers read the same text. The hex prefix counts only at the very start: " 0x10" and
// "-0x10" are read as decimal, stop at the x and give 0. Out of range, the 64-bit parser stops at
// its limit while the 32-bit one gives 0.
TEST(StringUtilsTest, NumberParsing) {
  struct Case {
    const char* text;
    int64_t hexOrDecimal;
    int32_t atoiValue;
  };
  const Case cases[] = {
      {"", 0, 0},      {"0x10", 16, 0},  {"0X1f", 31, 0},   {"42", 42, 42},
      {"abc", 0, 0},   {"10x5", 10, 10}, {"  -7z", -7, -7}, {" 0x10", 0, 0},
      {"+12", 12, 12}, {"0xZ", 0, 0},    {"-0x10", 0, 0},
      // Out of the 32-bit range: refused (0), never wrapped.
      {"2147483647", 2147483647, INT32_MAX},
      {"-2147483648", -2147483648LL, INT32_MIN},
      {"2147483648", 2147483648, 0},
      {"-2147483649", -2147483649LL, 0},
      {"4294967297", 4294967297LL, 0},
      {"99999999999999999999", INT64_MAX, 0},
      {"-99999999999999999999", INT64_MIN, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(su::parseHexOrDecimal(c.text), c.hexOrDecimal) << c.text;
    EXPECT_EQ(su::getIntFromString(c.text), c.atoiValue) << c.text;
  }
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through floating point
  // would show here.
  EXPECT_EQ(su::getInt64FromString(" 9007199254740993x"), 9007199254740993LL);
  EXPECT_EQ(su::getInt64FromString("99999999999999999999"), INT64_MAX);
}

TEST(StringUtilsTest, NumberFormatting) {
  std::string s;
  EXPECT_TRUE(su::getStringFromInt(-5, s));
  EXPECT_EQ(s, "-5");
  // INT64_MIN has no positive counterpart, so a formatter that negates first would overflow.
  EXPECT_TRUE(su::getStringFromInt64(INT64_MIN, s));
  EXPECT_EQ(s, "-9223372036854775808");
  EXPECT_TRUE(su::getStringFromDouble(1.5, s));
  EXPECT_EQ(s, "1.500000");
  // 1e300 has 301 digits before the point, so a short fixed buffer would cut it.
  EXPECT_TRUE(su::getStringFromDouble(1e300, s));
  EXPECT_EQ(s.size(), 301u + 7u);  // every digit, then ".000000"
  EXPECT_EQ(s.substr(s.size() - 7), ".000000");
  EXPECT_EQ(su::intToString(INT32_MIN), "-2147483648");
  EXPECT_EQ(su::formatInt(INT32_MAX), "2147483647");
  EXPECT_EQ(su::formatInt(-7), "-7");
  EXPECT_EQ(su::longToString(1234567890123LL), "1234567890123");
}

TEST(StringUtilsTest, CaseAndCopies) {
  // Only ASCII letters change case: C3 84 is a capital A with umlaut, yet toLower keeps it. The
  // lone 80 is invalid UTF-8 and must still come through the copies and conversions.
  const std::string mixed = "AbC-z\xC3\x84\x80";
  EXPECT_EQ(su::toLower(mixed), "abc-z\xC3\x84\x80");
  EXPECT_EQ(su::toUpper(mixed), "ABC-Z\xC3\x84\x80");
  std::string dst = "old";
  EXPECT_TRUE(su::copyString(mixed, dst));
  EXPECT_EQ(dst, mixed);
  EXPECT_EQ(su::toUTF8String(mixed), mixed);
  EXPECT_EQ(su::fromUTF8String(mixed), mixed);
}

TEST(StringUtilsTest, UUIDsAreUpperCaseCanonicalAndDistinct) {
  // The fixed 4 is the version of a random UUID, and [89AB] its variant.
  const std::string form = "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id;
    ASSERT_TRUE(su::generateUUIDString(id));
    EXPECT_TRUE(zztestbed::MatchesPattern(id, form)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so 50 entries mean that no id came twice.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(StringUtilsTest, ErrorText) {
  EXPECT_EQ(su::getErrorText(2), std::string("Error 2 ") + std::strerror(2));
  const std::string expected = "Error " + std::to_string(EACCES) + " " + std::strerror(EACCES);
  // Set only after the expected text is built, and again before the second call, because the calls
  // between may change errno. Both -1 and no argument mean the current errno.
  errno = EACCES;
  std::string current = su::getErrorText(-1);
  EXPECT_EQ(current, expected);
  errno = EACCES;
  current = su::getErrorText();
  EXPECT_EQ(current, expected);
}

TEST(StringUtilsTest, UrlEncode) {
  // Letters, digits and -._~!*'() stay, and other bytes become upper-case escapes, one per byte of
  // a UTF-8 character. The row with a NUL needs its length, or the string would end at "a".
  const std::pair<std::string, std::string> cases[] = {
      {"a b/c", "a%20b%2Fc"},
      {"100%", "100%25"},
      {"AZaz09-._~!*'()", "AZaz09-._~!*'()"},
      {":/?#[]@$&+,;= ", "%3A%2F%3F%23%5B%5D%40%24%26%2B%2C%3B%3D%20"},
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("a\0b", 3), "a%00b"},
      {"", ""},
  };
  for (const auto& [in, expected] : cases) {
    std::string s = in;
    EXPECT_TRUE(su::urlEncode(s)) << in;
    EXPECT_EQ(s, expected);
  }
  // Encoding is not idempotent: "%" becomes "%25", then "%2525", so text must be encoded exactly
  // once.
  std::string twice = "%";
  su::urlEncode(twice);
  su::urlEncode(twice);
  EXPECT_EQ(twice, "%2525");
  // Text that is not valid UTF-8 is refused and left untouched.
  for (std::string bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xFF"}) {
    std::string s = bad;
    EXPECT_FALSE(su::urlEncode(s));
    EXPECT_EQ(s, bad);
  }
}

TEST(StringUtilsTest, UrlDecode) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;  // text afterwards (unchanged on failure)
  };
  // A plus stays a plus, and one call removes one layer of escapes. The decoded text as a whole
  // must be valid UTF-8, so a raw FF fails even beside a good escape.
  const Case cases[] = {
      {"a%20b", true, "a b"},
      {"a+b", true, "a+b"},
      {"", true, ""},
      {"%C3%a9x", true, "\xC3\xA9x"},
      {"%2525", true, "%25"},
      {"%C3", false, "%C3"},    // decodes to invalid UTF-8
      {"%zz", false, "%zz"},    // malformed escape
      {"ab%2", false, "ab%2"},  // cut escape
      {"\xFF%20", false, "\xFF%20"},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    EXPECT_EQ(su::urlDecode(s), c.ok) << c.in;
    EXPECT_EQ(s, c.out) << c.in;
  }
  std::string out = "keep";
  EXPECT_TRUE(su::urlDecodeCString("", out));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(su::urlDecodeCString("x%3Dy", out));
  EXPECT_EQ(out, "x=y");
  // A malformed escape and a null pointer both fail without touching the output.
  out = "keep";
  EXPECT_FALSE(su::urlDecodeCString("%G0", out));
  EXPECT_FALSE(su::urlDecodeCString(nullptr, out));
  EXPECT_EQ(out, "keep");
}

TEST(StringUtilsTest, GetQueryParameters) {
  struct Case {
    std::string url;
    bool ok;
    QueryParameters expected;
  };
  // The query starts at the first "?", and a later duplicate key wins. The fragment is not cut
  // off, so a ends as "3#f". A piece without "=" is dropped, a second "=" ends the value ("a=b=c"
  // gives "b"), and escapes stay undecoded.
  const Case cases[] = {
      {"http://h/p?a=1&b=2&a=3#f", true, {{"a", "3#f"}, {"b", "2"}}},
      {"http://h/p", true, {}},
      {"", false, {}},
      {"http://h/?a=b=c&flag&e=&&=v", true, {{"a", "b"}, {"e", ""}, {"", "v"}}},
      {"http://h/?x=%20", true, {{"x", "%20"}}},
      {"?q=1?r=2", true, {{"q", "1?r"}}},
  };
  for (const Case& c : cases) {
    QueryParameters got;
    EXPECT_EQ(su::getQueryParameters(c.url, got), c.ok) << c.url;
    EXPECT_EQ(got, c.expected) << c.url;
  }
  // Results are merged into the map: keys the URL lacks survive, so a caller wanting only this
  // URL's parameters must pass an empty one.
  QueryParameters kept{{"old", "1"}, {"a", "0"}};
  su::getQueryParameters("u?a=9", kept);
  EXPECT_EQ(kept, (QueryParameters{{"old", "1"}, {"a", "9"}}));
}

TEST(StringUtilsTest, AppendQueryParameters) {
  const QueryParameters product{{"mv2", "vivo"}, {"mv", "product"}};
  // The parameters go before the first "#", in key order. They are joined by "&" only when the URL
  // already has a key=value pair; after "p?" or "p?flag" a second "?" is written.
  const std::pair<std::string, std::string> cases[] = {
      {"https://h/p#top", "https://h/p?mv=product&mv2=vivo#top"},
      {"https://h/p?x=1", "https://h/p?x=1&mv=product&mv2=vivo"},
      {"https://h/p?", "https://h/p??mv=product&mv2=vivo"},
      {"https://h/p?flag", "https://h/p?flag?mv=product&mv2=vivo"},
      {"https://h/p?x=1#a#b", "https://h/p?x=1&mv=product&mv2=vivo#a#b"},
      {"", "?mv=product&mv2=vivo"},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(su::appendQueryParameters(url, product), expected) << url;
  }
  EXPECT_EQ(su::appendQueryParameters("u#f", {}), "u#f");
  // Nothing is escaped here, so values must be encoded beforehand.
  EXPECT_EQ(su::appendQueryParameters("u", {{"k", "a b&c"}}), "u?k=a b&c");
}

TEST(StringUtilsTest, SplitJoinReplace) {
  struct Case {
    std::string text, delimiter;
    std::vector<std::string> pieces;
  };
  // Empty text gives no pieces, whereas a lone delimiter gives two empty ones. An empty delimiter
  // leaves the text whole.
  const Case cases[] = {
      {"", ".", {}},
      {"abc", ".", {"abc"}},
      {"a..b", ".", {"a", "", "b"}},
      {"a.b.", ".", {"a", "b", ""}},
      {".a", ".", {"", "a"}},
      {".", ".", {"", ""}},
      {"a::b:c", "::", {"a", "b:c"}},
      {"abc", "", {"abc"}},
  };
  for (const Case& c : cases) {
    // The stale entry shows that split replaces the list's contents; join does the same with its
    // string.
    std::vector<std::string> pieces{"stale"};
    EXPECT_EQ(su::split(pieces, c.text, c.delimiter), static_cast<int32_t>(c.pieces.size()))
        << c.text;
    EXPECT_EQ(pieces, c.pieces) << c.text;
    if (!c.delimiter.empty()) {
      std::string joined = "stale";
      su::join(joined, pieces, c.delimiter);
      EXPECT_EQ(joined, c.text);
    }
  }

  // The search resumes after the inserted text, so "x" to "xyx" ends: "xyx" becomes "xyx" + "y" +
  // "xyx". An empty search string changes nothing.
  const std::tuple<std::string, std::string, std::string, std::string> replacements[] = {
      {"aaa", "a", "aa", "aaaaaa"}, {"abcabc", "bc", "", "aa"},     {"{X}", "{", "", "X}"},
      {"abc", "", "z", "abc"},      {"xyx", "x", "xyx", "xyxyxyx"},
  };
  for (auto [text, search, replacement, expected] : replacements) {
    su::replaceAll(text, search, replacement);
    EXPECT_EQ(text, expected);
  }
}

TEST(StringUtilsTest, Utf8ValidityAndEncoding) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // e-acute, euro, emoji
      {"\xF4\x8F\xBF\xBF", true},                         // U+10FFFF
      {"\xC0\xAF", false},                                 // overlong "/"
      {"\xE0\x9F\xBF", false},                             // overlong three bytes
      {"\xED\xA0\x80", false},                             // surrogate
      {"\xF4\x90\x80\x80", false},                         // above U+10FFFF
      {"\xE2\x82", false},                                 // cut off
      {"\x80", false},                                     // stray continuation
  };
  for (const Case& c : cases) EXPECT_EQ(su::isValidUTF8(c.text), c.valid) << c.text;

  std::string out;
  // These code points take one, two, three, four and four bytes, ending at the highest one Unicode
  // allows.
  for (uint32_t cp : {0x41u, 0xE9u, 0x20ACu, 0x1F600u, 0x10FFFFu}) su::appendUTF8(out, cp);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
}

TEST(StringUtilsTest, VersionParts) {
  // Parts missing from the text keep what the struct held, so "1.2" equals "1.2.0" only because a
  // fresh struct holds zeros.
  VersionParts a, b;
  EXPECT_TRUE(su::parseVersionParts("1.2", a));
  EXPECT_TRUE(su::parseVersionParts("1.2.0", b));
  EXPECT_EQ(su::compareVersionParts(a, b), 0);

  // Both texts have six numbers but only five are kept, so the differing last ones, 9 and 1, do
  // not count.
  VersionParts six, five;
  su::parseVersionParts("1.2.3.4.5.9", six);
  su::parseVersionParts("1.2.3.4.5.1", five);
  EXPECT_EQ(six.part5, 5);
  EXPECT_EQ(su::compareVersionParts(six, five), 0);

  VersionParts kept;
  kept.part3 = 7;
  su::parseVersionParts("3.x", kept);  // atoi: "x" reads as 0; the third part is kept
  EXPECT_EQ(kept.part1, 3);
  EXPECT_EQ(kept.part2, 0);
  EXPECT_EQ(kept.part3, 7);

  // Parts compare as numbers, not text: 15 is above 9. Each pair is also compared the other way
  // round, which must flip the sign.
  const std::tuple<const char*, const char*, int> order[] = {
      {"2.7.0.15", "2.7.0.9", 1}, {"2.6.9", "2.7", -1}, {"10", "9", 1}, {"1.0.0.0.1", "1", 1}};
  for (auto [x, y, expected] : order) {
    VersionParts px, py;
    su::parseVersionParts(x, px);
    su::parseVersionParts(y, py);
    EXPECT_EQ(su::compareVersionParts(px, py), expected) << x << " vs " << y;
    EXPECT_EQ(su::compareVersionParts(py, px), -expected) << y << " vs " << x;
  }
}

TEST(StringUtilsTest, CompareVersionStrings) {
  // Here length counts, unlike with VersionParts: "1.2" is below "1.2.0", and "" below "0". Pieces
  // may be hexadecimal (0x0A is 10), and empty or non-numeric ones read as 0.
  const std::tuple<const char*, const char*, int> cases[] = {
      {"1.2.3", "1.2.10", -1}, {"1.2", "1.2.0", -1},  {"2", "1.9.9", 1},
      {"1.0x0A", "1.10", 0},   {"", "", 0},           {"", "0", -1},
      {"1..2", "1.0.2", 0},    {"1.0x1F", "1.31", 0}, {"1.a", "1.0", 0},
      {"3.-1", "3.0", -1},
  };
  for (auto [a, b, expected] : cases) {
    EXPECT_EQ(su::compareVersionStrings(a, b), expected) << a << " vs " << b;
    EXPECT_EQ(su::compareVersionStrings(b, a), -expected) << b << " vs " << a;
  }
  // The trailing dot leaves an empty last piece, which adds a 0.
  EXPECT_EQ(su::parseVersionNumbers("1.0x10."), (std::vector<int64_t>{1, 16, 0}));
}

}  // namespace
