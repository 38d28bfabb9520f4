/*
 * Drives the scripted HTTP server with real libcurl requests, and the launcher its processes come
 * from with signals and pids. A test hands a JSON script to start(), sends requests through
 * fetch(), then compares the curl code, status, headers and body with the script, and in places
 * also the server's own request log. The server keeps state between requests (which response is
 * next, bytes sent, cut counts), so the order of the fetches is part of what is tested. The
 * launcher tests then check that processes are really gone after a stop, a failed start, a killed
 * launcher or a destroyed owner.
 */
#include "testbed/ScriptedHttpServer.h"
#include "testbed/ScriptedServerLauncher.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using zztestbed::ScriptedHttpServer;

struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string headers;
};

// Serves for both body and headers. libcurl passes s * n bytes with no terminating zero, so the
// length is given to append() and zero bytes survive. Returning any other count would make curl
// abort the transfer with a write error.
size_t collect(char* p, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, s * n);
  return s * n;
}

// Each call uses a new handle, so no connection or login state carries over from one fetch to the
// next. Whatever arrived before a failure stays in the reply, which the cut tests rely on: code
// tells how the transfer ended, body what came through. Without any response status stays 0.
Reply fetch(const std::string& url, const std::string& range = "", const std::string& proxy = "",
            const std::string& proxyUserPwd = "") {
  Reply r;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  // An empty string is not the same as leaving the option unset: it turns proxies off, including
  // one named in the environment, so direct requests reach the local server.
  curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  if (!proxyUserPwd.empty()) {
    curl_easy_setopt(c, CURLOPT_PROXYUSERPWD, proxyUserPwd.c_str());
    // With CURLAUTH_ANY curl picks the scheme from what the proxy offers in its 407, so one helper
    // covers both the basic and the NTLM script.
    curl_easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  }
  if (!range.empty()) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
  r.code = curl_easy_perform(c);
  // After an authentication retry this is the status of the last response, so a login that works
  // reads as 200 and not 407.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_cleanup(c);
  return r;
}

TEST(ScriptedHttpServerTest, PlaysScriptedResponsesAndFaults) {
  ScriptedHttpServer server;
  ASSERT_TRUE(server.start(R"({"routes": [
      {"path": "/seq", "responses": [{"status": 503, "headers": [["Retry-After", "7"]]},
                                     {"status": 200, "body": "done"}]},
      {"path": "/data", "responses": [{"body_size": 1000, "ranges": true, "etag": "\"e1\""}]},
      {"path": "/cut", "responses": [{"body_size": 1000, "close_after": 100}]},
      {"path": "/gz", "responses": [{"body": "hello", "gzip": true}]}
    ]})"))
      << server.error();

  Reply first = fetch(server.url("/seq"));
  EXPECT_EQ(first.status, 503);
  EXPECT_NE(first.headers.find("Retry-After: 7"), std::string::npos);
  EXPECT_EQ(fetch(server.url("/seq")).body, "done");
  EXPECT_EQ(fetch(server.url("/seq")).body, "done");  // the last response repeats

  Reply part = fetch(server.url("/data"), "10-19");
  EXPECT_EQ(part.status, 206);
  ASSERT_EQ(part.body.size(), 10u);
  // Byte i of a generated body is i % 251, so a range starting at offset 10 must begin with the
  // value 10; a server that ignored the offset would give 0.
  EXPECT_EQ(static_cast<unsigned char>(part.body[0]), 10u);
  EXPECT_NE(part.headers.find("Content-Range: bytes 10-19/1000"), std::string::npos);
  EXPECT_NE(part.headers.find("ETag: \"e1\""), std::string::npos);

  Reply cut = fetch(server.url("/cut"));
  // The response declares 1000 bytes but the connection closes after 100. curl reports the
  // shortfall and still hands over the 100 bytes.
  EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(cut.body.size(), 100u);

  Reply gz = fetch(server.url("/gz"));
  EXPECT_NE(gz.headers.find("Content-Encoding: gzip"), std::string::npos);
  // fetch() doesn't ask curl to decode, so the body is the compressed stream itself, which starts
  // with the two gzip magic bytes.
  EXPECT_EQ(gz.body.substr(0, 2), "\x1f\x8b");

  EXPECT_EQ(fetch(server.url("/nothing")).status, 404);
  auto log = server.requests();
  // Seven fetches were made so far: three of /seq and one each of /data, /cut, /gz and /nothing.
  // The assert also guards log[0] below.
  ASSERT_GE(log.size(), 7u);
  EXPECT_EQ(log[0]["target"].asString(), "/seq");

  ASSERT_TRUE(server.setScript(R"({"default": {"status": 200, "body": "changed"}})"));
  EXPECT_EQ(fetch(server.url("/anything")).body, "changed");
}

