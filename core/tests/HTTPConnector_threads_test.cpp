// HTTPConnector against the scripted server and proxy on 127.0.0.1.

#include "core/HTTPConnector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "core/Base64.h"
#include "core/tests/support/LogCapture.h"
#include "platform/FdGuard.h"
#include "platform/SystemProxy.h"
#include "platform/tests/support/GnomeProxySettings.h"
#include "testbed/Eventually.h"
#include "testbed/PrivateNetworkChild.h"
#include "testbed/ProxyCredentialRows.h"
#include "testbed/ScriptedHttpServer.h"

namespace {

using zevozo::HTTPConnector;
using zevozo::HTTPConnectorRequest;
using zevozo::HTTPHeaderMap;
using zztestbed::ScriptedHttpServer;

const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy",
                                       "HTTPS_PROXY", "no_proxy",   "NO_PROXY",
                                       "all_proxy",  "ALL_PROXY"};

// Every test starts without proxy variables (the machine's own must not leak
// in) and may point the connector at the stand-in proxy. Variables are only
// changed while no other thread of the test runs.
class HTTPConnectorNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kProxyVariables) {
      const char* value = getenv(name);
      if (value) saved_.emplace_back(name, value);
      unsetenv(name);
    }
    caFile_ = ScriptedHttpServer::caDir() + "/root-ca.pem";
  }
  void TearDown() override {
    for (const char* name : kProxyVariables) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    HTTPConnector::setProcessCAFile("");
  }

  static HTTPConnectorRequest Get(const std::string& url) {
    HTTPConnectorRequest r;
    r.baseUrl = url;
    r.method = "GET";
    r.timeoutSeconds = 20;
    return r;
  }

  // The first value of a request header as the server trimmed it.
  static std::optional<std::string> Header(const Json::Value& request, const std::string& name) {
    for (const auto& h : request["headers"])
      if (strcasecmp(h[0].asCString(), name.c_str()) == 0) return h[1].asString();
    return std::nullopt;
  }
  static bool HasRawLine(const Json::Value& request, const std::string& line) {
    for (const auto& l : request["raw_headers"])
      if (l.asString() == line) return true;
    return false;
  }

  std::string caFile_;

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(HTTPConnectorNetTest, SendsDefaultFieldsAndBodiesOnlyForPutAndPost) {
  zevozo::testing::LogCapture capture;
  ScriptedHttpServer server;
  ASSERT_TRUE(server.start(R"({"default": {"status": 200, "body": "ok",
                                            "headers": [["X-Answer", "1"]]}})"))
      << server.error();
  HTTPConnector connector;
  HTTPHeaderMap headers = {{"Earlier", "stays"}};
  std::string body;

  HTTPConnectorRequest get = Get(server.url("/plain"));
  get.body = "ignored for GET";
  EXPECT_EQ(connector.SendHTTPRequest(get, &headers, &body), 0);
  EXPECT_EQ(body, "ok");
  EXPECT_EQ(headers["X-Answer"], "1");
  EXPECT_EQ(headers["Earlier"], "stays");  // the map is added to, not emptied
  EXPECT_EQ(connector.lastStatusCode(), 200);

  HTTPConnectorRequest post;
  post.baseUrl = "http://127.0.0.1";
  post.port = server.port();
  post.path = "/post";
  post.method = "POST";
  post.compression = true;
  post.body = std::string(42, 'b');
  post.headers = {{"User-Agent", "Custom/1"},
                  {"Authorization", "Bearer s3cret-token"},
                  {"X-Empty", ""},
                  {"X-Injected", "a\r\nX-Evil: 1"},
                  {"X-Trace", "t1"}};
  EXPECT_EQ(connector.SendHTTPRequest(post, &headers, &body), 0);

  HTTPConnectorRequest put = post;
  put.method = "PUT";
  put.body = "put-body";
  put.headers.clear();
  EXPECT_EQ(connector.SendHTTPRequest(put, &headers, &body), 0);

  HTTPConnectorRequest lower = post;
  lower.method = "post";  // methods compare exactly: no body for this one
  lower.headers.clear();
  EXPECT_EQ(connector.SendHTTPRequest(lower, &headers, &body), 0);

  HTTPConnectorRequest head = Get(server.url("/head"));
  head.method = "HEAD";
  EXPECT_EQ(connector.SendHTTPRequest(head, &headers, &body), 0);

  auto log = server.requests();
  ASSERT_EQ(log.size(), 5u);
  const Json::Value& g = log[0];
  EXPECT_EQ(g["method"].asString(), "GET");
  EXPECT_EQ(Header(g, "User-Agent"), "Zadarizizo");
  EXPECT_EQ(Header(g, "Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(Header(g, "Connection"), "close");
  EXPECT_FALSE(Header(g, "Accept-Encoding"));
  EXPECT_FALSE(Header(g, "Content-Length"));
  EXPECT_EQ(g["body"].asString(), "");

  const Json::Value& p = log[1];
  EXPECT_EQ(p["method"].asString(), "POST");
  EXPECT_EQ(p["target"].asString(), "/post");
  EXPECT_TRUE(HasRawLine(p, "Content-Length:    42")) << p["raw_headers"].toStyledString();
  EXPECT_EQ(p["body"].asString(), std::string(42, 'b'));
  EXPECT_EQ(Header(p, "User-Agent"), "Custom/1");
  EXPECT_EQ(Header(p, "Accept-Encoding"), "compress, gzip");
  EXPECT_EQ(Header(p, "Authorization"), "Bearer s3cret-token");
  EXPECT_EQ(Header(p, "X-Trace"), "t1");
  EXPECT_FALSE(Header(p, "X-Empty"));
  EXPECT_FALSE(Header(p, "X-Injected"));
  EXPECT_FALSE(Header(p, "X-Evil"));
  EXPECT_FALSE(Header(p, "Expect"));

  EXPECT_EQ(log[2]["method"].asString(), "PUT");
  EXPECT_EQ(log[2]["body"].asString(), "put-body");
  EXPECT_TRUE(HasRawLine(log[2], "Content-Length:     8"));

  EXPECT_EQ(log[3]["method"].asString(), "post");
  EXPECT_EQ(log[3]["body"].asString(), "");
  EXPECT_FALSE(Header(log[3], "Content-Length"));
  EXPECT_EQ(log[4]["method"].asString(), "HEAD");

  // The request line lists the caller's fields except authorization.
  bool sawRequestLine = false;
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.message.find("s3cret-token"), std::string::npos) << line.message;
    const char* start = "Sending HTTP request message: Method: POST || URL: http://127.0.0.1:";
    if (line.message.rfind(start, 0) == 0) {
      sawRequestLine = true;
      EXPECT_NE(line.message.find("|| Timeout: 60 || Compression: true || Request headers: "),
                std::string::npos)
          << line.message;
      EXPECT_NE(line.message.find("User-Agent : Custom/1\n"), std::string::npos);
      EXPECT_NE(line.message.find("X-Trace : t1\n"), std::string::npos);
      EXPECT_EQ(line.message.find("Authorization"), std::string::npos);
      EXPECT_EQ(line.level, 30);
    }
  }
  EXPECT_TRUE(sawRequestLine);
}

