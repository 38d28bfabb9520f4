// HTTPConnector parts that need no network: URL helpers, the user agent, the
// mapping of transfer errors, challenge parsing and argument checks.

#include "core/HTTPConnector.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include "core/CurlTransportPolicy.h"
#include "core/HTTPAuthChallenge.h"
#include "core/OSFacts.h"
#include "core/tests/support/LogCapture.h"
#include "testbed/ScopedEnv.h"

namespace {

using zevozo::HTTPAuthChallenge;
using zevozo::HTTPAuthScheme;
using zevozo::HTTPConnector;
using zevozo::HTTPConnectorRequest;
using zevozo::HTTPHeaderMap;

TEST(HTTPConnectorTest, ParseURLSplitsHostPathAndPort) {
  struct Case {
    const char* url;
    const char* host;
    const char* path;
    int port;
  } cases[] = {
      {"https://h/a/b", "h", "a/b", 443},
      {"https://h:8443/x", "h", "x", 443},  // https always means 443
      {"http://h:8080/x", "h", "x", 8080},
      {"http://h", "h", "", 80},
      {"http://h/", "h", "", 80},
      {"h:81/p", "h", "p", 81},              // no scheme
      {"h/p", "h", "p", 80},
      {"HTTPS://h/p", "h", "p", 80},         // the scheme compares exactly
      {"ftp://h:x21/p", "h", "p", 0},        // atoi of a port without digits
      {"http://h:12ab/p", "h", "p", 12},
      {"http://a:b@h:9/p?q=1", "a:b@h", "p?q=1", 9},
      {"", "", "", 80},
  };
  for (const auto& c : cases) {
    HTTPConnectorRequest r;
    r.method = "KEEP";
    r.timeoutSeconds = 17;
    ASSERT_TRUE(HTTPConnector::parseURL(c.url, &r)) << c.url;
    EXPECT_EQ(r.baseUrl, c.host) << c.url;
    EXPECT_EQ(r.path, c.path) << c.url;
    EXPECT_EQ(r.port, c.port) << c.url;
    EXPECT_EQ(r.method, "KEEP");
    EXPECT_EQ(r.timeoutSeconds, 17);
  }
  EXPECT_FALSE(HTTPConnector::parseURL("http://h", nullptr));
}

TEST(HTTPConnectorTest, FullUrlPutsThePortBeforeThePath) {
  HTTPConnectorRequest r;
  r.baseUrl = "https://h";
  r.path = "/a";
  EXPECT_EQ(r.fullUrl(), "https://h/a");
  r.port = 8443;
  EXPECT_EQ(r.fullUrl(), "https://h:8443/a");
}

TEST(HTTPConnectorTest, BuildsUrlsWithQueryParameters) {
  EXPECT_EQ(HTTPConnector::buildURLWithQueryParameters("http://h/p", {{"b", "2"}, {"a", "x y"}}),
            "http://h/p?a=x y&b=2");
  EXPECT_EQ(HTTPConnector::buildURLWithQueryParameters("http://h/p?k=v#f", {{"a", "1"}}),
            "http://h/p?k=v&a=1#f");
}

bool FixedVersion(int64_t* major, int64_t* minor) {
  *major = 10;
  *minor = 15;
  return true;
}
bool NoVersion(int64_t*, int64_t*) { return false; }

TEST(HTTPConnectorTest, UserAgentCarriesTheSystemVersionWhenKnown) {
  HTTPConnector::setOSVersionProvider(&FixedVersion);
  EXPECT_EQ(HTTPConnector::buildUserAgent("Zz Setup"), "Zz Setup/5.4.0.534/Mac-10.15");
  HTTPConnector::setOSVersionProvider(&NoVersion);
  EXPECT_EQ(HTTPConnector::buildUserAgent("p"), "p/5.4.0.534/Mac");
  HTTPConnector::setOSVersionProvider(nullptr);

  // The default is the system version the compatibility checks see.
  int64_t major = -1, minor = -1;
  zevozo::OSVersion system;
  ASSERT_TRUE(zevozo::GetCurrentOSVersion(system));
  ASSERT_TRUE(HTTPConnector::systemVersion(&major, &minor));
  EXPECT_EQ(major, system.major);
  EXPECT_EQ(minor, system.minor);
  EXPECT_EQ(HTTPConnector::buildUserAgent("p"),
            "p/5.4.0.534/Mac-" + std::to_string(major) + "." + std::to_string(minor));
  {
    zztestbed::ScopedEnv version("ZADARIZIZO_OS_VERSION", "13.6.4");
    EXPECT_EQ(HTTPConnector::buildUserAgent("p"), "p/5.4.0.534/Mac-13.6");
  }
  EXPECT_FALSE(HTTPConnector::systemVersion(nullptr, &minor));
}

TEST(HTTPConnectorTest, MapsTransferErrorsToResults) {
  struct Case {
    int code;
    long verify;
    int result;
  } cases[] = {
      {CURLE_OPERATION_TIMEDOUT, 0, 2},
      {CURLE_ABORTED_BY_CALLBACK, 0, 5},
      {CURLE_URL_MALFORMAT, 0, 5},
      {CURLE_COULDNT_RESOLVE_HOST, 0, 66},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, 66},
      {CURLE_COULDNT_CONNECT, 0, 65},
      {CURLE_SEND_ERROR, 0, 65},
      {CURLE_RECV_ERROR, 0, 65},
      {CURLE_GOT_NOTHING, 0, 65},
      {CURLE_PARTIAL_FILE, 0, 65},
      {CURLE_PROXY, 0, 69},
      {CURLE_WEIRD_SERVER_REPLY, 0, 68},
      {CURLE_HTTP_RETURNED_ERROR, 0, 68},
      {CURLE_UNSUPPORTED_PROTOCOL, 0, 68},
      {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_CERT_HAS_EXPIRED, 99},
      {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, 97},
      {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, 97},
      {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 98},
      {CURLE_PEER_FAILED_VERIFICATION, X509_V_ERR_HOSTNAME_MISMATCH, 70},
      {CURLE_PEER_FAILED_VERIFICATION, X509_V_OK, 70},  // host name mismatch reported by curl
      {CURLE_SSL_CONNECT_ERROR, 0, 70},
      {CURLE_SSL_CACERT_BADFILE, 0, 70},
      {CURLE_SSL_CERTPROBLEM, 0, 70},
      {CURLE_READ_ERROR, 0, 70},
      {9999, 0, 70},
      {-1, 0, 70},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HTTPConnector::resultForTransferError(c.code, c.verify), c.result)
        << "curl " << c.code << " verify " << c.verify;
}

