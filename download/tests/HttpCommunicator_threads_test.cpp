// HttpCommunicator against the scripted server on 127.0.0.1.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>
#include <thread>

#include "download/HttpCommunicator.h"
#include "download/ThreadConnectionCache.h"
#include "download/tests/support/EngineLogCapture.h"
#include "download/tests/support/HttpRig.h"
#include "testbed/Eventually.h"

namespace zevado {
namespace {

using testing::EngineLogCapture;
using testing::generatedBody;
using testing::HttpRig;
using testing::readAll;
using testing::requestField;
using testing::requestFieldNames;
using zztestbed::ScriptedHttpServer;

// Must match the body_size of 5000 written out in the JSON scripts, because a raw string cannot
// refer to the constant.
constexpr size_t kServedFileSize = 5000;

// The extra text lands inside the response object, right after the etag value, so a non-empty one
// has to begin with a comma to keep the JSON valid.
std::string fileRoute(const std::string& extra = "") {
  return R"({"routes": [{"path": "/f.bin", "responses": [{"body_size": 5000, "ranges": true,
            "etag": "\"v1\"")" +
         extra + "}]}]}";
}

// gtest builds a new fixture for each test, so every test has its own server and request log. The
// server does not run until startServer is called, because each test brings its own script.
class HttpCommunicatorNetTest : public ::testing::Test {
 protected:
  void startServer(const std::string& script, bool tls = false) {
    ScriptedHttpServer::Options options;
    options.tls = tls;
    // A failed ASSERT leaves just this helper. The calling test carries on and then fails at its
    // first request.
    ASSERT_TRUE(server_.start(script, options)) << server_.error();
  }

  // The requests the server saw, without the ones before `from`.
  std::vector<Json::Value> requests(size_t from = 0) {
    // The start is clamped to the size of the log, so a mark beyond the end gives an empty list
    // instead of an iterator out of bounds.
    auto all = server_.requests();
    return std::vector<Json::Value>(all.begin() + static_cast<long>(std::min(from, all.size())),
                                    all.end());
  }

  ScriptedHttpServer server_;
};

// Each block below sends one HEAD. The checks at the end rely on that order, with log[3] being the
// request of the last block.
TEST_F(HttpCommunicatorNetTest, SizeRequestAndItsFields) {
  startServer(R"({"routes": [
      {"path": "/f.bin", "responses": [{"body_size": 5000, "etag": "\"v1\""}]},
      {"path": "/nolength.bin", "responses": [{"body_size": 10, "head_no_length": true,
                                               "headers": [["Server", "testbed"]]}]},
      {"path": "/nofields.bin", "responses": [{"body_size": 10, "head_no_length": true}]},
      {"path": "/head/here", "responses": [{"body_size": 77}]}]})");
  {
    // The rig is declared before the communicator, here and in the other tests, so that it is
    // destroyed after it: init is handed pointers to the session and settings inside the rig.
    HttpRig rig(server_.url("/f.bin"));
    HttpCommunicator communicator;
    ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
    uint64_t size = 0;
    ASSERT_TRUE(communicator.getRemoteFileSize(size));
    EXPECT_EQ(size, kServedFileSize);
    std::string etag;
    EXPECT_TRUE(communicator.getResponseHeaderValue("ETag", etag));
    EXPECT_EQ(etag, "\"v1\"");
    EXPECT_TRUE(communicator.getResponseHeaderValue("etag", etag));  // names without case
    EXPECT_EQ(etag, "\"v1\"");
  }
  {
    // This route sends a Server field, which is what sets it apart from /nofields.bin: a missing
    // length is tolerated, an answer without fields is not.
    HttpRig rig(server_.url("/nolength.bin"));
    HttpCommunicator communicator;
    ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
    uint64_t size = 99;
    EXPECT_TRUE(communicator.getRemoteFileSize(size));
    // Success with a size of 0 is how a missing length is reported, so a caller cannot tell it
    // from an empty file by these two results.
    EXPECT_EQ(size, 0u);
  }
  {
    // An answer without a single field is not usable.
    EngineLogCapture capture;
    HttpRig rig(server_.url("/nofields.bin"));
    HttpCommunicator communicator;
    ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
    uint64_t size = 0;
    EXPECT_FALSE(communicator.getRemoteFileSize(size));
    EXPECT_EQ(communicator.getLastError().type, ERROR_HTTP_PARSE_FAILURE);
    EXPECT_TRUE(capture.contains("parseHeadersAndSaveCookies : No headers found!"));
  }
  {
    EngineLogCapture capture;
    // The HEAD gets a URL of its own. Its body size of 77 differs from the 5000 of /f.bin, so the
    // size alone shows which of the two was asked.
    HttpRig rig(server_.url("/f.bin?token=secret"), [&](DLEInputStructure& input) {
      input.serverfullpathForHeadCall = server_.url("/head/here?sig=secret");
    });
    HttpCommunicator communicator;
    ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
    uint64_t size = 0;
    ASSERT_TRUE(communicator.getRemoteFileSize(size));
    EXPECT_EQ(size, 77u);
    EXPECT_TRUE(capture.contains("setting head call url as " + server_.url("/head/here")));
    // Both URLs carry the word in their query, so a log message that printed either query would be
    // caught.
    for (const auto& m : capture.messages()) EXPECT_EQ(m.find("secret"), std::string::npos) << m;
  }
  auto log = requests();
  ASSERT_EQ(log.size(), 4u);
  for (const auto& r : log) {
    EXPECT_EQ(r["method"].asString(), "HEAD");
    // Only our fields: the cookie header goes out even when empty.
    EXPECT_EQ(requestFieldNames(r), (std::vector<std::string>{"Host", "Cookie", "User-Agent"}));
    EXPECT_EQ(requestField(r, "User-Agent"), "Zadarizizo");
    EXPECT_EQ(requestField(r, "Cookie"), "");
  }
  // The query is left out of the log messages but must still reach the server.
  EXPECT_EQ(log[3]["target"].asString(), "/head/here?sig=secret");
}

