// The launch-time sign-in routing over fakes of the principal manager and the
// identity connector, with the real session store.

#include "client/identity/LaunchSignInRouter.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>

#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/tests/support/ScriptedIdentityServices.h"
#include "client/platform/InMemoryStorage.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using namespace zaruz::ruvodi::internal;
using LaunchKind = LaunchSignInOutcome::Kind;

// Start of the response in results that the router makes up itself. The cached GUID follows in
// URL-encoded form: "A B/c" becomes "A+B%2fc".
constexpr const char kLaunchMockedPrefix[] = "ruvodi_lib://workflow_result?trigger_code=app_launch&cached_guid=";

// Gives each test a router over scripted fakes. The session store is the real process-wide
// singleton, so state set by one test would reach the next if TearDown didn't clear it.
class LaunchSignInRouterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    InMemoryStorage::GetInstance().Reset();
    InMemoryStorage::GetInstance().SetLocalSignoutOverride(false);
    zaruz::ruvodi::RuvodiLibFactory::Reset();
  }
  // Each maker returns a new fake over the same shared script, so a test can change the script at
  // any time and still inspect the calls afterwards. The lambdas capture the fixture, so a router
  // must not outlive it.
  LaunchSignInRouter router() {
    IdentityCollaborators with;
    with.makeIdentityConnector = [this] { return std::make_unique<zztest::ScriptedIdentityConnector>(identity); };
    with.makePrincipalManager = [this] { return std::make_unique<zztest::ScriptedPrincipalManager>(principal); };
    with.identifierForDOVInteraction = [] { return std::string("dov-identifier"); };
    with.handleTokenInvalidation = [this] { ++invalidations; };
    return LaunchSignInRouter(with);
  }

  zztest::LogRoot root;
  std::shared_ptr<zztest::ScriptedIdentityScript> identity = std::make_shared<zztest::ScriptedIdentityScript>();
  std::shared_ptr<zztest::ScriptedPrincipalScript> principal = std::make_shared<zztest::ScriptedPrincipalScript>();
  int invalidations = 0;
};