TEST_F(HTTPConnectorNetTest, ErrorAnswersKeepBodyAndHeadersAndSecretsStayOutOfTheLog) {
  zevozo::testing::LogCapture capture;
  ScriptedHttpServer server;
  ASSERT_TRUE(server.start(R"({"routes": [
      {"path": "/missing", "responses": [{"status": 404, "body": "no such thing",
          "headers": [["Set-Cookie", "session=abc123"], ["Set-Cookie2", "old=def456"],
                      ["X-Why", "gone"]]}]},
      {"path": "/moved", "responses": [{"status": 302, "headers": [["Location", "/elsewhere"]],
                                        "body": "see elsewhere"}]},
      {"path": "/empty", "responses": [{"status": 204}]}
    ]})"))
      << server.error();
  HTTPConnector connector;
  HTTPHeaderMap headers;
  std::string body;

  EXPECT_EQ(connector.SendHTTPRequest(Get(server.url("/missing%20x")), &headers, &body), 404);
  EXPECT_EQ(connector.SendHTTPRequest(Get(server.url("/missing")), &headers, &body), 404);
  EXPECT_EQ(body, "no such thing");
  EXPECT_EQ(headers["X-Why"], "gone");
  EXPECT_EQ(headers["Set-Cookie"], "session=abc123");  // the caller still gets it
  EXPECT_EQ(connector.lastStatusCode(), 404);
  EXPECT_TRUE(capture.contains("received response code 404"));
  EXPECT_TRUE(capture.contains("URL: " + server.url("/missing%%20x")));

  bool sawResponseLine = false;
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.message.find("abc123"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("def456"), std::string::npos) << line.message;
    if (line.message.rfind("Received HTTP response:\nURL = " + server.url("/missing") +
                               "\nResponse code = 404\nResponse headers:\n",
                           0) == 0) {
      sawResponseLine = true;
      EXPECT_NE(line.message.find("X-Why : gone\n"), std::string::npos);
      EXPECT_NE(line.message.find("Set-Cookie : "), std::string::npos);
    }
  }
  EXPECT_TRUE(sawResponseLine);

  // Redirects are not followed; an answer without a body leaves the body as it was.
  headers.clear();
  EXPECT_EQ(connector.SendHTTPRequest(Get(server.url("/moved")), &headers, &body), 0);
  EXPECT_EQ(connector.lastStatusCode(), 302);
  EXPECT_EQ(headers["Location"], "/elsewhere");
  EXPECT_EQ(body, "see elsewhere");
  EXPECT_EQ(connector.SendHTTPRequest(Get(server.url("/empty")), &headers, &body), 0);
  EXPECT_EQ(body, "see elsewhere");
  EXPECT_TRUE(capture.contains("Response message is empty"));
  EXPECT_EQ(server.requests().size(), 4u);

  // A URL is logged without its query and fragment, which carry tokens.
  EXPECT_EQ(connector.SendHTTPRequest(Get(server.url("/missing?token=t0ken#frag")), &headers, &body),
            404);
  EXPECT_TRUE(capture.contains("URL: " + server.url("/missing") + " || Timeout"));
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.message.find("t0ken"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("#frag"), std::string::npos) << line.message;
  }
}

TEST_F(HTTPConnectorNetTest, InflatesGzipAnswersAndKeepsBadOnesRaw) {
  zevozo::testing::LogCapture capture;
  ScriptedHttpServer server;
  ASSERT_TRUE(server.start(R"({"routes": [
      {"path": "/gz", "responses": [{"body": "hello, inflated world", "gzip": true}]},
      {"path": "/bad", "responses": [{"body": "not gzip at all",
                                      "headers": [["Content-Encoding", "gzip"]]}]},
      {"path": "/other", "responses": [{"body": "plain"}]}
    ]})"))
      << server.error();
  HTTPConnector connector;
  HTTPHeaderMap headers;
  std::string body;
  HTTPConnectorRequest r = Get(server.url("/gz"));
  r.compression = true;
  EXPECT_EQ(connector.SendHTTPRequest(r, &headers, &body), 0);
  EXPECT_EQ(body, "hello, inflated world");
  EXPECT_FALSE(capture.contains("Some error occured in unzip"));

  EXPECT_EQ(connector.SendHTTPRequest(Get(server.url("/bad")), &headers, &body), 0);
  EXPECT_EQ(body, "not gzip at all");
  bool warned = false;
  for (const auto& line : capture.lines())
    if (line.message == "Some error occured in unzip") warned = line.level == 40;
  EXPECT_TRUE(warned);

  // Only the answer's own Content-Encoding counts, not one left in the map.
  capture.target().clear();
  EXPECT_EQ(connector.SendHTTPRequest(Get(server.url("/other")), &headers, &body), 0);
  EXPECT_EQ(headers["Content-Encoding"], "gzip");
  EXPECT_EQ(body, "plain");
  EXPECT_FALSE(capture.contains("Some error occured in unzip"));
}