TEST_F(HttpCommunicatorNetTest, RangedGetCarriesTheRangeAndTheExtraFields) {
  startServer(fileRoute());
  struct Case {
    std::string runETag;
    bool ifRange;
  };
  // If-Range needs a strong validator by the HTTP rules, so a weak tag (W/ prefix) is treated like
  // having no tag and the field is not sent.
  const Case cases[] = {{"", false}, {"\"v1\"", true}, {"W/\"v1\"", false}};
  std::string body = generatedBody(kServedFileSize);
  for (const auto& c : cases) {
    // The server's log keeps growing through the loop, so each case marks where its own requests
    // begin.
    size_t before = server_.requests().size();
    HttpRig rig(server_.url("/f.bin"), [](DLEInputStructure& input) {
      input.userAgent = "Agent/1";
      input.preference.extraHeaders = {{"X-Zeta", "z"}, {"Accept-Encoding", "identity"}};
    });
    rig.session.setRunETag(c.runETag);
    HttpCommunicator communicator;
    ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
    // Both ends are inclusive: 100 to 1099 is 1000 bytes, which is what the substr below takes.
    ASSERT_TRUE(communicator.initHttpDownload(100, 1099));
    // The true result does not mean that the new range was taken up. The read below still delivers
    // bytes 100 to 1099, and the log holds a single request.
    EXPECT_TRUE(communicator.initHttpDownload(0, 10));  // already open: nothing sent
    std::string got;
    EXPECT_EQ(readAll(communicator, got), kReadEnded) << c.runETag;
    EXPECT_EQ(got, body.substr(100, 1000));
    uint8_t byte;
    uint64_t n = 0;
    // The end is reported once. A further read is a failure, so a read loop has to stop at
    // kReadEnded.
    EXPECT_EQ(communicator.downloadRemainingData(&byte, n, 1), kReadFailed);  // stream closed
    communicator.cancel();

    auto log = requests(before);
    ASSERT_EQ(log.size(), 1u);
    // The order matters in this comparison: the communicator's own fields come first, then the
    // extra ones by name, although X-Zeta is listed first above.
    std::vector<std::string> expected = {"Host", "Cookie", "User-Agent", "Range"};
    if (c.ifRange) expected.push_back("If-Range");
    expected.push_back("Accept-Encoding");
    expected.push_back("X-Zeta");
    EXPECT_EQ(requestFieldNames(log[0]), expected) << c.runETag;
    EXPECT_EQ(requestField(log[0], "Range"), "bytes=100-1099");
    EXPECT_EQ(requestField(log[0], "User-Agent"), "Agent/1");
    if (c.ifRange) {
      EXPECT_EQ(requestField(log[0], "If-Range"), "\"v1\"");
    }
  }
}

TEST_F(HttpCommunicatorNetTest, ExtraFieldsReplaceTheirNamesakesAndBadOnesAreLeftOut) {
  startServer(fileRoute());
  HttpRig rig(server_.url("/f.bin"), [](DLEInputStructure& input) {
    // Names are matched without case, so user-agent replaces User-Agent instead of adding a second
    // field. X-Bad holds a line break that would start a field of its own on the wire, and Bad
    // Name has a space that a field name may not contain. An empty value is legal and stays.
    input.preference.extraHeaders = {{"user-agent", "Replaced"},
                                     {"Cookie", "own=1"},
                                     {"X-Bad", "a\r\nInjected: yes"},
                                     {"Bad Name", "v"},
                                     {"X-Empty", ""}};
  });
  HttpCommunicator communicator;
  ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
  ASSERT_TRUE(communicator.initHttpDownloadWholeFile());
  std::string got;
  EXPECT_EQ(readAll(communicator, got), kReadEnded);
  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(requestFieldNames(log[0]),
            (std::vector<std::string>{"Host", "Cookie", "User-Agent", "X-Empty"}));
  EXPECT_EQ(requestField(log[0], "User-Agent"), "Replaced");
  EXPECT_EQ(requestField(log[0], "Cookie"), "own=1");
  // A whole-file request has no Range at all, not one that spans the file.
  EXPECT_FALSE(requestField(log[0], "Range").has_value());
}

