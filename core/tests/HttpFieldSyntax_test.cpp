/*
 * Pins down which bytes may stand in an HTTP field's name and value. One test sweeps all 256 byte
 * values through the token and value checks, and the other gives name and value pairs to the
 * request-field check, where line breaks and other control bytes must be refused.
 */
#include "core/HttpFieldSyntax.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zevozo::IsHttpFieldValue;
using zevozo::IsHttpRequestField;
using zevozo::IsHttpToken;

// Every byte value, alone and inside text, against the one rule.
TEST(HttpFieldSyntaxTest, EveryByteIsJudgedByTheSameTable) {
  const std::string tchars = "!#$%&'*+-.^_`|~";
  for (int b = 0; b < 256; ++b) {
    unsigned char c = static_cast<unsigned char>(b);
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool token = alnum || (c != 0 && tchars.find(static_cast<char>(c)) != std::string::npos);
    // Tab is the one control byte accepted. Bytes from 0x80 up pass in a value but not in a name.
    bool value = c == '\t' || (c >= 0x20 && c != 0x7f);
    std::string one(1, static_cast<char>(c));
    // Placing the byte between two letters catches a check that looks only at the ends.
    std::string inside = "a" + one + "b";
    EXPECT_EQ(IsHttpToken(one), token) << "byte " << b;
    EXPECT_EQ(IsHttpToken(inside), token) << "byte " << b;
    EXPECT_EQ(IsHttpFieldValue(one), value) << "byte " << b;
    EXPECT_EQ(IsHttpFieldValue(inside), value) << "byte " << b;
  }
}

TEST(HttpFieldSyntaxTest, NamesAndValuesThatCouldEndTheFieldAreRefused) {
  struct Case {
    std::string name;
    // A std::string with an explicit length can carry the zero byte in "a\0b".
    std::string value;
    bool accepted;
  };
  const Case cases[] = {
      {"X-Trace", "t1", true},
      {"X-Empty", "", true},
      {"If-Range", "\"v1\"", true},
      {"X-Tab", "a\tb", true},
      {"X-Latin", "caf\xc3\xa9", true},  // obs-text is opaque, not a line break
      {"X-Bad", "a\r\nInjected: yes", false},
      {"X-Bad", "a\nb", false},
      {"X-Bad", "a\rb", false},
      {"X-Bad", std::string("a\0b", 3), false},
      {"X-Bad", "a\x7f", false},
      {"X-Bad", "a\x1b[0m", false},
      {"", "v", false},
      {"Bad Name", "v", false},
      {"Bad:Name", "v", false},
      {"X-Bad\r\nEvil", "v", false},
      {"GET /x HTTP/1.1\r\nX", "v", false},
      {"caf\xc3\xa9", "v", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsHttpRequestField(c.name, c.value), c.accepted) << c.name << ": " << c.value;
}

}  // namespace