TEST_F(HTTPConnectorNetTest, BodiesPastTheRequestsLimitEndTheRequest) {
  zevozo::testing::LogCapture capture;
  ScriptedHttpServer server;
  ASSERT_TRUE(server.start(R"({"routes": [
      {"path": "/endless", "responses": [{"endless": true}]},
      {"path": "/declared", "responses": [{"no_length": true, "hang_after": 0, "hang_seconds": 30,
                                           "headers": [["Content-Length", "5000000000"]]}]},
      {"path": "/sized", "responses": [{"body_size": 4096}]},
      {"path": "/inflates", "responses": [{"body_size": 1048576, "gzip": true}]}
    ]})"))
      << server.error();
  HTTPConnector connector;
  HTTPHeaderMap headers;
  std::string body;

  // An answer without end stops at the default limit.
  HTTPConnectorRequest endless = Get(server.url("/endless"));
  EXPECT_EQ(endless.maxBodyBytes, size_t{16} << 20);
  EXPECT_EQ(connector.SendHTTPRequest(endless, &headers, &body), zevozo::kHTTPConnectorBodyTooLarge);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(connector.lastStatusCode(), 200);
  EXPECT_TRUE(capture.contains(
      "Response body refused: it grew past the request's limit of 16777216 bytes"));

  // A declared length above the limit is refused before any of the body is
  // waited for (none comes: waiting would end in the time-out, 2).
  EXPECT_EQ(connector.SendHTTPRequest(Get(server.url("/declared")), &headers, &body),
            zevozo::kHTTPConnectorBodyTooLarge);
  EXPECT_TRUE(capture.contains("Response body of 5000000000 bytes refused: more than the "
                               "request's limit of 16777216 bytes"));

  struct Case {
    const char* path;
    const char* method;
    size_t limit;
    int result;
    size_t bodySize;
  };
  const Case cases[] = {
      {"/sized", "GET", 4096, 0, 4096},  // exactly the limit
      {"/sized", "GET", 4095, zevozo::kHTTPConnectorBodyTooLarge, 0},
      {"/sized", "HEAD", 10, 0, 0},  // a HEAD answer's length describes no body
      {"/inflates", "GET", 65536, zevozo::kHTTPConnectorBodyTooLarge, 0},
      {"/inflates", "GET", 1048576, 0, 1048576},
  };
  for (const Case& c : cases) {
    HTTPConnectorRequest r = Get(server.url(c.path));
    r.method = c.method;
    r.maxBodyBytes = c.limit;
    body.clear();
    EXPECT_EQ(connector.SendHTTPRequest(r, &headers, &body), c.result) << c.path << " " << c.limit;
    EXPECT_EQ(body.size(), c.bodySize) << c.path << " " << c.limit;
  }
}