TEST_F(HttpCommunicatorNetTest, WholeFileComesAsSentAndEachReadTakesAllThatArrived) {
  startServer(R"({"routes": [
      {"path": "/big.bin", "responses": [{"body_size": 4194304}]},
      {"path": "/z.txt", "responses": [{"body": "hello hello hello", "gzip": true}]}]})");
  {
    HttpRig rig(server_.url("/big.bin"));
    HttpCommunicator communicator;
    ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
    ASSERT_TRUE(communicator.initHttpDownloadWholeFile());
    // As large as the whole file, so the buffer never limits how much a read can hand over.
    std::vector<uint8_t> buffer(4 << 20);
    std::string got;
    int calls = 0;
    int32_t status = kReadMoreData;
    // The limit on calls ends the loop, after about 50 seconds of sleeping, should the status stay
    // at "more data".
    while (status == kReadMoreData && calls < 5000) {
      // The engine's pacing between reads must not cap the throughput.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      uint64_t n = 0;
      status = communicator.downloadRemainingData(buffer.data(), n, buffer.size());
      got.append(reinterpret_cast<const char*>(buffer.data()), n);
      ++calls;
    }
    EXPECT_EQ(status, kReadEnded);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 4 MiB.
    EXPECT_TRUE(got == generatedBody(4 << 20));
    // 4194304 bytes in 256 calls would be 16384 bytes each. Staying below that count means a read
    // drains what has gathered during the sleep and not just one network chunk.
    EXPECT_LT(calls, 256) << "reads hand over less than 16 KiB on average";
  }
  {
    // A reader slower than the network: what does not fit waits (the transfer
    // pauses while the held-back bytes fill up) and nothing is lost.
    HttpRig rig(server_.url("/big.bin"));
    HttpCommunicator communicator;
    ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
    ASSERT_TRUE(communicator.initHttpDownloadWholeFile());
    std::string got;
    // With 10000 bytes per read, the 4194304 bytes take at least 420 reads, so data has to be held
    // back between them.
    EXPECT_EQ(readAll(communicator, got, 10000, 5000), kReadEnded);
    EXPECT_TRUE(got == generatedBody(4 << 20));
  }
  {
    HttpRig rig(server_.url("/z.txt"));
    HttpCommunicator communicator;
    ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
    ASSERT_TRUE(communicator.initHttpDownloadWholeFile());
    std::string got;
    EXPECT_EQ(readAll(communicator, got, 7), kReadEnded);  // small buffer: many reads
    // Has to be an ASSERT, because the next lines index the first two bytes. 1f 8b is the
    // signature that opens a gzip stream.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(static_cast<uint8_t>(got[0]), 0x1f);  // still gzip: unpacked after the download
    EXPECT_EQ(static_cast<uint8_t>(got[1]), 0x8b);
    std::string encoding;
    // The field stays available after the body has been read, so the code that unpacks the file
    // can ask for it then.
    communicator.getResponseHeaderValue("Content-Encoding", encoding);
    EXPECT_EQ(encoding, "gzip");
  }
}

TEST_F(HttpCommunicatorNetTest, BadRangedAnswers) {
  // One answer to a request for bytes 10 to 19, together with the tag the run started with and the
  // error expected from it.
  struct Case {
    std::string name;
    std::string response;
    std::string runETag;
    int32_t type;  // ERROR_TYPE_NONE: a good answer
    int64_t code;
  };
  const std::string kChanged = "file changed on the server during the download";
  // The same 200 means two things. Without a strong run tag no If-Range went out, so the server
  // simply ignored the range: a parse failure. With one, the 200 says that the file is a different
  // version: fatal. A 206 is fatal when its strong tag differs, while a weak or missing tag proves
  // nothing and passes. Ranges must also match exactly: 0-9 has the right length at the wrong
  // place, and 10-20 is one byte too long.
  const Case cases[] = {
      {"range ignored", R"({"body_size": 5000})", "", ERROR_HTTP_PARSE_FAILURE, 200},
      {"range ignored, no strong etag", R"({"body_size": 5000})", "W/\"v1\"",
       ERROR_HTTP_PARSE_FAILURE, 200},
      {"if-range says changed",
       R"({"body_size": 5000, "ranges": true, "if_range": true, "etag": "\"v2\""})", "\"v1\"",
       ERROR_HTTP_FATAL, 200},
      {"if-range still the same",
       R"({"body_size": 5000, "ranges": true, "if_range": true, "etag": "\"v1\""})", "\"v1\"",
       ERROR_TYPE_NONE, 0},
      {"partial with another etag", R"({"body_size": 5000, "ranges": true, "etag": "\"v2\""})",
       "\"v1\"", ERROR_HTTP_FATAL, 206},
      {"partial with a weak etag", R"({"body_size": 5000, "ranges": true, "etag": "W/\"v2\""})",
       "\"v1\"", ERROR_TYPE_NONE, 0},
      {"partial without etag", R"({"body_size": 5000, "ranges": true})", "\"v1\"", ERROR_TYPE_NONE,
       0},
      {"another start",
       R"({"status": 206, "headers": [["Content-Range", "bytes 0-9/5000"]], "body": "0123456789"})",
       "", ERROR_HTTP_PARSE_FAILURE, 206},
      {"beyond the range",
       R"({"status": 206, "headers": [["Content-Range", "bytes 10-20/5000"]], "body": "0123456789A"})",
       "", ERROR_HTTP_PARSE_FAILURE, 206},
      {"no content-range", R"({"status": 206, "body": "0123456789"})", "", ERROR_HTTP_PARSE_FAILURE,
       206},
      {"encoded",
       R"({"status": 206, "headers": [["Content-Range", "bytes 10-19/5000"], ["Content-Encoding", "gzip"]], "body": "0123456789"})",
       "", http_backoff_error, 206},
      {"not modified", R"({"status": 304})", "", ERROR_HTTP_PARSE_FAILURE, 304},
  };
  // Starts without routes. Each case puts in its own script before it sends anything.
  startServer(R"({"routes": []})");
  for (const auto& c : cases) {
    ASSERT_TRUE(server_.setScript(R"({"routes": [{"path": "/f.bin", "responses": [)" + c.response +
                                  "]}]}"));
    HttpRig rig(server_.url("/f.bin"));
    // Set before the request goes out, because the tag decides both whether If-Range is sent and
    // how the answer is judged.
    rig.session.setRunETag(c.runETag);
    HttpCommunicator communicator;
    ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
    // Succeeds for the bad answers too. The verdict on the answer comes with the reads, so a true
    // result here says nothing about the server's reply.
    ASSERT_TRUE(communicator.initHttpDownload(10, 19)) << c.name;
    std::string got;
    int32_t status = readAll(communicator, got);
    if (c.type == ERROR_TYPE_NONE) {
      EXPECT_EQ(status, kReadEnded) << c.name;
      // The good cases must deliver the bytes of the requested offset, not merely ten bytes.
      EXPECT_EQ(got, generatedBody(5000).substr(10, 10)) << c.name;
      continue;
    }
    EXPECT_EQ(status, kReadFailed) << c.name;
    EXPECT_EQ(got, "") << c.name << ": no byte of a bad answer is handed over";
    DownloadError error = communicator.getLastError();
    EXPECT_EQ(error.type, c.type) << c.name;
    EXPECT_EQ(error.code, c.code) << c.name;
    // The text for a changed file goes with the fatal type. The other bad answers share one
    // general message and are told apart by type and code.
    EXPECT_EQ(error.message,
              c.type == ERROR_HTTP_FATAL ? kChanged : "Could not parse the request/response.")
        << c.name;
  }
}

