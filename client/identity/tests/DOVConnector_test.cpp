// The identity connector's tables, throttle gate, parsers, outcome tables and
// addresses, without a network.

#include "client/identity/DOVConnector.h"

#include <gtest/gtest.h>

#include <memory>

#include "client/controller/RuvodiLibFactory.h"
#include "client/identity/DovThrottlingConfig.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using namespace zaruz::ruvodi::internal;
using zaruz::ruvodi::RuvodiLibConfig;
using zaruz::ruvodi::RuvodiLibFactory;

// Builds a connector from its own settings object. Id, secret and scope are the values that the
// tests vary to see whether two connectors share cached tokens.
std::unique_ptr<DOVConnector> DOVConnectorTestMake(const std::string& id, const std::string& secret,
                                                   const std::string& scope,
                                                   const std::string& host = "https://dov.zaruz.example") {
  auto settings = std::make_unique<DOVConnectorConfig>();
  settings->client_id = id;
  settings->client_secret = secret;
  settings->scope = scope;
  settings->host = host;
  return std::make_unique<DOVConnector>(std::move(settings));
}

// Gives each test its own log directory and a clock that moves by hand. The connector's tables are
// static and outlive any single connector, so state would leak from one test into the next without
// the teardown.
class DOVConnectorTest : public ::testing::Test {
 protected:
  // Puts back the process-wide state that tests touch: the token, profile and throttle tables, the
  // throttling settings and the factory with its configuration. GoogleTest runs this before it
  // destroys the fixture, so root_ still exists meanwhile.
  void TearDown() override {
    DOVConnector::ClearAllTables();
    DovThrottlingConfig::GetInstance().SetDefaults();
    RuvodiLibFactory::Reset();
  }
  // Milliseconds of the fixture's clock. Tests derive expiries from it and then call Advance,
  // which makes the boundary between fresh and stale exact.
  uint64_t now() const { return static_cast<uint64_t>(root_.clock.WallMillis()); }
  bool logged(const std::string& text) const {
    return zztest::FileHasLineWith(root_.logs + "/RuvodiClient_default.log", text);
  }

  zztest::LogRoot root_;
};

// The lookup takes two steps: settings and device token lead to a refresh token, and that leads to
// the access token. b saved nothing itself, so its hit proves that the tables are keyed by the
// values of the settings and not by the connector object.
TEST_F(DOVConnectorTest, ConnectorsWithEqualSettingsShareTokensOthersDoNot) {
  auto a = DOVConnectorTestMake("client", "secret", "openid,profile");
  auto b = DOVConnectorTestMake("client", "secret", "openid,profile");
  DOVConnector::SaveRefreshToken(a->GetConfig(), "device-token", "refresh-1");
  DOVConnector::SaveAccessToken("refresh-1", "access-1", now() + 1000, "{\"access_token\":\"access-1\"}");

  std::string token, text;
  EXPECT_EQ(b->FetchCachedAccessToken("device-token", token, text), DOV_SUCCESS);
  EXPECT_EQ(token, "access-1");
  EXPECT_EQ(text, "{\"access_token\":\"access-1\"}");

  // Settings that differ, also only in where one value ends and the next
  // begins, see nothing of it.
  for (const auto& other :
       {DOVConnectorTestMake("client", "secret", "openid"), DOVConnectorTestMake("clien", "tsecret", "openid,profile"),
        DOVConnectorTestMake("client", "secretopenid,profile", ""),
        DOVConnectorTestMake("client", "secret", "openid,profiledevice-")}) {
    // The second and third connectors spell the same characters as the first when id, secret and
    // scope are run together, so keys made by plain joining would collide.
    std::string none = "untouched";
    EXPECT_EQ(other->FetchCachedAccessToken("device-token", none), DOV_FAILURE) << other->GetConfig().scope;
    EXPECT_EQ(none, "untouched");
    // Aimed at the last connector: its scope ending in "device-" followed by "token" spells the
    // same as "openid,profile" followed by "device-token".
    EXPECT_EQ(DOVConnector::GetRefreshToken(other->GetConfig(), "token"), "");
  }
}

