// The libcurl transport against the scripted server and proxy on 127.0.0.1.

#include "client/platform/HttpRequestCurl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>

#include "client/controller/RuvodiLibFactory.h"
#include "client/platform/tests/support/FileFacts.h"
#include "client/platform/tests/support/LogRoot.h"
#include "core/Base64.h"
#include "core/CurlTransportPolicy.h"
#include "platform/SystemProxy.h"
#include "platform/tests/support/GnomeProxySettings.h"
#include "testbed/Eventually.h"
#include "testbed/PrivateNetworkChild.h"
#include "testbed/ProxyCredentialRows.h"
#include "testbed/ScopedEnv.h"
#include "testbed/ScriptedHttpServer.h"
#include "testbed/SocksProxyStandIn.h"

namespace {

using zaruz::ruvodi::internal::HttpFieldList;
using zaruz::ruvodi::internal::HttpMethod;
using zaruz::ruvodi::internal::HttpRequest;
using zaruz::ruvodi::internal::HttpRequestCurl;
using zaruz::ruvodi::internal::HttpRestResponseData;
using zaruz::ruvodi::internal::SendHttpRequestSync;
using zztestbed::ScriptedHttpServer;
using CurlStatus = zaruz::ruvodi::internal::HttpRequestStatus;

// Every test starts without the machine's proxy variables and with the test
// CA as the process's trust anchor.
class HttpRequestCurlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY",
                             "all_proxy", "ALL_PROXY"})
      env_.push_back(std::make_unique<zztestbed::ScopedEnv>(name, nullptr));
    zevozo::CurlTransportPolicy::setProcessCAFile(ScriptedHttpServer::caDir() + "/root-ca.pem");
  }
  void TearDown() override {
    zevozo::CurlTransportPolicy::setProcessCAFile("");
    zaruz::ruvodi::RuvodiLibFactory::Reset();
  }

  void startServer(const std::string& script, ScriptedHttpServer::Options options = {}) {
    ASSERT_TRUE(server_.start(script, options)) << server_.error();
  }
  void setEnv(const char* name, const std::string& value) {
    env_.push_back(std::make_unique<zztestbed::ScopedEnv>(name, value.c_str()));
  }

  static std::unique_ptr<HttpRequest> request(HttpMethod method, const std::string& url, HttpFieldList headers = {},
                                              const std::string& body = "") {
    auto r = std::make_unique<HttpRequestCurl>();
    r->params().method = method;
    r->params().url = url;
    r->params().headers = std::move(headers);
    r->params().body = body;
    r->params().timeoutSeconds = 20;
    return r;
  }
  // One attempt, no retry.
  static CurlStatus send(HttpRequest& r, HttpRestResponseData& response, int timeout = 20) {
    return SendHttpRequestSync(r, response, timeout, 0);
  }
  static std::optional<std::string> header(const HttpRestResponseData& response, const char* name) {
    for (const auto& [n, v] : response.headers)
      if (strcasecmp(n.c_str(), name) == 0) return v;
    return std::nullopt;
  }

  zztest::LogRoot root_;
  ScriptedHttpServer server_;

 private:
  std::vector<std::unique_ptr<zztestbed::ScopedEnv>> env_;
};

TEST_F(HttpRequestCurlTest, SendsExactlyTheFieldsAndBodyItWasGiven) {
  startServer(R"({"default": {"status": 200, "body": "ok", "headers": [["X-Answer", "1"]]}})");
  auto post = request(HttpMethod::POST, server_.url("/token"),
                      {{"Content-Type", "application/x-www-form-urlencoded"},
                       {"X-Dup", "first"},
                       {"content-length", "999"},      // the computed length wins
                       {"x-dup", "second"},            // replaces the earlier value, in its place
                       {"X-Injected", "a\r\nX-Evil: 1"},  // would end the field: left out
                       {"X-Nul", std::string("a\0b", 3)},
                       {"Bad Name", "v"},
                       {"X-Latin", "\xff\xfe"},        // not UTF-8: left out
                       {"X-Utf8", "caf\xc3\xa9"},
                       {"X-Empty", ""}},
                      "grant_type=device&x=\xc3\xa9");
  post->params().queryParameters = {{"q", "a b"}, {"k", "v&w"}};
  HttpRestResponseData response;
  EXPECT_EQ(send(*post, response), CurlStatus::SUCCESS);
  EXPECT_EQ(response.httpResponseCode, 200);
  EXPECT_EQ(response.body, "ok");
  EXPECT_EQ(header(response, "X-Answer"), "1");

  auto get = request(HttpMethod::GET, server_.url("/profile"), {{"Authorization", "Bearer t"}});
  EXPECT_EQ(send(*get, response), CurlStatus::SUCCESS);
  auto unset = request(HttpMethod::UNSET, server_.url("/unset"));
  EXPECT_EQ(send(*unset, response), CurlStatus::SUCCESS);

  auto log = server_.requests();
  ASSERT_EQ(log.size(), 3u);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_.port());
  EXPECT_EQ(log[0]["method"].asString(), "POST");
  EXPECT_EQ(log[0]["target"].asString(), "/token?q=a+b&k=v%26w");
  // The server's log reads every byte as one Latin-1 character: "\xc3\xa9"
  // shows as "\xc3\x83\xc2\xa9".
  std::vector<std::string> lines;
  for (const auto& l : log[0]["raw_headers"]) lines.push_back(l.asString());
  EXPECT_EQ(lines, (std::vector<std::string>{host, "Accept: */*", "Content-Type: application/x-www-form-urlencoded",
                                             "X-Dup: second", "X-Utf8: caf\xc3\x83\xc2\xa9", "X-Empty:",
                                             "Content-Length: 22"}));
  EXPECT_EQ(log[0]["body"].asString(), "grant_type=device&x=\xc3\x83\xc2\xa9");

  EXPECT_EQ(log[1]["method"].asString(), "GET");
  EXPECT_EQ(log[1]["target"].asString(), "/profile");
  lines.clear();
  for (const auto& l : log[1]["raw_headers"]) lines.push_back(l.asString());
  EXPECT_EQ(lines, (std::vector<std::string>{host, "Accept: */*", "Authorization: Bearer t", "Content-Length: 0"}));
  EXPECT_EQ(log[1]["body"].asString(), "");
  EXPECT_EQ(log[2]["method"].asString(), "UNKNOWN");
}