// Ranged requests ask for the bytes as they are (the probe too): an encoded
// range would be refused.
TEST_F(HttpCommunicatorNetTest, RangedRequestsAskForIdentity) {
  startServer(fileRoute());
  HttpRig rig(server_.url("/f.bin"));
  // Three communicators share one session here: a ranged download, the range probe and a
  // whole-file download.
  HttpCommunicator communicator;
  ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
  ASSERT_TRUE(communicator.initHttpDownload(10, 19));
  std::string got;
  EXPECT_EQ(readAll(communicator, got), kReadEnded);
  HttpCommunicator prober;
  ASSERT_TRUE(prober.init(&rig.session, &rig.settings));
  EXPECT_TRUE(prober.checkByteRangeAcceptanceByServer(kServedFileSize, false));
  HttpCommunicator whole;
  ASSERT_TRUE(whole.init(&rig.session, &rig.settings));
  ASSERT_TRUE(whole.initHttpDownloadWholeFile());
  EXPECT_EQ(readAll(whole, got), kReadEnded);
  // Counting the ranged requests keeps the loop from passing on an empty log. The download and the
  // probe send one each, the whole-file request none, which makes 2.
  int ranged = 0;
  for (const auto& r : requests()) {
    if (r["method"].asString() != "GET") continue;
    bool isRanged = requestField(r, "Range").has_value();
    ranged += isRanged;
    // Checks both directions: a ranged GET must ask for identity, and a GET without a range must
    // not.
    EXPECT_EQ(requestField(r, "Accept-Encoding").value_or("") == "identity", isRanged);
  }
  EXPECT_EQ(ranged, 2);
}