// A port where nothing listens, held for the test so nobody else gets it.
class ClosedPort {
 public:
  ClosedPort() {
    fd_.reset(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_.get() >= 0 && bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  int port() const { return port_; }

 private:
  zzplatform::FdGuard fd_;
  int port_ = 0;
};

TEST_F(HTTPConnectorNetTest, TransportFailuresMapToTheirResults) {
  zevozo::testing::LogCapture capture;
  ScriptedHttpServer server;
  ASSERT_TRUE(server.start(R"({"routes": [
      {"path": "/silent", "responses": [{"no_reply": true}]},
      {"path": "/slow", "responses": [{"delay": 4, "body": "late"}]},
      {"path": "/short", "responses": [{"body_size": 1000, "short_by": 10}]}
    ]})"))
      << server.error();
  HTTPConnector connector;
  HTTPHeaderMap headers;
  std::string body = "before";

  // Closed without any answer: a failure, never an empty success.
  EXPECT_EQ(connector.SendHTTPRequest(Get(server.url("/silent")), &headers, &body), 65);
  EXPECT_TRUE(capture.contains("Stream error: 52, 0"));
  EXPECT_EQ(connector.SendHTTPRequest(Get(server.url("/short")), &headers, &body), 65);

  ClosedPort closed;
  ASSERT_GT(closed.port(), 0);
  EXPECT_EQ(connector.SendHTTPRequest(
                Get("http://127.0.0.1:" + std::to_string(closed.port()) + "/x"), &headers, &body),
            65);

  HTTPConnectorRequest slow = Get(server.url("/slow"));
  slow.timeoutSeconds = 1;
  EXPECT_EQ(connector.SendHTTPRequest(slow, &headers, &body), 2);
  slow.timeoutSeconds = 0;
  EXPECT_EQ(connector.SendHTTPRequest(slow, &headers, &body), 2);
  EXPECT_EQ(body, "before");
  EXPECT_EQ(connector.lastStatusCode(), 0);
}

TEST_F(HTTPConnectorNetTest, VerifiesTlsPeersAgainstTheConfiguredRoots) {
  std::string ca = ScriptedHttpServer::caDir();
  struct Case {
    const char* cert;
    int result;
  } cases[] = {
      {"server", 0},
      {"server-expired", 99},
      {"server-self-signed", 97},
      {"server-unknown-ca", 98},
  };
  for (const auto& c : cases) {
    ScriptedHttpServer server;
    ScriptedHttpServer::Options options;
    options.tls = true;
    options.tlsCert = ca + "/" + c.cert + ".pem";
    options.tlsKey = ca + "/" + c.cert + ".key";
    ASSERT_TRUE(server.start(R"({"default": {"body": "secure"}})", options)) << server.error();
    HTTPConnector connector;
    connector.setCAFile(caFile_);
    HTTPHeaderMap headers;
    std::string body;
    EXPECT_EQ(connector.SendHTTPRequest(Get(server.url("/")), &headers, &body), c.result)
        << c.cert;
    EXPECT_EQ(body, c.result == 0 ? "secure" : "") << c.cert;
  }

  // The process-wide roots serve every connector; without them the test root
  // is unknown.
  ScriptedHttpServer server;
  ScriptedHttpServer::Options options;
  options.tls = true;
  ASSERT_TRUE(server.start(R"({"default": {"body": "secure"}})", options)) << server.error();
  HTTPHeaderMap headers;
  std::string body;
  HTTPConnector plain;
  EXPECT_EQ(plain.SendHTTPRequest(Get(server.url("/")), &headers, &body), 98);
  HTTPConnector::setProcessCAFile(caFile_);
  EXPECT_EQ(plain.SendHTTPRequest(Get(server.url("/")), &headers, &body), 0);
}

class ProxyTest : public HTTPConnectorNetTest {
 protected:
  void startProxy(const std::string& script) {
    ScriptedHttpServer::Options options;
    options.proxy = true;
    ASSERT_TRUE(proxy_.start(script, options)) << proxy_.error();
    std::string url = "http://127.0.0.1:" + std::to_string(proxy_.port());
    setenv("http_proxy", url.c_str(), 1);
    setenv("HTTPS_PROXY", url.c_str(), 1);
  }
  // The test's proxy as the roads name it.
  zzplatform::ProxyServer proxyServer() const {
    zzplatform::ProxyServer server;
    zzplatform::SystemProxy::ParseProxyValue("http://127.0.0.1:" + std::to_string(proxy_.port()),
                                             &server);
    return server;
  }
  // The user gave this process a pair for the test's proxy.
  void givePair(const std::string& user, const std::string& password) {
    zzplatform::SystemProxy::SetEnteredCredentials(proxyServer(), {user, password});
  }
  void TearDown() override {
    zzplatform::SystemProxy::ForgetEnteredCredentials();
    HTTPConnectorNetTest::TearDown();
  }
  ScriptedHttpServer proxy_;
};

// A desktop whose proxy is set only in its settings: the connector goes through it.
TEST_F(ProxyTest, TheDesktopsProxyIsTaken) {
  ScriptedHttpServer origin;
  ASSERT_TRUE(origin.start(R"({"default": {"body": "through"}})")) << origin.error();
  ScriptedHttpServer::Options options;
  options.proxy = true;
  ASSERT_TRUE(proxy_.start(R"({"auth": "none"})", options)) << proxy_.error();
  GProxyResolver* desktop =
      g_simple_proxy_resolver_new(("http://127.0.0.1:" + std::to_string(proxy_.port())).c_str(), nullptr);
  zzplatform::SystemProxy::SetDesktopResolverForTesting(desktop);
  g_object_unref(desktop);
  HTTPHeaderMap headers;
  std::string body;
  HTTPConnector connector;
  const int status = connector.SendHTTPRequest(Get(origin.url("/d")), &headers, &body);
  zzplatform::SystemProxy::SetDesktopResolverForTesting(nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(body, "through");
  ASSERT_EQ(proxy_.requests().size(), 1u);
  EXPECT_EQ(proxy_.requests()[0]["target"].asString(), origin.url("/d"));
}

// A proxy that answers 407 to every attempt sees the first attempt and two
// with the pair held for it, whether the user gave that pair or it was
// written into the proxy's setting; with an empty user name one retry only.
// A pair never reaches another proxy, nor the origin.
TEST_F(ProxyTest, AnswersProxyChallengesAtMostTwiceWithCredentials) {
  zevozo::testing::LogCapture capture;
  ScriptedHttpServer origin, tlsOrigin, other;
  ASSERT_TRUE(origin.start(R"({"default": {"body": "through"}})")) << origin.error();
  ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(tlsOrigin.start(R"({"default": {"body": "through"}})", tls)) << tlsOrigin.error();
  // A Basic challenge to every request, whatever it carries.
  const char* const challengeAll = R"({"answers": ["challenge"]})";
  startProxy(challengeAll);
  ScriptedHttpServer::Options options;
  options.proxy = true;
  ASSERT_TRUE(other.start(challengeAll, options)) << other.error();
  const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy_.port());
  const std::string otherUrl = "http://127.0.0.1:" + std::to_string(other.port());
  std::string alicesPair;
  ASSERT_TRUE(zevozo::utilEncodeDataInBase64(reinterpret_cast<const unsigned char*>("alice:pw"), 8,
                                             alicesPair));
  const struct {
    const char* name;
    bool typed;           // the user gave the pair for the proxy, else its setting holds it
    const char* user;
    const char* password;
    bool httpsElsewhere;  // an https:// address, through the other proxy without a pair
    size_t attempts;      // at the proxy the address goes through
    size_t withThePair;   // of them, how many carried alice's pair
  } rows[] = {
      {"the pair the user gave", true, "alice", "pw", false, 3, 2},
      {"an empty user name given", true, "", "", false, 2, 0},
      {"the pair in the setting", false, "alice", "pw", false, 3, 2},
      {"the setting's pair for http, an https:// address through another proxy", false, "alice",
       "pw", true, 2, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    zzplatform::SystemProxy::ForgetEnteredCredentials();
    const std::string userInfo = row.typed ? "" : std::string(row.user) + ":" + row.password + "@";
    setenv("http_proxy", ("http://" + userInfo + proxyAddress).c_str(), 1);
    setenv("HTTPS_PROXY", (row.httpsElsewhere ? otherUrl : "http://" + proxyAddress).c_str(), 1);
    if (row.typed) givePair(row.user, row.password);
    ScriptedHttpServer& asked = row.httpsElsewhere ? other : proxy_;
    const size_t before = asked.requests().size();
    HTTPHeaderMap headers;
    std::string body;
    HTTPConnector connector;
    connector.setCAFile(caFile_);
    EXPECT_EQ(connector.SendHTTPRequest(
                  Get((row.httpsElsewhere ? tlsOrigin : origin).url("/a")), &headers, &body),
              191);
    EXPECT_EQ(connector.lastStatusCode(), 407);
    const auto log = asked.requests();
    ASSERT_EQ(log.size(), before + row.attempts);  // one request per attempt in Basic mode
    size_t withThePair = 0;
    for (size_t i = before; i < log.size(); ++i) {
      for (const auto& line : log[i]["raw_headers"]) {
        if (line.asString().rfind("Proxy-Authorization:", 0) != 0) continue;
        EXPECT_NE(i, before) << "credentials before the first 407";
        withThePair += line.asString() == "Proxy-Authorization: Basic " + alicesPair;
      }
    }
    EXPECT_EQ(withThePair, row.withThePair);
  }
  EXPECT_TRUE(capture.contains("Proxy Detected - Direct (http)"));
  EXPECT_TRUE(capture.contains("Proxy URL: " + proxyAddress));
  EXPECT_TRUE(capture.contains(
      "HTTP Request Status code received: 407. The proxy requires authentication."));
  for (const auto& r : other.requests())
    for (const auto& line : r["raw_headers"])
      EXPECT_EQ(line.asString().find(alicesPair), std::string::npos);
  EXPECT_TRUE(origin.requests().empty());
  EXPECT_TRUE(tlsOrigin.requests().empty());
}

TEST_F(ProxyTest, RetriesWithBasicCredentialsWithoutTheDomain) {
  zevozo::testing::LogCapture capture;
  ScriptedHttpServer origin;
  ASSERT_TRUE(origin.start(R"({"default": {"body": "through"}})")) << origin.error();
  startProxy(R"({"auth": "basic", "user": "alice", "password": "pa:ss"})");
  HTTPConnector connector;
  givePair("CORP\\alice", "pa:ss");
  HTTPHeaderMap headers = {{"Earlier", "x"}};
  std::string body = "stale";
  EXPECT_EQ(connector.SendHTTPRequest(Get(origin.url("/a")), &headers, &body), 0);
  EXPECT_EQ(body, "through");
  EXPECT_EQ(connector.lastStatusCode(), 200);
  EXPECT_EQ(headers.count("Earlier"), 0u);  // emptied before the credential retry
  EXPECT_EQ(headers.count("Proxy-Authenticate"), 0u);

  auto log = proxy_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["proxy_authorization"].asString(), "");
  EXPECT_EQ(log[1]["proxy_authorization"].asString(), "Basic");
  EXPECT_TRUE(log[1]["authorized"].asBool());
  for (const auto& line : capture.lines()) EXPECT_EQ(line.message.find("pa:ss"), std::string::npos);
}

// Given no credentials, the connector answers the proxy's 407 with those the
// user gave the process, else with those written into the proxy's own
// setting; never before the 407, and never into the log.
TEST_F(ProxyTest, AnswersWithTheSystemsCredentialsWhenGivenNone) {
  zevozo::testing::LogCapture capture;
  ScriptedHttpServer origin;
  ASSERT_TRUE(origin.start(R"({"default": {"body": "through"}})")) << origin.error();
  ScriptedHttpServer::Options options;
  options.proxy = true;
  ASSERT_TRUE(proxy_.start(R"({"auth": "basic", "user": "alice", "password": "p@ss:w"})", options))
      << proxy_.error();
  const std::string url =
      "http://alice:p%40ss%3Aw@127.0.0.1:" + std::to_string(proxy_.port());
  setenv("http_proxy", url.c_str(), 1);
  HTTPHeaderMap headers;
  std::string body;
  HTTPConnector connector;
  EXPECT_EQ(connector.SendHTTPRequest(Get(origin.url("/a")), &headers, &body), 0);
  EXPECT_EQ(body, "through");
  auto log = proxy_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["proxy_authorization"].asString(), "");
  EXPECT_EQ(log[1]["proxy_authorization"].asString(), "Basic");