// A file replaced on the server during a download, and a connection that goes
// dead after some bytes; the log tells which version answered with which status.
TEST(ScriptedHttpServerTest, SwitchesVersionsAfterBytesAndHangsDeadConnections) {
  ScriptedHttpServer server;
  ASSERT_TRUE(server.start(R"({"routes": [
      {"path": "/f", "responses": [{"body_size": 600, "ranges": true, "etag": "\"v1\"",
                                    "label": "v1", "switch_after_bytes": 700,
                                    "then": {"body": "second", "etag": "\"v2\"",
                                             "label": "v2"}}]},
      {"path": "/dead", "responses": [{"body_size": 1000, "hang_after": 100,
                                       "hang_seconds": 1}]}
    ]})"))
      << server.error();

  EXPECT_EQ(fetch(server.url("/f")).body.size(), 600u);    // 600 sent
  // The threshold is counted over answers: 600 + 100 reaches 700, yet the answer that reaches it
  // is still the old version. Only the next request sees the new one.
  EXPECT_EQ(fetch(server.url("/f"), "0-99").status, 206);  // 700 sent: switches now
  Reply second = fetch(server.url("/f"), "0-1");
  EXPECT_EQ(second.status, 200);  // the new version ignores ranges
  EXPECT_EQ(second.body, "second");

  // The server keeps the connection but sends nothing after 100 bytes; the
  // declared length is never reached.
  Reply dead = fetch(server.url("/dead"));
  // The hang lasts 1 second, well inside fetch()'s 20, so the transfer ends as a partial file and
  // not as a curl timeout.
  EXPECT_EQ(dead.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(dead.body.size(), 100u);

  auto log = server.requests();
  ASSERT_EQ(log.size(), 4u);
  const char* labels[] = {"v1", "v1", "v2"};
  const int statuses[] = {200, 206, 200, 200};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(log[i]["status"].asInt(), statuses[i]) << i;
    // labels has three entries, one per answer of /f; the fourth request, /dead, has no label in
    // its script.
    if (i < 3) {
      EXPECT_EQ(log[i]["label"].asString(), labels[i]) << i;
    }
  }
  EXPECT_FALSE(log[3].isMember("label"));
}