// A run whose validator is the Last-Modified date sends it as If-Range and
// takes a range of another date for another version.
TEST_F(HttpCommunicatorNetTest, ALastModifiedValidatorIsSentAndChecked) {
  // The same text serves as the run's validator and as the server's date, so the first case is an
  // exact match.
  const std::string date = "Tue, 01 Dec 2026 10:00:00 GMT";
  struct Case {
    std::string name;
    std::string response;
    int32_t type;  // ERROR_TYPE_NONE: a good answer
    int64_t code;
  };
  // A 206 with another date is caught by comparing the dates, and a 200 by the If-Range that was
  // sent. A missing date is no proof of a change. An ETag next to the right date must not be
  // compared with the run's validator, which is a date and could never equal it.
  const Case cases[] = {
      {"same date", R"({"body_size": 5000, "ranges": true, "last_modified": ")" + date + R"("})",
       ERROR_TYPE_NONE, 0},
      {"no date", R"({"body_size": 5000, "ranges": true})", ERROR_TYPE_NONE, 0},
      {"another date, If-Range ignored",
       R"({"body_size": 5000, "ranges": true, "last_modified": "Wed, 02 Dec 2026 10:00:00 GMT"})",
       ERROR_HTTP_FATAL, 206},
      {"another date, If-Range honoured",
       R"({"body_size": 5000, "ranges": true, "if_range": true, "last_modified": "Wed, 02 Dec 2026 10:00:00 GMT"})",
       ERROR_HTTP_FATAL, 200},
      {"a strong ETag beside the same date",
       R"({"body_size": 5000, "ranges": true, "etag": "\"z\"", "last_modified": ")" + date +
           R"("})",
       ERROR_TYPE_NONE, 0},
  };
  startServer(R"({"routes": []})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_.setScript(R"({"routes": [{"path": "/f.bin", "responses": [)" + c.response +
                                  "]}]}"));
    size_t before = server_.requests().size();
    HttpRig rig(server_.url("/f.bin"));
    // The date travels in the place of the ETag. The flag on the next line says how to read it;
    // without the flag it would be taken for a tag.
    rig.session.setRunETag(date);
    rig.settings.validatorIsLastModified = true;
    HttpCommunicator communicator;
    ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
    ASSERT_TRUE(communicator.initHttpDownload(10, 19));
    std::string got;
    int32_t status = readAll(communicator, got);
    auto log = requests(before);
    // One request per case also shows that a refused answer is not asked for again at this level.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(requestField(log[0], "If-Range").value_or(""), date);
    if (c.type == ERROR_TYPE_NONE) {
      EXPECT_EQ(status, kReadEnded);
      EXPECT_EQ(got, generatedBody(5000).substr(10, 10));
      continue;
    }
    EXPECT_EQ(status, kReadFailed);
    EXPECT_EQ(got, "");
    EXPECT_EQ(communicator.getLastError().type, c.type);
    EXPECT_EQ(communicator.getLastError().code, c.code);
  }
}

TEST_F(HttpCommunicatorNetTest, ShortBodiesAreDroppedConnections) {
  struct Case {
    std::string name;
    std::string response;
    size_t delivered;
  };
  // The request is for 1000 bytes. A body cut by 400 leaves 600, and one closed after 300 leaves
  // 300. The last answer is complete by its own Content-Range, but its 500 bytes are half of what
  // was asked, so it counts as dropped too.
  const Case cases[] = {
      {"cut with a length", R"({"body_size": 5000, "ranges": true, "short_by": 400})", 600},
      {"cut without a length",
       R"({"body_size": 5000, "ranges": true, "no_length": true, "close_after": 300})", 300},
      {"a shorter range",
       R"({"status": 206, "headers": [["Content-Range", "bytes 0-499/5000"]], "body_size": 500})",
       500},
  };
  startServer(R"({"routes": []})");
  for (const auto& c : cases) {
    ASSERT_TRUE(server_.setScript(R"({"routes": [{"path": "/f.bin", "responses": [)" + c.response +
                                  "]}]}"));
    HttpRig rig(server_.url("/f.bin"));
    HttpCommunicator communicator;
    ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
    ASSERT_TRUE(communicator.initHttpDownload(0, 999));
    std::string got;
    // The bytes that came before the break are valid data. A caller that discards them on
    // kReadFailed would have to fetch them again.
    EXPECT_EQ(readAll(communicator, got), kReadFailed) << c.name;
    EXPECT_EQ(got.size(), c.delivered) << c.name;  // what came is handed over first
    DownloadError error = communicator.getLastError();
    EXPECT_EQ(error.type, ERROR_HTTP_CONNECTION_ERR) << c.name;
    EXPECT_EQ(error.code, -4) << c.name;
    EXPECT_EQ(error.message, "Connection Dropped");
    // The pause after a dropped connection runs on the session's clock.
    EXPECT_EQ(rig.clock.monotonicMicros(), 700000u) << c.name;
  }
}

TEST_F(HttpCommunicatorNetTest, StatusErrors) {
  startServer(R"({"routes": [
      {"path": "/missing.bin", "responses": [{"status": 404}]},
      {"path": "/busy.bin", "responses": [{"status": 503, "headers": [["Retry-After", "30"]]}]},
      {"path": "/slow.bin", "responses": [{"status": 429, "headers": [["Retry-After", "120"]]}]}]})");
  struct Case {
    std::string path;
    bool singleStream;
    int32_t type;
    uint64_t retryAfter;
  };
  // A 503 is intermittent for a normal download, and its Retry-After is not passed on (0). For a
  // single-stream download it becomes a backoff error with the 30 seconds. The 429 asking for 120
  // seconds is fatal, yet the wait is still reported.
  const Case cases[] = {
      {"/missing.bin", false, ERROR_HTTP_NOT_FOUND, 0},
      {"/busy.bin", false, ERROR_HTTP_INTERMITTENT, 0},
      {"/busy.bin", true, http_backoff_error, 30},
      {"/slow.bin", true, ERROR_HTTP_FATAL, 120},
  };
  for (const auto& c : cases) {
    HttpRig rig(server_.url(c.path));
    // Written into the settings before init, so the communicator works with the flag from its
    // first request.
    rig.settings.isSingleStreamFileDownload = c.singleStream;
    HttpCommunicator communicator;
    ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
    ASSERT_TRUE(communicator.initHttpDownloadWholeFile());
    std::string got;
    EXPECT_EQ(readAll(communicator, got), kReadFailed) << c.path;
    DownloadError error = communicator.getLastError();
    EXPECT_EQ(error.type, c.type) << c.path << c.singleStream;
    EXPECT_EQ(error.retryAfterSeconds, c.retryAfter) << c.path << c.singleStream;
  }
  // HEAD: the size request fails, a HEAD to a path still reports the fields it got.
  HttpRig rig(server_.url("/busy.bin"));
  HttpCommunicator communicator;
  ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
  uint64_t size = 0;
  // The same 503 fails the size request but not createAndSendRequest below, which returns true
  // once an answer has come. Its callers have to check statusCode or getLastError themselves.
  EXPECT_FALSE(communicator.getRemoteFileSize(size));
  EXPECT_EQ(communicator.getLastError().type, ERROR_HTTP_INTERMITTENT);
  EXPECT_TRUE(communicator.createAndSendRequest("busy.bin"));
  EXPECT_EQ(communicator.statusCode(), 503);
  // True again, although the path has no route. The missing file shows up in the last error alone.
  EXPECT_TRUE(communicator.createAndSendRequest("nowhere"));
  EXPECT_EQ(communicator.getLastError().type, ERROR_HTTP_NOT_FOUND);
}

