/*
 * Feeds Set-Cookie values to a store through storeFromResponse and checks the exact Cookie header
 * it builds for other URLs. A cookie is sent only if its host or domain, path, Secure flag and
 * lifetime all fit the request, and size() tells a cookie that was refused from one that merely
 * does not match. Lifetimes are measured on the fake clock, so expiry is tested by advancing it.
 */
#include "download/CookieStore.h"

#include <gtest/gtest.h>

#include "download/tests/support/FakeClock.h"

namespace zevado {
namespace {

using testing::FakeClock;

class CookieStoreTest : public ::testing::Test {
 protected:
  // Declared before store_, because members are built in this order and store_ is constructed from
  // it.
  FakeClock clock_;  // wall time 1700000000 (2023-11-14 22:13:20 GMT)
  CookieStore store_{clock_};

  void set(const std::string& url, std::vector<std::string> values) {
    store_.storeFromResponse(url, values);
  }
};

TEST_F(CookieStoreTest, HeaderFormatAndOrder) {
  EXPECT_EQ(store_.cookieHeaderFor("http://files.example/dl/a.bin"), "");
  set("http://files.example/dl/a.bin", {"a=1", "b = 2 ; HttpOnly", "deep=3; Path=/dl/sub"});
  set("http://files.example/dl/a.bin", {"c=3; Path=/dl"});
  // Longer paths first, then the order of first storing; no blanks.
  EXPECT_EQ(store_.cookieHeaderFor("http://files.example/dl/sub/x"), "deep=3;a=1;b=2;c=3;");
  EXPECT_EQ(store_.cookieHeaderFor("http://files.example/dl/a.bin"), "a=1;b=2;c=3;");
  // The default path is the request's folder.
  EXPECT_EQ(store_.cookieHeaderFor("http://files.example/other"), "");
  // A path matches only at a folder boundary: /dl covers /dl/a.bin but not /dlx, although the text
  // begins the same way.
  EXPECT_EQ(store_.cookieHeaderFor("http://files.example/dlx"), "");
  // A replacement keeps the place.
  set("http://files.example/dl/a.bin", {"a=9"});
  EXPECT_EQ(store_.cookieHeaderFor("http://files.example/dl/a.bin"), "a=9;b=2;c=3;");
  // Names a, b, c and deep make four; storing a=9 replaced a=1 instead of adding a fifth.
  EXPECT_EQ(store_.size(), 4u);
}

TEST_F(CookieStoreTest, DomainRules) {
  set("http://a.files.example/f",
      {"host=1", "dom=2; Domain=.files.example; Path=/", "other=3; Domain=elsewhere.example",
       "tld=4; Domain=example", "sub=5; Domain=b.a.files.example"});
  // host=1 has no Domain and so stays with the exact host a.files.example, while dom=2 reaches the
  // parent domain and the hosts below it.
  EXPECT_EQ(store_.cookieHeaderFor("http://a.files.example/x"), "host=1;dom=2;");
  EXPECT_EQ(store_.cookieHeaderFor("http://b.files.example/x"), "dom=2;");
  EXPECT_EQ(store_.cookieHeaderFor("http://files.example/x"), "dom=2;");
  EXPECT_EQ(store_.cookieHeaderFor("http://notfiles.example/x"), "");
  EXPECT_EQ(store_.cookieHeaderFor("http://elsewhere.example/x"), "");
  // Just host and dom were kept. A foreign domain, a bare top-level one and one below the
  // responding host are refused at storing time, not merely left out of headers.
  EXPECT_EQ(store_.size(), 2u);

  // Address hosts take no domain cookies but their own.
  set("http://127.0.0.1:8080/f", {"ip=1", "wide=2; Domain=0.0.1"});
  EXPECT_EQ(store_.cookieHeaderFor("http://127.0.0.1:9090/g"), "ip=1;");  // ports do not matter
  EXPECT_EQ(store_.cookieHeaderFor("http://127.0.0.2/g"), "");
}

TEST_F(CookieStoreTest, SecureAndExpiry) {
  set("https://h.example/f", {"s=1; Secure", "plain=2", "short=3; Max-Age=60", "gone=4; Max-Age=0",
                              "past=5; Expires=Wed, 09 Jun 2021 10:18:14 GMT",
                              "later=6; Expires=Fri, 01 Jan 2100 00:00:00 GMT",
                              "agewins=7; Max-Age=10; Expires=Wed, 09 Jun 2021 10:18:14 GMT"});
  // gone and past are dead on arrival. agewins survives because Max-Age takes precedence over its
  // Expires date in 2021.
  EXPECT_EQ(store_.cookieHeaderFor("https://h.example/f"),
            "s=1;plain=2;short=3;later=6;agewins=7;");
  EXPECT_EQ(store_.cookieHeaderFor("http://h.example/f"), "plain=2;short=3;later=6;agewins=7;");
  // 61 s is past both the 60 s of short and the 10 s of agewins; plain has no lifetime and later
  // runs until 2100.
  clock_.advance(std::chrono::seconds(61));
  EXPECT_EQ(store_.cookieHeaderFor("http://h.example/f"), "plain=2;later=6;");
  // An expired Set-Cookie deletes the stored one.
  set("https://h.example/f", {"plain=x; Max-Age=-1"});
  EXPECT_EQ(store_.cookieHeaderFor("http://h.example/f"), "later=6;");
}

TEST_F(CookieStoreTest, MalformedValuesAreIgnored) {
  set("http://h.example/f",
      {"", "novalue", "=empty", ";", "ok=1;;;", std::string(5000, 'x') + "=1"});
  // Empty attributes after a good pair do no harm, so "ok=1;;;" is kept; the pair with a
  // 5000-character name is dropped whole.
  EXPECT_EQ(store_.cookieHeaderFor("http://h.example/f"), "ok=1;");
  set("", {"a=1"});
  set("not a url", {"b=1"});
  EXPECT_EQ(store_.cookieHeaderFor("http://h.example/f"), "ok=1;");
}

// The request URL's host, scheme and path as the server sees them: case,
// brackets, user info, query and fragment do not change which cookies match.
TEST_F(CookieStoreTest, UrlFormsOfOneServer) {
  set("HTTPS://User:pw@H.Example:8443/Dir/f?q=/x#frag", {"s=1; Secure", "p=2"});
  set("http://[::1]:8080/a/b", {"v6=3"});
  EXPECT_EQ(store_.cookieHeaderFor("https://h.example/Dir/g"), "s=1;p=2;");
  EXPECT_EQ(store_.cookieHeaderFor("http://h.example/Dir/g?x#y"), "p=2;");
  EXPECT_EQ(store_.cookieHeaderFor("http://h.example/dir/g"), "");  // paths keep their case
  EXPECT_EQ(store_.cookieHeaderFor("http://[::1]/a/c"), "v6=3;");
  EXPECT_EQ(store_.cookieHeaderFor("http://[::2]/a/c"), "");
  EXPECT_EQ(store_.cookieHeaderFor("http://h.example"), "");  // path "/" is outside "/Dir"
}

TEST_F(CookieStoreTest, StoreIsBounded) {
  // The last index is 1004, five more cookies than the limit of 1000 allows, so the first ones
  // stored have to make room.
  for (size_t i = 0; i < CookieStore::kMaxCookies + 5; ++i)
    set("http://h.example/f", {"c" + std::to_string(i) + "=v"});
  EXPECT_EQ(store_.size(), CookieStore::kMaxCookies);
  std::string header = store_.cookieHeaderFor("http://h.example/f");
  EXPECT_EQ(header.find("c0=v;"), std::string::npos);
  // "c1004=v;" is 8 characters long, so this position means the newest cookie ends the header.
  EXPECT_EQ(header.rfind("c1004=v;"), header.size() - 8);
}

}  // namespace
}  // namespace zevado
