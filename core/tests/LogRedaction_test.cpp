#include "core/LogRedaction.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LogRedactionTest, UrlsLoseQueryFragmentAndUserInformation) {
  struct Case {
    const char* url;
    const char* logged;
  } cases[] = {
      {"https://h/a.zip?sig=1&x=2", "https://h/a.zip"},
      {"https://h/a.zip#frag", "https://h/a.zip"},
      {"https://h/a.zip", "https://h/a.zip"},
      {"https://h/sso#access_token=abc?x", "https://h/sso"},
      {"https://user:secret@h:8443/p?q", "https://h:8443/p"},
      {"https://user:p@ss@h/p", "https://h/p"},
      {"http://h?token=1", "http://h"},
      {"https://h/a@b/c", "https://h/a@b/c"},
      {"proxy.example:8080/pac?id=9", "proxy.example:8080/pac"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(zevozo::redactUrlForLog(c.url), c.logged) << c.url;
}

// A token in a URL's path reaches the log no more than one in its query.
TEST(LogRedactionTest, TokenShapedPathSegmentsAreMasked) {
  const std::string jwt = "eyJhbGciOiJSUzI1NiJ9.eyJ0eXBlIjoiZGV2aWNlX3Rva2VuIn0.c2lnbmF0dXJl";
  const std::string opaque = "A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8";  // 36 characters
  struct Case {
    std::string url;
    std::string logged;
  } cases[] = {
      {"https://h/continue/" + jwt + "/next?x=1", "https://h/continue/****/next"},
      {"https://u:p@h/ims/" + opaque, "https://h/ims/****"},
      {"https://h/a/" + opaque + "#f", "https://h/a/****"},
      {"/relative/" + jwt, "/relative/****"},
      // Ids, versions, hashes of names and file names stay.
      {"https://h/context/123e4567-e89b-12d3-a456-426614174000/answers",
       "https://h/context/123e4567-e89b-12d3-a456-426614174000/answers"},
      {"https://h/5.4.0.534/RADOD.zip", "https://h/5.4.0.534/RADOD.zip"},
      {"https://h/Zadarizizo-Installer-5.4.0.534-x86_64.dmg",
       "https://h/Zadarizizo-Installer-5.4.0.534-x86_64.dmg"},
      {"https://h/v1/workflow/manage_account", "https://h/v1/workflow/manage_account"},
      {"https://h/abcdefghijklmnopqrstuvwxyzabcdefgh", "https://h/abcdefghijklmnopqrstuvwxyzabcdefgh"},
  };
  for (const auto& c : cases) EXPECT_EQ(zevozo::redactUrlForLog(c.url), c.logged) << c.url;
}

TEST(LogRedactionTest, ControlCharactersAreSpeltOut) {
  using std::string;
  EXPECT_EQ(zevozo::escapeControlsForLog("a\nb\rc\td"), "a\\nb\\rc\\td");
  EXPECT_EQ(zevozo::escapeControlsForLog(string("\x1b[0m\x7f\x01", 6) + string(1, '\0')),
            "\\x1b[0m\\x7f\\x01\\x00");
  EXPECT_EQ(zevozo::escapeControlsForLog("caf\xc3\xa9 C:\\path %s"), "caf\xc3\xa9 C:\\path %s");
}

}  // namespace

namespace {

TEST(LogRedactionTest, SignedTokenTestLooksForDotEyJFromTheFirstEyJOn) {
  struct {
    const char* text;
    bool token;
  } cases[] = {{"token eyJhbGci.eyJzdWIi.sig", true}, {"x.eyJ only", false}, {"eyJ alone", false},
               {".eyJ then eyJ", false},           {"eyJa eyJb.eyJc", true},    {"EYJ.EYJ", false}};
  for (const auto& c : cases) EXPECT_EQ(zevozo::containsSignedToken(c.text), c.token) << c.text;
}

}  // namespace