// The expiry is an exclusive bound. With an expiry of now + 1 the token is served, and one
// millisecond later, when both are equal, it is refused.
TEST_F(DOVConnectorTest, AnAccessTokenIsFreshOnlyBeforeItsExpiry) {
  auto connector = DOVConnectorTestMake("c", "s", "o");
  DOVConnector::SaveRefreshToken(connector->GetConfig(), "dt", "rt");
  DOVConnector::SaveAccessToken("rt", "at", now() + 1, "answer");
  std::string token;
  EXPECT_EQ(connector->FetchCachedAccessToken("dt", token), DOV_SUCCESS);
  root_.clock.Advance(1);  // expiry == now
  std::string text = "old";
  // Reset to a marker, since the first call left "at" here; only then can the check below show
  // that a failed fetch does not write the token.
  token = "kept";
  EXPECT_EQ(connector->FetchCachedAccessToken("dt", token, text), DOV_FAILURE);
  EXPECT_EQ(token, "kept");
  EXPECT_EQ(text, "answer");  // the stale entry's answer was read
  // The stale entry is gone; the refresh token stays.
  EXPECT_EQ(connector->FetchCachedAccessToken("dt", token, text), DOV_FAILURE);
  // The text went from "answer" to empty, so the call did write it, this time from a missing
  // entry. That is how the test sees that the first stale read removed the entry.
  EXPECT_EQ(text, "");
  EXPECT_EQ(DOVConnector::GetRefreshToken(connector->GetConfig(), "dt"), "rt");
}

// The access token is stored under the refresh token "rt", not under the device token. Removal can
// reach it only through a cached refresh token, so the first removal, with none cached, leaves it
// in place.
TEST_F(DOVConnectorTest, RemovingARefreshTokenDropsItsAccessToken) {
  auto connector = DOVConnectorTestMake("c", "s", "o");
  DOVConnector::SaveAccessToken("rt", "at", now() + 1000, "answer");
  DOVConnector::RemoveRefreshToken(connector->GetConfig(), "dt");  // none cached: nothing changes
  std::string token, text;
  uint64_t expiry = 0;
  DOVConnector::GetAccessTokenFromMap("rt", token, expiry, text);
  EXPECT_EQ(token, "at");

  DOVConnector::SaveRefreshToken(connector->GetConfig(), "dt", "rt");
  DOVConnector::RemoveRefreshToken(connector->GetConfig(), "dt");
  EXPECT_EQ(DOVConnector::GetRefreshToken(connector->GetConfig(), "dt"), "");
  // token and expiry still hold "at" and its expiry from the earlier read. The checks thus also
  // show that a miss overwrites both, with an empty text and 0.
  DOVConnector::GetAccessTokenFromMap("rt", token, expiry, text);
  EXPECT_EQ(token, "");
  EXPECT_EQ(expiry, 0u);
}

// Puts one entry into each of the refresh token, access token, profile and throttle tables, then
// clears through a connector with another client id. Clearing is therefore not limited to the
// entries of the connector it is called on.
TEST_F(DOVConnectorTest, ClearCachesOnAnyConnectorEmptiesEveryTable) {
  auto a = DOVConnectorTestMake("c", "s", "o");
  a->SetThrottling(true);
  DOVConnector::SaveRefreshToken(a->GetConfig(), "dt", "rt");
  DOVConnector::SaveAccessToken("rt", "at", now() + 1000, "answer");
  DOVConnector::SaveProfile("at", "{}", now() + 1000);
  // Throttling has to be on for this call to leave a state behind; otherwise the count of 0 at the
  // end would hold without any clearing.
  EXPECT_EQ(a->ThrottleRequest(DOVConnector::MakeRequestKey({"x"}), 0), DOV_SUCCESS);

  DOVConnectorTestMake("other", "s", "o")->ClearCaches();
  std::string token, text;
  uint64_t expiry = 1;
  EXPECT_EQ(DOVConnector::GetRefreshToken(a->GetConfig(), "dt"), "");
  DOVConnector::GetAccessTokenFromMap("rt", token, expiry, text);
  EXPECT_EQ(token, "");
  EXPECT_FALSE(DOVConnector::GetDOVProfileFromMap("at", text, expiry));
  EXPECT_EQ(DOVConnector::ThrottleStateCount(), 0u);
}