TEST_F(HttpCommunicatorNetTest, ByteRangeProbe) {
  struct Case {
    std::string name;
    std::string responses;  // of the GET route
    uint64_t size;
    bool accepted;
    size_t gets;
  };
  // The probe asks for the last two bytes, 4998-4999 of 5000. Files of one byte or none are
  // accepted without a GET, as there is nothing to split. A body of three bytes for that range is
  // refused even though its Content-Range is right. A dropped connection is tried once more, hence
  // two GETs; a 404 is not.
  const Case cases[] = {
      {"honoured", R"([{"body_size": 5000, "ranges": true}])", 5000, true, 1},
      {"ignored", R"([{"body_size": 5000}])", 5000, false, 1},
      {"another length",
       R"([{"status": 206, "headers": [["Content-Range", "bytes 4998-4999/5000"]], "body": "abc"}])",
       5000, false, 1},
      {"one byte", R"([{"body_size": 1, "ranges": true}])", 1, true, 0},
      {"empty", R"([{"body_size": 0}])", 0, true, 0},
      {"dropped once", R"([{"no_reply": true}, {"body_size": 5000, "ranges": true}])", 5000, true,
       2},
      {"not found", R"([{"status": 404}])", 5000, false, 1},
  };
  startServer(R"({"routes": []})");
  for (const auto& c : cases) {
    // HEAD and GET have separate routes, so the size request gets a normal answer whatever the GET
    // list holds, such as the reply that never comes.
    ASSERT_TRUE(server_.setScript(
        R"({"routes": [{"path": "/f.bin", "method": "HEAD", "responses": [{"body_size": 5000}]},
                      {"path": "/f.bin", "method": "GET", "responses": )" +
        c.responses + "}]}"));
    size_t before = server_.requests().size();
    HttpRig rig(server_.url("/f.bin"));
    HttpCommunicator communicator;
    ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
    uint64_t size = 0;
    // The size request comes first, and the count at the end of the loop checks that the probe
    // adds no HEAD of its own.
    ASSERT_TRUE(communicator.getRemoteFileSize(size)) << c.name;
    EXPECT_EQ(communicator.checkByteRangeAcceptanceByServer(c.size, false), c.accepted) << c.name;
    auto log = requests(before);
    size_t gets = 0;
    for (const auto& r : log) {
      if (r["method"].asString() != "GET") continue;
      ++gets;
      // For a size below 2 this unsigned subtraction would wrap around, but those cases expect no
      // GET and so do not get here.
      EXPECT_EQ(requestField(r, "Range"),
                "bytes=" + std::to_string(c.size - 2) + "-" + std::to_string(c.size - 1));
      // The probe tests range support alone, so it must not depend on a validator.
      EXPECT_FALSE(requestField(r, "If-Range").has_value());
    }
    EXPECT_EQ(gets, c.gets) << c.name;
    EXPECT_EQ(log.size() - gets, 1u) << c.name << ": one HEAD";
  }
}

TEST_F(HttpCommunicatorNetTest, CookiesComeBack) {
  startServer(R"({"routes": [{"path": "/dl/f.bin", "responses": [
      {"body_size": 5000, "ranges": true,
       "headers": [["Set-Cookie", "sid=abc; Path=/"], ["Set-Cookie", "lb=7, x; HttpOnly"]]}]}]})");
  HttpRig rig(server_.url("/dl/f.bin"));
  // Two communicators on one session: what the first was given, the second must send. The cookies
  // therefore belong to something that outlives a communicator.
  for (int i = 0; i < 2; ++i) {
    HttpCommunicator communicator;
    ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
    uint64_t size = 0;
    ASSERT_TRUE(communicator.getRemoteFileSize(size));
  }
  auto log = requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(requestField(log[0], "Cookie"), "");
  // The lb cookie names no path and takes the directory of the URL, /dl, which is longer than the
  // / of sid. That puts lb first, although it was set second. The comma in its value does not
  // split it.
  EXPECT_EQ(requestField(log[1], "Cookie"), "lb=7, x;sid=abc;");  // longer path first
  // Another session with its own store knows nothing of them.
  HttpRig other(server_.url("/dl/f.bin"));
  // The URL is the same as before, so host and path would match. The cookies are missing because
  // the store is a different one.
  HttpCommunicator communicator;
  ASSERT_TRUE(communicator.init(&other.session, &other.settings));
  uint64_t size = 0;
  ASSERT_TRUE(communicator.getRemoteFileSize(size));
  EXPECT_EQ(requestField(requests().back(), "Cookie"), "");
}

TEST_F(HttpCommunicatorNetTest, ConnectionsAreKeptPerThread) {
  startServer(fileRoute());
  HttpRig rig(server_.url("/f.bin"));
  auto threeSegments = [&] {
    // Runs through 0-999, 1000-1999 and 2000-2999, which makes three requests for each call of the
    // lambda.
    for (uint64_t first = 0; first < 3000; first += 1000) {
      HttpCommunicator communicator;  // one per job, as the engine makes them
      ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
      ASSERT_TRUE(communicator.initHttpDownload(first, first + 999));
      std::string got;
      EXPECT_EQ(readAll(communicator, got), kReadEnded);
      // A cancel after the body has been read to its end must leave the connection fit for reuse,
      // or the next segment would open a new one.
      communicator.cancel();
    }
  };
  // Runs to its end before the other thread starts, so log entries 0 to 2 belong to this thread
  // and 3 to 5 to the other.
  threeSegments();
  std::thread other(threeSegments);
  other.join();
  auto log = requests();
  ASSERT_EQ(log.size(), 6u);
  std::set<int> first{log[0]["conn"].asInt(), log[1]["conn"].asInt(), log[2]["conn"].asInt()};
  std::set<int> second{log[3]["conn"].asInt(), log[4]["conn"].asInt(), log[5]["conn"].asInt()};
  // One distinct connection number for three requests means the connection was reused within its
  // thread. The comparison below shows that it was not shared between threads.
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(second.size(), 1u);
  EXPECT_NE(*first.begin(), *second.begin());
  // Just a lower bound: this thread's connection must still be waiting in the cache after its
  // communicators are gone.
  EXPECT_GE(ThreadConnectionCache::idleCount(), 1u);
}

