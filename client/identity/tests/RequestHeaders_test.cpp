/*
 * Checks the header list built for a request: the names, their order, and which inputs replace the
 * defaults. AddDefaultHeaders appends to the caller's list, and BuildRequestHeaders puts
 * Authorization in front and then adds either the caller's extra headers or the defaults. The
 * library configuration is static state in the factory, so the fixture resets it after a test; the
 * second test relies on finding none.
 */
#include "client/identity/RequestHeaders.h"

#include <gtest/gtest.h>

#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/tests/support/LogRoot.h"

namespace {

using namespace zaruz::ruvodi::internal;
using zaruz::ruvodi::RuvodiLibConfig;
using zaruz::ruvodi::RuvodiLibFactory;

std::vector<std::string> headerNames(const HttpFieldList& headers) {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

class RequestHeadersTest : public ::testing::Test {
 protected:
  void TearDown() override { RuvodiLibFactory::Reset(); }
  zztest::LogRoot root_;
};

TEST_F(RequestHeadersTest, DefaultHeadersInOrder) {
  RuvodiLibFactory::SetLibConfig(std::make_unique<RuvodiLibConfig>(
      "client-1", "secret", "openid", "App", "1.0", "", "", "1.27.0.11", "MAC", "14.2.0", 5));
  auto config = RuvodiLibFactory::GetLibConfig();
  HttpFieldList headers{{"Existing", "kept"}};
  AddDefaultHeaders(headers, "client-1", "text/plain", "");
  // This has to be an ASSERT, since the checks below index up to 6 and would read past the end of
  // a shorter list.
  ASSERT_EQ(headerNames(headers), (std::vector<std::string>{"Existing", "X-Api-Key", "X-Request-Id", "Content-Type",
                                                             "Accept", "X-Session-Id", "User-Agent"}));
  EXPECT_EQ(headers[1].second, "client-1");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(headers[2].second.rfind("Req-Id-", 0), 0u);
  EXPECT_EQ(headers[3].second, "text/plain");
  EXPECT_EQ(headers[4].second, "application/json");
  EXPECT_EQ(headers[5].second, RuvodiLibFactory::GetSessionId()->GetSessionId());
  EXPECT_EQ(headers[6].second, config->GetUserAgent());
  EXPECT_FALSE(headers[6].second.empty());

  // This list starts empty, so the request id is at index 1 here, not 2.
  HttpFieldList again;
  AddDefaultHeaders(again, "client-1", "", "");
  EXPECT_NE(again[1].second, headers[2].second);  // a new request id each time
}

TEST_F(RequestHeadersTest, AuthorizationThenExtraOrDefaultHeaders) {
  HttpFieldList plain;
  BuildRequestHeaders(plain, "", "client-1", {});
  // With no extra headers the list is Authorization plus the six defaults.
  ASSERT_EQ(plain.size(), 7u);
  EXPECT_EQ(plain[0], (std::pair<std::string, std::string>("Authorization", "Bearer ")));
  EXPECT_EQ(plain[1].first, "X-Api-Key");
  EXPECT_EQ(plain[6], (std::pair<std::string, std::string>("User-Agent", "")));  // no configuration yet

  HttpFieldList typed;
  BuildRequestHeaders(typed, "at-1", "client-1", {{"Content-Type", "text/xml"}});
  // One extra header is enough to leave out the whole default set, not just the default of the
  // same name.
  EXPECT_EQ(typed, (HttpFieldList{{"Authorization", "Bearer at-1"}, {"Content-Type", "text/xml"}}));

  // A given Authorization wins (and is sent again among the extra headers).
  HttpFieldList given;
  BuildRequestHeaders(given, "at-1", "client-1", {{"Authorization", "Basic abc"}});
  EXPECT_EQ(given, (HttpFieldList{{"Authorization", "Basic abc"}, {"Authorization", "Basic abc"}}));
}

}  // namespace