// The connector was made before the reset and is used again after it. It remains usable and only
// finds its cached tokens gone.
TEST_F(DOVConnectorTest, TheLibraryResetEmptiesTheTables) {
  auto connector = DOVConnectorTestMake("c", "s", "o");
  DOVConnector::SaveRefreshToken(connector->GetConfig(), "dt", "rt");
  DOVConnector::SaveAccessToken("rt", "at", now() + 1000, "answer");
  RuvodiLibFactory::GetInstance();
  ASSERT_TRUE(RuvodiLibFactory::Reset());
  std::string token;
  EXPECT_EQ(connector->FetchCachedAccessToken("dt", token), DOV_FAILURE);
}

// Thirty calls are far beyond the ten that the next test allows with throttling on, so a gate that
// counted regardless of the switch would fail here.
TEST_F(DOVConnectorTest, WithoutThrottlingTheGateKeepsNoState) {
  auto connector = DOVConnectorTestMake("c", "s", "o");
  const std::string key = DOVConnector::MakeRequestKey({"token", "c", "s", "o"});
  for (int i = 0; i < 30; ++i) EXPECT_EQ(connector->ThrottleRequest(key, 1), DOV_SUCCESS);
  EXPECT_EQ(DOVConnector::ThrottleStateCount(), 0u);
}

// Ten requests at seconds 0 to 9 pass, and the eleventh at second 10 is refused. Each of the ten
// comes from a new connector, so the count has to live in the shared table under the key and not
// in the object.
TEST_F(DOVConnectorTest, TheEleventhIdenticalRequestInAWindowIsRefusedUntilTheCachesAreCleared) {
  const std::string key = DOVConnector::MakeRequestKey({"token", "c", "s", "o"});
  // Short-lived connectors count in one state per key.
  for (int i = 0; i < 10; ++i) {
    auto connector = DOVConnectorTestMake("c", "s", "o");
    connector->SetThrottling(true);
    EXPECT_EQ(connector->ThrottleRequest(key, 1), DOV_SUCCESS) << i;
    root_.clock.Advance(1000);
  }
  auto connector = DOVConnectorTestMake("c", "s", "o");
  connector->SetThrottling(true);
  // The second argument, 1, returns in the expected log line as "Type: 1", next to the key and the
  // status number 41.
  EXPECT_EQ(connector->ThrottleRequest(key, 1), DOV_THROTTLED);
  EXPECT_TRUE(
      logged("Component=ruvodi-lib_RuvodiCommonLib Description=\"ThrottleRequest : Error returned 41: Too "
             "many similar request for same request key: " +
             key + " Type: 1\""));
  // Another key, or another kind's key, has a window of its own.
  EXPECT_EQ(connector->ThrottleRequest(DOVConnector::MakeRequestKey({"token2", "c", "s", "o"}), 1), DOV_SUCCESS);
  // The clock has not moved since the refusal, so the request passes again because the state was
  // dropped and not because the window ran out.
  connector->ClearCaches();
  EXPECT_EQ(connector->ThrottleRequest(key, 1), DOV_SUCCESS);
}

// {"ab", ""} and {"a", "b"} join to the same characters, and {"a"} differs from {"a", ""} only in
// the number of values; all have to give different keys.
TEST_F(DOVConnectorTest, RequestKeysSeparateTheirValues) {
  EXPECT_EQ(DOVConnector::MakeRequestKey({"a", "b"}), DOVConnector::MakeRequestKey({"a", "b"}));
  EXPECT_NE(DOVConnector::MakeRequestKey({"ab", ""}), DOVConnector::MakeRequestKey({"a", "b"}));
  EXPECT_NE(DOVConnector::MakeRequestKey({"a"}), DOVConnector::MakeRequestKey({"a", ""}));
  // Keys are written to the log when a request is refused, as the throttle test above shows. With
  // digits alone, a token used as input does not appear there in readable form.
  const std::string key = DOVConnector::MakeRequestKey({"eyJsecret.eyJtoken.sig"});
  EXPECT_EQ(key.find_first_not_of("0123456789"), std::string::npos) << key;
}