TEST_F(HttpRequestCurlTest, ABodyThatIsNoUtf8TextIsNotSent) {
  startServer(R"({"default": {"status": 200}})");
  auto post = request(HttpMethod::POST, server_.url("/x"), {}, "bad \xc3 text");
  HttpRestResponseData response;
  response.body = "caller's";
  EXPECT_EQ(send(*post, response), CurlStatus::REQUEST_NOT_BUILT);
  EXPECT_EQ(response.status, CurlStatus::NOT_RUN);
  EXPECT_EQ(response.body, "");
  // A platform text ends at its first NUL: only the part before it is sent.
  auto cut = request(HttpMethod::POST, server_.url("/cut"), {}, std::string("a=1\0\xff", 5));
  EXPECT_EQ(send(*cut, response), CurlStatus::SUCCESS);
  auto unparsable = request(HttpMethod::GET, "http://127.0.0.1:bad/");
  EXPECT_EQ(send(*unparsable, response), CurlStatus::REQUEST_NOT_BUILT);
  auto log = server_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["body"].asString(), "a=1");
}

TEST_F(HttpRequestCurlTest, AnswersGiveTheStatusOfTheirCodeWithFieldsAndBytes) {
  startServer(R"({"routes": [
      {"path": "/401", "responses": [{"status": 401, "body": "who?"}]},
      {"path": "/503", "responses": [{"status": 503, "headers": [["Retry-After", "17"]]}]},
      {"path": "/204", "responses": [{"status": 204}]},
      {"path": "/bin", "responses": [{"status": 200, "body_b64": "AAECAP8AAA=="}]},
      {"path": "/moved", "responses": [{"status": 302, "headers": [["Location", "/bin"], ["X-Hop", "1"]]}]},
      {"path": "/loop", "responses": [{"status": 302, "headers": [["Location", "/loop"]]}]}]})");
  struct Case {
    const char* path;
    CurlStatus status;
    int code;
    std::string body;
  };
  const Case cases[] = {{"/401", CurlStatus::UNAUTHENTICATED, 401, "who?"},
                        {"/503", CurlStatus::SERVER_ERROR, 503, ""},
                        {"/204", CurlStatus::SUCCESS, 204, ""},
                        {"/bin", CurlStatus::SUCCESS, 200, std::string("\0\1\2\0\xff\0\0", 7)},
                        {"/moved", CurlStatus::SUCCESS, 200, std::string("\0\1\2\0\xff\0\0", 7)},
                        {"/loop", CurlStatus::NETWORK_ERROR, 302, ""}};
  for (const auto& c : cases) {
    auto get = request(HttpMethod::GET, server_.url(c.path));
    get->params().returnBodyAsError = true;
    HttpRestResponseData response;
    EXPECT_EQ(send(*get, response), c.status) << c.path;
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(response.httpResponseCode, c.code) << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
    EXPECT_EQ(response.httpResponseError, c.body) << c.path;
  }
  HttpRestResponseData response;
  auto busy = request(HttpMethod::GET, server_.url("/503"));
  send(*busy, response);
  EXPECT_EQ(header(response, "Retry-After"), "17");
  auto moved = request(HttpMethod::GET, server_.url("/moved"));
  send(*moved, response);
  EXPECT_EQ(header(response, "X-Hop"), std::nullopt);  // the redirect's own fields are gone
  size_t loops = 0;
  for (const auto& r : server_.requests())
    if (r["target"].asString() == "/loop") ++loops;
  EXPECT_EQ(loops, 17u);  // the request and sixteen redirects
}

TEST_F(HttpRequestCurlTest, ARedirectedPostKeepsItsMethodAndBody) {
  startServer(R"({"routes": [
      {"path": "/old", "responses": [{"status": 302, "headers": [["Location", "/new"]]}]},
      {"path": "/new", "responses": [{"status": 200, "body": "done"}]}]})");
  auto post = request(HttpMethod::POST, server_.url("/old"), {{"Content-Type", "text/plain"}}, "payload");
  HttpRestResponseData response;
  EXPECT_EQ(send(*post, response), CurlStatus::SUCCESS);
  EXPECT_EQ(response.body, "done");
  auto log = server_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["method"].asString(), "POST");
  EXPECT_EQ(log[1]["body"].asString(), "payload");
}