  // What the user typed for this proxy comes first; a wrong pair fails as
  // typed. A pair given for another proxy, or the connector's own (which
  // names none), never reaches it.
  givePair("alice", "wrong");
  EXPECT_EQ(connector.SendHTTPRequest(Get(origin.url("/b")), &headers, &body), 191);
  givePair("", "");
  zzplatform::ProxyServer other = proxyServer();
  other.port = other.port == 1 ? 2 : other.port - 1;
  zzplatform::SystemProxy::SetEnteredCredentials(other, {"alice", "wrong"});
  ASSERT_TRUE(connector.setProxyCredentials("alice", "wrong"));
  EXPECT_EQ(connector.SendHTTPRequest(Get(origin.url("/c")), &headers, &body), 0);
  // The setting names the proxy without its pair: nothing answers it.
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy_.port())).c_str(), 1);
  const size_t before = proxy_.requests().size();
  EXPECT_EQ(connector.SendHTTPRequest(Get(origin.url("/d")), &headers, &body), 191);
  const auto later = proxy_.requests();
  ASSERT_EQ(later.size(), before + 2);
  std::string wrong;
  ASSERT_TRUE(zevozo::utilEncodeDataInBase64(reinterpret_cast<const unsigned char*>("alice:wrong"),
                                             11, wrong));
  for (size_t i = before; i < later.size(); ++i)
    EXPECT_EQ(Json::FastWriter().write(later[i]).find(wrong), std::string::npos) << i;
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.message.find("p@ss"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("p%40ss"), std::string::npos) << line.message;
  }
}