TEST_F(LaunchSignInRouterTest, DecisionTable) {
  // The first fields are the inputs: what the stored principal yields, what the token exchange
  // answers (`d`, reached only when principalStatus is 0), the mode, and the session state. The
  // rest is the expected outcome.
  struct Case {
    const char* what;
    int principalStatus;
    DOVConnectorStatus d;
    int mode;
    const char* cachedGuid;
    const char* pending;  // id of the caller's pending result, "" for none
    bool override;
    // Expected:
    LaunchKind kind;
    int status;
    const char* route;     // id of the routed result, "" for none
    const char* response;  // of the routed result, "" when not checked
    // Calls of the invalidation handler: one when the stored principal is unusable (status 3), two
    // when the exchange refuses the device token or reports a changed password.
    int invalidations;
    // Whether the caller still owns its pending result afterwards. A kept result means the router
    // took no decision that used it up; it can also be gone without being routed, as when
    // "signin_user" gives way to "cached_user_token_removed". With nothing pending this is false.
    bool pendingKept;
  } cases[] = {
      {"no principal, mode 0, a cached GUID", 6, DOV_SUCCESS, 0, "A B/c", "signin_user", false, LaunchKind::kRoute, 0,
       "cached_user_token_removed", "A+B%2fc", 0, false},
      {"no principal, mode 0, no cached GUID", 6, DOV_SUCCESS, 0, "", "signin_user", false, LaunchKind::kRoute, 0,
       "signin_user", "", 0, false},
      {"no principal, mode 0, nothing pending", 6, DOV_SUCCESS, 0, "", "", false, LaunchKind::kRoute, 0, "", "", 0, false},
      {"no principal, mode 1, override set", 6, DOV_SUCCESS, 1, "", "", true, LaunchKind::kRoute, 0, "", "", 0, false},
      {"no principal, mode 1, override not set", 6, DOV_SUCCESS, 1, "", "x", false, LaunchKind::kStatus, 220, "", "", 0,
       false},
      {"unusable principal, mode 2", 3, DOV_SUCCESS, 2, "g", "", false, LaunchKind::kStatus, 220, "", "", 1, false},
      {"unusable principal, mode 0", 3, DOV_SUCCESS, 0, "g", "", false, LaunchKind::kRoute, 0,
       "cached_user_token_removed", "g", 1, false},
      {"principal unreadable", 2, DOV_SUCCESS, 0, "g", "x", false, LaunchKind::kStatus, 248, "", "", 0, true},
      {"same user in another case", 0, DOV_SUCCESS, 0, "abc-DEF", "x", false, LaunchKind::kSignedIn, 0, "", "", 0, true},
      {"another user, mode 0", 0, DOV_SUCCESS, 0, "g1", "x", false, LaunchKind::kRoute, 0, "cached_user_changed",
       "g1&token_guid=ABC-def", 0, false},
      {"another user, mode 1", 0, DOV_SUCCESS, 1, "g1", "x", false, LaunchKind::kSignedIn, 0, "", "", 0, true},
      {"device token refused, signing in", 0, DOV_ACCESS_DENIED, 2, "", "signin_user", false, LaunchKind::kRoute, 0,
       "signin_user", "", 2, false},
      {"device token refused, signing out", 0, DOV_ACCESS_DENIED, 2, "", "signout_user", false, LaunchKind::kStatus, 220,
       "", "", 2, false},
      {"password changed, mode 0, a cached GUID", 0, DOV_ACCT_PASSWORD_UPDATE, 0, "g", "x", false, LaunchKind::kRoute, 0,
       "cached_user_token_invalidated", "g", 2, false},
      {"proxy", 0, DOV_PROXY_ERROR, 0, "", "x", false, LaunchKind::kStatus, 103, "", "", 0, true},
      {"identity workflow", 0, DOV_JUMP_URL_REQUIRED, 0, "", "x", false, LaunchKind::kStatus, 317, "", "", 0, true},
      {"other failure", 0, DOV_NETWORK_ERROR, 0, "", "x", false, LaunchKind::kStatus, 248, "", "", 0, true},
  };
  for (const Case& c : cases) {
    InMemoryStorage& session = InMemoryStorage::GetInstance();
    // Clears what the previous case stored, so it must come before the inputs are set.
    session.Reset();
    session.SetCachedGuid(c.cachedGuid);
    session.SetLocalSignoutOverride(c.override);
    principal->status = c.principalStatus;
    identity->fetchCalls.clear();
    DOVTokenResponse token;
    token.userId = "ABC-def";
    // Every case supplies a jump workflow and a user id, even where the exchange is not expected
    // to run, so the checks below also show that they are ignored when they should be.
    identity->fetches = {{c.d, "", "{\"jump\":\"w\"}", token}};
    invalidations = 0;
    std::unique_ptr<WorkflowResult> pending;
    // An empty id leaves the pointer null, which is how a caller without a pending result looks to
    // the router.
    if (*c.pending) pending = std::make_unique<WorkflowResult>(c.pending, "i", "1", "T", "r");

    LaunchSignInOutcome outcome = router().GetDeviceTokenAndProfile(pending, c.mode);
    ASSERT_EQ(outcome.kind, c.kind) << c.what;
    EXPECT_EQ(invalidations, c.invalidations) << c.what;
    EXPECT_EQ(pending != nullptr, c.pendingKept) << c.what;
    // The token exchange runs exactly once if the principal could be read, and not at all
    // otherwise.
    EXPECT_EQ(identity->fetchCalls.size(), c.principalStatus == 0 ? 1u : 0u) << c.what;
    if (c.kind == LaunchKind::kStatus) {
      EXPECT_EQ(outcome.status, c.status) << c.what;
      EXPECT_EQ(outcome.text, c.status == 317 ? "{\"jump\":\"w\"}" : "") << c.what;
      // A failed exchange carries the connector's status (a network failure
      // stays visible behind 248); a refusal of the stored principal does not.
      const bool exchangeFailed = c.principalStatus == 0 && (c.status == 103 || c.status == 248);
      // Status 248 has two sources. With DOV_NETWORK_ERROR it carries that connector status, but
      // with principal status 2 no exchange took place and the field stays 0.
      EXPECT_EQ(outcome.connectorStatus, exchangeFailed ? static_cast<int>(c.d) : 0) << c.what;
    } else if (c.kind == LaunchKind::kRoute) {
      // A route outcome may come without a result: in mode 0 with no cached GUID and nothing
      // pending, the route is null and counts as "".
      EXPECT_EQ(outcome.route ? outcome.route->GetId() : "", c.route) << c.what;
      if (*c.response) {
        ASSERT_TRUE(outcome.route) << c.what;
        // When another user comes back, both ids are in the response: cached "g1" and token user
        // "ABC-def" give "g1&token_guid=ABC-def" after the prefix.
        EXPECT_EQ(outcome.route->GetResponse(), kLaunchMockedPrefix + std::string(c.response)) << c.what;
        EXPECT_EQ(outcome.route->GetType(), "MOCKED_WORKFLOW") << c.what;
        EXPECT_EQ(outcome.route->GetInstanceId(), c.route) << c.what;
        EXPECT_EQ(outcome.route->GetVersion(), "1") << c.what;
      }
    } else {
      EXPECT_EQ(session.GetPrincipal(), principal->deviceToken) << c.what;
      EXPECT_EQ(session.GetDeviceIdentifier(), "dov-identifier") << c.what;
    }
    // The current GUID is set by any successful exchange, even one that ends in a route because
    // the user changed. The principal is different: it is stored only when the outcome is signed
    // in.
    EXPECT_EQ(session.GetCurrentGuid(), c.d == DOV_SUCCESS && c.principalStatus == 0 ? "ABC-def" : "") << c.what;
    if (c.kind != LaunchKind::kSignedIn) {
      EXPECT_EQ(session.GetPrincipal(), "") << c.what;
    }
  }
}