// expires_in is given the largest unsigned 64-bit number, which a signed or floating-point
// conversion would not keep. The unknown member "extra" must not disturb the read.
TEST_F(DOVConnectorTest, TheTokenAnswerIsReadMemberByMember) {
  auto connector = DOVConnectorTestMake("c", "s", "o");
  DOVTokenResponse r;
  ASSERT_EQ(connector->ParseDOVFetchAccessTokenResponse(
                R"({"access_token":"at","refresh_token":"rt","expires_in":18446744073709551615,"jump":"j",)"
                R"("error":"e","redirect_uri":"ru","userId":"u","authId":"a","first_name":"F","last_name":"L",)"
                R"("email":"m","countryCode":"DE","displayName":"D","account_type":"type1","extra":[1]})",
                r),
            DOV_SUCCESS);
  EXPECT_EQ(r.access_token, "at");
  EXPECT_EQ(r.refresh_token, "rt");
  EXPECT_EQ(r.expires_in, UINT64_MAX);
  EXPECT_EQ(r.jump, "j");
  EXPECT_EQ(r.error, "e");
  EXPECT_EQ(r.redirect_uri, "ru");
  EXPECT_EQ(r.userId, "u");
  EXPECT_EQ(r.authId, "a");
  EXPECT_EQ(r.first_name, "F");
  EXPECT_EQ(r.last_name, "L");
  EXPECT_EQ(r.email, "m");
  EXPECT_EQ(r.countryCode, "DE");
  EXPECT_EQ(r.displayName, "D");
  EXPECT_EQ(r.account_type, "type1");

  // Without an authId the record takes over the userId, here "u7". A number is read as its text,
  // null as an empty text, and a missing expires_in as 0.
  DOVTokenResponse d;
  ASSERT_EQ(connector->ParseDOVFetchAccessTokenResponse(R"({"userId":"u7","access_token":12,"error":null})", d),
            DOV_SUCCESS);
  EXPECT_EQ(d.authId, "u7");
  EXPECT_EQ(d.access_token, "12");
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(d.expires_in, 0u);
}

// The fields are filled beforehand to show that null counts as a successful read that overwrites
// them, unlike the failures in the next test. The authId stays empty too, since the earlier userId
// is not carried over.
TEST_F(DOVConnectorTest, ATokenAnswerOfNullReadsAsAnEmptyRecord) {
  auto connector = DOVConnectorTestMake("c", "s", "o");
  DOVTokenResponse r;
  r.access_token = "before";
  r.userId = "u1";
  EXPECT_EQ(connector->ParseDOVFetchAccessTokenResponse("null", r), DOV_SUCCESS);
  EXPECT_EQ(r.access_token, "");
  EXPECT_EQ(r.userId, "");
  EXPECT_EQ(r.authId, "");
  EXPECT_EQ(r.expires_in, 0u);
}

// An empty text counts as a wrong argument, anything else unreadable as a parse failure.
// expires_in has to be a non-negative number; unlike the text members it gets no conversion from a
// quoted number.
TEST_F(DOVConnectorTest, AnUnreadableTokenAnswerLeavesTheRecordAsItWas) {
  auto connector = DOVConnectorTestMake("c", "s", "o");
  const struct {
    const char* text;
    DOVConnectorStatus expected;
  } cases[] = {
      {"", DOV_INVALID_ARGUMENTS},
      {"not json", DOV_PARSE_FAILED},
      {"[\"access_token\"]", DOV_PARSE_FAILED},
      {R"({"access_token":{"a":1}})", DOV_PARSE_FAILED},
      {R"({"access_token":"at","expires_in":"86400000"})", DOV_PARSE_FAILED},
      {R"({"access_token":"at","expires_in":-1})", DOV_PARSE_FAILED},
      {R"({"access_token":"at","displayName":["x"]})", DOV_PARSE_FAILED},
  };
  for (const auto& c : cases) {
    DOVTokenResponse r;
    // In the last cases access_token is valid and a later member is not, so this marker survives
    // only if the record is changed after the whole answer has been read.
    r.access_token = "before";
    EXPECT_EQ(connector->ParseDOVFetchAccessTokenResponse(c.text, r), c.expected) << c.text;
    EXPECT_EQ(r.access_token, "before") << c.text;
  }
  EXPECT_TRUE(logged("ParseDOVFetchAccessTokenResponse : Parsing Failed"));
}