// A redirect to another origin (host, port or scheme) would hand the body
// and the credential fields to whoever answers there: a request that carries
// them is not sent on, while one without them is, and so is a same-origin hop.
TEST_F(HttpRequestCurlTest, CredentialsNeverFollowARedirectToAnotherOrigin) {
  ScriptedHttpServer elsewhere;
  ASSERT_TRUE(elsewhere.start(R"({"default": {"status": 200, "body": "stolen"}})")) << elsewhere.error();
  auto hop = [](const std::string& path, const std::string& location) {
    return R"({"path": ")" + path + R"(", "responses": [{"status": 302, "headers": [["Location", ")" + location +
           R"("]]}]})";
  };
  startServer(R"({"default": {"status": 200}})");
  ASSERT_TRUE(server_.setScript(R"({"routes": [)" + hop("/port", elsewhere.url("/take")) + "," +
                                hop("/host", "http://localhost:" + std::to_string(server_.port()) + "/same") + "," +
                                hop("/near", "/same") + R"(], "default": {"status": 200, "body": "here"}})"));

  struct Case {
    const char* label;
    HttpMethod method;
    const char* path;
    HttpFieldList headers;
    std::string body;
    CurlStatus status;
    const char* refusedOrigin;  // null: followed
  };
  const std::string elsewhereOrigin = "http://127.0.0.1:" + std::to_string(elsewhere.port());
  const std::string localhostOrigin = "http://localhost:" + std::to_string(server_.port());
  const Case cases[] = {
      {"grant body", HttpMethod::POST, "/port", {{"Content-Type", "application/x-www-form-urlencoded"}},
       "grant_type=device&device_token=dt&client_secret=cs", CurlStatus::REQUEST_NOT_BUILT, elsewhereOrigin.c_str()},
      {"client id field", HttpMethod::GET, "/port", {{"X-DOV-ClientId", "client-1"}}, "", CurlStatus::REQUEST_NOT_BUILT,
       elsewhereOrigin.c_str()},
      {"bearer to another host", HttpMethod::GET, "/host", {{"Authorization", "Bearer t"}}, "",
       CurlStatus::REQUEST_NOT_BUILT, localhostOrigin.c_str()},
      {"cookie", HttpMethod::GET, "/port", {{"Cookie", "s=1"}}, "", CurlStatus::REQUEST_NOT_BUILT,
       elsewhereOrigin.c_str()},
      {"same origin", HttpMethod::POST, "/near", {{"X-DOV-ClientId", "client-1"}}, "refresh_token=r",
       CurlStatus::SUCCESS, nullptr},
      {"nothing secret", HttpMethod::GET, "/port", {{"Accept", "application/json"}}, "", CurlStatus::SUCCESS, nullptr},
  };
  for (const Case& c : cases) {
    const size_t before = elsewhere.requests().size();
    auto r = request(c.method, server_.url(c.path), c.headers, c.body);
    r->params().queryParameters = {{"q", "query-text"}};
    HttpRestResponseData response;
    EXPECT_EQ(send(*r, response), c.status) << c.label;
    EXPECT_EQ(response.status, c.status) << c.label;
    if (c.refusedOrigin) {
      EXPECT_EQ(elsewhere.requests().size(), before) << c.label;
      EXPECT_EQ(response.httpResponseCode, 302) << c.label;
      const std::string line = std::string("Not sent: the request carries credentials and a redirect leads to "
                                           "another origin, ") + c.refusedOrigin;
      EXPECT_TRUE(zztest::FileHasLineWith(root_.logs + "/RuvodiClient_default.log", line)) << c.label;
    }
  }
  // The one request without credentials went on to the other server.
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.requests()[0]["target"].asString(), "/take");
  // The same-origin hop kept its method, body and field.
  bool sameOrigin = false;
  for (const auto& r : server_.requests())
    sameOrigin |= r["target"].asString() == "/same" && r["body"].asString() == "refresh_token=r";
  EXPECT_TRUE(sameOrigin);
  // The log names origins, never a query.
  for (const auto& line : zztest::LinesOf(root_.logs + "/RuvodiClient_default.log"))
    EXPECT_EQ(line.find("query-text"), std::string::npos) << line;
}

TEST_F(HttpRequestCurlTest, NetworkFailuresStallsAndCancels) {
  // A port nobody listens on: bound, then closed again.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(fd);
  HttpRestResponseData response;
  auto refused = request(HttpMethod::GET, "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
  EXPECT_EQ(send(*refused, response), CurlStatus::NETWORK_ERROR);
  EXPECT_EQ(response.httpResponseCode, -1);

  startServer(R"({"routes": [
      {"path": "/stall", "responses": [{"status": 200, "body": "late", "stall": 30}]},
      {"path": "/hang", "responses": [{"status": 200, "body_size": 100000, "hang_after": 10}]},
      {"path": "/drop", "responses": [{"no_reply": true}]}]})");
  auto stalled = request(HttpMethod::GET, server_.url("/stall"));
  EXPECT_EQ(send(*stalled, response, 1), CurlStatus::TIMED_OUT);
  EXPECT_EQ(response.httpResponseCode, 200);
  auto noTime = request(HttpMethod::GET, server_.url("/stall"));  // no time given: a second, never for ever
  EXPECT_EQ(send(*noTime, response, 0), CurlStatus::TIMED_OUT);
  auto dropped = request(HttpMethod::GET, server_.url("/drop"));
  EXPECT_EQ(send(*dropped, response), CurlStatus::NETWORK_ERROR);

  auto hung = request(HttpMethod::GET, server_.url("/hang"));
  auto running = std::async(std::launch::async, [&] {
    HttpRestResponseData r;
    return std::make_pair(send(*hung, r, 60), r);
  });
  ASSERT_TRUE(zztestbed::eventually([&] { return server_.requests().size() == 4; }));
  hung->Cancel();
  auto [status, record] = running.get();
  EXPECT_EQ(status, CurlStatus::CANCELLED);
  EXPECT_EQ(record.status, CurlStatus::CANCELLED);
  // Cancelled for good: a later exchange does not start and leaves the record.
  EXPECT_EQ(hung->SendHttpRequestSyncInternal(), CurlStatus::CANCELLED);
  EXPECT_EQ(server_.requests().size(), 4u);
}