// What the user wrote reaches the proxy: typed, exactly as typed; in the
// setting, decoded once (the library must not decode it again). Digest too:
// its retry must not meet a second 407 inside the transfer, where libcurl
// up to 8.7 decodes the pair again.
TEST_F(ProxyTest, PasswordsReachTheProxyAsTheUserWroteThem) {
  ScriptedHttpServer origin;
  ASSERT_TRUE(origin.start(R"({"default": {"body": "through"}})")) << origin.error();
  startProxy(R"({"auth": "always"})");
  const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy_.port());
  HTTPHeaderMap headers;
  std::string body;
  for (const char* mode : {"basic", "digest"}) {
    for (const bool typed : {true, false}) {
      for (const auto& row : typed ? zztestbed::TypedProxyCredentialRows()
                                   : zztestbed::SettingProxyCredentialRows()) {
        SCOPED_TRACE(std::string(mode) + (typed ? ", typed: " : ", setting: ") + row.name);
        // Basic and Digest carry no account domain: the connector leaves it off.
        ASSERT_TRUE(proxy_.setScript(
            zztestbed::ProxyScript(mode, zztestbed::UserWithoutDomain(row.user), row.password)));
        setenv("http_proxy", ("http://" + (typed ? "" : row.userInfo + "@") + proxyAddress).c_str(),
               1);
        HTTPConnector connector;
        // Typed: the pair the user gave for this proxy.
        zzplatform::SystemProxy::ForgetEnteredCredentials();
        if (typed) givePair(row.user, row.password);
        EXPECT_EQ(connector.SendHTTPRequest(Get(origin.url("/p")), &headers, &body), 0);
        EXPECT_EQ(body, "through");
        ASSERT_FALSE(proxy_.requests().empty());
        EXPECT_TRUE(proxy_.requests().back()["authorized"].asBool());
      }
    }
  }
}

// GNOME's stored pair answers its http proxy's 407 for https:// services as
// for http:// ones; an https proxy on another port never gets it.
TEST_F(ProxyTest, GnomesStoredPairAnswersItsProxyForEveryAddress) {
  ScriptedHttpServer plainOrigin, tlsOrigin, other;
  ASSERT_TRUE(plainOrigin.start(R"({"default": {"body": "through"}})")) << plainOrigin.error();
  ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(tlsOrigin.start(R"({"default": {"body": "through"}})", tls)) << tlsOrigin.error();
  ScriptedHttpServer::Options options;
  options.proxy = true;
  const char* const password = "p@ss:w0rd \xc3\xa9";
  Json::Value script;
  script["auth"] = "basic";
  script["user"] = "alice";
  script["password"] = password;
  ASSERT_TRUE(proxy_.start(Json::FastWriter().write(script), options)) << proxy_.error();
  script["user"] = "bob";
  ASSERT_TRUE(other.start(Json::FastWriter().write(script), options)) << other.error();
  const struct {
    const char* name;
    bool https;
    bool httpsProxyElsewhere;
    int status;
  } cases[] = {
      {"http:// address", false, false, 0},
      {"https:// address", true, false, 0},
      {"https:// address, another https proxy", true, true, 191},
  };
  for (const auto& c : cases) {
    zztest::GnomeDesktopStandIn gnome("127.0.0.1", proxy_.port(), "alice", password,
                                      c.httpsProxyElsewhere ? other.port() : 0);
    ASSERT_NE(gnome.settings(), nullptr) << "GNOME's proxy schema is not installed";
    const ScriptedHttpServer& asked = c.httpsProxyElsewhere ? other : proxy_;
    const size_t before = asked.requests().size();
    HTTPConnector connector;
    connector.setCAFile(caFile_);
    HTTPHeaderMap headers;
    std::string body;
    EXPECT_EQ(connector.SendHTTPRequest(Get((c.https ? tlsOrigin : plainOrigin).url("/g")), &headers, &body),
              c.status)
        << c.name;
    auto log = asked.requests();
    ASSERT_GE(log.size(), before + 2) << c.name;
    EXPECT_EQ(log[before]["proxy_authorization"].asString(), "") << c.name;
    if (c.status == 0) {
      EXPECT_EQ(body, "through") << c.name;
      EXPECT_EQ(log[before + 1]["proxy_authorization"].asString(), "Basic") << c.name;
      EXPECT_TRUE(log[before + 1]["authorized"].asBool()) << c.name;
    }
  }
  // The other proxy got the empty answer at most, never alice's pair.
  std::string alicesPair;
  const std::string pair = std::string("alice:") + password;
  zevozo::utilEncodeDataInBase64(reinterpret_cast<const unsigned char*>(pair.data()),
                                 static_cast<int32_t>(pair.size()), alicesPair);
  ASSERT_FALSE(other.requests().empty());
  for (const auto& r : other.requests()) {
    EXPECT_FALSE(r["authorized"].asBool());
    for (const auto& line : r["raw_headers"]) EXPECT_EQ(line.asString().find(alicesPair), std::string::npos);
  }
}

TEST_F(ProxyTest, SendsTheAccountDomainToNtlmProxies) {
  ScriptedHttpServer origin;
  ASSERT_TRUE(origin.start(R"({"default": {"body": "through"}})")) << origin.error();
  startProxy(R"({"auth": "ntlm"})");
  HTTPConnector connector;
  givePair("CORP\\alice", "pw");
  HTTPHeaderMap headers;
  std::string body;
  EXPECT_EQ(connector.SendHTTPRequest(Get(origin.url("/a")), &headers, &body), 0);
  EXPECT_EQ(body, "through");
  bool sawType3 = false;
  for (const auto& r : proxy_.requests()) {
    if (!r.isMember("ntlm")) continue;
    sawType3 = true;
    EXPECT_EQ(r["ntlm"]["domain"].asString(), "CORP");
    EXPECT_EQ(r["ntlm"]["user"].asString(), "alice");
  }
  EXPECT_TRUE(sawType3);
}

