// The whole engine end to end: the command-line driver zz-dle runs as a child
// process against the testbed's scripted server on 127.0.0.1, is killed at
// seeded random points and run again, meets a file replaced on the server,
// a server without ranges, Retry-After answers, a pause and a close. The
// server's request log tells which bytes each run asked for.
//
// A connection that goes dead (the server stops sending) is not run here: the
// engine gives such a job up only after its dead-connection limit (100 s) or
// the transport's no-data time-out, so the case lives in the manager's unit
// tests on a fake clock.

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "download/DLEErrorCode.h"
#include "download/DownloadJob.h"
#include "download/VPXDFileManager.h"
#include "download/tests/support/DownloadFixture.h"
#include "download/tests/support/DriverProcess.h"
#include "download/tests/support/HttpRig.h"
#include "download/tests/support/TempDir.h"
#include "testbed/ScopedEnv.h"
#include "testbed/ScriptedHttpServer.h"

namespace zevado {
namespace {

namespace fs = std::filesystem;
using testing::DriverRun;
using testing::TempDir;

constexpr uint64_t kSmallestSegment = 64 * 1024;  // the smallest segment: many segments from small files
constexpr const char* kPath = "/files/file.bin";

struct Range {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
  uint64_t size() const { return last - first + 1; }
};

std::string randomBytes(uint64_t size, uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::string bytes(size, '\0');
  for (uint64_t i = 0; i < size; i += 8) {
    uint64_t word = generator();
    for (uint64_t k = 0; k < 8 && i + k < size; ++k)
      bytes[i + k] = static_cast<char>((word >> (8 * k)) & 0xff);
  }
  return bytes;
}

std::optional<Range> parseRange(const std::string& text) {
  unsigned long long a = 0, b = 0;
  if (std::sscanf(text.c_str(), "bytes=%llu-%llu", &a, &b) != 2 || b < a) return std::nullopt;
  return Range{a, b};
}

// Sorted, merged.
std::vector<Range> merged(std::vector<Range> ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& x, const Range& y) { return x.first < y.first; });
  std::vector<Range> out;
  for (const Range& r : ranges) {
    if (!out.empty() && r.first <= out.back().last + 1)
      out.back().last = std::max(out.back().last, r.last);
    else
      out.push_back(r);
  }
  return out;
}

uint64_t totalSize(const std::vector<Range>& ranges) {
  uint64_t n = 0;
  for (const Range& r : ranges) n += r.size();
  return n;
}

bool overlaps(const Range& r, const std::vector<Range>& set) {
  for (const Range& s : set)
    if (r.first <= s.last && s.first <= r.last) return true;
  return false;
}

// Everything under the folder whose name is `name` (first hit), or "".
std::string findFile(const std::string& folder, const std::string& name) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() == name) return it->path().string();
  return {};
}

class DownloadManagerEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.file("root");
    outDir = dir.file("out");
    fs::create_directories(root);
    fs::create_directories(outDir);
    out = outDir + "/file.bin";
    partial = out + ".vpxdownload";
    resume = partial + ".vpxd";
    ASSERT_TRUE(fs::exists(testing::driverPath())) << testing::driverPath();
  }

  // A version of the served file: random bytes in a file of our own.
  std::string writeVersion(const std::string& name, const std::string& bytes) {
    std::string path = dir.file(name);
    TempDir::write(path, bytes);
    return path;
  }

  static Json::Value fileResponse(const std::string& bodyFile, const std::string& etag,
                                  const std::string& label,
                                  const std::string& lastModified = "") {
    Json::Value response;
    response["body_file"] = bodyFile;
    response["ranges"] = true;
    response["if_range"] = true;
    if (!etag.empty()) response["etag"] = etag;
    if (!lastModified.empty()) response["last_modified"] = lastModified;
    response["label"] = label;
    return response;
  }

  static std::string scriptFor(const Json::Value& response) {
    Json::Value script;
    script["routes"][0]["path"] = kPath;
    script["routes"][0]["responses"][0] = response;
    return Json::FastWriter().write(script);
  }

  void serve(const Json::Value& response) {
    if (server.port() == 0) {
      ASSERT_TRUE(server.start(scriptFor(response))) << server.error();
    } else {
      ASSERT_TRUE(server.setScript(scriptFor(response)));
    }
  }

  void serveScript(const Json::Value& script) {
    ASSERT_TRUE(server.start(Json::FastWriter().write(script))) << server.error();
  }

  // Each run carries its own number in a request field, so that requests a
  // killed run sent just before its end, which the server may log only after
  // the next run began, are never taken for the next run's.
  DriverRun run(std::vector<std::string> extra,
                const std::function<bool(const std::string&)>& killWhen = nullptr) {
    ++runs_;
    std::vector<std::string> args = {"--url",    server.url(kPath),
                                     "--out",    out,
                                     "--header", "X-Test-Run: " + std::to_string(runs_)};
    args.insert(args.end(), extra.begin(), extra.end());
    DriverRun result = testing::runDriver(testing::driverPath(), args, root, killWhen);
    EXPECT_FALSE(result.watchdogFired) << "zz-dle did not end";
    EXPECT_TRUE(result.started);
    return result;
  }

  // The requests of the last run() (all requests when there was none).
  std::vector<Json::Value> newRequests() {
    auto all = server.requests();
    if (runs_ == 0) return all;
    std::vector<Json::Value> mine;
    for (auto& request : all)
      if (testing::requestField(request, "X-Test-Run").value_or("") == std::to_string(runs_))
        mine.push_back(request);
    return mine;
  }

  // The byte ranges of one run's GET requests, without the engine's two-byte
  // range probe at the start of a run. A GET without Range counts as the
  // whole file of `size` bytes.
  static std::vector<Range> requestedRanges(const std::vector<Json::Value>& requests,
                                            uint64_t size) {
    std::vector<Range> ranges;
    bool first = true;
    for (const auto& request : requests) {
      if (request["method"].asString() != "GET") continue;
      auto field = testing::requestField(request, "Range");
      bool wasFirst = first;
      first = false;
      if (!field) {
        ranges.push_back(Range{0, size - 1});
        continue;
      }
      auto range = parseRange(*field);
      EXPECT_TRUE(range.has_value()) << *field;
      if (!range) continue;
      if (wasFirst && range->first == size - 2 && range->last == size - 1) continue;
      ranges.push_back(*range);
    }
    return ranges;
  }

  // What the resume file left by the last run says is on disk, read the way a
  // run reads it: nothing unless the file is whole and describes this version.
  std::vector<Range> recordedOnDisk(uint64_t size, const std::string& etag) {
    std::vector<Range> recorded;
    if (!fs::exists(partial) || !fs::exists(resume)) return recorded;
    VPXDFileManager file;
    VPXDFileManager::KeyValueMap block;
    if (!file.open(resume) || !file.checkHeader() || !file.readKeyValueBlock(block)) return {};
    if (block["ETAG"] != etag || block["FILE_SIZE"] != std::to_string(size) ||
        block["SEGMENT_SIZE"] != std::to_string(kSmallestSegment))
      return {};
    uint64_t whole = size / kSmallestSegment;
    for (uint64_t i = 0; i <= whole; ++i) {
      uint64_t start = i * kSmallestSegment;
      uint64_t length = i < whole ? kSmallestSegment : size - start;
      if (length == 0) break;
      uint64_t done = 0;
      if (!file.readSegmentRecord(i, done, kSmallestSegment)) return {};
      if (done > length) done = 0;  // a record that does not fit its segment is not trusted
      if (done > 0) recorded.push_back(Range{start, start + done - 1});
    }
    file.close();
    return merged(recorded);
  }

  // One run's requests against what was on disk before it: no byte it already
  // had, none twice; a run that completed asked for exactly the rest.
  void checkOnlyMissingRequested(const std::vector<Range>& requested,
                                 const std::vector<Range>& recordedBefore, uint64_t size,
                                 bool completed) {
    for (const Range& r : requested) {
      EXPECT_LT(r.last, size);
      EXPECT_FALSE(overlaps(r, recordedBefore))
          << "bytes " << r.first << "-" << r.last << " were on disk already";
    }
    std::string twice;
    for (size_t i = 0; i < requested.size(); ++i)
      for (size_t k = i + 1; k < requested.size(); ++k)
        if (overlaps(requested[i], {requested[k]}))
          twice += " " + std::to_string(requested[i].first) + "-" +
                   std::to_string(requested[i].last) + "/" + std::to_string(requested[k].first) +
                   "-" + std::to_string(requested[k].last);
    EXPECT_EQ(twice, "") << "bytes asked twice";
    if (completed) {
      EXPECT_EQ(totalSize(requested), size - totalSize(recordedBefore))
          << "the run did not ask for every missing byte";
    }
  }

  std::string engineLog() {
    std::string path = findFile(root, "ZAV.log");
    return path.empty() ? std::string() : TempDir::read(path);
  }

  TempDir dir;
  std::string root, outDir, out, partial, resume;
  zztestbed::ScriptedHttpServer server;

 private:
  int runs_ = 0;
};