// A cut that moves on with each answer for the same range: every range keeps
// its own count, and a new script starts the counts again.
TEST(ScriptedHttpServerTest, MovesACutOnForEachAnswerOfTheSameRange) {
  const std::string script = R"({"routes": [
      {"path": "/grow", "responses": [{"body_size": 1000, "ranges": true, "close_after": 100,
                                       "cut_step": 1}]},
      {"path": "/shrink", "responses": [{"body_size": 1000, "short_by": 5, "cut_step": 2}]}
    ]})";
  ScriptedHttpServer server;
  ASSERT_TRUE(server.start(script)) << server.error();

  struct Step {
    const char* path;
    const char* range;
    size_t bodySize;
    CURLcode code;
  };
  // The rows depend on their order. /grow gives 100, then 101 for 0-999; 10-999 starts at 100 on
  // its own count, and 0-999 goes on with 102. /shrink starts at 1000 - 5 = 995 and gains 2 each
  // time: 997, 999, then the full 1000, where it stays and the transfer succeeds.
  const Step steps[] = {
      {"/grow", "0-999", 100, CURLE_PARTIAL_FILE},   {"/grow", "0-999", 101, CURLE_PARTIAL_FILE},
      {"/grow", "10-999", 100, CURLE_PARTIAL_FILE},  {"/grow", "0-999", 102, CURLE_PARTIAL_FILE},
      {"/shrink", "", 995, CURLE_PARTIAL_FILE},      {"/shrink", "", 997, CURLE_PARTIAL_FILE},
      {"/shrink", "", 999, CURLE_PARTIAL_FILE},      {"/shrink", "", 1000, CURLE_OK},
      {"/shrink", "", 1000, CURLE_OK},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.path) + " " + step.range);
    Reply reply = fetch(server.url(step.path), step.range);
    EXPECT_EQ(reply.code, step.code);
    // Must stop here on a wrong size, since back() on an empty body is undefined.
    ASSERT_EQ(reply.body.size(), step.bodySize);
    // The bytes are the range's own: byte i of the body is i % 251.
    const size_t first = std::string(step.range) == "10-999" ? 10 : 0;
    // For example, 100 bytes of 10-999 end at offset 109, and 995 bytes of /shrink end at offset
    // 994, which is 994 % 251 = 241.
    EXPECT_EQ(static_cast<unsigned char>(reply.body.back()), (first + step.bodySize - 1) % 251);
  }

  ASSERT_TRUE(server.setScript(script));
  // Without the reset this fourth answer for 0-999 would have 103 bytes.
  EXPECT_EQ(fetch(server.url("/grow"), "0-999").body.size(), 100u);
}

TEST(ScriptedHttpServerTest, ProxyAsksForBasicCredentialsAndForwards) {
  ScriptedHttpServer origin;
  ASSERT_TRUE(origin.start(R"({"default": {"body": "through"}})")) << origin.error();
  ScriptedHttpServer proxy;
  ScriptedHttpServer::Options options;
  options.proxy = true;
  ASSERT_TRUE(proxy.start(R"({"auth": "basic", "user": "u", "password": "p"})", options))
      << proxy.error();
  std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());

  EXPECT_EQ(fetch(origin.url("/x"), "", proxyUrl).status, 407);
  Reply ok = fetch(origin.url("/x"), "", proxyUrl, "u:p");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "through");

  ASSERT_TRUE(proxy.setScript(R"({"auth": "ntlm"})"));
  Reply ntlm = fetch(origin.url("/y"), "", proxyUrl, "DOM\\alice:pw");
  EXPECT_EQ(ntlm.status, 200);
  bool sawUser = false;
  // An NTLM login takes several requests and not every log entry need have the ntlm member, so all
  // are searched. The user is logged without its domain.
  for (auto& r : proxy.requests())
    if (r.isMember("ntlm") && r["ntlm"]["user"].asString() == "alice") sawUser = true;
  EXPECT_TRUE(sawUser);
}

}  // namespace

namespace {

TEST(ScriptedHttpServerTest, ServesHttpsWithTheTestCa) {
  zztestbed::ScriptedHttpServer server;
  zztestbed::ScriptedHttpServer::Options options;
  options.tls = true;
  ASSERT_TRUE(server.start(R"({"default": {"body": "secure"}})", options)) << server.error();
  std::string body;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, server.url("/").c_str());
  // libcurl copies string options, so these temporaries may end with the statement. Peer
  // verification is on by default, so CURLE_OK below means the server's certificate chains to this
  // root.
  curl_easy_setopt(c, CURLOPT_CAINFO, (zztestbed::ScriptedHttpServer::caDir() + "/root-ca.pem").c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  EXPECT_EQ(curl_easy_perform(c), CURLE_OK);
  curl_easy_cleanup(c);
  EXPECT_EQ(body, "secure");
}

}  // namespace