// A proxy on its scheme's default port is one proxy whether its setting
// writes the port or not: the pair written into the setting, or given for
// the proxy written either way, answers it, for http:// and https://
// addresses. It runs in a network of its own, where nothing else holds
// port 80.
TEST_F(ProxyTest, AProxyOnTheDefaultPortIsAnsweredWrittenEitherWay) {
  if (!zztestbed::InPrivateNetworkOrRunThere()) return;
  ScriptedHttpServer origin, tlsOrigin;
  ASSERT_TRUE(origin.start(R"({"default": {"body": "through"}})")) << origin.error();
  ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(tlsOrigin.start(R"({"default": {"body": "secure"}})", tls)) << tlsOrigin.error();
  ScriptedHttpServer::Options options;
  options.proxy = true;
  options.port = 80;
  ASSERT_TRUE(proxy_.start(R"({"auth": "basic", "user": "alice", "password": "pw"})", options))
      << proxy_.error();
  const struct {
    const char* setting;
    const char* givenFor;  // the proxy the user gave the pair for, "" none
  } rows[] = {
      {"http://alice:pw@127.0.0.1:80", ""},
      {"http://alice:pw@127.0.0.1", ""},
      {"http://127.0.0.1:80", "http://127.0.0.1"},
      {"http://127.0.0.1", "http://127.0.0.1:80"},
      {"127.0.0.1", "http://127.0.0.1:80"},
  };
  for (const auto& row : rows) {
    for (const bool https : {false, true}) {
      SCOPED_TRACE(std::string(row.setting) + " / " + row.givenFor + (https ? ", https://" : ""));
      zzplatform::SystemProxy::ForgetEnteredCredentials();
      setenv("http_proxy", row.setting, 1);
      setenv("HTTPS_PROXY", row.setting, 1);
      if (*row.givenFor) {
        zzplatform::ProxyServer given;
        ASSERT_TRUE(zzplatform::SystemProxy::ParseProxyValue(row.givenFor, &given));
        zzplatform::SystemProxy::SetEnteredCredentials(given, {"alice", "pw"});
      }
      HTTPConnector connector;
      connector.setCAFile(caFile_);
      HTTPHeaderMap headers;
      std::string body;
      EXPECT_EQ(connector.SendHTTPRequest(Get((https ? tlsOrigin : origin).url("/80")), &headers,
                                          &body),
                0);
      EXPECT_EQ(body, https ? "secure" : "through");
      ASSERT_FALSE(proxy_.requests().empty());
      EXPECT_TRUE(proxy_.requests().back()["authorized"].asBool());
    }
  }
}

// A proxy that keeps asking, whatever the answer (Digest saying stale=true
// to each, which libcurl would answer again inside one transfer for ever;
// Basic naming a new realm each time), is refused as one that turns the pair
// down: the first request and two answers, then 191, for plain http and for
// the tunnel alike.
TEST_F(ProxyTest, AProxyThatKeepsAskingIsARefusal) {
  ScriptedHttpServer origin, tlsOrigin;
  ASSERT_TRUE(origin.start(R"({"default": {"body": "through"}})")) << origin.error();
  ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(tlsOrigin.start(R"({"default": {"body": "secure"}})", tls)) << tlsOrigin.error();
  startProxy(R"({"auth": "none"})");
  for (const char* mode : {"digest_stale", "basic_new_realm"}) {
    for (const bool https : {false, true}) {
      SCOPED_TRACE(std::string(mode) + (https ? ", https://" : ", http://"));
      ASSERT_TRUE(proxy_.setScript(std::string(R"({"auth": ")") + mode + R"("})"));
      givePair("alice", "pw");
      const size_t before = proxy_.requests().size();
      HTTPConnector connector;
      connector.setCAFile(caFile_);
      HTTPHeaderMap headers;
      std::string body;
      EXPECT_EQ(connector.SendHTTPRequest(Get((https ? tlsOrigin : origin).url("/k")), &headers,
                                          &body),
                191);
      const auto log = proxy_.requests();
      ASSERT_EQ(log.size(), before + 3);
      size_t answered = 0;
      for (size_t i = before; i < log.size(); ++i) {
        EXPECT_EQ(log[i]["method"].asString(), https ? "CONNECT" : "GET");
        answered += !log[i]["proxy_authorization"].asString().empty();
      }
      EXPECT_EQ(answered, 2u);
    }
  }
  EXPECT_TRUE(origin.requests().empty());
  EXPECT_TRUE(tlsOrigin.requests().empty());
}

TEST_F(ProxyTest, TunnelsHttpsAfterTheProxyAskedForCredentials) {
  ScriptedHttpServer origin;
  ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(origin.start(R"({"default": {"body": "secure"}})", tls)) << origin.error();
  startProxy(R"({"auth": "basic", "user": "alice", "password": "pw"})");
  HTTPConnector connector;
  connector.setCAFile(caFile_);
  HTTPHeaderMap headers;
  std::string body;
  EXPECT_EQ(connector.SendHTTPRequest(Get(origin.url("/s")), &headers, &body), 191);
  EXPECT_EQ(proxy_.requests().size(), 2u);  // no user name: one retry only

  givePair("alice", "pw");
  EXPECT_EQ(connector.SendHTTPRequest(Get(origin.url("/s")), &headers, &body), 0);
  EXPECT_EQ(body, "secure");
  auto log = proxy_.requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2]["method"].asString(), "CONNECT");
  EXPECT_EQ(log[3]["proxy_authorization"].asString(), "Basic");
}

TEST_F(ProxyTest, GoesDirectForHostsTheSystemExempts) {
  ScriptedHttpServer origin;
  ASSERT_TRUE(origin.start(R"({"default": {"body": "direct"}})")) << origin.error();
  startProxy(R"({"auth": "always"})");
  setenv("no_proxy", "127.0.0.1", 1);
  HTTPConnector connector;
  HTTPHeaderMap headers;
  std::string body;
  EXPECT_EQ(connector.SendHTTPRequest(Get(origin.url("/d")), &headers, &body), 0);
  EXPECT_EQ(body, "direct");
  EXPECT_TRUE(proxy_.requests().empty());
}

TEST_F(HTTPConnectorNetTest, A401IsReturnedWithoutACredentialStep) {
  zevozo::testing::LogCapture capture;
  ScriptedHttpServer server;
  ASSERT_TRUE(server.start(R"({"default": {"status": 401, "body": "who are you",
      "headers": [["WWW-Authenticate", "Basic realm=\"o\""]]}})"))
      << server.error();
  HTTPConnector connector;
  ASSERT_TRUE(connector.setProxyCredentials("alice", "pw"));
  HTTPHeaderMap headers;
  std::string body;
  EXPECT_EQ(connector.SendHTTPRequest(Get(server.url("/p")), &headers, &body), 401);
  EXPECT_EQ(body, "who are you");
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(Header(log[0], "Authorization"));
}