std::vector<Json::Value> getsOf(const std::vector<Json::Value>& requests) {
  std::vector<Json::Value> gets;
  for (const auto& request : requests)
    if (request["method"].asString() == "GET") gets.push_back(request);
  return gets;
}

std::string describe(const DriverRun& run) {
  std::string text = "exit " + std::to_string(run.exitCode) + "; stdout:";
  for (const auto& line : run.lines)
    if (!testing::progressBytes(line)) text += "\n  " + line;
  return text + "\nstderr: " + run.stderrText;
}

// Killed at random points, run again until it completes: the file is
// byte-identical, and no run asks for a byte that the previous runs had
// recorded as on disk.
TEST_F(DownloadManagerEndToEndTest, KilledAtRandomPointsAndRunAgainGivesTheSameBytes) {
  const uint64_t seed = 20240611;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const uint64_t size = 2 * 1024 * 1024 + 12345;  // 33 segments, the last one short
  const std::string content = randomBytes(size, seed);
  const std::string etag = "\"k1\"";
  Json::Value response = fileResponse(writeVersion("v1", content), etag, "v1");
  response["rate"] = 512 * 1024;  // per connection: each run takes a few seconds
  serve(response);

  bool completed = false;
  int kills = 0;
  for (int cycle = 0; cycle < 8 && !completed; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    std::vector<Range> before = recordedOnDisk(size, etag);
    // The first four runs are killed once a random share of the file is done
    // (and a random moment later); the last ones are left to finish.
    bool killThisRun = cycle < 4;
    // The pace only gives a kill its random point; a run left to finish needs none.
    if (cycle == 4) {
      response.removeMember("rate");
      serve(response);
    }
    uint64_t missing = size - totalSize(before);
    uint64_t threshold = totalSize(before) + (missing == 0 ? 0 : rng() % missing);
    auto extraDelay = std::chrono::milliseconds(rng() % 150);
    std::vector<std::string> options = {"--segment-size", std::to_string(kSmallestSegment),
                                        "--threads",      std::to_string(2 + rng() % 5),
                                        "--adaptive",     "off",
                                        "--progress"};
    if (rng() % 2) options.push_back("--fast-read");
    DriverRun result = run(options, [&](const std::string& line) {
      auto done = testing::progressBytes(line);
      if (!killThisRun || !done || *done < threshold) return false;
      std::this_thread::sleep_for(extraDelay);
      return true;
    });
    std::vector<Range> requested = requestedRanges(newRequests(), size);
    // A kill may land after the file was finished under its name.
    completed = (result.exited && result.exitCode == 0) ||
                (result.killed && fs::exists(out) && !fs::exists(partial));
    if (result.killed) ++kills;
    if (!result.killed) {
      ASSERT_TRUE(completed) << describe(result);
    }
    checkOnlyMissingRequested(requested, before, size, completed);
  }
  ASSERT_TRUE(completed);
  EXPECT_GE(kills, 1);
  EXPECT_TRUE(testing::readAll(out) == content) << "the file differs from the server's";
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(resume));
}

struct ChangeCase {
  const char* name;
  const char* etag1;
  const char* etag2;
  int64_t sizeChange;
  const char* lastModified1 = "";
  const char* lastModified2 = "";
};

