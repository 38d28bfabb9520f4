// How the sign-in watcher reads the URLs the sign-in views load.

#include "ui/SignInRedirect.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zzui::SignInRedirectKind;

// Written without a port or trailing slash. URLs that differ from it only in letter case or in
// spelling out ":443" must still match, as one table row checks.
constexpr const char* kRedirectOrigin = "https://signin.example.test";

// One URL and what must be read from it. Kinds that carry no value hold "" rather than a null
// pointer, because value is compared with a string for every row.
struct RedirectCase {
  const char* url;
  SignInRedirectKind kind;
  const char* value;
};

// Precedence shows in the rows that carry two signals: the delegation_error path wins over
// device_token, device_token over code, code over error, and code over the favicon path.
TEST(SignInRedirectTest, ReadsEachRedirectInOrderOfPrecedence) {
  // Values do not all end alike. In "?device_token=abc&state=1" the token stops at "&", and in
  // "code=c2#frag" the code stops at "#", but error keeps the rest of the query, so
  // "error=xyz&foo=1" gives "xyz&foo=1". The redirect_uri of type3 comes back percent-decoded. In
  // the "@" row the text before "@" is user information, so the host is what follows it.
  const RedirectCase cases[] = {
      {"https://signin.example.test/?device_token=abc&state=1", SignInRedirectKind::kDeviceToken,
       "abc"},
      {"https://signin.example.test/?device_token=abc", SignInRedirectKind::kDeviceToken, "abc"},
      {"https://signin.example.test/?device_token=tok&code=c", SignInRedirectKind::kDeviceToken,
       "tok"},
      {"https://signin.example.test/?code=c1&error=e", SignInRedirectKind::kCode, "c1"},
      {"https://signin.example.test/?error=xyz&foo=1", SignInRedirectKind::kError, "xyz&foo=1"},
      {"https://signin.example.test/done?x=1&code=c2#frag", SignInRedirectKind::kCode, "c2"},
      // Case and the explicit default port do not make another origin.
      {"HTTPS://SignIn.Example.Test:443/?device_token=t", SignInRedirectKind::kDeviceToken, "t"},
      {"https://signin.example.test/favicon.ico", SignInRedirectKind::kFavicon, ""},
      {"https://signin.example.test/favicon.ico?code=c", SignInRedirectKind::kCode, "c"},
      {"https://signin.example.test/other", SignInRedirectKind::kUnidentified, ""},
      // A key is a key of the query, not a piece of text anywhere.
      {"https://signin.example.test/?mycode=x&xdevice_token=y", SignInRedirectKind::kUnidentified,
       ""},
      {"https://signin.example.test/code=x", SignInRedirectKind::kUnidentified, ""},
      {"https://signin.example.test/#device_token=x", SignInRedirectKind::kUnidentified, ""},
      {"https://signin.example.test/type3?redirect_uri=https%3A%2F%2Fidp.test%2Fa%3Fb%3D1",
       SignInRedirectKind::kType3, "https://idp.test/a?b=1"},
      {"https://signin.example.test/delegation_error?device_token=t",
       SignInRedirectKind::kDelegationError, ""},
      // Look-alike origins and the identity pages are outside.
      {"https://signin.example.test.attacker.test/?device_token=t", SignInRedirectKind::kOutside,
       ""},
      {"https://signin.example.testx/?code=c", SignInRedirectKind::kOutside, ""},
      {"https://signin.example.test@attacker.test/?code=c", SignInRedirectKind::kOutside, ""},
      {"http://signin.example.test/?device_token=t", SignInRedirectKind::kOutside, ""},
      {"https://signin.example.test:8443/?device_token=t", SignInRedirectKind::kOutside, ""},
      {"https://identity.test/signin?redirect=https://signin.example.test/?code=c",
       SignInRedirectKind::kOutside, ""},
      {"not a url", SignInRedirectKind::kOutside, ""},
      {"", SignInRedirectKind::kOutside, ""},
  };
  // The checks are EXPECT and print the URL, so a failing row names itself and the rows after it
  // still run.
  for (const RedirectCase& c : cases) {
    const zzui::SignInRedirect r = zzui::ClassifySignInRedirect(c.url, kRedirectOrigin);
    // The cast makes a failure print the kind as a number.
    EXPECT_EQ(static_cast<int>(r.kind), static_cast<int>(c.kind)) << c.url;
    EXPECT_EQ(r.value, c.value) << c.url;
  }
}