TEST_F(ProxyTest, EndsAnAlternationOfProxyAndServerChallenges) {
  ScriptedHttpServer origin;
  ASSERT_TRUE(origin.start(R"({"default": {"status": 401, "body": "who are you",
      "headers": [["WWW-Authenticate", "Basic realm=\"o\""]]}})"))
      << origin.error();
  // 407, 407, then the server's 401, then 407 again, and so on for ever.
  startProxy(R"({"answers": ["challenge", "challenge", "forward", "challenge", "forward",
                             "challenge", "forward", "challenge", "forward", "challenge"]})");
  HTTPConnector connector;
  givePair("alice", "pw");
  HTTPHeaderMap headers;
  std::string body;
  EXPECT_EQ(connector.SendHTTPRequest(Get(origin.url("/p")), &headers, &body), 191);
  EXPECT_EQ(proxy_.requests().size(), 4u);
  EXPECT_EQ(origin.requests().size(), 1u);

  // A 401 after the first proxy retry gets one server-credential attempt and ends.
  ASSERT_TRUE(proxy_.setScript(R"({"answers": ["challenge", "forward"]})"));
  EXPECT_EQ(connector.SendHTTPRequest(Get(origin.url("/p")), &headers, &body), 401);
  EXPECT_EQ(proxy_.requests().size(), 7u);
  auto log = origin.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_FALSE(Header(log[1], "Authorization"));
  EXPECT_TRUE(Header(log[2], "Authorization"));
}

// Completion records for asynchronous sends.
struct AsyncProbe {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool release = false;  // the callback waits for it when `hold` is set
  bool hold = false;
  int result = -1;
  int reentry = -1;
  HTTPHeaderMap headers;
  std::string body;
  HTTPConnector* connector = nullptr;
  HTTPConnectorRequest again;

  static void Callback(int result, HTTPHeaderMap* headers, std::string* body, void* data) {
    auto* p = static_cast<AsyncProbe*>(data);
    int reentry = p->connector ? p->connector->SendHTTPRequestAsync(p->again, p, &Callback) : -1;
    std::unique_lock<std::mutex> lock(p->mu);
    p->cv.wait_for(lock, std::chrono::seconds(30), [p] { return !p->hold || p->release; });
    p->result = result;
    p->reentry = reentry;
    p->headers = *headers;
    p->body = *body;
    p->done = true;
    p->cv.notify_all();
  }
  bool waitDone() {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), [this] { return done; });
  }
  void letGo() {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
    cv.notify_all();
  }
};

TEST_F(HTTPConnectorNetTest, AsynchronousSendsOneAtATime) {
  zevozo::testing::LogCapture capture;
  ScriptedHttpServer server;
  ASSERT_TRUE(server.start(R"({"default": {"body": "async body",
                                            "headers": [["X-Async", "yes"]]}})"))
      << server.error();
  HTTPConnector connector;
  AsyncProbe probe;
  probe.hold = true;
  probe.connector = &connector;
  probe.again = Get(server.url("/again"));
  HTTPConnectorRequest request = Get(server.url("/first"));
  ASSERT_EQ(connector.SendHTTPRequestAsync(request, &probe, &AsyncProbe::Callback), 0);
  request.baseUrl = "reused at once";  // the connector sends its own copy
  EXPECT_TRUE(connector.isBusy());
  // The callback holds the worker until released, so the send is still running.
  EXPECT_EQ(connector.SendHTTPRequestAsync(Get(server.url("/second")), &probe,
                                           &AsyncProbe::Callback),
            4);
  probe.letGo();
  ASSERT_TRUE(probe.waitDone());
  EXPECT_EQ(probe.result, 0);
  EXPECT_EQ(probe.reentry, 4);  // refused from inside the callback too
  EXPECT_EQ(probe.body, "async body");
  EXPECT_EQ(probe.headers["X-Async"], "yes");
  EXPECT_TRUE(
      capture.contains("SendHTTPRequestAsync: Another async request already in progress "));

  // Once the callback has returned the connector takes the next send.
  ASSERT_TRUE(zztestbed::eventually([&] { return !connector.isBusy(); }));
  AsyncProbe next;
  ASSERT_EQ(connector.SendHTTPRequestAsync(Get(server.url("/third")), &next, &AsyncProbe::Callback),
            0);
  ASSERT_TRUE(next.waitDone());
  EXPECT_EQ(next.result, 0);

  auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["target"].asString(), "/first");
  EXPECT_EQ(log[1]["target"].asString(), "/third");
}

TEST_F(HTTPConnectorNetTest, DestroyingTheConnectorWaitsForItsWorker) {
  ScriptedHttpServer server;
  ASSERT_TRUE(server.start(R"({"default": {"delay": 0.3, "body": "late"}})")) << server.error();
  AsyncProbe probe;
  {
    HTTPConnector connector;
    ASSERT_EQ(connector.SendHTTPRequestAsync(Get(server.url("/x")), &probe, &AsyncProbe::Callback),
              0);
  }
  EXPECT_TRUE(probe.done);
  EXPECT_EQ(probe.body, "late");

  // A null callback drops the result.
  {
    HTTPConnector connector;
    ASSERT_EQ(connector.SendHTTPRequestAsync(Get(server.url("/y")), nullptr, nullptr), 0);
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HTTPConnectorNetTest, CancellingAnAttemptGivesFive) {
  ScriptedHttpServer server;
  ASSERT_TRUE(server.start(R"({"default": {"delay": 30, "body": "never"}})")) << server.error();
  HTTPConnector connector;
  EXPECT_FALSE(connector.cancelAttempt(""));
  AsyncProbe probe;
  ASSERT_EQ(connector.SendHTTPRequestAsync(Get(server.url("/x")), &probe, &AsyncProbe::Callback),
            0);
  EXPECT_TRUE(zztestbed::eventually(
      [&] { return connector.cancelAttempt(connector.currentRequestId()); }));
  ASSERT_TRUE(probe.waitDone());
  EXPECT_EQ(probe.result, 5);
  EXPECT_FALSE(connector.cancelAttempt(connector.currentRequestId()));
}

}  // namespace