namespace {

// Signal 0 delivers nothing and only checks that the pid exists. A zombie still exists, so this is
// true only once the process has been reaped as well; a failure other than ESRCH doesn't count as
// gone.
bool LauncherTestProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Servers come from one forked interpreter: many threads start and stop them
// at once, each answers its own script, and a stopped one is gone, not left
// for someone else to reap.
TEST(ScriptedServerLauncherTest, ServersStartedFromManyThreadsAnswerAndEndWhenStopped) {
  constexpr int kThreads = 6;
  constexpr int kEach = 3;
  std::vector<std::thread> threads;
  // Both vectors get their full size before the threads start, and each thread writes only its own
  // slots (thread 2, server 1 uses pids[7]), so no lock is needed.
  std::vector<std::string> failures(kThreads);
  std::vector<pid_t> pids(kThreads * kEach, -1);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures, &pids] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        zztestbed::ScriptedHttpServer server;
        if (!server.start(R"({"default": {"body": ")" + name + R"("}})")) {
          failures[t] = server.error();
          return;
        }
        pids[t * kEach + i] = server.pid();
        const Reply reply = fetch(server.url("/"));
        if (reply.body != name) failures[t] = "server " + name + " answered \"" + reply.body + "\"";
        server.stop();
        // Checked right after stop(), so stop() may return only when the process has been reaped.
        if (!LauncherTestProcessGone(pids[t * kEach + i])) failures[t] = "server " + name + " is still there";
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  // adjacent_find compares neighbours only, so equal pids must be sorted together first. Slots of
  // servers that never started hold -1 and count as equal too.
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(std::adjacent_find(pids.begin(), pids.end()), pids.end()) << "one process served twice";
}

TEST(ScriptedServerLauncherTest, AServerThatCannotStartIsReportedAndReaped) {
  zztestbed::ScriptedHttpServer server;
  zztestbed::ScriptedHttpServer::Options options;
  options.tls = true;
  options.tlsCert = "/nonexistent/server.pem";
  options.tlsKey = "/nonexistent/server.key";
  EXPECT_FALSE(server.start(R"({"default": {}})", options));
  EXPECT_EQ(server.error(), "the scripted server exited at start");
  EXPECT_EQ(server.pid(), -1);
}

// A launcher that died (killed, out of memory) is started again by the next
// server, and the one that died is reaped.
TEST(ScriptedServerLauncherTest, ALauncherThatDiedIsStartedAgain) {
  auto& launcher = zztestbed::ScriptedServerLauncher::Shared();
  zztestbed::ScriptedHttpServer first;
  ASSERT_TRUE(first.start(R"({"default": {"body": "first"}})")) << first.error();
  first.stop();
  const pid_t dead = launcher.launcherPid();
  // Needed before the kill: a pid of 0 or -1 would signal the test's own process group or every
  // process it may signal.
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::kill(dead, SIGKILL), 0);

  zztestbed::ScriptedHttpServer second;
  ASSERT_TRUE(second.start(R"({"default": {"body": "second"}})")) << second.error();
  EXPECT_EQ(fetch(second.url("/")).body, "second");
  EXPECT_NE(launcher.launcherPid(), dead);
  EXPECT_TRUE(LauncherTestProcessGone(dead));
}

// Servers end with their launcher's owner: the socket's end tells the launcher
// to end them, whether the owner stops it or dies.
TEST(ScriptedServerLauncherTest, ALauncherEndsItsServersWhenItsOwnerLetsGo) {
  // Declared outside the block because the checks come after the launcher's destructor has run.
  pid_t pid = -1;
  std::string error;
  pid_t launcherPid = -1;
  {
    zztestbed::ScriptedServerLauncher own;
    const std::string folder = ::testing::TempDir() + "launcher-owner";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(own.start({"--port-file", folder + "/port"}, &pid, &error)) << error;
    launcherPid = own.launcherPid();
    EXPECT_TRUE(own.running(pid));
  }
  EXPECT_TRUE(LauncherTestProcessGone(launcherPid));
  // The launcher reaped its server before it exited.
  EXPECT_TRUE(LauncherTestProcessGone(pid));
}

}  // namespace