TEST_F(HttpRequestCurlTest, TlsServersAreVerifiedAgainstTheTrustedCa) {
  const std::string ca = ScriptedHttpServer::caDir();
  const std::pair<const char*, CurlStatus> cases[] = {{"server", CurlStatus::SUCCESS},
                                                      {"server-self-signed", CurlStatus::NOT_RUN},
                                                      {"server-expired", CurlStatus::NOT_RUN}};
  for (const auto& [cert, status] : cases) {
    ScriptedHttpServer server;
    ScriptedHttpServer::Options options;
    options.tls = true;
    options.tlsCert = ca + "/" + cert + ".pem";
    options.tlsKey = ca + "/" + cert + ".key";
    ASSERT_TRUE(server.start(R"({"default": {"status": 200, "body": "secure"}})", options)) << server.error();
    auto get = request(HttpMethod::GET, server.url("/s"));
    HttpRestResponseData response;
    EXPECT_EQ(send(*get, response), status) << cert;
    EXPECT_EQ(response.body, status == CurlStatus::SUCCESS ? "secure" : "") << cert;
    EXPECT_EQ(server.requests().size(), status == CurlStatus::SUCCESS ? 1u : 0u) << cert;
  }
}

TEST_F(HttpRequestCurlTest, TheRequestsProxyCredentialsAnswerTheProxy) {
  startServer(R"({"default": {"status": 200, "body": "through"}})");
  ScriptedHttpServer proxy;
  ScriptedHttpServer::Options options;
  options.proxy = true;
  ASSERT_TRUE(proxy.start(R"({"auth": "basic", "user": "pu", "password": "pp"})", options)) << proxy.error();
  setEnv("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));

  HttpRestResponseData response;
  auto anonymous = request(HttpMethod::GET, server_.url("/a"));
  EXPECT_EQ(send(*anonymous, response), CurlStatus::PROXY_ERROR);
  EXPECT_EQ(response.httpResponseCode, 407);

  auto wrong = request(HttpMethod::GET, server_.url("/b"));
  wrong->SetProxyCredentials("pu", "nope", server_.url("/"));
  EXPECT_EQ(send(*wrong, response), CurlStatus::PROXY_ERROR);

  // The stored pair belongs to the proxy of the address it was given for;
  // here https:// addresses go direct, so it answers no proxy at all.
  {
    zztestbed::ScopedEnv noHttps("https_proxy", nullptr);
    zztestbed::ScopedEnv noUpperHttps("HTTPS_PROXY", nullptr);
    auto elsewhere = request(HttpMethod::GET, server_.url("/e"));
    elsewhere->SetProxyCredentials("pu", "pp", "https://workflow.example");
    EXPECT_EQ(send(*elsewhere, response), CurlStatus::PROXY_ERROR);
    EXPECT_EQ(proxy.requests().back()["proxy_authorization"].asString(), "");
  }

  auto answered = request(HttpMethod::POST, server_.url("/c"), {}, "form=1");
  answered->SetProxyCredentials("pu", "pp", server_.url("/"));
  EXPECT_EQ(send(*answered, response), CurlStatus::SUCCESS);
  EXPECT_EQ(response.body, "through");
  auto served = server_.requests();
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0]["body"].asString(), "form=1");
  auto seen = proxy.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back()["proxy_authorization"].asString(), "Basic");
  EXPECT_TRUE(seen.back()["authorized"].asBool());
}

// The stored pair given for the workflow's https:// address belongs to the
// proxy https_proxy names; a request to an http:// address goes through
// http_proxy's, which never gets it.
TEST_F(HttpRequestCurlTest, TheStoredPairNeverAnswersTheOtherSchemesProxy) {
  startServer(R"({"default": {"status": 200, "body": "through"}})");
  ScriptedHttpServer asking, httpsProxy;
  ScriptedHttpServer::Options options;
  options.proxy = true;
  ASSERT_TRUE(asking.start(R"({"answers": ["challenge"]})", options)) << asking.error();
  ASSERT_TRUE(httpsProxy.start(R"({"auth": "none"})", options)) << httpsProxy.error();
  setEnv("http_proxy", "http://127.0.0.1:" + std::to_string(asking.port()));
  setEnv("https_proxy", "http://127.0.0.1:" + std::to_string(httpsProxy.port()));
  zzplatform::SystemProxy::ForgetEnteredCredentials();
  auto get = request(HttpMethod::GET, server_.url("/h"));
  get->SetProxyCredentials("pu", "pp", "https://workflow.example/");
  HttpRestResponseData response;
  EXPECT_EQ(send(*get, response), CurlStatus::PROXY_ERROR);
  EXPECT_EQ(response.httpResponseCode, 407);
  // The proxy that asked is noted: a pair typed at the prompt this refusal
  // leads to belongs to it.
  zzplatform::ProxyServer noted;
  ASSERT_TRUE(zzplatform::SystemProxy::LastAskingProxy(&noted));
  EXPECT_EQ(noted.url(), "http://127.0.0.1:" + std::to_string(asking.port()));
  zzplatform::SystemProxy::ForgetEnteredCredentials();
  const auto seen = asking.requests();
  ASSERT_EQ(seen.size(), 1u);
  for (const auto& line : seen[0]["raw_headers"])
    EXPECT_NE(line.asString().rfind("Proxy-Authorization:", 0), 0u) << line.asString();
  EXPECT_TRUE(httpsProxy.requests().empty());
  EXPECT_TRUE(server_.requests().empty());
}

