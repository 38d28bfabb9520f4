/*
 * Checks which environment numbers have base URLs, that the paths are the same for all the numbers
 * tried, and which replacement URLs are accepted. EndpointBaseUrls holds one URL for each kind and
 * environment and is changed through Set; a ZaruzEndpointConfig built with such a table answers
 * from it, and one built without it gives the built-in URLs. Each test, and each row of the URL
 * table, starts from a fresh EndpointBaseUrls, so no replacement leaks into another check.
 */
#include "client/identity/ZaruzEndpointConfig.h"

#include <gtest/gtest.h>

namespace {

using namespace zaruz::ruvodi::internal;

// Environments 1 and 2 share the DOV and ingest hosts but have their own workflow and log
// collection hosts, so a change to one shared URL must be made for both.
TEST(ZaruzEndpointConfigTest, BuiltInBaseUrlsPerEnvironment) {
  ZaruzEndpointConfig dev(1), stage(2), prod(5);
  EXPECT_EQ(dev.GetDovBaseUrl(), stage.GetDovBaseUrl());
  EXPECT_EQ(dev.GetIngestUrl(), stage.GetIngestUrl());
  EXPECT_NE(dev.GetWorkflowServiceBaseUrl(), stage.GetWorkflowServiceBaseUrl());
  EXPECT_NE(dev.GetLogCollectionServiceBaseUrl(), stage.GetLogCollectionServiceBaseUrl());
  EXPECT_NE(stage.GetDovBaseUrl(), prod.GetDovBaseUrl());
  EXPECT_EQ(prod.GetDovBaseUrl(), "https://dov.zaruz.example");
  EXPECT_EQ(prod.GetIngestUrl(), "https://ingest.zaruz.example/ingest");
  for (const ZaruzEndpointConfig* c : {&dev, &stage, &prod}) {
    for (const std::string& base : {c->GetWorkflowServiceBaseUrl(), c->GetLogCollectionServiceBaseUrl(),
                                     c->GetDovBaseUrl()}) {
      EXPECT_EQ(base.rfind("https://", 0), 0u) << base;
      // Base and path are joined by plain concatenation and the paths begin with a slash, so a
      // slash at the end of the base would be doubled. The ingest URL is not in this loop: it
      // already includes its path.
      EXPECT_NE(base.back(), '/') << base;
    }
  }
  EXPECT_EQ(prod.GetDovBaseUrl() + prod.GetDovTokenPath(), "https://dov.zaruz.example/dov/token/v1");
}

// Tries numbers below, between and above the known ones. Construction still succeeds, so an
// unknown environment shows only as an empty base URL, and base plus path would then be a bare
// path with no host.
TEST(ZaruzEndpointConfigTest, OtherEnvironmentsHaveNoBaseUrlsButTheSamePaths) {
  for (int id : {0, 3, 4, 6, -1}) {
    ZaruzEndpointConfig c(id);
    EXPECT_EQ(c.GetWorkflowServiceBaseUrl(), "") << id;
    EXPECT_EQ(c.GetLogCollectionServiceBaseUrl(), "") << id;
    EXPECT_EQ(c.GetDovBaseUrl(), "") << id;
    EXPECT_EQ(c.GetIngestUrl(), "") << id;
    EXPECT_EQ(c.GetLogCollectionPath(), "/obrim/v1");
    EXPECT_EQ(c.GetPostAuthWorkflowPath(), "/v1/workflow/post_auth");
    EXPECT_EQ(c.GetManageAccountWorkflowPath(), "/v1/workflow/manage_account");
    EXPECT_EQ(c.GetAlternateUserWorkflowPath(), "/v1/workflow/auth/alternate_user");
    EXPECT_EQ(c.GetErrorNotificationWorkflowPath(), "/v1/workflow/error_notification");
    EXPECT_EQ(c.GetAdhocWorkflowPath(), "/workflow/adhoc/v1");
    EXPECT_EQ(c.GetDovTokenPath(), "/dov/token/v1");
    EXPECT_EQ(c.GetDovProfilePath(), "/dov/profile/v1");
    EXPECT_EQ(c.GetDovInvalidateTokenPath(), "/dov/invalidate_token/v1");
    EXPECT_EQ(c.GetDovJumpTokenPath(), "/dov/jumptoken/v1");
    EXPECT_EQ(c.GetDovAuthorizePath(), "/dov/authorize/v1");
    EXPECT_EQ(c.GetDovLogoutPath(), "/dov/logout/v1");
  }
}

TEST(ZaruzEndpointConfigTest, HandedInUrlsMustBeSecureOrStayOnThisMachine) {
  struct Case {
    EndpointKind kind;
    int environment;
    const char* url;
    bool taken;
    // Compared only when the URL is taken; a refused row is checked against the earlier value.
    const char* stored;
  };
  // Plain http passes only for loopback hosts: anything in 127.x.x.x, localhost or [::1]. The name
  // 127.0.0.1.example.test shows that comparing the first characters is not enough. Slashes at the
  // end are removed, even two. A path is kept for the ingest kind but refused for the identity
  // service, as are a user name, a query, a missing scheme and an environment without built-in
  // URLs.
  const Case cases[] = {
      {EndpointKind::kIdentityService, 5, "http://127.0.0.1:8080", true, "http://127.0.0.1:8080"},
      {EndpointKind::kIdentityService, 5, "http://127.9.0.1:8080/", true, "http://127.9.0.1:8080"},
      {EndpointKind::kIdentityService, 5, "http://localhost:81", true, "http://localhost:81"},
      {EndpointKind::kIdentityService, 5, "http://[::1]:81", true, "http://[::1]:81"},
      {EndpointKind::kIdentityService, 5, "https://dov.example.test:8443//", true, "https://dov.example.test:8443"},
      {EndpointKind::kIngest, 5, "http://127.0.0.1:9/ingest", true, "http://127.0.0.1:9/ingest"},
      {EndpointKind::kIdentityService, 5, "http://dov.example.test", false, ""},
      {EndpointKind::kIdentityService, 5, "http://127.0.0.1.example.test", false, ""},
      {EndpointKind::kIdentityService, 5, "http://10.0.0.1:80", false, ""},
      {EndpointKind::kIdentityService, 5, "ftp://127.0.0.1", false, ""},
      {EndpointKind::kIdentityService, 5, "https://u:p@dov.example.test", false, ""},
      {EndpointKind::kIdentityService, 5, "https://dov.example.test/base", false, ""},
      {EndpointKind::kIdentityService, 5, "https://dov.example.test?x=1", false, ""},
      {EndpointKind::kIdentityService, 5, "dov.example.test", false, ""},
      {EndpointKind::kIdentityService, 5, "", false, ""},
      {EndpointKind::kIdentityService, 3, "https://dov.example.test", false, ""},
      {EndpointKind::kIdentityService, 6, "https://dov.example.test", false, ""},
  };
  for (const auto& c : cases) {
    EndpointBaseUrls urls;
    // Read before Set, so that a refused URL can be shown to leave the entry as it was and not
    // clear it.
    const std::string before = urls.Get(c.kind, c.environment);
    EXPECT_EQ(urls.Set(c.kind, c.environment, c.url), c.taken) << c.url;
    EXPECT_EQ(urls.Get(c.kind, c.environment), c.taken ? c.stored : before) << c.url;
  }
}

// Each kind gets a different port, so a getter that reads the wrong kind's entry fails.
TEST(ZaruzEndpointConfigTest, AnEndpointConfigurationUsesItsTable) {
  EndpointBaseUrls urls;
  ASSERT_TRUE(urls.Set(EndpointKind::kWorkflowService, 2, "http://127.0.0.1:1"));
  ASSERT_TRUE(urls.Set(EndpointKind::kLogCollectionService, 2, "http://127.0.0.1:2"));
  ASSERT_TRUE(urls.Set(EndpointKind::kIdentityService, 2, "http://127.0.0.1:3"));
  ASSERT_TRUE(urls.Set(EndpointKind::kIngest, 2, "http://127.0.0.1:4/ingest"));
  // Both are built after the table is filled; the test says nothing about changes made to the
  // table later.
  ZaruzEndpointConfig stage(2, urls), dev(1, urls);
  EXPECT_EQ(stage.GetWorkflowServiceBaseUrl(), "http://127.0.0.1:1");
  EXPECT_EQ(stage.GetLogCollectionServiceBaseUrl(), "http://127.0.0.1:2");
  EXPECT_EQ(stage.GetDovBaseUrl(), "http://127.0.0.1:3");
  EXPECT_EQ(stage.GetIngestUrl(), "http://127.0.0.1:4/ingest");
  EXPECT_EQ(dev.GetDovBaseUrl(), ZaruzEndpointConfig(1).GetDovBaseUrl());  // untouched
}

}  // namespace
