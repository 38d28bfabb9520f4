#include "platform/SystemProxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using zzplatform::ProxyServer;
using zzplatform::SystemProxy;
using zzplatform::SystemProxySettings;

TEST(SystemProxyTest, ParsesProxyValues) {
  struct Case {
    const char* text;
    bool ok;
    const char* url;
  } cases[] = {
      {"proxy.corp:3128", true, "http://proxy.corp:3128"},
      {"proxy.corp", true, "http://proxy.corp:80"},
      {"http://proxy.corp:8080/", true, "http://proxy.corp:8080"},
      {"HTTPS://Proxy.corp", true, "https://Proxy.corp:443"},
      {"socks5h://10.0.0.1", true, "socks5h://10.0.0.1:1080"},
      {"http://user:p@ss@proxy.corp:3128", true, "http://proxy.corp:3128"},
      {"http://[::1]:3128", true, "http://[::1]:3128"},
      {"[::1]", true, "http://[::1]:80"},
      {"  127.0.0.1:9  ", true, "http://127.0.0.1:9"},
      {"ftp://proxy.corp:21", false, ""},
      {"http://:3128", false, ""},
      {"http://proxy.corp:0", false, ""},
      {"http://proxy.corp:65536", false, ""},
      {"http://proxy.corp:80x", false, ""},
      {"http://[::1", false, ""},
      {"http://pro xy:80", false, ""},
      {"http://proxy\r\nX:80", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    ProxyServer server;
    server.host = "stale";
    EXPECT_EQ(SystemProxy::ParseProxyValue(c.text, &server), c.ok) << c.text;
    EXPECT_EQ(server.url(), c.url) << c.text;
  }
  EXPECT_FALSE(SystemProxy::ParseProxyValue("x:1", nullptr));
}

TEST(SystemProxyTest, ReadsEitherCaseLowerCaseFirst) {
  std::map<std::string, std::string> env = {{"http_proxy", "http://a.example:1"},
                                            {"HTTP_PROXY", "http://b.example:2"},
                                            {"HTTPS_PROXY", "c.example:3"},
                                            {"NO_PROXY", "localhost,.corp"}};
  auto lookup = [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  SystemProxySettings s;
  ASSERT_TRUE(SystemProxy::GetSettingsFrom(lookup, &s));
  EXPECT_EQ(s.http.url(), "http://a.example:1");
  EXPECT_EQ(s.https.url(), "http://c.example:3");
  EXPECT_EQ(s.noProxy, "localhost,.corp");
  EXPECT_FALSE(s.autoDiscovery);
  EXPECT_FALSE(s.autoConfig);

  // An empty lower-case value falls back to the other spelling; a bad one is left off.
  env = {{"http_proxy", ""}, {"HTTP_PROXY", "b.example:2"}, {"https_proxy", "ftp://x:1"}};
  ASSERT_TRUE(SystemProxy::GetSettingsFrom(lookup, &s));
  EXPECT_EQ(s.http.url(), "http://b.example:2");
  EXPECT_FALSE(s.https.enabled());
  EXPECT_EQ(s.noProxy, "");

  env.clear();
  ASSERT_TRUE(SystemProxy::GetSettingsFrom(lookup, &s));
  EXPECT_FALSE(s.http.enabled());
  EXPECT_FALSE(s.https.enabled());
  EXPECT_FALSE(SystemProxy::GetSettings(nullptr));
}

}  // namespace
