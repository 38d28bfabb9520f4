/*
 * Pins down how a redirect URL is read, with two tables of cases. The first runs
 * ParseAuthorizationResultUrl and checks both its status and its out value, the second checks the
 * plain lookup by GetQueryParameterValue. Both show that only the query counts, not the path or
 * the fragment.
 */
#include "client/identity/AuthorizationResultUrl.h"

#include <gtest/gtest.h>

namespace {

using namespace zaruz::ruvodi::internal;

// A non-empty device_token wins over an error and gives 0; an empty one lets the error decide.
// Error texts are matched with their letter case, so "Access_Denied" falls to 7. Escapes stay
// undecoded, as in "a%2Bb".
TEST(AuthorizationResultUrlTest, StatusAndDeviceTokenOfTheRedirect) {
  struct Case {
    const char* url;
    int32_t status;
    const char* token;  // the out value afterwards (it starts as "old")
  };
  const Case cases[] = {
      {"https://app.example/done?device_token=dt.1.2", 0, "dt.1.2"},
      {"https://app.example/done?error=access_denied&device_token=dt", 0, "dt"},
      {"https://app.example/done?state=1&device_token=dt#frag&x=y", 0, "dt"},
      {"https://app.example/done?device_token=a%2Bb", 0, "a%2Bb"},
      {"https://app.example/done?device_token=&error=invalid_request", 2, "old"},
      {"https://app.example/done?error=access_denied", 1, "old"},
      {"https://app.example/done?error=invalid_client", 3, "old"},
      {"https://app.example/done?error=unauthorized_client", 4, "old"},
      {"https://app.example/done?error=unsupported_grant_type", 5, "old"},
      {"https://app.example/done?error=invalid_scope#x", 6, "old"},
      {"https://app.example/done?suberror=invalid_scope", 6, "old"},
      {"https://app.example/done?error=Access_Denied", 7, "old"},
      {"https://app.example/done?error=server_error", 7, "old"},
      {"https://app.example/done?state=1", 7, "old"},
      {"https://app.example/done#error=access_denied", 7, "old"},
      {"https://app.example/done/error=access_denied", 7, "old"},
      {"https://app.example/done?#device_token=dt", 7, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The start value shows that a non-zero status leaves the out value alone.
    std::string token = "old";
    EXPECT_EQ(ParseAuthorizationResultUrl(c.url, token), c.status);
    EXPECT_EQ(token, c.token);
  }
}

// A value runs to the next "&" or "#", so "a=x=y" gives "x=y". A missing name and an empty value
// both give "".
TEST(AuthorizationResultUrlTest, QueryParameterValue) {
  struct Case {
    const char* url;
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"https://h/p?a=1&b=2", "b", "2"},
      {"https://h/p?a=1&b=2#c=3", "c", ""},
      {"https://h/p?a=1&b=#x", "b", ""},
      {"https://h/p?a=x=y&b=2", "a", "x=y"},
      {"https://h/p", "a", ""},
      {"https://h/p?ab=1&b=2", "b", "1"},  // found inside the longer name first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(GetQueryParameterValue(c.url, c.name), c.value);
  }
}

}  // namespace
