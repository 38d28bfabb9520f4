/*
 * Runs urlCarriesSecret over a table of URLs, where a credential may show by its parameter name,
 * by the shape of a value or path segment, or as a password before the host.
 */
#include "core/UrlSecrets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(UrlSecretsTest, UrlsCarryingCredentialsAreRecognised) {
  const std::string jwt = "eyJhbGciOiJSUzI1NiJ9.eyJpZCI6ImR0LTEifQ.c2ln";
  // Must stay at least kOpaqueTokenMinLength characters long: substr returns what there is, so
  // with a shorter text both boundary rows would test the same URL.
  const std::string opaque = "Z9y8X7w6V5u4T3s2R1q0P9o8N7m6L5k4J3i2";
  struct Case {
    std::string url;
    // Length alone does not decide: the 36 characters of opaque count as a secret in a path, the
    // 36 of the UUID do not. A telling name with an empty value, as in "code=", does not count
    // either.
    bool secret;
  } cases[] = {
      {"https://h/signin?device_token=" + jwt, true},
      {"https://h/cb?code=abc&state=x", true},
      {"https://h/kelv/start?session=s1", true},
      {"https://h/sso#access_token=abc", true},
      {"https://h/p?client_secret=s", true},
      {"https://h/p?Refresh_Token=r", true},
      {"https://h/p?x=" + opaque, true},
      {"https://h/p?x=" + jwt, true},
      {"https://h/continue/" + jwt, true},
      {"https://h/ims/" + opaque + "/next", true},
      // The shortest opaque token there is, and one character less.
      {"https://h/p?x=" + opaque.substr(0, zevozo::kOpaqueTokenMinLength), true},
      {"https://h/p?x=" + opaque.substr(0, zevozo::kOpaqueTokenMinLength - 1), false},
      // ';' separates parameters as '&' does.
      {"https://h/p?a=1;access_token=abc", true},
      {"https://user:pw@h/p", true},
      // No credential: pages, product parameters, ids.
      {"https://h/", false},
      {"https://h/help?mv=product&mv2=vivo", false},
      {"https://social.test/auth?s=1", false},
      {"https://h/p?code=", false},
      {"https://user@h/p", false},
      {"https://h/keyJar.data/x", false},
      {"https://h/context/123e4567-e89b-12d3-a456-426614174000?locale=de_DE", false},
      {"https://127.0.0.1/sign in?a=\"b\";rm -rf $HOME&c='d'", false},
  };
  for (const auto& c : cases) EXPECT_EQ(zevozo::urlCarriesSecret(c.url), c.secret) << c.url;
}

}  // namespace