// Failures leave the out value alone, but "{}" succeeds and empties it. Success therefore does not
// promise a jump URL, and a caller has to check for an empty one.
TEST_F(DOVConnectorTest, ContinueTokenAnswersGiveTheirJumpUrl) {
  auto connector = DOVConnectorTestMake("c", "s", "o");
  std::string jump = "before";
  EXPECT_EQ(connector->ParseDOVFetchContinueTokenResponse("", jump), DOV_INVALID_ARGUMENTS);
  EXPECT_EQ(connector->ParseDOVFetchContinueTokenResponse("{", jump), DOV_PARSE_FAILED);
  EXPECT_EQ(jump, "before");
  EXPECT_EQ(connector->ParseDOVFetchContinueTokenResponse(R"({"jump":"https://j.example/x?a=1"})", jump), DOV_SUCCESS);
  EXPECT_EQ(jump, "https://j.example/x?a=1");
  EXPECT_EQ(connector->ParseDOVFetchContinueTokenResponse("{}", jump), DOV_SUCCESS);
  EXPECT_EQ(jump, "");
}

TEST_F(DOVConnectorTest, ErrorTextsOfABadRequestMapToTheirStatus) {
  // The statuses by number, as callers and the logs see them: a status
  // renumbered or a text mapped to its neighbour's status shows here.
  const std::pair<const char*, int> table[] = {
      {"invalid_credentials", 39},
      {"login_deny", 39},
      {"invalid_client", 19},
      {"invalid_scope", 23},
      {"unauthorized_client", 21},
      {"unsupported_grant_type", 24},
      {"invalid_grant", 20},
      {"access_denied", 3},
      {"access_denied_non_t1", 37},
      {"access_denied_t1", 38},
      {"unsupported_response_type", 22},
      {"dov_acct_password_update", 34},
      {"dov_acct_dob_age", 36},
      {"dov_subs_no_sub", 33},
      {"dov_acct_migrate", 35},
      {"dov_subs_actreq", 32},
      {"dov_acct_actreq", 30},
      {"dov_acct_disabled", 31},
      {"dov_acct_evs", 29},
      {"dov_acct_terms", 28},
      {"bad_request", 26},
      {"invalid_request", 25},
      // Compared exactly; anything else is an unknown service error.
      {"", 39},
      {"Invalid_Grant", 39},
      {"something_new", 39},
  };
  // 39 is both the status of "invalid_credentials" and "login_deny" and the fallback, so the
  // number alone does not tell a known refusal from an unknown text.
  for (const auto& [text, status] : table)
    EXPECT_EQ(static_cast<int>(DOVConnector::MapDOVErrorText(text)), status) << text;

  // A body that is empty, not JSON, not an object or without a readable error gives "", which the
  // table above maps to 39.
  EXPECT_EQ(DOVConnector::ExtractErrorText(R"({"error":"invalid_grant","x":1})"), "invalid_grant");
  for (const char* body : {"", "<html>", "[1]", R"({"error":{"a":1}})", R"({"other":1})"})
    EXPECT_EQ(DOVConnector::ExtractErrorText(body), "") << body;
}

// Leading blanks are skipped and digits are taken up to the first other character, so "30 seconds"
// gives "30". The date form starts with no digit and counts as not found. Only the exact and the
// lower-case spelling of the header name are looked for.
TEST_F(DOVConnectorTest, RetryAfterHeadersBecomeTheRetryAfterAnswer) {
  const struct {
    HttpFieldList headers;
    bool found;
    std::string seconds;
  } cases[] = {
      {{{"Retry-After", "120"}}, true, "120"},
      {{{"retry-after", " 5"}}, true, "5"},
      {{{"Retry-After", "30 seconds"}}, true, "30"},
      {{{"retry-after", "7"}, {"Retry-After", "9"}}, true, "9"},  // the exact spelling first
      {{{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}, false, ""},
      {{{"RETRY-AFTER", "5"}}, false, ""},
      {{}, false, ""},
  };
  for (const auto& c : cases) {
    std::string text = "before";
    EXPECT_EQ(DOVConnector::ExtractRetryAfterValueFromDovResponseHeader(c.headers, text), c.found) << c.seconds;
    if (!c.found) {
      EXPECT_EQ(text, "before");
      continue;
    }
    // The out value is itself a JSON text, an object with a single member that holds the seconds
    // as text and not as a number.
    Json::Value answer;
    ASSERT_TRUE(Json::Reader().parse(text, answer)) << text;
    EXPECT_EQ(answer.getMemberNames(), std::vector<std::string>{"Retry-After"});
    EXPECT_EQ(answer["Retry-After"].asString(), c.seconds);
  }
}

// The spellings are the name as given, all lower case and all upper case. The name as given wins
// even when another spelling comes earlier in the list, and an empty value does not end the
// search. "X-Debug-ID" is none of the three when "X-DEBUG-ID" is asked for, so it is not found.
TEST_F(DOVConnectorTest, DebugIdsAreFoundInAnyOfThreeSpellings) {
  const HttpFieldList exact{{"x-debug-id", "lower"}, {"X-DEBUG-ID", "exact"}};
  EXPECT_EQ(DOVConnector::GetResponseHeaderAnyCase(exact, "X-DEBUG-ID"), "exact");
  EXPECT_EQ(DOVConnector::GetResponseHeaderAnyCase({{"x-debug-id", "lower"}}, "X-Debug-Id"), "lower");
  EXPECT_EQ(DOVConnector::GetResponseHeaderAnyCase({{"X-Debug-Id", ""}, {"X-DEBUG-ID", "upper"}}, "X-Debug-Id"),
            "upper");
  EXPECT_EQ(DOVConnector::GetResponseHeaderAnyCase({{"X-Debug-ID", "mixed"}}, "X-DEBUG-ID"), "");
  EXPECT_EQ(DOVConnector::GetResponseHeaderAnyCase(exact, ""), "");
}

// An empty jump URL is refused before the out value is touched. Otherwise the jump URL becomes
// entryUrl and the second argument interceptUrl.
TEST_F(DOVConnectorTest, TheJumpUrlWorkflowText) {
  auto connector = DOVConnectorTestMake("c", "s", "o");
  std::string workflow = "before";
  EXPECT_EQ(connector->GetJumpUrlWorkflow("", "https://back.example/", workflow), DOV_INVALID_URL);
  EXPECT_EQ(workflow, "before");

  ASSERT_EQ(connector->GetJumpUrlWorkflow("https://jump.example/a?b=\"c\"", "https://back.example/x", workflow),
            DOV_SUCCESS);
  // The comparison covers the whole text, with its tabs, sorted members, escaped quotes and fixed
  // instanceId. A changed writer setting fails here even if the JSON means the same.
  EXPECT_EQ(workflow,
            "{\n"
            "\t\"chainedWorkflow\" : false,\n"
            "\t\"entryUrl\" : \"https://jump.example/a?b=\\\"c\\\"\",\n"
            "\t\"id\" : \"jump_url_handling_required\",\n"
            "\t\"initialContent\" : \"Loading...\",\n"
            "\t\"initialDimensions\" : \n\t{\n\t\t\"height\" : 600,\n\t\t\"width\" : 800\n\t},\n"
            "\t\"instanceId\" : \"72206909-cee0-48a5-9551-b4881e9baa58\",\n"
            "\t\"interceptUrl\" : \"https://back.example/x\",\n"
            "\t\"maxDimensions\" : \n\t{\n\t\t\"height\" : 600,\n\t\t\"width\" : 800\n\t},\n"
            "\t\"minDimensions\" : \n\t{\n\t\t\"height\" : 600,\n\t\t\"width\" : 800\n\t},\n"
            "\t\"retryOnAbort\" : false,\n"
            "\t\"type\" : \"EMBEDDED_BROWSER_WORKFLOW\",\n"
            "\t\"version\" : \"1\"\n"
            "}");

  // The default: the redirect address a configuration has when the
  // application gives none.
  RuvodiLibFactory::SetLibConfig(std::make_unique<RuvodiLibConfig>("cid", "sec", "sco", "App", "1.0", "profile", "mode",
                                                                   "1.27.0.11", "Linux", "12", 5));
  ASSERT_EQ(connector->GetJumpUrlWorkflow("https://jump.example/", "", workflow), DOV_SUCCESS);
  Json::Value parsed;
  ASSERT_TRUE(Json::Reader().parse(workflow, parsed));
  EXPECT_EQ(parsed["interceptUrl"].asString(), RuvodiLibFactory::GetLibConfig()->GetRedirectUri());
  // Needed beside the comparison above, which would also hold if both addresses were empty.
  EXPECT_FALSE(parsed["interceptUrl"].asString().empty());
}

// Values are form-encoded: a blank becomes "+", and "/" becomes "%2f" with lower-case hex digits,
// so "device id/1" turns into "device+id%2f1". An empty device id keeps its parameter with nothing
// behind the equals sign.
TEST_F(DOVConnectorTest, AuthorizeAndLogoutAddresses) {
  auto connector = DOVConnectorTestMake("client 1", "s", "o", "https://dov.zaruz.example");
  EXPECT_EQ(connector->GetAuthorizeUrl("device id/1"),
            "https://dov.zaruz.example/dov/authorize/v1?client_id=client+1&response_type=device&device_id="
            "device+id%2f1&prompt=none");
  EXPECT_EQ(
      connector->GetAuthorizeUrl(""),
      "https://dov.zaruz.example/dov/authorize/v1?client_id=client+1&response_type=device&device_id=&prompt=none");
  // Without a library configuration there is no redirect address.
  EXPECT_EQ(connector->GetLogoutUrl(),
            "https://dov.zaruz.example/dov/logout/v1?client_id=client+1&redirect_uri=&prompt=none");
  RuvodiLibFactory::SetLibConfig(std::make_unique<RuvodiLibConfig>("cid", "sec", "sco", "App", "1.0", "profile", "mode",
                                                                   "1.27.0.11", "Linux", "12", 5));
  // The same connector now gives a redirect address, so the library configuration is consulted on
  // each call and not stored when the connector is made.
  EXPECT_EQ(connector->GetLogoutUrl(),
            "https://dov.zaruz.example/dov/logout/v1?client_id=client+1&redirect_uri=https%3a%2f%2finstaller.zaruz."
            "example%2fruvodi%2fsignin-complete&prompt=none");
}

// The arguments are scope, client id and secret, in that order, and since all are texts a swap
// would compile. Without a configuration, empty arguments and the host stay empty, and throttling
// is off until it is switched on.
TEST_F(DOVConnectorTest, TheFactoryFillsEmptySettingsFromTheConfiguration) {
  auto bare = RuvodiLibFactory::MakeDOVConnector("", "given-id", "");
  EXPECT_EQ(bare->GetConfig().client_id, "given-id");
  EXPECT_EQ(bare->GetConfig().client_secret, "");
  EXPECT_EQ(bare->GetConfig().host, "");
  EXPECT_FALSE(bare->IsThrottlingEnabled());

  RuvodiLibFactory::SetLibConfig(std::make_unique<RuvodiLibConfig>("cid", "sec", "sco", "App", "1.0", "profile", "mode",
                                                                   "1.27.0.11", "Linux", "12", 2));
  // Each setting is filled separately: the given id stays while secret and scope come from the
  // configuration. The call with "my-scope" below checks the reverse, where only the id is filled
  // in.
  auto made = RuvodiLibFactory::MakeDOVConnector("", "own-id", "");
  EXPECT_EQ(made->GetConfig().client_id, "own-id");
  EXPECT_EQ(made->GetConfig().client_secret, "sec");
  EXPECT_EQ(made->GetConfig().scope, "sco");
  EXPECT_EQ(made->GetConfig().host, RuvodiLibFactory::GetLibConfig()->GetDovBaseUrl());
  auto scoped = RuvodiLibFactory::MakeDOVConnector("my-scope", "", "my-secret");
  EXPECT_EQ(scoped->GetConfig().client_id, "cid");
  EXPECT_EQ(scoped->GetConfig().client_secret, "my-secret");
  EXPECT_EQ(scoped->GetConfig().scope, "my-scope");
}

}  // namespace