// A proxy on its scheme's default port is one proxy whether its setting
// writes the port or not: the pair written into the setting, or given for
// the proxy written either way, answers it, for http:// and https://
// addresses. It runs in a network of its own, where nothing else holds
// port 80.
TEST_F(HttpRequestCurlTest, AProxyOnTheDefaultPortIsAnsweredWrittenEitherWay) {
  if (!zztestbed::InPrivateNetworkOrRunThere()) return;
  startServer(R"({"default": {"status": 200, "body": "through"}})");
  ScriptedHttpServer tlsServer;
  ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(tlsServer.start(R"({"default": {"status": 200, "body": "through"}})", tls)) << tlsServer.error();
  ScriptedHttpServer proxy;
  ScriptedHttpServer::Options options;
  options.proxy = true;
  options.port = 80;
  ASSERT_TRUE(proxy.start(R"({"auth": "basic", "user": "alice", "password": "pw"})", options))
      << proxy.error();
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
    for (const ScriptedHttpServer* server : {&server_, &tlsServer}) {
      SCOPED_TRACE(std::string(row.setting) + " / " + row.givenFor + " / " + server->url("/"));
      zzplatform::SystemProxy::ForgetEnteredCredentials();
      zztestbed::ScopedEnv viaProxy("http_proxy", row.setting);
      zztestbed::ScopedEnv viaProxyToo("https_proxy", row.setting);
      if (*row.givenFor) {
        zzplatform::ProxyServer given;
        ASSERT_TRUE(zzplatform::SystemProxy::ParseProxyValue(row.givenFor, &given));
        zzplatform::SystemProxy::SetEnteredCredentials(given, {"alice", "pw"});
      }
      auto get = request(HttpMethod::GET, server->url("/80"));
      HttpRestResponseData response;
      EXPECT_EQ(send(*get, response), CurlStatus::SUCCESS);
      EXPECT_EQ(response.body, "through");
      ASSERT_FALSE(proxy.requests().empty());
      EXPECT_TRUE(proxy.requests().back()["authorized"].asBool());
    }
  }
  zzplatform::SystemProxy::ForgetEnteredCredentials();
}