// A start carries two URLs in separate parameters, and each is decoded into its own field:
// "%3Fp%3D1" at the end of external_url becomes "?p=1".
TEST(SignInRedirectTest, DelegationUrlsAreDecoded) {
  zzui::SignInRedirect start = zzui::ClassifySignInRedirect(
      "https://signin.example.test/delegation_start?internal_url=https%3A%2F%2Fidp.test%2Fwait"
      "&external_url=https%3A%2F%2Fidp.test%2Fsocial%3Fp%3D1",
      kRedirectOrigin);
  EXPECT_EQ(start.kind, SignInRedirectKind::kDelegationStart);
  EXPECT_EQ(start.internalUrl, "https://idp.test/wait");
  EXPECT_EQ(start.externalUrl, "https://idp.test/social?p=1");

  // The path alone decides the kind. Without a query the result is still kDelegationEnd, and a
  // missing internal_url reads as an empty string.
  zzui::SignInRedirect end =
      zzui::ClassifySignInRedirect("https://signin.example.test/delegation_end", kRedirectOrigin);
  EXPECT_EQ(end.kind, SignInRedirectKind::kDelegationEnd);
  EXPECT_EQ(end.internalUrl, "");
  // A malformed escape gives no URL rather than a half-decoded one.
  end = zzui::ClassifySignInRedirect("https://signin.example.test/delegation_end?internal_url=%zz",
                                     kRedirectOrigin);
  EXPECT_EQ(end.internalUrl, "");
}

// The function answers two things: the return value says whether the URL belongs to the origin,
// and the out parameter receives its device_token. The token is not checked after a false result,
// so callers should not rely on it then.
TEST(SignInRedirectTest, TypeThreeResultIsAnyUrlOfTheOrigin) {
  std::string token = "old";
  EXPECT_TRUE(zzui::IsSignInType3Result("https://signin.example.test/?device_token=t3&s=1",
                                        kRedirectOrigin, &token));
  EXPECT_EQ(token, "t3");
  // The token still holds "t3" from the call before, so the empty string below proves that a URL
  // without a token clears it.
  EXPECT_TRUE(zzui::IsSignInType3Result("https://signin.example.test/", kRedirectOrigin, &token));
  EXPECT_EQ(token, "");
  // A device_token in the query does not help here: the origin decides.
  EXPECT_FALSE(zzui::IsSignInType3Result("https://idp.test/?device_token=t", kRedirectOrigin,
                                         &token));
  // The origin's text is a prefix of this URL, but the host goes on after it, so the match has to
  // end where the host ends.
  EXPECT_FALSE(zzui::IsSignInType3Result("https://signin.example.test.idp.test/?device_token=t",
                                         kRedirectOrigin, &token));
  // Without an origin nothing is the origin's.
  EXPECT_FALSE(zzui::IsSignInType3Result("https://signin.example.test/", "", &token));
}

// A pair starts at the beginning of the text or after "?", "&" or "#". That is why "zipcode=1" and
// the inner "code=2" of "a=code=2" stay readable.
TEST(SignInRedirectTest, SecretsAreMaskedWhereverAPairStarts) {
  // A masked value ends at the next "&" or "#", and the mask has a fixed length: "abc" and "x"
  // both become three asterisks. The pair after "#" is masked as well.
  EXPECT_EQ(zzui::MaskSignInSecrets("https://o.test/?device_token=abc&state=1&code=x#token=y"),
            "https://o.test/?device_token=***&state=1&code=***#token=***");
  // The text need not be a URL; a bare run of pairs is masked in the same way.
  EXPECT_EQ(zzui::MaskSignInSecrets("xyz&access_token=s3&id_token=s4&refresh_token=s5"),
            "xyz&access_token=***&id_token=***&refresh_token=***");
  EXPECT_EQ(zzui::MaskSignInSecrets("code=1"), "code=***");
  // Keys that merely end in a secret's name, and values, are left alone.
  EXPECT_EQ(zzui::MaskSignInSecrets("https://o.test/?zipcode=1&a=code=2&error=code"),
            "https://o.test/?zipcode=1&a=code=2&error=code");
}

}  // namespace
