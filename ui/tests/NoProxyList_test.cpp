// The no-proxy list as the relay reads it, which must agree with libcurl's
// reading on the other roads.

#include <gtest/gtest.h>

#include "ui/NoProxyList.h"

namespace {

using zzui::NoProxyList;

TEST(NoProxyListTest, ExemptsAsLibcurlReadsTheList) {
  struct Row {
    const char* list;
    const char* host;
    bool exempt;
  } rows[] = {
      {"", "localhost", false},
      {"*", "anything.example", true},
      {"localhost", "localhost", true},
      {"localhost", "LOCALHOST", true},
      {"localhost", "notlocalhost", false},
      {"example.com", "www.example.com", true},
      {".example.com", "www.example.com", true},
      {".example.com", "example.com", true},
      {"example.com", "badexample.com", false},
      {"a.test, localhost ,b.test", "localhost", true},
      {"a.test b.test", "b.test", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"10.0.0.0/8", "10.1.2.3", true},
      {"10.0.0.0/8", "11.1.2.3", false},
      {"::1", "[::1]", true},
      {"[::1]", "::1", true},
      {"fd00::/8", "[fd12::1]", true},
      {"fd00::/8", "127.0.0.1", false},
      {"127.0.0.1/40", "127.0.0.1", false},  // no such range
      {"localhost", "localhost.", true},
      {"*.corp", "a.corp", false},  // no road reads a wildcard there
  };
  for (const Row& r : rows) {
    EXPECT_EQ(NoProxyList::exempts(r.list, r.host), r.exempt) << r.list << " / " << r.host;
  }
}

}  // namespace