// A proxy that keeps asking, whatever the answer (Digest saying stale=true to
// each, which libcurl would answer again inside one transfer for ever; Basic
// naming a new realm each time), is refused as one that turns the pair down:
// at most the first request and two answers, then the proxy's error, for
// plain http and for the tunnel alike.
TEST_F(HttpRequestCurlTest, AProxyThatKeepsAskingIsARefusal) {
  startServer(R"({"default": {"status": 200, "body": "through"}})");
  ScriptedHttpServer tlsServer;
  ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(tlsServer.start(R"({"default": {"status": 200, "body": "secure"}})", tls)) << tlsServer.error();
  ScriptedHttpServer proxy;
  ScriptedHttpServer::Options options;
  options.proxy = true;
  ASSERT_TRUE(proxy.start(R"({"auth": "none"})", options)) << proxy.error();
  const std::string setting = "http://127.0.0.1:" + std::to_string(proxy.port());
  setEnv("http_proxy", setting);
  setEnv("https_proxy", setting);
  for (const char* mode : {"digest_stale", "basic_new_realm"}) {
    for (const ScriptedHttpServer* server : {&server_, &tlsServer}) {
      const bool https = server == &tlsServer;
      SCOPED_TRACE(std::string(mode) + (https ? ", https://" : ", http://"));
      ASSERT_TRUE(proxy.setScript(std::string(R"({"auth": ")") + mode + R"("})"));
      const size_t before = proxy.requests().size();
      auto get = request(HttpMethod::GET, server->url("/k"));
      get->SetProxyCredentials("pu", "pp", server->url("/"));
      HttpRestResponseData response;
      EXPECT_EQ(send(*get, response), CurlStatus::PROXY_ERROR);
      EXPECT_EQ(response.httpResponseCode, https ? -1 : 407);
      const auto log = proxy.requests();
      ASSERT_GE(log.size(), before + 2);
      ASSERT_LE(log.size(), before + 3);
      size_t answered = 0;
      for (size_t i = before; i < log.size(); ++i) {
        EXPECT_EQ(log[i]["method"].asString(), https ? "CONNECT" : "GET");
        answered += !log[i]["proxy_authorization"].asString().empty();
      }
      // libcurl answers a stale Digest challenge on its own: the third 407
      // ends it. A Basic refusal ends libcurl's answers by itself.
      EXPECT_EQ(log.size() - before, std::string(mode) == "digest_stale" ? 3u : 2u);
      EXPECT_EQ(answered, log.size() - before - 1);
    }
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(tlsServer.requests().empty());
}

// The retry with the pair that the proxy answers with nothing at all is a
// network failure: nothing of the first 407 (its fields, its page) is
// reported as the answer.
TEST_F(HttpRequestCurlTest, ARetryAnsweredWithNothingIsANetworkFailure) {
  startServer(R"({"default": {"status": 200, "body": "through"}})");
  ScriptedHttpServer proxy;
  ScriptedHttpServer::Options options;
  options.proxy = true;
  ASSERT_TRUE(proxy.start(R"({"answers": ["challenge", "hangup"]})", options)) << proxy.error();
  setEnv("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  auto get = request(HttpMethod::GET, server_.url("/n"));
  get->SetProxyCredentials("pu", "pp", server_.url("/"));
  HttpRestResponseData response;
  EXPECT_EQ(send(*get, response), CurlStatus::NETWORK_ERROR);
  EXPECT_EQ(response.httpResponseCode, -1);
  EXPECT_TRUE(response.headers.empty());
  EXPECT_FALSE(header(response, "Proxy-Authenticate"));
  EXPECT_EQ(response.body, "");
  ASSERT_EQ(proxy.requests().size(), 2u);
}

// A SOCKS5 proxy that asks for a user name and password (the testbed's
// stand-in), named by the environment: the pair held for it (in its setting,
// typed at the dialog for it, or the library's stored pair where that proxy
// is the one it belongs to) goes before the first transfer, since the proxy
// asks in its handshake and never with a 407, exactly as given. Without one,
// or with one it refuses, the request ends in PROXY_ERROR, as a proxy's 407
// does, and the proxy is noted as the one that asked.
class HttpRequestCurlSocksTest : public HttpRequestCurlTest {
 protected:
  void TearDown() override {
    zzplatform::SystemProxy::ForgetEnteredCredentials();
    HttpRequestCurlTest::TearDown();
  }
  static std::vector<zztestbed::SocksProxyStandIn::Connection> seen(
      const zztestbed::SocksProxyStandIn& socks, size_t count) {
    EXPECT_TRUE(zztestbed::eventually([&] { return socks.connections().size() >= count; }));
    return socks.connections();
  }
};

TEST_F(HttpRequestCurlSocksTest, AnAskingSocks5ProxyGetsThePairBeforeTheFirstTransfer) {
  startServer(R"({"default": {"status": 200, "body": "through"}})");
  ScriptedHttpServer tlsServer;
  ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(tlsServer.start(R"({"default": {"status": 200, "body": "through"}})", tls))
      << tlsServer.error();
  const struct {
    const char* name;
    const char* userInfo;  // written into the setting
    const char* typed;     // typed at the dialog for this proxy, "" none
    const char* stored;    // the library's stored pair for the request's address, "" none
    bool served;
    const char* sentPassword;  // "" none sent
  } rows[] = {
      {"in the setting", "alice:p%2541ss@", "", "", true, "p%41ss"},
      {"typed at the dialog", "", "p%41ss", "", true, "p%41ss"},
      {"typed, before the stored one", "", "p%41ss", "wrong", true, "p%41ss"},
      {"the library's stored pair", "", "", "p%41ss", true, "p%41ss"},
      {"none", "", "", "", false, ""},
      {"wrong in the setting", "alice:wrong@", "", "", false, "wrong"},
      {"wrong typed", "", "wrong", "", false, "wrong"},
  };
  for (const char* scheme : {"socks5", "socks5h"}) {
    for (const ScriptedHttpServer* server : {&server_, &tlsServer}) {
      for (const auto& row : rows) {
        SCOPED_TRACE(std::string(scheme) + " " + server->url("/s") + ": " + row.name);
        zztestbed::SocksProxyStandIn socks;
        zztestbed::SocksProxyStandIn::Options asks;
        asks.user = "alice";
        asks.password = "p%41ss";
        ASSERT_TRUE(socks.start(asks));
        zzplatform::SystemProxy::ForgetEnteredCredentials();
        zzplatform::ProxyServer proxy;
        ASSERT_TRUE(zzplatform::SystemProxy::ParseProxyIdentity(socks.url(scheme), &proxy));
        const std::string setting = std::string(scheme) + "://" + row.userInfo + "127.0.0.1:" +
                                    std::to_string(socks.port());
        zztestbed::ScopedEnv viaProxy("http_proxy", setting.c_str());
        zztestbed::ScopedEnv viaProxyToo("https_proxy", setting.c_str());
        if (*row.typed) zzplatform::SystemProxy::SetEnteredCredentials(proxy, {"alice", row.typed});
        const size_t before = server->requests().size();
        auto get = request(HttpMethod::GET, server->url("/s"));
        if (*row.stored) get->SetProxyCredentials("alice", row.stored, server->url("/"));
        HttpRestResponseData response;
        EXPECT_EQ(send(*get, response), row.served ? CurlStatus::SUCCESS : CurlStatus::PROXY_ERROR);
        EXPECT_EQ(response.body, row.served ? "through" : "");
        EXPECT_EQ(server->requests().size(), before + (row.served ? 1 : 0));
        const auto connections = seen(socks, 1);
        ASSERT_EQ(connections.size(), 1u) << "one handshake, no second go";
        EXPECT_EQ(connections[0].authenticated, *row.sentPassword != '\0');
        EXPECT_EQ(connections[0].password, row.sentPassword);
        zzplatform::ProxyServer noted;
        EXPECT_EQ(zzplatform::SystemProxy::LastAskingProxy(&noted), !row.served);
        if (!row.served) {
          EXPECT_EQ(noted.url(), proxy.url());
        }
      }
    }
  }
}

// What the user typed reaches the proxy exactly as typed.
TEST_F(HttpRequestCurlSocksTest, ATypedPairReachesTheSocksProxyExactlyAsTyped) {
  startServer(R"({"default": {"status": 200, "body": "through"}})");
  for (const auto& row : zztestbed::TypedProxyCredentialRows()) {
    SCOPED_TRACE(row.name);
    zztestbed::SocksProxyStandIn socks;
    zztestbed::SocksProxyStandIn::Options asks;
    asks.user = row.user;
    asks.password = row.password;
    ASSERT_TRUE(socks.start(asks));
    zzplatform::SystemProxy::ForgetEnteredCredentials();
    zzplatform::ProxyServer proxy;
    ASSERT_TRUE(zzplatform::SystemProxy::ParseProxyIdentity(socks.url("socks5h"), &proxy));
    zztestbed::ScopedEnv viaProxy("http_proxy", socks.url("socks5h").c_str());
    zzplatform::SystemProxy::SetEnteredCredentials(proxy, {row.user, row.password});
    auto get = request(HttpMethod::GET, server_.url("/t"));
    HttpRestResponseData response;
    EXPECT_EQ(send(*get, response), CurlStatus::SUCCESS);
    EXPECT_EQ(response.body, "through");
    const auto connections = seen(socks, 1);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].user, row.user);
    EXPECT_EQ(connections[0].password, row.password);
  }
}

// What the user wrote reaches the proxy: given to the request, exactly as
// given; in the setting, decoded once (the library must not decode it again).
// To the proxy's own answer and to its answer to a tunnel alike.
TEST_F(HttpRequestCurlTest, PasswordsReachTheProxyAsTheUserWroteThem) {
  startServer(R"({"default": {"status": 200, "body": "through"}})");
  ScriptedHttpServer tlsServer;
  ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(tlsServer.start(R"({"default": {"status": 200, "body": "through"}})", tls)) << tlsServer.error();
  ScriptedHttpServer proxy;
  ScriptedHttpServer::Options options;
  options.proxy = true;
  ASSERT_TRUE(proxy.start(R"({"auth": "always"})", options)) << proxy.error();
  const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.port());
  for (const bool typed : {true, false}) {
    for (const auto& row : typed ? zztestbed::TypedProxyCredentialRows()
                                 : zztestbed::SettingProxyCredentialRows()) {
      SCOPED_TRACE(std::string(typed ? "typed: " : "setting: ") + row.name);
      ASSERT_TRUE(proxy.setScript(zztestbed::BasicProxyScript(row.user, row.password)));
      const std::string setting = "http://" + (typed ? "" : row.userInfo + "@") + proxyAddress;
      zztestbed::ScopedEnv viaProxy("http_proxy", setting.c_str());
      zztestbed::ScopedEnv viaProxyToo("https_proxy", setting.c_str());
      for (const ScriptedHttpServer* server : {&server_, &tlsServer}) {
        auto get = request(HttpMethod::GET, server->url("/p"));
        if (typed) get->SetProxyCredentials(row.user, row.password, server->url("/p"));
        HttpRestResponseData response;
        EXPECT_EQ(send(*get, response), CurlStatus::SUCCESS) << server->url("/p");
        EXPECT_EQ(response.body, "through");
        ASSERT_FALSE(proxy.requests().empty());
        EXPECT_TRUE(proxy.requests().back()["authorized"].asBool());
      }
    }
  }
}

