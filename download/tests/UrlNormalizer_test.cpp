/*
 * Tests the normalizer that brings URLs to one escaped form: characters not allowed in a URL are
 * escaped, needless escapes are decoded and hex digits become upper case.
 */
#include "download/UrlNormalizer.h"

#include <gtest/gtest.h>

namespace zevado {
namespace {

TEST(UrlNormalizerTest, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A percent sign without two hex digits after it is plain text and gets escaped itself, so "%4"
  // becomes "%254". Valid escapes are not escaped twice.
  const Case cases[] = {
      {"http://h/a b", "http://h/a%20b"},
      {"http://h/a%20b", "http://h/a%20b"},
      {"http://h/a%2fb%2Fc", "http://h/a%2Fb%2Fc"},              // escaped "/" stays an escape
      {"http://h/f?x=1%262&y=%3D", "http://h/f?x=1%262&y=%3D"},  // query values keep their meaning
      {"http://h/%41%7e%2D", "http://h/A~-"},                    // unreserved escapes decoded
      {"http://h/caf\xC3\xA9", "http://h/caf%C3%A9"},
      {"http://h/caf%c3%a9", "http://h/caf%C3%A9"},
      {"http://h/100%", "http://h/100%25"},
      {"http://h/%zz%4", "http://h/%25zz%254"},
      {"http://h:8080/p?q=[1]#frag", "http://h:8080/p?q=[1]#frag"},
      {"http://h/a\"b<c>d{e}|\\^`", "http://h/a%22b%3Cc%3Ed%7Be%7D%7C%5C%5E%60"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlNormalizer::normalize(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zevado