TEST_F(HttpCommunicatorNetTest, Redirects) {
  startServer(R"({"routes": [
      {"path": "/old.bin", "responses": [{"status": 302, "headers": [["Location", "/new.bin"]]}]},
      {"path": "/new.bin", "responses": [{"body": "moved here"}]},
      {"path": "/loop.bin", "responses": [{"status": 302, "headers": [["Location", "/loop.bin"]]}]},
      {"path": "/ftp.bin", "responses": [{"status": 302, "headers": [["Location", "ftp://127.0.0.1/x"]]}]}]})");
  struct Case {
    std::string path;
    int32_t status;
    int32_t type;
  };
  // A redirect to a scheme other than http or https is not followed and ends as not found, while
  // running out of redirects has an error type of its own.
  const Case cases[] = {{"/old.bin", kReadEnded, ERROR_TYPE_NONE},
                        {"/loop.bin", kReadFailed, ERROR_HTTP_REDIRECTION_LOOP},
                        {"/ftp.bin", kReadFailed, ERROR_HTTP_NOT_FOUND}};
  for (const auto& c : cases) {
    HttpRig rig(server_.url(c.path));
    // A small limit keeps the loop short and makes the number of requests at the end exact.
    rig.session.transportOptions().maxRedirects = 5;
    HttpCommunicator communicator;
    ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
    ASSERT_TRUE(communicator.initHttpDownloadWholeFile());
    std::string got;
    EXPECT_EQ(readAll(communicator, got), c.status) << c.path;
    if (c.type == ERROR_TYPE_NONE) {
      EXPECT_EQ(got, "moved here");
    } else {
      EXPECT_EQ(communicator.getLastError().type, c.type) << c.path;
    }
  }
  size_t loops = 0;
  for (const auto& r : requests())
    if (r["target"].asString() == "/loop.bin") ++loops;
  EXPECT_EQ(loops, 6u);  // the first request and five redirects
}

// A download may be sent on to a mirror on another origin (another port here,
// another host or scheme alike), but its Authorization and cookie fields stay
// with the origin they were meant for; a same-origin hop keeps them.
TEST_F(HttpCommunicatorNetTest, CredentialFieldsNeverFollowARedirectToAnotherOrigin) {
  // A second server on the same address differs just in its port, which is enough to make it
  // another origin. Its default answer serves any path.
  ScriptedHttpServer mirror;
  ASSERT_TRUE(mirror.start(R"({"default": {"body": "from the mirror"}})")) << mirror.error();
  startServer(R"({"routes": [
      {"path": "/away.bin", "responses": [{"status": 302, "headers": [["Location", ")" +
              mirror.url("/f.bin") + R"("]]}]},
      {"path": "/near.bin", "responses": [{"status": 302, "headers": [["Location", "/here.bin"]]}]},
      {"path": "/here.bin", "responses": [{"body": "stayed"}]}]})");
  for (const auto& [path, body] : {std::pair<std::string, std::string>{"/away.bin", "from the mirror"},
                                   {"/near.bin", "stayed"}}) {
    // Both fields come from the caller's extra headers here, not from a cookie store, so the rule
    // has to cover fields the caller set.
    HttpRig rig(server_.url(path), [](DLEInputStructure& input) {
      input.preference.extraHeaders = {{"Authorization", "Bearer secret-token"}, {"Cookie", "session=s1"}};
    });
    HttpCommunicator communicator;
    ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
    ASSERT_TRUE(communicator.initHttpDownloadWholeFile());
    std::string got;
    EXPECT_EQ(readAll(communicator, got), kReadEnded) << path;
    EXPECT_EQ(got, body) << path;
  }
  auto far = mirror.requests();
  // Proves that the redirect reached the mirror. Without it, the missing fields below would say
  // nothing.
  ASSERT_EQ(far.size(), 1u);
  EXPECT_FALSE(requestField(far[0], "Authorization").has_value());
  // The field must be gone altogether. An empty Cookie field, as other requests send it, would
  // fail here.
  EXPECT_FALSE(requestField(far[0], "Cookie").has_value());
  // Looks at /here.bin, the second hop, because the first request to /near.bin carries the fields
  // in any case. Starting from false, it also fails if the hop never took place.
  bool keptNear = false;
  for (const auto& r : requests())
    keptNear |= r["target"].asString() == "/here.bin" && requestField(r, "Authorization") == "Bearer secret-token" &&
                requestField(r, "Cookie") == "session=s1";
  EXPECT_TRUE(keptNear);
}