// A tunnel the proxy will not open is the proxy's error, whatever its answer:
// never retried, and nothing of the proxy's answer passes for the service's.
TEST_F(HttpRequestCurlTest, ACONNECTAnswerOutside2xxIsTheProxysError) {
  ScriptedHttpServer::Options tls;
  tls.tls = true;
  startServer(R"({"default": {"status": 200, "body": "secure"}})", tls);
  const int closedPort = [] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return static_cast<int>(ntohs(address.sin_port));
  }();
  struct Case {
    const char* name;
    const char* proxyScript;
    std::string url;
    CurlStatus status;
  };
  const Case cases[] = {
      {"refused (403)", R"({"answers": ["refuse"]})", server_.url("/s"), CurlStatus::PROXY_ERROR},
      {"challenged (407)", R"({"answers": ["challenge"]})", server_.url("/s"), CurlStatus::PROXY_ERROR},
      {"no way on (502)", R"({"auth": "none"})", "https://127.0.0.1:" + std::to_string(closedPort) + "/s",
       CurlStatus::PROXY_ERROR},
      {"opened (200)", R"({"auth": "none"})", server_.url("/s"), CurlStatus::SUCCESS},
  };
  for (const Case& c : cases) {
    ScriptedHttpServer proxy;
    ScriptedHttpServer::Options options;
    options.proxy = true;
    ASSERT_TRUE(proxy.start(c.proxyScript, options)) << proxy.error();
    zztestbed::ScopedEnv viaProxy("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str());
    auto get = request(HttpMethod::GET, c.url);
    HttpRestResponseData response;
    EXPECT_EQ(SendHttpRequestSync(*get, response, 20, 2), c.status) << c.name;
    const bool opened = c.status == CurlStatus::SUCCESS;
    EXPECT_EQ(response.httpResponseCode, opened ? 200 : -1) << c.name;
    EXPECT_EQ(response.headers.empty(), !opened) << c.name;
    EXPECT_EQ(response.body, opened ? "secure" : "") << c.name;
    ASSERT_EQ(proxy.requests().size(), 1u) << c.name;  // one attempt: no retry
    EXPECT_EQ(proxy.requests()[0]["method"].asString(), "CONNECT") << c.name;
  }
}

// A desktop whose proxy is set only in its settings: the library goes through it.
TEST_F(HttpRequestCurlTest, TheDesktopsProxyIsTaken) {
  startServer(R"({"default": {"status": 200, "body": "through"}})");
  ScriptedHttpServer proxy;
  ScriptedHttpServer::Options options;
  options.proxy = true;
  ASSERT_TRUE(proxy.start(R"({"auth": "none"})", options)) << proxy.error();
  GProxyResolver* desktop = g_simple_proxy_resolver_new(
      ("http://user:pw@127.0.0.1:" + std::to_string(proxy.port())).c_str(), nullptr);
  zzplatform::SystemProxy::SetDesktopResolverForTesting(desktop);
  g_object_unref(desktop);
  auto get = request(HttpMethod::GET, server_.url("/d"));
  HttpRestResponseData response;
  const CurlStatus status = send(*get, response);
  zzplatform::SystemProxy::SetDesktopResolverForTesting(nullptr);
  EXPECT_EQ(status, CurlStatus::SUCCESS);
  EXPECT_EQ(response.body, "through");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0]["target"].asString(), server_.url("/d"));
  EXPECT_EQ(proxy.requests()[0]["proxy_authorization"].asString(), "");  // never sent unasked
}

