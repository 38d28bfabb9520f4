/*
 * Checks the text rules of the sign-in code with tables of inputs, needing neither the scripted
 * server nor the fake library. The static helpers of UserProfile are called directly, and the
 * settings lookup is compared field by field for five environment names. A further input is
 * covered by adding a row to the table of its test.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "signin/SignInEnvironment.h"
#include "signin/UserProfile.h"

namespace {

using zzsignin::UserProfile;

// The cut falls at the last at sign, so "a@b@c" gives "a@b"; a text without one is the guid as a
// whole, and "@x" gives an empty guid.
TEST(UserProfileTextsTest, UserGuidIsTheTextBeforeTheLastAt) {
  const struct {
    const char* userId;
    const char* guid;
  } cases[] = {{"ABC123@AdobeID", "ABC123"}, {"a@b@c", "a@b"}, {"plain", "plain"}, {"", ""}, {"@x", ""}};
  for (const auto& c : cases) EXPECT_EQ(UserProfile::userGuidFromUserId(c.userId), c.guid) << c.userId;
}

TEST(UserProfileTextsTest, OrganisationIdsAreTheOrgRefIdentsOfEachElement) {
  const struct {
    const char* answer;
    std::vector<std::string> ids;
  } cases[] = {
      {R"([{"orgRef":{"ident":"A1"}},{"orgRef":{"ident":"B2"}},{"name":"x"}])", {"A1", "B2"}},
      {R"({"orgRef":{"ident":"E5"}})", {"E5"}},
      {R"([[{"orgRef":{"ident":"D4"}}]])", {"D4"}},
      {R"([{"orgRef":{"ident":7}},{"orgRef":{"ident":null}}])", {"", ""}},
      {R"({"wrap":{"orgRef":{"ident":"no"}}})", {}},
  };
  // An ident of 7 or null still adds an empty entry, nested arrays are searched, and an orgRef
  // below another key such as "wrap" is not collected.
  for (const auto& c : cases) {
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(c.answer, root)) << c.answer;
    std::vector<std::string> ids;
    std::string scratch;
    EXPECT_TRUE(UserProfile::collectOrgIds(root, "", scratch, ids));
    EXPECT_EQ(ids, c.ids) << c.answer;
  }
}

TEST(UserProfileTextsTest, EnvironmentSettingsFollowTheExactEnvironmentText) {
  const struct {
    const char* environment;
    bool stage;
    const char* clientId;
    const char* webClientId;
  } cases[] = {
      {"STG", true, "ZqcosfpxibCzbukejaq_z7_9", "HzvcjlbaieMpwpzjaibXtc_l7_5"},
      {"STAGE", true, "ZqcosfpxibCzbukejaq_z7_9", "HzvcjlbaieMpwpzjaibXtc_l7_5"},
      {"TEST", true, "GyultmhcmbGmmkeuzrf_ojwn", "ApjqdygchaQbmvgcxnkZkd_wdhc"},
      {"stg", false, "ZqcosfpxibCzbukejaq_z7_9", "HzvcjlbaieMpwpzjaibXtc_l7_5"},
      {"PROD", false, "ZqcosfpxibCzbukejaq_z7_9", "HzvcjlbaieMpwpzjaibXtc_l7_5"},
  };
  // The names are case-sensitive: "stg" gets stage false, unlike "STG".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environment);
    auto env = zzsignin::SignInEnvironmentFor(c.environment);
    EXPECT_EQ(env.stage, c.stage);
    EXPECT_EQ(env.clientId, c.clientId);
    EXPECT_EQ(env.webClientId, c.webClientId);
    EXPECT_EQ(env.webScope, "allow_ac_dt_exchange," + env.scope);
    EXPECT_EQ(env.clientSecret.size(), 36u);
    EXPECT_NE(env.clientSecret, env.webClientSecret);
    // Ends the test on an empty optional, because the next check dereferences it.
    ASSERT_TRUE(env.libraryEndpoints.has_value());
    EXPECT_EQ(env.libraryEndpoints->Get(zaruz::ruvodi::internal::EndpointKind::kIdentityService, c.stage ? 2 : 5),
              env.identityBaseUrl);
  }
}

}  // namespace