TEST(HTTPConnectorTest, PicksTheStrongestOfferedScheme) {
  struct Case {
    std::vector<std::string> values;
    HTTPAuthScheme scheme;
  } cases[] = {
      {{"Basic realm=\"testbed\""}, HTTPAuthScheme::kBasic},
      {{"Basic realm=\"testbed\"", "NTLM"}, HTTPAuthScheme::kNTLM},
      {{"Digest realm=\"a, Basic b\", qop=\"auth\", Basic realm=\"x\""}, HTTPAuthScheme::kDigest},
      {{"NTLM TlRMTVNTUAACAAAAAAAAACgAAAA="}, HTTPAuthScheme::kNTLM},
      {{"basic realm=x"}, HTTPAuthScheme::kBasic},
      {{"Negotiate", "Bearer realm=\"api\""}, HTTPAuthScheme::kNone},
      {{"realm=\"NTLM\""}, HTTPAuthScheme::kNone},  // a parameter, not a scheme
      {{""}, HTTPAuthScheme::kNone},
      {{}, HTTPAuthScheme::kNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HTTPAuthChallenge::strongestScheme(c.values), c.scheme)
        << (c.values.empty() ? "" : c.values[0]);
  EXPECT_TRUE(HTTPAuthChallenge::requiresAccountDomain(HTTPAuthScheme::kNTLM));
  EXPECT_FALSE(HTTPAuthChallenge::requiresAccountDomain(HTTPAuthScheme::kBasic));

  std::string domain = "x", user = "x";
  HTTPAuthChallenge::splitAccount("DOM\\alice\\b", &domain, &user);
  EXPECT_EQ(domain, "DOM");
  EXPECT_EQ(user, "alice\\b");
  HTTPAuthChallenge::splitAccount("alice", &domain, &user);
  EXPECT_EQ(domain, "");
  EXPECT_EQ(user, "alice");
}

TEST(HTTPConnectorTest, RefusesBadArgumentsWithoutSending) {
  zevozo::testing::LogCapture capture;
  HTTPConnector connector;
  HTTPHeaderMap headers = {{"kept", "1"}};
  std::string body = "kept";

  HTTPConnectorRequest r;
  r.baseUrl = "http://127.0.0.1:1";  // nothing is ever sent here
  r.method = "";
  EXPECT_EQ(connector.SendHTTPRequest(r, &headers, &body), 4);
  r.method = "GET";
  r.baseUrl = "";
  EXPECT_EQ(connector.SendHTTPRequest(r, &headers, &body), 4);
  r.baseUrl = "http://127.0.0.1:1";
  r.method = "GET /x HTTP/1.1\r\nX:";  // would rewrite the request line
  EXPECT_EQ(connector.SendHTTPRequest(r, &headers, &body), 4);
  r.method = "GET";
  EXPECT_EQ(connector.SendHTTPRequest(r, nullptr, &body), 4);
  EXPECT_EQ(connector.SendHTTPRequest(r, &headers, nullptr), 4);
  EXPECT_EQ(headers.size(), 1u);
  EXPECT_EQ(body, "kept");
  EXPECT_TRUE(capture.contains("Invalid arguments to SendHTTPRequest"));
  EXPECT_FALSE(capture.contains("URL: "));

  r.baseUrl = "";
  EXPECT_EQ(connector.SendHTTPRequestAsync(r, nullptr, nullptr), 4);
  EXPECT_FALSE(connector.isBusy());
  EXPECT_TRUE(capture.contains("SendHTTPRequestAsync: Invalid arguments"));
}

TEST(HTTPConnectorTest, UnusableUrlsFailBeforeAnyConnection) {
  zevozo::testing::LogCapture capture;
  HTTPConnector connector;
  HTTPHeaderMap headers;
  std::string body;
  HTTPConnectorRequest r;
  r.method = "GET";
  for (const char* url : {"ftp://127.0.0.1:1/x", "file:///etc/passwd", "127.0.0.1:1/x",
                          "http://127.0.0.1:1/a b", "http://127.0.0.1:1/\xc3\xa9"}) {
    r.baseUrl = url;
    EXPECT_EQ(connector.SendHTTPRequest(r, &headers, &body), 5) << url;
  }
  EXPECT_EQ(connector.lastStatusCode(), 0);
}

TEST(HTTPConnectorTest, EmptyProxyUserNameKeepsEarlierCredentials) {
  zevozo::testing::LogCapture capture;
  HTTPConnector connector;
  EXPECT_TRUE(connector.setProxyCredentials("DOM\\alice", ""));
  EXPECT_FALSE(connector.setProxyCredentials("", "secret"));
  bool found = false;
  for (const auto& line : capture.lines())
    if (line.message == "Empty userName while setting proxy credentials for HTTP request") {
      found = true;
      EXPECT_EQ(line.level, 10);
      EXPECT_EQ(line.component, "HTTPConnector");
    }
  EXPECT_TRUE(found);
}

TEST(HTTPConnectorTest, TheCAFileSettingReplacesTheProcessWideFile) {
  const struct {
    const char* setting;  // nullptr: not set
    const char* expected;
  } cases[] = {
      {"/etc/zz/test-ca.pem", "/etc/zz/test-ca.pem"},
      {"", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "<unset>");
    // An earlier file never survives the setting: the deployment decides.
    HTTPConnector::setProcessCAFile("/earlier/ca.pem");
    zztestbed::ScopedEnv env("ZADARIZIZO_TLS_CA_FILE", c.setting);
    EXPECT_EQ(HTTPConnector::applyProcessCAFileSetting(), c.expected);
    EXPECT_EQ(HTTPConnector::processCAFile(), c.expected);
    EXPECT_EQ(zevozo::CurlTransportPolicy::effectiveCAFile(""), c.expected);
  }
  HTTPConnector::setProcessCAFile("");
}

}  // namespace