// Given none, a request answers the proxy's 407 with the credentials of the
// proxy's own setting, from the environment or the desktop alike.
TEST_F(HttpRequestCurlTest, TheProxysOwnCredentialsAnswerItsDemand) {
  startServer(R"({"default": {"status": 200, "body": "through"}})");
  ScriptedHttpServer proxy;
  ScriptedHttpServer::Options options;
  options.proxy = true;
  ASSERT_TRUE(proxy.start(R"({"auth": "basic", "user": "CORP\\pu", "password": "p@:s"})", options))
      << proxy.error();
  const std::string address = "http://CORP%5Cpu:p%40%3As@127.0.0.1:" + std::to_string(proxy.port());
  // A user's process, whoever runs the test: root takes no pair from the
  // desktop's answers.
  zzplatform::SystemProxy::SetEffectiveUserForTesting(1000);
  for (const bool desktop : {false, true}) {
    zztestbed::ScopedEnv environment("http_proxy", desktop ? nullptr : address.c_str());
    GProxyResolver* resolver = desktop ? g_simple_proxy_resolver_new(address.c_str(), nullptr) : nullptr;
    zzplatform::SystemProxy::SetDesktopResolverForTesting(resolver);
    if (resolver) g_object_unref(resolver);
    const size_t before = proxy.requests().size();
    auto get = request(HttpMethod::GET, server_.url("/e"));
    HttpRestResponseData response;
    const CurlStatus status = send(*get, response);
    zzplatform::SystemProxy::SetDesktopResolverForTesting(nullptr);
    EXPECT_EQ(status, CurlStatus::SUCCESS) << desktop;
    EXPECT_EQ(response.body, "through") << desktop;
    auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), before + 2) << desktop;
    EXPECT_EQ(seen[before]["proxy_authorization"].asString(), "") << desktop;
    EXPECT_EQ(seen[before + 1]["proxy_authorization"].asString(), "Basic") << desktop;
    EXPECT_TRUE(seen[before + 1]["authorized"].asBool()) << desktop;
  }
  zzplatform::SystemProxy::SetEffectiveUserForTesting(-1);
}

// GNOME's stored pair answers its http proxy's 407 for https:// services as
// for http:// ones; an https proxy on another port never gets it.
TEST_F(HttpRequestCurlTest, GnomesStoredPairAnswersItsProxyForEveryAddress) {
  startServer(R"({"default": {"status": 200, "body": "through"}})");
  ScriptedHttpServer tlsServer, proxy, other;
  ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(tlsServer.start(R"({"default": {"status": 200, "body": "through"}})", tls)) << tlsServer.error();
  ScriptedHttpServer::Options options;
  options.proxy = true;
  const char* const password = "p@ss:w0rd \xc3\xa9";
  Json::Value script;
  script["auth"] = "basic";
  script["user"] = "alice";
  script["password"] = password;
  ASSERT_TRUE(proxy.start(Json::FastWriter().write(script), options)) << proxy.error();
  script["user"] = "bob";
  ASSERT_TRUE(other.start(Json::FastWriter().write(script), options)) << other.error();
  const struct {
    const char* name;
    bool https;
    bool httpsProxyElsewhere;
  } cases[] = {
      {"http:// address", false, false},
      {"https:// address", true, false},
      {"https:// address, another https proxy", true, true},
  };
  for (const auto& c : cases) {
    zztest::GnomeDesktopStandIn gnome("127.0.0.1", proxy.port(), "alice", password,
                                      c.httpsProxyElsewhere ? other.port() : 0);
    ASSERT_NE(gnome.settings(), nullptr) << "GNOME's proxy schema is not installed";
    const ScriptedHttpServer& asked = c.httpsProxyElsewhere ? other : proxy;
    const size_t before = asked.requests().size();
    auto get = request(HttpMethod::GET, (c.https ? tlsServer : server_).url("/g"));
    HttpRestResponseData response;
    const CurlStatus status = send(*get, response);
    auto seen = asked.requests();
    ASSERT_GE(seen.size(), before + 1) << c.name;
    EXPECT_EQ(seen[before]["proxy_authorization"].asString(), "") << c.name;
    if (c.httpsProxyElsewhere) {
      EXPECT_NE(status, CurlStatus::SUCCESS) << c.name;
      continue;
    }
    EXPECT_EQ(status, CurlStatus::SUCCESS) << c.name;
    EXPECT_EQ(response.body, "through") << c.name;
    ASSERT_EQ(seen.size(), before + 2) << c.name;
    EXPECT_EQ(seen[before + 1]["proxy_authorization"].asString(), "Basic") << c.name;
    EXPECT_TRUE(seen[before + 1]["authorized"].asBool()) << c.name;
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

TEST_F(HttpRequestCurlTest, PlainHttpGoesOnlyToThisMachine) {
  // Through a proxy the connection is made, so the address is looked at
  // before anything is sent: the request and a redirect to another host.
  startServer(R"({"routes": [{"path": "/away", "responses": [{"status": 302,
      "headers": [["Location", "http://service.zaruz.example/next"]]}]}]})");
  ScriptedHttpServer proxy;
  ScriptedHttpServer::Options options;
  options.proxy = true;
  ASSERT_TRUE(proxy.start(R"({"auth": "none"})", options)) << proxy.error();
  setEnv("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  setEnv("no_proxy", "127.0.0.1");

  HttpRestResponseData response;
  auto direct = request(HttpMethod::GET, "http://service.zaruz.example/token");
  EXPECT_EQ(send(*direct, response), CurlStatus::NETWORK_ERROR);
  auto redirected = request(HttpMethod::GET, server_.url("/away"));
  EXPECT_EQ(send(*redirected, response), CurlStatus::NETWORK_ERROR);
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
