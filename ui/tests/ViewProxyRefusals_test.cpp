// What the views take from the relay's record of its refusals: a refusal
// counts for the request it answered (scheme, host without case or
// brackets, port with the default filled in) and only for a load that began
// before it; the record keeps the latest ones.

#include "ui/ViewProxyRefusals.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zzui::ViewProxyRefusals;

class ViewProxyRefusalsTest : public ::testing::Test {
 protected:
  void SetUp() override { ViewProxyRefusals::clearForTesting(); }
  void TearDown() override { ViewProxyRefusals::clearForTesting(); }
  const zzplatform::ProxyServer proxy_{"http", "proxy.test", 3128, "alice", "secret"};
};

TEST_F(ViewProxyRefusalsTest, ARefusalCountsForItsOwnRequestOnly) {
  const uint64_t mark = ViewProxyRefusals::mark();
  ViewProxyRefusals::record("https", "Service.TEST", 443, proxy_);
  ViewProxyRefusals::record("http", "[::1]", 8080, proxy_);
  const struct {
    const char* url;
    bool refused;
  } rows[] = {
      {"https://service.test/page", true},
      {"https://user@service.test:443/page?q#f", true},
      {"https://service.test:8443/page", false},
      {"http://service.test/page", false},
      {"https://other.test/page", false},
      {"http://[::1]:8080/", true},
      {"http://[::1]/", false},
      {"file:///service.test", false},
      {"https://service.test:44x3/", false},
  };
  for (const auto& row : rows) {
    zzplatform::ProxyServer named;
    EXPECT_EQ(ViewProxyRefusals::refusedForUrl(row.url, mark, &named), row.refused) << row.url;
    if (row.refused) {
      EXPECT_EQ(named.url(), "http://proxy.test:3128") << row.url;
      EXPECT_EQ(named.user, "") << "the record holds no pair";
      EXPECT_EQ(named.password, "");
    }
  }
  EXPECT_TRUE(ViewProxyRefusals::refused({"http", "PROXY.test", 3128, "", ""}, mark));
  EXPECT_FALSE(ViewProxyRefusals::refused({"http", "proxy.test", 3129, "", ""}, mark));
  EXPECT_FALSE(ViewProxyRefusals::refused({"socks5", "proxy.test", 3128, "", ""}, mark));
}

TEST_F(ViewProxyRefusalsTest, ALoadThatBeganAfterARefusalDoesNotTakeIt) {
  ViewProxyRefusals::record("https", "service.test", 443, proxy_);
  const uint64_t later = ViewProxyRefusals::mark();
  EXPECT_FALSE(ViewProxyRefusals::refusedForUrl("https://service.test/", later, nullptr));
  EXPECT_FALSE(ViewProxyRefusals::refused(proxy_, later));
  ViewProxyRefusals::record("https", "service.test", 443, {"socks5h", "s.test", 1080, "", ""});
  zzplatform::ProxyServer named;
  ASSERT_TRUE(ViewProxyRefusals::refusedForUrl("https://service.test/", later, &named));
  EXPECT_EQ(named.url(), "socks5h://s.test:1080");
  // The latest refusal for a request wins.
  ASSERT_TRUE(ViewProxyRefusals::refusedForUrl("https://service.test/", 0, &named));
  EXPECT_EQ(named.url(), "socks5h://s.test:1080");
}

TEST_F(ViewProxyRefusalsTest, KeepsTheLatestRecordsAlone) {
  const uint64_t mark = ViewProxyRefusals::mark();
  ViewProxyRefusals::record("https", "first.test", 443, proxy_);
  for (size_t i = 0; i < ViewProxyRefusals::kMaxRecords; ++i)
    ViewProxyRefusals::record("https", "h" + std::to_string(i) + ".test", 443, proxy_);
  EXPECT_FALSE(ViewProxyRefusals::refusedForUrl("https://first.test/", mark, nullptr));
  EXPECT_TRUE(ViewProxyRefusals::refusedForUrl("https://h0.test/", mark, nullptr));
  // A proxy that is not enabled is never recorded.
  ViewProxyRefusals::record("https", "none.test", 443, {});
  EXPECT_FALSE(ViewProxyRefusals::refusedForUrl("https://none.test/", mark, nullptr));
}

}  // namespace