// No cached GUID is set here, so mode 0 has no other user to compare with and signs in directly.
TEST_F(LaunchSignInRouterTest, SignedInCarriesTheProfileOfTheTokenAnswer) {
  DOVTokenResponse token;
  token.access_token = "eyJaccess.eyJtoken.sig";
  token.userId = "u1";
  token.authId = "a1";
  token.email = "e@x";
  token.first_name = "Ada";
  token.last_name = "Lovelace";
  token.displayName = "Ada L";
  token.countryCode = "GB";
  token.account_type = "type2";
  identity->fetches = {{DOV_SUCCESS, "", "", token}};
  std::unique_ptr<WorkflowResult> pending;
  LaunchSignInOutcome outcome = router().GetDeviceTokenAndProfile(pending, 0);
  ASSERT_EQ(outcome.kind, LaunchKind::kSignedIn);
  // Compared as exact text, so member order, tabs and spacing count. Token fields change names on
  // the way, for example first_name to firstName and account_type to accountType, and the access
  // token is not part of the profile.
  EXPECT_EQ(outcome.text,
            "{\n\t\"accountType\" : \"type2\",\n\t\"authId\" : \"a1\",\n\t\"countryCode\" : \"GB\",\n"
            "\t\"displayName\" : \"Ada L\",\n\t\"email\" : \"e@x\",\n\t\"firstName\" : \"Ada\",\n"
            "\t\"lastName\" : \"Lovelace\",\n\t\"userId\" : \"u1\"\n}");
  ASSERT_EQ(identity->fetchCalls.size(), 1u);
  // The exchange must be given the stored device token together with the identifier from the
  // collaborator.
  EXPECT_EQ(identity->fetchCalls[0], std::make_pair(principal->deviceToken, std::string("dov-identifier")));
}

// Ids are compared whole and case-sensitively: "signout_user_without_confirmation" gives 1
// although it begins with the id for 0, and "Signin_User" gives 7, the code for anything unknown.
TEST_F(LaunchSignInRouterTest, TriggerCodesAreExactIds) {
  const std::pair<const char*, int> cases[] = {
      {"signout_user", 0},         {"signout_user_without_confirmation", 1}, {"signin_user", 2},
      {"device_token_removed", 3}, {"device_token_invalidated", 4},          {"device_token_changed", 5},
      {"device_token_added", 6},   {"Signin_User", 7},                       {"", 7},
  };
  for (const auto& [id, code] : cases) {
    WorkflowResult result(id, "i", "1", "T", "r");
    EXPECT_EQ(LaunchSignInRouter::ParseTriggerCode(&result), code) << id;
  }
  // A null result is allowed and counts as unknown.
  EXPECT_EQ(LaunchSignInRouter::ParseTriggerCode(nullptr), 7);
}

}  // namespace