TEST_F(HttpCommunicatorNetTest, TlsPeersAreVerified) {
  std::string ca = ScriptedHttpServer::caDir();
  struct Case {
    std::string cert;
    bool trusted;
  };
  // One certificate from the test's own authority, one from an authority the client does not know,
  // and one that has expired. The last two must be refused.
  const Case cases[] = {{"server", true}, {"server-unknown-ca", false}, {"server-expired", false}};
  for (const auto& c : cases) {
    // The certificate is an option given at start, so each case needs a server of its own instead
    // of a new script.
    ScriptedHttpServer server;
    ScriptedHttpServer::Options options;
    options.tls = true;
    options.tlsCert = ca + "/" + c.cert + ".pem";
    options.tlsKey = ca + "/" + c.cert + ".key";
    ASSERT_TRUE(server.start(fileRoute(), options)) << server.error();
    HttpRig rig(server.url("/f.bin"));
    HttpCommunicator communicator;
    ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
    uint64_t size = 0;
    // A refused certificate already stops the size request, before any download is tried.
    EXPECT_EQ(communicator.getRemoteFileSize(size), c.trusted) << c.cert;
    if (c.trusted) {
      EXPECT_EQ(size, kServedFileSize);
      ASSERT_TRUE(communicator.initHttpDownload(0, 99));
      std::string got;
      EXPECT_EQ(readAll(communicator, got), kReadEnded);
      // Relies on generatedBody giving the same leading bytes for every length, so that 100
      // generated bytes equal the start of the 5000-byte file.
      EXPECT_EQ(got, generatedBody(100));
    } else {
      EXPECT_EQ(communicator.getLastError().type, ERROR_HTTP_FATAL) << c.cert;
      // For a failed verification the code is libcurl's own number, whereas the connection errors
      // in the next test carry an errno value.
      EXPECT_EQ(communicator.getLastError().code, CURLE_PEER_FAILED_VERIFICATION) << c.cert;
    }
  }
}

TEST_F(HttpCommunicatorNetTest, ConnectionRefusedAndNoDataInTime) {
  // A port nobody listens on: bound, then closed again.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Zero-initialised, so the port is 0 and the system picks a free one. getsockname then reads
  // back which one it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // Closed before the request, so that connecting is refused at once. The port number stays in
  // address and is in network byte order, hence the ntohs below.
  close(fd);
  {
    HttpRig rig("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/f.bin");
    HttpCommunicator communicator;
    ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
    uint64_t size = 0;
    EXPECT_FALSE(communicator.getRemoteFileSize(size));
    EXPECT_EQ(communicator.getLastError().type, ERROR_HTTP_CONNECTION_ERR);
    EXPECT_EQ(communicator.getLastError().code, ECONNREFUSED);
  }
  startServer(R"({"routes": [{"path": "/f.bin", "responses": [{"body_size": 100, "stall": 4}]}]})");
  HttpRig rig(server_.url("/f.bin"));
  // One second without data is shorter than the server's stall of 4, so the client gives up first
  // and reports a timeout, not a complete body.
  rig.session.transportOptions().lowSpeedTimeSeconds = 1;
  HttpCommunicator communicator;
  ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
  ASSERT_TRUE(communicator.initHttpDownloadWholeFile());
  std::string got;
  EXPECT_EQ(readAll(communicator, got), kReadFailed);
  // Silence on an open connection has its own type and is kept apart from a connection that could
  // not be made.
  EXPECT_EQ(communicator.getLastError().type, http_timeout_error);
  EXPECT_EQ(communicator.getLastError().code, ETIMEDOUT);
}

TEST_F(HttpCommunicatorNetTest, CancelFromAnotherThreadEndsAStalledRead) {
  // Both waits last 60 seconds, so a test that finishes quickly does so because of the cancel. The
  // HEAD is held before its answer and the GET during its body, which covers both places where a
  // call can block.
  startServer(R"({"routes": [
      {"path": "/f.bin", "method": "HEAD", "responses": [{"body_size": 100, "delay": 60}]},
      {"path": "/f.bin", "method": "GET", "responses": [{"body_size": 100, "stall": 60}]}]})");
  HttpRig rig(server_.url("/f.bin"));
  // Long rounds make the read block for a good while, so the cancel has to interrupt it and cannot
  // just fall between two short waits.
  rig.session.transportOptions().readRoundMillis = 1000;
  for (bool head : {false, true}) {
    // A new communicator for each pass, because a cancelled one refuses work until its next init.
    HttpCommunicator communicator;
    ASSERT_TRUE(communicator.init(&rig.session, &rig.settings));
    // Taken before the thread starts. If it were taken later, the request could already be counted
    // and the wait below would see no change.
    size_t before = server_.requests().size();
    // Atomic because the reader thread writes it. The -1 remains if the thread leaves early, for
    // example at its ASSERT, which returns from the lambda and does not end the test.
    std::atomic<int32_t> result{-1};
    std::thread reader([&] {
      if (head) {
        uint64_t size = 0;
        result = communicator.getRemoteFileSize(size) ? 1 : 0;
        return;
      }
      ASSERT_TRUE(communicator.initHttpDownload(0, 99));
      uint8_t buffer[100];
      uint64_t n = 0;
      // Without the cancel it would come back with "more data" after ten rounds of a second.
      result = communicator.downloadRemainingData(buffer, n, sizeof buffer);
    });
    // Cancel once the server holds the request.
    EXPECT_TRUE(zztestbed::eventually([&] { return server_.requests().size() != before; }));
    // The server may log the request a moment before the reader settles into its wait. The pause
    // lets the cancel hit a call that is really blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(communicator.cancel());
    // Joined before the result is read and before the communicator, which the thread uses by
    // reference, goes out of scope.
    reader.join();
    EXPECT_EQ(result.load(), 0) << (head ? "HEAD" : "GET");
    uint8_t byte;
    uint64_t n = 9;
    // The cancel lasts beyond the call it interrupted: a later read fails as well and clears the
    // count.
    EXPECT_EQ(communicator.downloadRemainingData(&byte, n, 1), kReadFailed);
    EXPECT_EQ(n, 0u);
  }
}

}  // namespace
}  // namespace zevado