class FileChangedBetweenRunsTest : public DownloadManagerEndToEndTest,
                                   public ::testing::WithParamInterface<ChangeCase> {};

// The server's file is replaced while a killed download waits for its next
// run: that run starts afresh and delivers the new version alone.
TEST_P(FileChangedBetweenRunsTest, StartsAfreshAndNeverMixesVersions) {
  const ChangeCase& c = GetParam();
  const uint64_t size1 = 2 * 1024 * 1024 + 999;
  const uint64_t size2 = static_cast<uint64_t>(static_cast<int64_t>(size1) + c.sizeChange);
  const std::string v1 = randomBytes(size1, 1);
  const std::string v2 = randomBytes(size2, 2);
  Json::Value first = fileResponse(writeVersion("v1", v1), c.etag1, "v1", c.lastModified1);
  first["rate"] = 256 * 1024;
  serve(first);

  std::vector<std::string> options = {
      "--segment-size", std::to_string(kSmallestSegment), "--threads", "4", "--adaptive", "off",
      "--progress"};
  DriverRun killed = run(options, [](const std::string& line) {
    auto done = testing::progressBytes(line);
    return done && *done >= 4 * kSmallestSegment;
  });
  ASSERT_TRUE(killed.killed) << describe(killed);
  ASSERT_FALSE(recordedOnDisk(size1, c.etag1).empty()) << "the first run left nothing to resume";

  serve(fileResponse(writeVersion("v2", v2), c.etag2, "v2", c.lastModified2));
  DriverRun second = run(options);
  ASSERT_EQ(second.exitCode, 0) << describe(second);
  EXPECT_TRUE(testing::readAll(out) == v2) << "the result is not the new version alone";
  // A fresh start: every byte asked for once.
  std::vector<Range> requested = requestedRanges(newRequests(), size2);
  checkOnlyMissingRequested(requested, {}, size2, true);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileChangedBetweenRunsTest,
    ::testing::Values(ChangeCase{"StrongETag", "\"a1\"", "\"a2\"", 0},
                      // A weak ETag cannot tell versions apart: the date does.
                      ChangeCase{"WeakETag", "W/\"a1\"", "W/\"a2\"", 0,
                                 "Tue, 01 Dec 2026 10:00:00 GMT", "Wed, 02 Dec 2026 10:00:00 GMT"},
                      // A server that keeps the ETag of a file of another size.
                      ChangeCase{"SizeOnly", "\"a1\"", "\"a1\"", 4321}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

// A server that ignores Range is read as one stream on one connection; a run
// killed midway starts the stream again and still delivers the file whole.
// The driver behind an authenticating proxy, to an https server of the test
// CA: the user by option, the password from the variable the option names,
// the trust anchors from the deployment's setting.
TEST_F(DownloadManagerEndToEndTest, TheDriverAnswersTheProxyAndTrustsTheDeploymentsCa) {
  const uint64_t size = 3 * kSmallestSegment + 11;
  const std::string content = randomBytes(size, 9);
  zztestbed::ScriptedHttpServer::Options tls;
  tls.tls = true;
  ASSERT_TRUE(server.start(scriptFor(fileResponse(writeVersion("v1", content), "\"p1\"", "v1")), tls))
      << server.error();
  zztestbed::ScriptedHttpServer proxy;
  zztestbed::ScriptedHttpServer::Options proxyOptions;
  proxyOptions.proxy = true;
  ASSERT_TRUE(proxy.start(R"({"auth": "basic", "user": "alice", "password": "s3cret:pw"})", proxyOptions))
      << proxy.error();
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
  zztestbed::ScopedEnv viaProxy("https_proxy", proxyUrl.c_str());
  zztestbed::ScopedEnv noExceptions("no_proxy", nullptr);
  zztestbed::ScopedEnv ca("ZADARIZIZO_TLS_CA_FILE",
                          (zztestbed::ScriptedHttpServer::caDir() + "/root-ca.pem").c_str());
  zztestbed::ScopedEnv password("ZZ_TEST_PROXY_PASSWORD", "s3cret:pw");

  DriverRun done = run({"--segment-size", std::to_string(kSmallestSegment), "--threads", "2",
                        "--proxy-user", "alice", "--proxy-password-env", "ZZ_TEST_PROXY_PASSWORD"});
  ASSERT_EQ(done.exitCode, 0) << describe(done);
  EXPECT_TRUE(testing::readAll(out) == content);
  const auto tunnels = proxy.requests();
  ASSERT_FALSE(tunnels.empty());
  EXPECT_FALSE(tunnels[0]["authorized"].asBool());  // the 407 first, then the credentials
  bool authorized = false;
  for (const auto& request : tunnels) {
    EXPECT_EQ(request["method"].asString(), "CONNECT");
    authorized = authorized || request["authorized"].asBool();
  }
  EXPECT_TRUE(authorized);

  // Without the password the same proxy stops it at its 407.
  fs::remove(out);
  DriverRun refused = run({"--segment-size", std::to_string(kSmallestSegment)});
  EXPECT_EQ(refused.exitCode, 1) << describe(refused);
  EXPECT_EQ(refused.code, ERROR_PROXY_AUTHENTICATION_REQUIRED) << describe(refused);
  EXPECT_EQ(run({"--proxy-password-env", "ZZ_TEST_PROXY_PASSWORD"}).exitCode, 2);
  EXPECT_EQ(run({"--proxy-user", "alice", "--proxy-password-env", "ZZ_NOT_SET_ANYWHERE"}).exitCode, 2);
}

// A proxy that keeps asking whatever the answer (Digest, stale=true each
// time, which libcurl would answer again inside one transfer for ever;
// Basic, a new realm each time) stops the driver as a refused pair does,
// never as a network failure, and meets at most three requests for each of
// the driver's.
TEST_F(DownloadManagerEndToEndTest, AProxyThatKeepsAskingStopsTheDriverAsARefusedPair) {
  const std::string content = randomBytes(2 * kSmallestSegment, 5);
  ASSERT_TRUE(server.start(scriptFor(fileResponse(writeVersion("v1", content), "\"p1\"", "v1"))))
      << server.error();
  zztestbed::ScriptedHttpServer proxy;
  zztestbed::ScriptedHttpServer::Options proxyOptions;
  proxyOptions.proxy = true;
  ASSERT_TRUE(proxy.start(R"({"auth": "none"})", proxyOptions)) << proxy.error();
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
  zztestbed::ScopedEnv viaProxy("http_proxy", proxyUrl.c_str());
  zztestbed::ScopedEnv noExceptions("no_proxy", nullptr);
  zztestbed::ScopedEnv password("ZZ_TEST_PROXY_PASSWORD", "pw");
  for (const char* mode : {"digest_stale", "basic_new_realm"}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(proxy.setScript(std::string(R"({"auth": ")") + mode + R"("})"));
    fs::remove(out);
    const size_t before = proxy.requests().size();
    DriverRun asking = run({"--segment-size", std::to_string(kSmallestSegment), "--proxy-user",
                            "alice", "--proxy-password-env", "ZZ_TEST_PROXY_PASSWORD"});
    EXPECT_EQ(asking.exitCode, 1) << describe(asking);
    EXPECT_EQ(asking.code, ERROR_PROXY_AUTHENTICATION_REQUIRED) << describe(asking);
    // Each of the driver's requests opens with one bare request.
    const auto log = proxy.requests();
    size_t bare = 0;
    for (size_t i = before; i < log.size(); ++i)
      bare += log[i]["proxy_authorization"].asString().empty();
    EXPECT_GE(bare, 1u);
    EXPECT_LE(log.size() - before, 3 * bare);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadManagerEndToEndTest, AServerIgnoringRangeIsReadAsOneStream) {
  const uint64_t size = 1024 * 1024 + 77;
  const std::string content = randomBytes(size, 3);
  Json::Value response;
  response["body_file"] = writeVersion("v1", content);
  response["etag"] = "\"s1\"";
  response["rate"] = 512 * 1024;
  serve(response);

  std::vector<std::string> options = {"--segment-size", std::to_string(kSmallestSegment), "--threads", "4",
                                      "--progress"};
  DriverRun first = run(options, [](const std::string& line) {
    auto done = testing::progressBytes(line);
    return done && *done > 0;
  });
  std::vector<Json::Value> requests = newRequests();
  int streams = 0;
  for (const auto& request : requests)
    if (request["method"].asString() == "GET" && !testing::requestField(request, "Range"))
      ++streams;
  EXPECT_EQ(streams, 1) << "one stream per run, not segments";
  EXPECT_FALSE(fs::exists(resume)) << "a stream keeps no resume data";

  if (first.killed) {
    DriverRun second = run({"--threads", "4"});
    ASSERT_EQ(second.exitCode, 0) << describe(second);
  } else {
    ASSERT_EQ(first.exitCode, 0) << describe(first);
  }
  EXPECT_TRUE(testing::readAll(out) == content);
  EXPECT_FALSE(fs::exists(partial));
}

// A server whose every range answer carries a malformed Content-Range: the
// answers are parse failures, each counted by the retry policy before its
// segment is asked for again, so the run pauses with a user-retryable error
// after the policy's thirteen failures (and one more request for each other
// thread at most). Each thread used to ask again at once: about eighty
// requests in under a second.
TEST_F(DownloadManagerEndToEndTest, AMalformedContentRangeIsRetriedWithinThePolicysLimits) {
  constexpr int kThreads = 4;
  const uint64_t size = 8 * kSmallestSegment;
  auto answer = [](int status, const std::string& contentRange) {
    Json::Value response;
    response["status"] = status;
    response["etag"] = "\"v1\"";
    if (!contentRange.empty()) {
      response["headers"][0][0] = "Content-Range";
      response["headers"][0][1] = contentRange;
    }
    return response;
  };
  Json::Value head = answer(200, "");
  head["body_size"] = static_cast<Json::UInt64>(size);
  Json::Value probe = answer(206, "bytes " + std::to_string(size - 2) + "-" +
                                      std::to_string(size - 1) + "/" + std::to_string(size));
  probe["body"] = "xy";
  Json::Value malformed = answer(206, "bytes 0-oops/" + std::to_string(size));
  malformed["body_size"] = static_cast<Json::UInt64>(kSmallestSegment);
  Json::Value script;
  script["routes"][0]["path"] = kPath;
  script["routes"][0]["responses"][0] = head;
  script["routes"][0]["responses"][1] = probe;
  script["routes"][0]["responses"][2] = malformed;
  serveScript(script);

  DriverRun result = run({"--segment-size", std::to_string(kSmallestSegment), "--threads",
                          std::to_string(kThreads), "--adaptive", "off"});
  EXPECT_EQ(result.exitCode, 1) << describe(result);
  ASSERT_TRUE(result.hasResult) << describe(result);
  EXPECT_EQ(result.code, ERROR_HTTP_FAILURE);
  EXPECT_EQ(result.action, ACTION_PAUSE);
  std::vector<Json::Value> gets = getsOf(newRequests());
  ASSERT_FALSE(gets.empty());
  const size_t ranged = gets.size() - 1;  // without the range probe
  EXPECT_GE(ranged, 13u);
  EXPECT_LE(ranged, 13u + (kThreads - 1)) << "the failures were not counted before each retry";
}

// A server that breaks every range answer at the same place, after a chunk
// has been handed over (so data keeps flowing and the connection-error count
// keeps starting again), or a byte later at each answer for the same range:
// each segment is asked for from its first byte and breaks where it broke
// before, or less than a chunk further. The run ends in a clean pause with
// the connection error (-45, user-retryable) once one segment has failed
// thirteen times, within the retry budget of its segments. It used to run
// forever.
struct EndlessFault {
  const char* name;
  const char* member;  // of the scripted answer
  uint64_t value;
  uint64_t step;  // the answer's cut_step (0: the cut stays)
  uint64_t tail;  // the length of the file's last segment
};

class SegmentThatNeverGetsFurtherTest : public DownloadManagerEndToEndTest,
                                        public ::testing::WithParamInterface<EndlessFault> {};

constexpr uint64_t kFaultSegment = 8 * kSmallestSegment;  // two chunks handed over per segment

// How many answers each range got, by its Range field.
std::map<std::string, uint64_t> answersPerRange(const std::vector<Json::Value>& gets) {
  std::map<std::string, uint64_t> answers;
  for (const auto& get : gets) ++answers[testing::requestField(get, "Range").value_or("")];
  return answers;
}

uint64_t mostAnswersOfOneRange(const std::vector<Json::Value>& gets) {
  uint64_t most = 0;
  for (const auto& [range, answers] : answersPerRange(gets)) most = std::max(most, answers);
  return most;
}

TEST_P(SegmentThatNeverGetsFurtherTest, EndsInTheConnectionErrorWithinTheRetryBudget) {
  constexpr int kThreads = 4;
  const uint64_t size = 4 * kFaultSegment + GetParam().tail;  // five segments
  const uint64_t segments = 5;
  const Json::Value whole = fileResponse(writeVersion("v1", randomBytes(size, 9)), "\"c1\"", "v1");
  Json::Value broken = whole;
  broken[GetParam().member] = static_cast<Json::UInt64>(GetParam().value);
  if (GetParam().step != 0) broken["cut_step"] = static_cast<Json::UInt64>(GetParam().step);
  // The size request and the range probe are answered whole, so the file is
  // fetched in segments; every later answer breaks.
  Json::Value script;
  script["routes"][0]["path"] = kPath;
  script["routes"][0]["responses"][0] = whole;
  script["routes"][0]["responses"][1] = whole;
  script["routes"][0]["responses"][2] = broken;
  serveScript(script);

  DriverRun result = run({"--segment-size", std::to_string(kFaultSegment), "--threads",
                          std::to_string(kThreads), "--adaptive", "off"});
  EXPECT_EQ(result.exitCode, 1) << describe(result);
  ASSERT_TRUE(result.hasResult) << describe(result);
  EXPECT_EQ(result.code, ERROR_SERVER_UNRESPONSIVE);
  EXPECT_EQ(result.action, ACTION_PAUSE);
  std::vector<Json::Value> gets = getsOf(newRequests());
  ASSERT_FALSE(gets.empty());
  // Without the range probe: at most thirteen answers for each segment, each
  // one asking for a range, and the segment that paused had its thirteen.
  EXPECT_LE(gets.size() - 1, 13 * segments);
  for (const auto& get : gets) EXPECT_TRUE(testing::requestField(get, "Range").has_value());
  EXPECT_EQ(mostAnswersOfOneRange(gets), 13u);
  EXPECT_NE(engineLog().find("Retry count overshoot for segment"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SegmentThatNeverGetsFurtherTest,
    ::testing::Values(EndlessFault{"ResetAfterSomeData", "close_after", 300000, 0, 777},
                      EndlessFault{"EveryBodyShort", "short_by", 1000, 0, 777},
                      // The last segment breaks a byte later each time as well.
                      EndlessFault{"CutAByteLaterEachTime", "close_after", 300000, 1, 400000},
                      EndlessFault{"ShortByAByteLessEachTime", "short_by", 200000, 1, 400000}),
    [](const auto& info) { return std::string(info.param.name); });

// Breaks that leave the segments room to get on still end in the whole file:
// every third answer broken, and every connection broken at once, twice.
TEST_F(DownloadManagerEndToEndTest, BreaksNowAndThenStillDeliverTheWholeFile) {
  constexpr int kThreads = 4;
  const uint64_t size = 4 * kFaultSegment + 777;
  const std::string content = randomBytes(size, 10);
  const std::string body = writeVersion("v1", content);
  const Json::Value whole = fileResponse(body, "\"d1\"", "whole");
  Json::Value broken = fileResponse(body, "\"d1\"", "broken");
  broken["close_after"] = 300000;
  struct Case {
    const char* name;
    std::function<bool(int)> breaks;  // the answer with this number (0: HEAD, 1: probe)
  };
  const Case cases[] = {
      {"every third answer", [](int n) { return n >= 2 && n % 3 == 1; }},
      {"every connection at once, twice",
       [](int n) { return (n >= 2 && n < 2 + kThreads) || (n >= 8 && n < 8 + kThreads); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value script;
    script["routes"][0]["path"] = kPath;
    for (int n = 0; n < 40; ++n)
      script["routes"][0]["responses"][n] = c.breaks(n) ? broken : whole;
    if (server.port() == 0) {
      serveScript(script);
    } else {
      ASSERT_TRUE(server.setScript(Json::FastWriter().write(script)));
    }
    fs::remove(out);
    DriverRun result = run({"--segment-size", std::to_string(kFaultSegment), "--threads",
                            std::to_string(kThreads), "--adaptive", "off"});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_TRUE(testing::readAll(out) == content);
    int brokenAnswers = 0;
    for (const auto& request : newRequests())
      if (request["label"].asString() == "broken") ++brokenAnswers;
    EXPECT_GT(brokenAnswers, 0) << "no answer was broken";
  }
}

// Segments of the largest size (sixteen chunks) whose answers get on: a cut a
// whole chunk later at each answer for the same range, which takes a segment
// more answers than the limit of thirteen failures, and a server that breaks
// every third answer for good. Both deliver the file intact.
TEST_F(DownloadManagerEndToEndTest, SegmentsThatGetOnDeliverTheWholeFile) {
  constexpr int kThreads = 4;
  constexpr uint64_t kLargestSegment = 0x400000;
  const uint64_t size = 2 * kLargestSegment + 777;
  const std::string content = randomBytes(size, 11);
  const std::string body = writeVersion("v1", content);
  const Json::Value whole = fileResponse(body, "\"g1\"", "whole");
  // Thirteen cuts, the first after three chunks, before the fourteenth
  // answer brings the whole segment.
  Json::Value movingCut = fileResponse(body, "\"g1\"", "broken");
  movingCut["close_after"] = static_cast<Json::UInt64>(3 * kSerializationChunkBytes + 1000);
  movingCut["cut_step"] = static_cast<Json::UInt64>(kSerializationChunkBytes);
  Json::Value fixedCut = fileResponse(body, "\"g1\"", "broken");
  fixedCut["close_after"] = 300000;
  struct Case {
    const char* name;
    Json::Value responses;  // after the size request and the range probe
    const char* repeat;
    uint64_t leastAnswersOfOneRange;
  };
  Json::Value moving;
  moving[0] = whole;
  moving[1] = whole;
  moving[2] = movingCut;
  Json::Value everyThird;
  everyThird[0] = whole;
  everyThird[1] = whole;
  everyThird[2] = fixedCut;
  const Case cases[] = {
      {"a cut a whole chunk later each time", moving, "last", 14},
      {"every third answer broken", everyThird, "cycle", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value script;
    script["routes"][0]["path"] = kPath;
    script["routes"][0]["responses"] = c.responses;
    script["routes"][0]["repeat"] = c.repeat;
    if (server.port() == 0) {
      serveScript(script);
    } else {
      ASSERT_TRUE(server.setScript(Json::FastWriter().write(script)));
    }
    fs::remove(out);
    DriverRun result = run({"--segment-size", std::to_string(kLargestSegment), "--threads",
                            std::to_string(kThreads), "--adaptive", "off"});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_TRUE(testing::readAll(out) == content);
    std::vector<Json::Value> gets = getsOf(newRequests());
    int brokenAnswers = 0;
    for (const auto& get : gets)
      if (get["label"].asString() == "broken") ++brokenAnswers;
    EXPECT_GT(brokenAnswers, 0) << "no answer was broken";
    EXPECT_GE(mostAnswersOfOneRange(gets), c.leastAnswersOfOneRange);
  }
}

// A server that asks the single stream to come back later (503 with a
// Retry-After longer than the engine's own first back-off of 10..14 s, within
// the client's limit) is asked again only after the server's wait, and the
// file arrives. The engine runs 100 times faster than real time, so its 20 s
// wait lasts 0.2 s.
TEST_F(DownloadManagerEndToEndTest, RetryAfterIsWaitedOutThenTheStreamCompletes) {
  constexpr int kScale = 100;
  constexpr double kRetryAfter = 20;
  const std::string content = randomBytes(300000, 4);
  Json::Value ok;
  ok["body_file"] = writeVersion("v1", content);
  Json::Value busy;
  busy["status"] = 503;
  busy["headers"][0][0] = "Retry-After";
  busy["headers"][0][1] = "20";
  Json::Value script;
  script["routes"][0]["path"] = kPath;
  script["routes"][0]["responses"][0] = busy;
  script["routes"][0]["responses"][1] = ok;
  serveScript(script);

  DriverRun result = run({"--single-stream", "--max-retry-after", "30", "--time-scale",
                          std::to_string(kScale)});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_TRUE(testing::readAll(out) == content);
  auto requests = getsOf(newRequests());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["status"].asInt(), 503);
  EXPECT_EQ(requests[1]["status"].asInt(), 200);
  // Not asked again before the server's wait was over on the engine's clock,
  // and that wait ran on the engine's clock, not in real time.
  double gap = requests[1]["time"].asDouble() - requests[0]["time"].asDouble();
  EXPECT_GE(gap, kRetryAfter / kScale);
  EXPECT_LT(gap, kRetryAfter) << "the time scale was not applied";
}

// A Retry-After beyond the client's limit ends the download at once as a
// fatal error; nothing is asked again.
TEST_F(DownloadManagerEndToEndTest, RetryAfterBeyondTheLimitIsFatal) {
  Json::Value busy;
  busy["status"] = 503;
  busy["headers"][0][0] = "Retry-After";
  busy["headers"][0][1] = "120";
  serve(busy);

  DriverRun result = run({"--single-stream", "--max-retry-after", "30"});
  EXPECT_EQ(result.exitCode, 1) << describe(result);
  ASSERT_TRUE(result.hasResult) << describe(result);
  EXPECT_EQ(result.code, ERROR_HTTP_FAILURE);
  EXPECT_EQ(result.action, ACTION_FATAL);
  EXPECT_EQ(getsOf(newRequests()).size(), 1u);
  EXPECT_FALSE(fs::exists(out));
}

// close while the engine waits out a long Retry-After: the wait is cut short
// and the driver ends (the watchdog, far shorter than the wait, would kill it
// otherwise).
TEST_F(DownloadManagerEndToEndTest, CloseDuringTheBackOffReturns) {
  Json::Value busy;
  busy["status"] = 503;
  busy["headers"][0][0] = "Retry-After";
  busy["headers"][0][1] = "600";
  serve(busy);

  DriverRun result =
      testing::runDriver(testing::driverPath(),
                         {"--url", server.url(kPath), "--out", out, "--single-stream",
                          "--max-retry-after", "3600", "--close-after-ms", "2500"},
                         root, nullptr, std::chrono::seconds(90));
  EXPECT_FALSE(result.watchdogFired) << "close waited for the back-off";
  EXPECT_TRUE(result.exited);
  EXPECT_NE(result.exitCode, 0) << describe(result);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(getsOf(newRequests()).size(), 1u) << "asked again although closed";
  EXPECT_NE(engineLog().find("Retrying in http_backoff_error"), std::string::npos)
      << "the back-off never began, so close did not meet it";
}

// Paused once a third is done and resumed a moment later: the file arrives
// whole, every byte of it asked for.
TEST_F(DownloadManagerEndToEndTest, PauseAndResumeDeliverTheWholeFile) {
  const uint64_t size = 2 * 1024 * 1024 + 4321;
  const std::string content = randomBytes(size, 5);
  Json::Value response = fileResponse(writeVersion("v1", content), "\"p1\"", "v1");
  response["rate"] = 512 * 1024;
  serve(response);

  DriverRun result =
      run({"--segment-size", std::to_string(kSmallestSegment), "--threads", "4", "--adaptive", "off",
           "--pause-after-bytes", std::to_string(size / 3), "--resume-after-ms", "400"});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_TRUE(testing::readAll(out) == content);
  std::vector<Range> requested = requestedRanges(newRequests(), size);
  EXPECT_EQ(totalSize(merged(requested)), size) << "some bytes were never asked for";
  // Both calls found the download in the state they need.
  std::string log = engineLog();
  EXPECT_EQ(log.find("cannot pause it now"), std::string::npos);
  EXPECT_EQ(log.find("dle is not paused"), std::string::npos);
}

struct MidRunCase {
  const char* name;
  bool newVersionHonoursIfRange;  // answers 200 with the whole new file; else 206 + new ETag
  bool byDate = false;            // weak ETags: the versions differ by Last-Modified only
};

class StrongETagChangesDuringTheRunTest : public DownloadManagerEndToEndTest,
                                          public ::testing::WithParamInterface<MidRunCase> {};

// The server's file is replaced during the run and its strong ETag changes:
// the run ends with "bits changed" (ERROR_BITS_SWAPPED_ON_SERVER,
// ACTION_FILE_CHANGED), and neither the partial output nor the resume file
// remains, so no byte of either version is kept.
TEST_P(StrongETagChangesDuringTheRunTest, EndsWithFileChangedAndLeavesNothing) {
  const uint64_t size = 2 * 1024 * 1024 + 777;
  const bool byDate = GetParam().byDate;
  Json::Value v1 = fileResponse(writeVersion("v1", randomBytes(size, 6)),
                                byDate ? "W/\"m\"" : "\"m1\"", "v1",
                                byDate ? "Tue, 01 Dec 2026 10:00:00 GMT" : "");
  v1["rate"] = 512 * 1024;
  Json::Value v2 = fileResponse(writeVersion("v2", randomBytes(size, 7)),
                                byDate ? "W/\"m\"" : "\"m2\"", "v2",
                                byDate ? "Wed, 02 Dec 2026 10:00:00 GMT" : "");
  v2["if_range"] = GetParam().newVersionHonoursIfRange;
  v1["switch_after_bytes"] = 512 * 1024;
  v1["then"] = v2;
  serve(v1);

  DriverRun result =
      run({"--segment-size", std::to_string(kSmallestSegment), "--threads", "4", "--adaptive", "off"});
  EXPECT_EQ(result.exitCode, 1) << describe(result);
  ASSERT_TRUE(result.hasResult) << describe(result);
  EXPECT_EQ(result.code, ERROR_BITS_SWAPPED_ON_SERVER);
  EXPECT_EQ(result.action, ACTION_FILE_CHANGED);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(resume));
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(fs::is_empty(outDir));

  bool sawNewVersion = false;
  for (const auto& request : newRequests())
    if (request["label"].asString() == "v2" && request["method"].asString() == "GET")
      sawNewVersion = true;
  EXPECT_TRUE(sawNewVersion) << "the file never changed during the run";
}

INSTANTIATE_TEST_SUITE_P(Cases, StrongETagChangesDuringTheRunTest,
                         ::testing::Values(MidRunCase{"IfRangeHonoured", true},
                                           MidRunCase{"IfRangeIgnored", false},
                                           MidRunCase{"DateIfRangeHonoured", true, true},
                                           MidRunCase{"DateIfRangeIgnored", false, true}),
                         [](const ::testing::TestParamInfo<MidRunCase>& info) {
                           return info.param.name;
                         });

struct ValidatorCase {
  const char* name;
  const char* etag;
  const char* lastModified;
  bool segmented;
};

class ValidatorTest : public DownloadManagerEndToEndTest,
                      public ::testing::WithParamInterface<ValidatorCase> {};

// Ranged segments need a validator sent as If-Range: a strong ETag, else the
// Last-Modified date. Without one (a weak ETag cannot be sent as If-Range)
// the file comes as one stream on one connection, with no resume data.
TEST_P(ValidatorTest, SegmentsOnlyWithAValidator) {
  const ValidatorCase& c = GetParam();
  const uint64_t size = 1024 * 1024 + 555;
  const std::string content = randomBytes(size, 8);
  serve(fileResponse(writeVersion("v1", content), c.etag, "v1", c.lastModified));

  DriverRun result = run({"--segment-size", std::to_string(kSmallestSegment), "--threads", "4",
                          "--adaptive", "off", "--progress"},
                         [&](const std::string&) {
                           if (!c.segmented) {
                             EXPECT_FALSE(fs::exists(resume));
                           }
                           return false;
                         });
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  EXPECT_TRUE(testing::readAll(out) == content);

  auto requests = newRequests();
  std::vector<Range> requested = requestedRanges(requests, size);
  checkOnlyMissingRequested(requested, {}, size, true);
  if (c.segmented) {
    EXPECT_GT(result.threadsMax, 1);
    EXPECT_EQ(requested.size(), size / kSmallestSegment + 1) << "one ranged request per segment";
  } else {
    EXPECT_EQ(requested.size(), 1u) << "one stream";
  }
  std::string validator = std::string(c.etag).rfind("\"", 0) == 0 ? c.etag : c.lastModified;
  bool first = true;
  for (const auto& request : requests) {
    if (request["method"].asString() != "GET") continue;
    bool probe = first;
    first = false;
    if (probe || !c.segmented) continue;
    EXPECT_EQ(testing::requestField(request, "If-Range").value_or(""), validator);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidatorTest,
    ::testing::Values(ValidatorCase{"WeakETag", "W/\"w1\"", "", false},
                      ValidatorCase{"NoETag", "", "", false},
                      ValidatorCase{"WeakETagAndDate", "W/\"w1\"",
                                    "Tue, 01 Dec 2026 10:00:00 GMT", true},
                      ValidatorCase{"DateOnly", "", "Tue, 01 Dec 2026 10:00:00 GMT", true},
                      ValidatorCase{"StrongETagAndDate", "\"s1\"",
                                    "Tue, 01 Dec 2026 10:00:00 GMT", true}),
    [](const ::testing::TestParamInfo<ValidatorCase>& info) { return info.param.name; });

// A file without validators that is replaced while it downloads: one stream
// cannot mix the two versions.
TEST_F(DownloadManagerEndToEndTest, AFileWithoutValidatorsChangingMidRunIsNeverMixed) {
  const uint64_t size = 2 * 1024 * 1024 + 777;
  const std::string one = randomBytes(size, 11);
  const std::string two = randomBytes(size, 12);
  Json::Value v1 = fileResponse(writeVersion("v1", one), "", "v1");
  v1["rate"] = 1024 * 1024;
  v1["switch_after_bytes"] = 512 * 1024;
  v1["then"] = fileResponse(writeVersion("v2", two), "", "v2");
  serve(v1);

  DriverRun result =
      run({"--segment-size", std::to_string(kSmallestSegment), "--threads", "4", "--adaptive", "off"});
  ASSERT_EQ(result.exitCode, 0) << describe(result);
  std::string got = testing::readAll(out);
  EXPECT_TRUE(got == one || got == two) << "the file mixes two versions";
}

// The resume state of a killed run is tampered with before the next run: a
// record that claims more than its (short, last) segment, a partial file cut
// short, a partial or resume file replaced by a link to a copy elsewhere.
// The next run trusts nothing it cannot check, delivers the file whole into
// files of its own, and never touches what a link pointed to.
struct TamperCase {
  const char* name;
  std::function<void(const std::string& partial, const std::string& resume,
                     const std::string& elsewhere, uint64_t size)>
      tamper;
};

class TamperedResumeTest : public DownloadManagerEndToEndTest,
                           public ::testing::WithParamInterface<TamperCase> {};

TEST_P(TamperedResumeTest, TheNextRunDeliversTheFileWholeInItsOwnFiles) {
  const uint64_t size = 2 * 1024 * 1024 + 4321;  // the last segment is 4321 bytes
  const std::string content = randomBytes(size, 13);
  Json::Value response = fileResponse(writeVersion("v1", content), "\"t1\"", "v1");
  response["rate"] = 512 * 1024;
  serve(response);
  std::vector<std::string> options = {"--segment-size", std::to_string(kSmallestSegment), "--threads",
                                      "4", "--adaptive", "off", "--progress"};
  DriverRun killed = run(options, [](const std::string& line) {
    auto done = testing::progressBytes(line);
    return done && *done >= 8 * kSmallestSegment;
  });
  ASSERT_TRUE(killed.killed) << describe(killed);
  ASSERT_TRUE(fs::exists(partial) && fs::exists(resume));

  const std::string elsewhere = dir.file("elsewhere");
  GetParam().tamper(partial, resume, elsewhere, size);
  const std::string elsewhereBefore = fs::exists(elsewhere) ? TempDir::read(elsewhere) : "";

  response.removeMember("rate");  // the pace was for the kill alone
  serve(response);
  DriverRun second = run(options);
  ASSERT_EQ(second.exitCode, 0) << describe(second);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out))) << "the result is not a file of ours";
  EXPECT_TRUE(testing::readAll(out) == content) << "the file differs from the server's";
  if (!elsewhereBefore.empty()) {
    EXPECT_TRUE(TempDir::read(elsewhere) == elsewhereBefore) << "a link was followed";
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(resume)));
}

void moveBehindLink(const std::string& path, const std::string& elsewhere) {
  fs::copy_file(path, elsewhere);
  fs::remove(path);
  fs::create_symlink(elsewhere, path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TamperedResumeTest,
    ::testing::Values(
        TamperCase{"LastRecordLargerThanItsSegment",
                   [](const std::string& partial, const std::string& resume, const std::string&,
                      uint64_t size) {
                     VPXDFileManager file;
                     ASSERT_TRUE(file.open(resume));
                     ASSERT_TRUE(file.writeSegmentRecord(size / kSmallestSegment, kSmallestSegment));
                     file.close();
                     // Whatever was written of the short segment is gone.
                     std::fstream f(partial, std::ios::in | std::ios::out | std::ios::binary);
                     f.seekp(static_cast<std::streamoff>(size / kSmallestSegment * kSmallestSegment));
                     std::string zeros(size % kSmallestSegment, '\0');
                     f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
                   }},
        TamperCase{"PartialFileCutShort",
                   [](const std::string& partial, const std::string&, const std::string&,
                      uint64_t) { fs::resize_file(partial, 2 * kSmallestSegment + 100); }},
        TamperCase{"PartialFileIsALink",
                   [](const std::string& partial, const std::string&,
                      const std::string& elsewhere,
                      uint64_t) { moveBehindLink(partial, elsewhere); }},
        TamperCase{"ResumeFileIsALink",
                   [](const std::string&, const std::string& resume,
                      const std::string& elsewhere,
                      uint64_t) { moveBehindLink(resume, elsewhere); }}),
    [](const ::testing::TestParamInfo<TamperCase>& info) { return info.param.name; });

// An ETag holding the resume file's own delimiters reads back: the next run
// resumes where the killed one stopped instead of starting from zero.
TEST_F(DownloadManagerEndToEndTest, AnETagWithTheResumeFilesDelimitersStillResumes) {
  const uint64_t size = 2 * 1024 * 1024 + 99;
  const std::string content = randomBytes(size, 14);
  const std::string etag = "\"x@END@y</headers>z\"";
  Json::Value response = fileResponse(writeVersion("v1", content), etag, "v1");
  response["rate"] = 512 * 1024;
  serve(response);
  std::vector<std::string> options = {"--segment-size", std::to_string(kSmallestSegment), "--threads",
                                      "4", "--adaptive", "off", "--progress"};
  DriverRun killed = run(options, [](const std::string& line) {
    auto done = testing::progressBytes(line);
    return done && *done >= 8 * kSmallestSegment;
  });
  ASSERT_TRUE(killed.killed) << describe(killed);
  std::vector<Range> before = recordedOnDisk(size, etag);
  ASSERT_GE(totalSize(before), 8 * kSmallestSegment);

  response.removeMember("rate");  // the pace was for the kill alone
  serve(response);
  DriverRun second = run(options);
  ASSERT_EQ(second.exitCode, 0) << describe(second);
  EXPECT_TRUE(testing::readAll(out) == content);
  checkOnlyMissingRequested(requestedRanges(newRequests(), size), before, size, true);
}

// A run onto a name that is already taken fails before it asks for a byte,
// leaves nothing behind and never touches the file that is there.
TEST_F(DownloadManagerEndToEndTest, ATakenOutputNameFailsBeforeDownloading) {
  const std::string content = randomBytes(300000, 15);
  serve(fileResponse(writeVersion("v1", content), "\"o1\"", "v1"));
  TempDir::write(out, "already here");

  DriverRun result = run({"--segment-size", std::to_string(kSmallestSegment), "--threads", "4"});
  EXPECT_EQ(result.exitCode, 1) << describe(result);
  EXPECT_TRUE(getsOf(newRequests()).empty()) << "nothing is downloaded";
  EXPECT_EQ(TempDir::read(out), "already here");
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(resume));
}

}  // namespace
}  // namespace zevado
